"""Upload links: a streaming multipart/form-data receiver.

POST /upload/<token>[/...] takes a multipart body of any size without holding
it in memory: file parts go straight to the data folder while their size and
MD5 are counted, and each becomes a stored (downloadable) file. The answer is
the service's post result: slug, message, contentType, md5, return_code, size.

Every upload is recorded in the "upload" area ("uploads": list of records,
"links": token -> link owner/folder set by the upload-link area or the control
API). Other areas hear of a finished upload through the "upload" event
(kwargs: req, record, file, answer - the answer dict may be changed).

Fault switches of this route (besides the core's):
  read_bps      read the body at no more than this many bytes per second
  fail_status   take the whole body and store the file, then answer with
                this status (a post that failed after its last byte)
"""

import re
import time

from .content import ContentWriter
from .web import error_response, json_response

PARAM = re.compile(r';\s*([^=;\s]+)\s*=\s*("(?:[^"\\]|\\.)*"|[^;]*)')
FIELD_CAP = 1 << 20

CONTENT_TYPES = {
    "video": {"avi", "mkv", "mp4", "mov", "wmv", "mpg", "mpeg", "m4v", "webm", "flv"},
    "audio": {"mp3", "wav", "flac", "ogg", "m4a", "wma", "aac"},
    "image": {"jpg", "jpeg", "png", "gif", "bmp", "webp", "tif", "tiff"},
    "archive": {"zip", "rar", "7z", "tar", "gz", "bz2", "xz"},
    "document": {"pdf", "doc", "docx", "xls", "xlsx", "ppt", "pptx", "txt", "odt", "rtf"},
    "ebook": {"epub", "mobi", "azw3"},
    "subtitle": {"srt", "sub", "ass", "ssa", "vtt"},
    "torrent": {"torrent"},
}


def content_type_of(name):
    ext = name.rsplit(".", 1)[-1].lower() if "." in name else ""
    for kind, exts in CONTENT_TYPES.items():
        if ext in exts:
            return kind
    return "null"


def header_params(value):
    """The main value and the parameters of a header such as Content-Disposition."""
    main = value.split(";", 1)[0].strip().lower()
    params = {}
    for m in PARAM.finditer(value):
        v = m.group(2).strip()
        if v.startswith('"') and v.endswith('"') and len(v) >= 2:
            v = re.sub(r"\\(.)", r"\1", v[1:-1])
        params[m.group(1).lower()] = v
    return main, params


class MultipartError(Exception):
    pass


class MultipartParser:
    """Splits a multipart body fed in pieces; calls sink.begin/data/end per part."""

    def __init__(self, boundary, sink):
        self.delim = b"\r\n--" + boundary
        self.buf = bytearray(b"\r\n")  # the first boundary then needs no case of its own
        self.state = "preamble"
        self.sink = sink
        self.part = None

    @property
    def complete(self):
        return self.state == "end"

    def feed(self, data):
        self.buf += data
        while self._step():
            pass

    def _step(self):
        buf = self.buf
        if self.state == "preamble":
            i = buf.find(self.delim)
            if i < 0:
                del buf[: max(0, len(buf) - len(self.delim) + 1)]
                return False
            del buf[: i + len(self.delim)]
            self.state = "after"
            return True
        if self.state == "after":
            if len(buf) < 2:
                return False
            if buf[:2] == b"--":
                self.state = "end"
                buf.clear()
                return False
            j = buf.find(b"\r\n")
            if j < 0:
                if len(buf) > 1024:
                    raise MultipartError("bad boundary line")
                return False
            if buf[:j].strip(b" \t"):
                raise MultipartError("bad boundary line")
            del buf[: j + 2]
            self.state = "headers"
            return True
        if self.state == "headers":
            if buf[:2] == b"\r\n":
                raw, cut = b"", 2
            else:
                j = buf.find(b"\r\n\r\n")
                if j < 0:
                    if len(buf) > 65536:
                        raise MultipartError("part headers too long")
                    return False
                raw, cut = bytes(buf[:j]), j + 4
            del buf[:cut]
            self.part = self.sink.begin(parse_headers(raw))
            self.state = "body"
            return True
        if self.state == "body":
            i = buf.find(self.delim)
            if i < 0:
                keep = len(self.delim) - 1
                if len(buf) > keep:
                    self.sink.data(self.part, bytes(buf[: len(buf) - keep]))
                    del buf[: len(buf) - keep]
                return False
            self.sink.data(self.part, bytes(buf[:i]))
            del buf[: i + len(self.delim)]
            self.sink.end(self.part)
            self.part = None
            self.state = "after"
            return True
        buf.clear()  # epilogue after the closing boundary
        return False


def parse_headers(raw):
    try:
        text = raw.decode("utf-8")
    except UnicodeDecodeError:
        text = raw.decode("latin-1")
    headers = []
    for line in text.split("\r\n"):
        if ":" in line:
            k, v = line.split(":", 1)
            headers.append((k.strip(), v.strip()))
    return headers


class UploadSink:
    """Keeps the parts of one upload: file parts on disk, fields in memory."""

    def __init__(self, store):
        self.store = store
        self.parts = []

    def begin(self, headers):
        part = {"headers": [[k, v] for k, v in headers], "name": None, "filename": None,
                "content_type": None, "size": 0}
        for k, v in headers:
            if k.lower() == "content-disposition":
                _, params = header_params(v)
                part["name"] = params.get("name")
                if "filename*" in params:
                    enc = params["filename*"]
                    part["filename"] = enc.split("'", 2)[-1] if "'" in enc else enc
                elif "filename" in params:
                    part["filename"] = params["filename"]
            elif k.lower() == "content-type":
                part["content_type"] = v
        part["_writer"] = ContentWriter(self.store.data_dir) if part["filename"] is not None else None
        part["_value"] = bytearray()
        self.parts.append(part)
        return part

    def data(self, part, data):
        part["size"] += len(data)
        if part["_writer"] is not None:
            part["_writer"].write(data)
        elif len(part["_value"]) < FIELD_CAP:
            part["_value"] += data[: FIELD_CAP - len(part["_value"])]

    def end(self, part):
        writer = part.pop("_writer")
        value = part.pop("_value")
        if writer is not None:
            part["_content"] = writer.finish()
            part["md5"] = part["_content"].md5
        else:
            part["value"] = value.decode("utf-8", "replace")

    def discard(self):
        for part in self.parts:
            w = part.pop("_writer", None)
            if w is not None:
                w.discard()
            part.pop("_value", None)


def register(app):
    @app.route(["POST"], r"/upload/(?P<token>[^/]+)(?:/.*)?", signed=False, stream=True)
    def upload(req):
        store = req.store
        area = store.area("upload")
        uploads = area.setdefault("uploads", [])
        token = req.param("token")
        link = area.setdefault("links", {}).get(token, {})
        record = {"token": token, "path": req.path, "time": time.time(), "complete": False, "parts": [],
                  "body_size": 0}
        with store.lock:
            uploads.append(record)
        ctype = req.headers.get("Content-Type") or ""
        main, params = header_params(ctype)
        if main != "multipart/form-data" or not params.get("boundary"):
            req.reader.drain()
            record["error"] = "not multipart/form-data"
            return error_response(400, "Expected multipart/form-data")
        sink = UploadSink(store)
        parser = MultipartParser(params["boundary"].encode("latin-1"), sink)
        read_bps = float(req.fault.get("read_bps", 0) or 0)
        started = time.monotonic()
        try:
            for chunk in req.reader.chunks(65536 if read_bps else 262144):
                parser.feed(chunk)
                if read_bps:
                    ahead = started + req.reader.total / read_bps - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
        except MultipartError as e:
            sink.discard()
            record["error"] = str(e)
            return error_response(400, str(e))
        except BaseException as e:
            sink.discard()
            record["error"] = "transfer broken: %s" % e
            record["body_size"] = req.reader.total
            raise
        finally:
            record["body_size"] = req.reader.total
            if req.entry is not None:
                req.entry["body_size"] = req.reader.total
        record["complete"] = parser.complete
        stored = None
        for part in sink.parts:
            content = part.pop("_content", None)
            info = {k: v for k, v in part.items() if not k.startswith("_")}
            if content is not None and parser.complete:
                f = store.add_file(part["filename"], content, owner=link.get("owner"),
                                   folder_slug=link.get("folder_slug"), upload_token=token)
                info["slug"] = f["slug"]
                stored = stored or f
            record["parts"].append(info)
        if not parser.complete:
            record["error"] = "closing boundary missing"
            return error_response(400, "Incomplete multipart body")
        if stored is None:
            return error_response(400, "No file part")
        answer = {"slug": stored["slug"], "message": "OK", "contentType": content_type_of(stored["name"]),
                  "md5": store.file_md5(stored["slug"]), "return_code": 0, "size": stored["size"]}
        app.emit("upload", req=req, record=record, file=stored, answer=answer)
        if req.fault.get("fail_status"):
            return error_response(int(req.fault["fail_status"]), "Upload failed")
        return json_response(answer)
