"""Listeners, routing, the journal and the fault switches of the emulator.

One port serves HTTPS and plain HTTP alike: the first byte of a connection
tells a TLS handshake from a plain request, so the service's http hosts (the
public-IP lookup) and the control API work on the same address:port.
"""

import email.utils
import importlib
import itertools
import pkgutil
import re
import select
import shutil
import socket
import ssl
import struct
import sys
import tempfile
import threading
import time
import traceback
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import signing
from .content import PatternContent
from .faults import FaultTable
from .journal import Journal
from .state import Store
from .web import BadRequest, BodyReader, InvalidBody, Request, Response, error_response, json_response

CONTROL_PREFIX = "/__emulator/"
API_PATH = re.compile(r"^/v\d+(/|$)")


class Route:
    def __init__(self, methods, pattern, fn, signed=None, stream=False):
        self.methods = {m.upper() for m in methods} if methods else None
        self.pattern = pattern
        self.regex = re.compile(pattern)
        self.fn = fn
        self.signed = signed
        self.stream = stream


class Router:
    def __init__(self):
        self._lock = threading.Lock()
        self.routes = []
        self.fallbacks = []

    def add(self, route, fallback=False):
        with self._lock:
            (self.fallbacks if fallback else self.routes).append(route)

    def match(self, method, path):
        """(route, params) or (None, allowed verbs of a path that matched)."""
        allowed = set()
        with self._lock:
            candidates = [(r, False) for r in self.routes] + [(r, True) for r in self.fallbacks]
        for r, fallback in candidates:
            m = r.regex.fullmatch(path)
            if not m:
                continue
            if r.methods is None or method in r.methods or (method == "HEAD" and "GET" in r.methods):
                return r, m.groupdict()
            if not fallback:
                allowed |= r.methods
        return None, allowed


class App:
    """The emulator: configuration, state, routes, journal and faults."""

    def __init__(self, config=None, data_dir=None):
        self.config = {
            "app_token": signing.DEFAULT_APP_TOKEN,
            "secret": signing.DEFAULT_SECRET,
            "separator": signing.DEFAULT_SEPARATOR,
            "timestamp_window": signing.DEFAULT_WINDOW,
            "check_signing": True,
            "clock_offset": 0.0,
        }
        self.config.update(config or {})
        self._own_data_dir = data_dir is None
        self.data_dir = data_dir or tempfile.mkdtemp(prefix="kavrin-emulator-")
        self.router = Router()
        self.journal = Journal()
        self.faults = FaultTable()
        self.seed = {}
        self.store = Store(self.data_dir)
        self.host = "127.0.0.1"
        self.foreign_host = "127.0.0.2"
        self.port = 0
        self.foreign_port = 0
        self.other_port = 0
        # Served with the same certificate, which does not name it: a host
        # whose name check must fail.
        self.mismatch_host = "127.0.0.3"
        self.mismatch_port = 0
        self.ca_file = ""
        self.ssl_context = None
        self.verbose = False
        self.stopping = threading.Event()
        self._connection_ids = itertools.count(1)
        # Requests being answered now (the control API not counted).
        self._in_flight = 0
        self._in_flight_lock = threading.Lock()
        self._reset_hooks = []
        self._listeners = {}
        self._load_areas()

    # -- areas -------------------------------------------------------------

    def _load_areas(self):
        package = __name__.rsplit(".", 1)[0]
        pkg = importlib.import_module(package)
        for info in sorted(pkgutil.iter_modules(pkg.__path__), key=lambda i: i.name):
            module = importlib.import_module(package + "." + info.name)
            register = getattr(module, "register", None)
            if callable(register):
                register(self)

    def route(self, methods, pattern, signed=None, stream=False, fallback=False):
        """Decorator: adds fn(req) -> Response for a verb list and a path regex.

        `signed` None signs the API paths (/v<N>/...); `stream` hands the body
        unread to the route (req.reader); `fallback` routes are tried last.
        """

        def deco(fn):
            self.router.add(Route(methods, pattern, fn, signed, stream), fallback)
            return fn

        return deco

    def on_reset(self, fn):
        self._reset_hooks.append(fn)

    def on(self, event, fn):
        """Lets one area act on another's events (e.g. "upload" from upload.py)."""
        self._listeners.setdefault(event, []).append(fn)

    def emit(self, event, **kwargs):
        for fn in self._listeners.get(event, []):
            fn(self, **kwargs)

    # -- state -------------------------------------------------------------

    def load_seed(self, seed):
        self.seed = seed
        self.config.update(seed.get("config", {}))
        self.store.load_seed(seed)

    def reset(self):
        """Back to the seed: new store, empty journal, no faults, true clock."""
        self.faults.clear()
        self.journal.clear()
        self.config["clock_offset"] = 0.0
        self.store = Store(self.data_dir)
        self.store.load_seed(self.seed)
        for fn in self._reset_hooks:
            fn(self)

    def service_time(self):
        return time.time() + float(self.config.get("clock_offset", 0))

    def base_url(self, foreign=False, tls=True):
        host = self.foreign_host if foreign else self.host
        port = self.foreign_port if foreign else self.port
        return "%s://%s:%d" % ("https" if tls else "http", host, port)

    def signed_route(self, route, path):
        """Whether requests of this route carry the service's signature."""
        if route is not None and route.signed is not None:
            return route.signed
        return API_PATH.match(path) is not None

    def next_connection_id(self):
        return next(self._connection_ids)

    def enter_request(self):
        """Counts a request being answered; returns how many are, itself included."""
        with self._in_flight_lock:
            self._in_flight += 1
            return self._in_flight

    def leave_request(self):
        with self._in_flight_lock:
            self._in_flight -= 1

    def cleanup(self):
        if self._own_data_dir:
            shutil.rmtree(self.data_dir, ignore_errors=True)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "KavrinEmulator/1.0"
    sys_version = ""
    timeout = 300  # idle keep-alive connections end after this

    # -- connection --------------------------------------------------------

    def setup(self):
        app = self.server.app
        self.tls = False
        self.connection_id = app.next_connection_id()
        sock = self.request
        sock.settimeout(30)
        first = sock.recv(1, socket.MSG_PEEK)
        if first == b"\x16":
            self.request = app.ssl_context.wrap_socket(sock, server_side=True)
            self.tls = True
        super().setup()

    def version_string(self):
        return self.server_version

    def log_message(self, fmt, *args):
        if self.server.app.verbose:
            sys.stderr.write("emulator: %s\n" % (fmt % args))

    def _dispatch_any(self):
        self.dispatch()

    do_GET = do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS = _dispatch_any

    # -- one request -------------------------------------------------------

    def dispatch(self):
        app = self.server.app
        self._write_held_push_body()
        local_host, local_port = self.connection.getsockname()[:2]
        req = Request(app, self, self.command, self.path, self.headers, self.tls, local_host, local_port)
        local_host = req.local_host
        control = req.path.startswith(CONTROL_PREFIX)
        try:
            req.reader = BodyReader(self.rfile, self.headers)
        except BadRequest as e:
            self.close_connection = True
            self.write_response(req, error_response(400, str(e)))
            return
        if not control:
            req.entry = app.journal.begin(req, self.connection_id)
            req.entry["in_flight"] = app.enter_request()
            # Read before the take: a clear after it lets a held request go.
            req.fault_generation = app.faults.generation
            req.fault = app.faults.take(req.method, req.path, local_host, self.headers.get("Range", ""))
        try:
            self._dispatch_request(app, req)
        finally:
            if not control:
                app.leave_request()

    def _dispatch_request(self, app, req):
        route, found = app.router.match(req.method, req.path)
        req.route = route
        req.params = found if route else {}
        allowed = set() if route else found
        fault = req.fault
        try:
            if route is None or not route.stream or "status" in fault or "hangup" in fault:
                req.body = req.reader.read_all()
                if req.entry is not None:
                    app.journal.set_body(req.entry, req.body)
            if fault.get("delay_ms"):
                time.sleep(float(fault["delay_ms"]) / 1000.0)
            if fault.get("hold_ms") is not None:
                self._hold(req)
            if fault.get("hangup"):
                self._abort_connection(fault.get("reset"))
                return
            resp = None
            refusal = None
            if app.signed_route(route, req.path):
                refusal = signing.verify(app, req)
                if req.entry is not None:
                    req.entry["signature_ok"] = refusal is None
            if "status" in fault:
                resp = self._fault_response(fault)
            elif app.config.get("check_signing", True):
                resp = refusal
            if resp is None:
                if route is None:
                    if allowed:
                        resp = error_response(405, "Method not allowed")
                        resp.set_header("Allow", ", ".join(sorted(allowed)))
                    else:
                        resp = error_response(404, "Not found")
                else:
                    resp = route.fn(req)
            if req.entry is not None and req.reader.total and not req.entry["body_size"]:
                req.entry["body_size"] = req.reader.total
            if fault.get("lose_answer"):
                self._lose_answer(req, resp, fault)
                return
        except (ConnectionError, socket.timeout, ssl.SSLError) as e:
            if req.entry is not None:
                req.entry["error"] = str(e)
            self.close_connection = True
            return
        except InvalidBody as e:
            resp = error_response(400, str(e))
        except Exception as e:  # a fault of the emulator itself: report it, keep serving
            traceback.print_exc()
            resp = error_response(500, "Emulator error: %s" % e)
        if not req.reader.done:
            # The route left part of the body unread; the connection cannot be reused.
            self.close_connection = True
        self.write_response(req, resp)

    def _lose_answer(self, req, resp, fault):
        """The "lose_answer" switch: the request took effect, its answer never leaves."""
        if req.entry is not None:
            req.entry["status"] = resp.status
            req.entry["answer_lost"] = True
        if fault["lose_answer"] == "hold":
            self._stall(fault)
        self._abort_connection(fault.get("reset"))

    def _fault_response(self, fault):
        status = int(fault["status"])
        body = fault.get("body")
        if body is None:
            resp = error_response(status, "Emulated failure")
        elif isinstance(body, str):
            resp = Response(status, body, content_type="text/plain; charset=utf-8")
        else:
            resp = json_response(body, status)
        return resp

    # -- answering ---------------------------------------------------------

    def write_response(self, req, resp):
        app = self.server.app
        fault = req.fault
        if req.entry is not None:
            req.entry["status"] = resp.status
        for k, v in (fault.get("headers") or {}).items():
            resp.set_header(k, str(v))
        if "answer_size" in fault:
            size = int(fault["answer_size"])
            resp.content = PatternContent(size)
            resp.range = (0, size - 1)
        length = resp.length
        declared = length
        if "content_length" in fault:
            declared = int(fault["content_length"])
        elif "content_length_delta" in fault:
            declared = length + int(fault["content_length_delta"])
        limit = None
        for key in ("drop_after", "stall_after"):
            if key in fault:
                limit = int(fault[key])
        with_length = not fault.get("no_content_length")
        if declared != length or limit is not None or not with_length:
            self.close_connection = True

        self.send_response_only(resp.status)
        self.send_header("Server", self.version_string())
        if "date" in fault:
            if fault["date"] is not None:
                self.send_header("Date", str(fault["date"]))
        elif resp.header("Date") is None:
            stamp = app.service_time() + float(fault.get("date_skew", 0))
            self.send_header("Date", email.utils.formatdate(stamp, usegmt=True))
        for k, v in resp.headers:
            if k.lower() not in ("content-length", "connection"):
                self.send_header(k, v)
        self._filler_headers(fault)
        chunked = bool(fault.get("chunked"))
        if resp.status >= 200 and resp.status not in (204, 304):
            if chunked:
                self.send_header("Transfer-Encoding", "chunked")
            elif with_length:
                self.send_header("Content-Length", str(declared))
        if self.close_connection:
            self.send_header("Connection", "close")
        self.end_headers()

        if req.method == "HEAD" or resp.status in (204, 304) or resp.status < 200:
            self.wfile.flush()
            return
        sent = 0

        def write(data):
            if chunked and data:
                data = b"%x\r\n%s\r\n" % (len(data), data)
            self.wfile.write(data)

        throttle = float(fault.get("throttle_bps", 0))
        started = time.monotonic()
        pushing = fault.get("push_answer", False) is not False and not self.close_connection and limit is None
        # "with_end": the answer's last bytes wait for the push, to go in one
        # write (one TLS record) with it.
        with_end = pushing and fault.get("push_with_end") and not chunked
        tail = b""
        try:
            for chunk in resp.iter_body(16384 if throttle else 65536):
                if with_end:
                    chunk, tail = tail + chunk[:-1024], chunk[-1024:]
                if throttle:
                    # Never ahead of the allowed rate.
                    ahead = started + sent / throttle - time.monotonic()
                    if ahead > 0:
                        time.sleep(ahead)
                if limit is not None and sent + len(chunk) >= limit:
                    chunk = chunk[: max(0, limit - sent)]
                    write(chunk)
                    sent += len(chunk)
                    break
                write(chunk)
                sent += len(chunk)
            else:
                if chunked:
                    self.wfile.write(b"0\r\n\r\n")
            self.wfile.flush()
        except (ConnectionError, socket.timeout, ssl.SSLError) as e:
            self.close_connection = True
            if req.entry is not None:
                req.entry["error"] = str(e)
        if req.entry is not None:
            req.entry["body_sent"] = sent + len(tail)
        if pushing and not self.close_connection:
            self._push_answer(req, resp, length, tail)
        if "stall_after" in fault:
            self._stall(fault)
        if limit is not None:
            self._abort_connection(fault.get("reset"))

    def _push_answer(self, req, resp, length, tail=b""):
        """The "push_answer" switch: an answer nobody asked for, well formed.

        tail, the asked answer's last bytes, goes in the same write; with
        "push_body_later" only the unasked answer's head goes now, its body
        once the next request has come."""
        head = ["HTTP/1.1 %d %s" % (resp.status, self.responses.get(resp.status, ("",))[0])]
        for k, v in resp.headers:
            if k.lower() not in ("content-length", "connection", "content-range"):
                head.append("%s: %s" % (k, v))
        if resp.status == 206:
            start, end = resp.range
            total = resp.content.size if hasattr(resp.content, "size") else end + 1
            head.append("Content-Range: bytes %d-%d/%d" % (end + 1, end + length, max(total, end + length + 1)))
        head.append("Content-Length: %d" % length)
        push = req.fault.get("push_answer")
        if not isinstance(push, bool) and not tail:
            time.sleep(float(push) / 1000.0)
        body = bytes(length)
        if req.fault.get("push_body_later"):
            self._held_push_body, body = body, b""
        if tail and req.entry is not None:
            # The asked answer ends in this write's first record: no client
            # has it whole before the push is on its way.  (A client may close
            # before a long push is all written.)
            req.entry["pushed"] = True
        try:
            self.wfile.write(tail + ("\r\n".join(head) + "\r\n\r\n").encode("latin-1") + body)
            self.wfile.flush()
        except (ConnectionError, socket.timeout, ssl.SSLError):
            self.close_connection = True
            return
        if req.entry is not None:
            req.entry["pushed"] = True

    def _write_held_push_body(self):
        body = getattr(self, "_held_push_body", None)
        if body is None:
            return
        self._held_push_body = None
        try:
            self.wfile.write(body)
            self.wfile.flush()
        except (ConnectionError, socket.timeout, ssl.SSLError):
            self.close_connection = True

    def _filler_headers(self, fault):
        """The "header_lines" switch: a header block as large as asked, sent piece by piece."""
        lines = int(fault.get("header_lines", 0))
        line_size = int(fault.get("header_line_size", 8000))
        gap = float(fault.get("header_line_gap_ms", 0)) / 1000.0
        stopping = self.server.app.stopping
        for i in range(lines):
            name = "X-Filler-%d" % i
            # name, ": ", value, CR LF
            self.send_header(name, "f" * max(0, line_size - len(name) - 4))
            if gap:
                # One line at a time, each after its pause.
                self.flush_headers()
                if stopping.wait(gap):
                    return
            elif i % 64 == 63:
                self.flush_headers()

    def _hold(self, req):
        """Keeps the request waiting until the faults are cleared or hold_ms have passed."""
        app = self.server.app
        deadline = time.monotonic() + float(req.fault["hold_ms"]) / 1000.0
        while not app.stopping.is_set() and time.monotonic() < deadline:
            if app.faults.wait_change(req.fault_generation, 0.05):
                return

    def _stall(self, fault):
        """Holds the connection open, silent, until a reason to let go."""
        app = self.server.app
        generation = app.faults.generation
        deadline = None
        if fault.get("stall_ms") is not None:
            deadline = time.monotonic() + float(fault["stall_ms"]) / 1000.0
        raw = self.connection
        while not app.stopping.is_set():
            if deadline is not None and time.monotonic() >= deadline:
                return
            if app.faults.wait_change(generation, 0.05):
                return
            try:
                readable, _, _ = select.select([raw], [], [], 0)
                if readable and not raw.recv(1):
                    return  # the client went away
            except (OSError, ValueError, ssl.SSLError):
                return

    def _abort_connection(self, reset):
        self.close_connection = True
        try:
            if reset:
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                self.connection.close()
            else:
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


class Server(ThreadingHTTPServer):
    request_queue_size = 64
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, app, address):
        self.app = app
        super().__init__(address, Handler)

    def handle_error(self, request, client_address):
        exc = sys.exc_info()[1]
        if isinstance(exc, (ConnectionError, socket.timeout, ssl.SSLError, OSError)):
            return  # the client went away or spoke no TLS: nothing to report
        super().handle_error(request, client_address)


def make_ssl_context(cert_file, key_file):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert_file, key_file)
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


def _bind(app, host, wanted):
    """A server on host:wanted, or on a free port of host when that one is taken."""
    try:
        return Server(app, (host, wanted))
    except OSError:
        return Server(app, (host, 0))


def start_servers(app, port=0, foreign_port=None):
    """Binds the service, the foreign host and the mismatch host and serves them.

    The other two hosts take the service's port when it is free on their
    addresses, otherwise ports of their own.
    """
    service = Server(app, (app.host, port))
    app.port = service.server_address[1]
    foreign = _bind(app, app.foreign_host, app.port if foreign_port is None else foreign_port)
    app.foreign_port = foreign.server_address[1]
    # The service's address on a second port: another origin on the same host.
    other = Server(app, (app.host, 0))
    app.other_port = other.server_address[1]
    servers = [service, foreign, other]
    if app.mismatch_host:
        mismatch = _bind(app, app.mismatch_host, app.port)
        app.mismatch_port = mismatch.server_address[1]
        servers.append(mismatch)
    for s in servers:
        threading.Thread(target=s.serve_forever, kwargs={"poll_interval": 0.2}, daemon=True).start()
    return servers
