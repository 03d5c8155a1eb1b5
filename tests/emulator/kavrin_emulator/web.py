"""Request and response objects, body readers and answer helpers."""

import json
import urllib.parse


class BadRequest(Exception):
    """The request cannot be read (bad framing); the connection is closed."""


class InvalidBody(ValueError):
    """The body is not the JSON a route expects; answered with 400."""


class BodyReader:
    """Reads a request body framed by Content-Length or chunked transfer coding."""

    def __init__(self, rfile, headers):
        self._rfile = rfile
        te = (headers.get("Transfer-Encoding") or "").lower()
        self.chunked = "chunked" in te
        self._left = 0
        self._done = False
        self.total = 0
        if not self.chunked:
            cl = headers.get("Content-Length")
            try:
                self._left = int(cl) if cl is not None else 0
            except ValueError:
                raise BadRequest("bad Content-Length")
            if self._left < 0:
                raise BadRequest("bad Content-Length")
            self._done = self._left == 0

    @property
    def done(self):
        return self._done

    def _next_chunk_size(self):
        line = self._rfile.readline(65537)
        if not line:
            raise ConnectionError("connection closed inside a chunked body")
        try:
            size = int(line.split(b";", 1)[0].strip(), 16)
        except ValueError:
            raise BadRequest("bad chunk size")
        if size == 0:
            # Trailers up to the empty line.
            while True:
                t = self._rfile.readline(65537)
                if not t or t in (b"\r\n", b"\n"):
                    break
            self._done = True
        return size

    def read(self, n=65536):
        """Returns up to n bytes; b"" at the end of the body."""
        if self._done:
            return b""
        if self.chunked:
            if self._left == 0:
                self._left = self._next_chunk_size()
                if self._done:
                    return b""
            data = self._rfile.read(min(n, self._left))
            if not data:
                raise ConnectionError("connection closed inside a chunked body")
            self._left -= len(data)
            if self._left == 0:
                self._rfile.readline(3)  # CRLF after the chunk
            self.total += len(data)
            return data
        data = self._rfile.read(min(n, self._left))
        if not data:
            raise ConnectionError("connection closed inside the body (%d bytes missing)" % self._left)
        self._left -= len(data)
        self.total += len(data)
        if self._left == 0:
            self._done = True
        return data

    def chunks(self, n=65536):
        while True:
            data = self.read(n)
            if not data:
                return
            yield data

    def read_all(self):
        return b"".join(self.chunks())

    def drain(self):
        for _ in self.chunks():
            pass


class Request:
    """One request as the route handlers see it."""

    def __init__(self, app, handler, method, target, headers, tls, local_host, local_port):
        self.app = app
        self.handler = handler
        self.method = method
        self.target = target
        self.headers = headers
        self.tls = tls
        self.local_host = local_host
        self.local_port = local_port
        self.client_address = handler.client_address
        path_part = target
        # A request sent to us as a proxy (absolute form) is served as if it
        # had reached the host it names.
        self.proxied = "://" in path_part.split("?", 1)[0]
        if self.proxied:
            parts = urllib.parse.urlsplit(path_part)
            path_part = parts.path + ("?" + parts.query if parts.query else "")
            self.local_host = parts.hostname or local_host
            self.local_port = parts.port or (443 if parts.scheme == "https" else 80)
        if "?" in path_part:
            self.path, self.query_string = path_part.split("?", 1)
        else:
            self.path, self.query_string = path_part, ""
        if not self.path:
            self.path = "/"
        self.query = urllib.parse.parse_qs(self.query_string, keep_blank_values=True)
        self.params = {}
        self.route = None
        self.fault = {}
        self.entry = None
        self.reader = None
        self.body = b""

    @property
    def store(self):
        return self.app.store

    def arg(self, name, default=None):
        values = self.query.get(name)
        return values[0] if values else default

    def param(self, name, default=None):
        """A route group, percent-decoded."""
        v = self.params.get(name)
        return urllib.parse.unquote(v) if v is not None else default

    def json(self):
        """The body as JSON; None when empty. Raises ValueError when not JSON."""
        try:
            text = self.body.decode("utf-8-sig").strip()
            return json.loads(text) if text else None
        except ValueError as e:
            raise InvalidBody("body is not JSON: %s" % e)

    def base_url(self):
        """Scheme, host and port this request arrived at."""
        scheme = "https" if self.tls else "http"
        return "%s://%s:%d" % (scheme, self.local_host, self.local_port)


class Content:
    """Body bytes that can be read by range without holding them in memory."""

    size = 0

    def iter_range(self, start, end, chunk=65536):
        """Yields the bytes start..end (inclusive)."""
        raise NotImplementedError


class BytesContent(Content):
    def __init__(self, data):
        self.data = bytes(data)
        self.size = len(self.data)

    def iter_range(self, start, end, chunk=65536):
        pos = start
        while pos <= end:
            n = min(chunk, end - pos + 1)
            yield self.data[pos : pos + n]
            pos += n


class Response:
    """An answer: status, headers (ordered, repeatable) and a body.

    The body is bytes or a Content with a range (start, end) to send.
    """

    def __init__(self, status=200, body=b"", headers=None, content_type=None):
        self.status = status
        self.headers = list(headers or [])
        if isinstance(body, str):
            body = body.encode("utf-8")
        if isinstance(body, (bytes, bytearray)):
            self.content = BytesContent(body)
            self.range = (0, len(body) - 1)
        else:
            self.content = body
            self.range = (0, body.size - 1)
        if content_type:
            self.set_header("Content-Type", content_type)

    @property
    def length(self):
        start, end = self.range
        return max(0, end - start + 1)

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def set_header(self, name, value):
        self.headers = [(k, v) for k, v in self.headers if k.lower() != name.lower()]
        self.headers.append((name, value))
        return self

    def iter_body(self, chunk=65536):
        start, end = self.range
        if end < start:
            return iter(())
        return self.content.iter_range(start, end, chunk)


def json_response(obj, status=200, headers=None):
    body = json.dumps(obj, ensure_ascii=False).encode("utf-8")
    return Response(status, body, headers, "application/json; charset=utf-8")


def error_response(status, message, error=None, **extra):
    """The service's error body: code, error and message (plus extra members)."""
    body = {"code": status, "error": error if error is not None else status, "message": message}
    body.update(extra)
    return json_response(body, status)


def empty_response(status=204, headers=None):
    return Response(status, b"", headers)
