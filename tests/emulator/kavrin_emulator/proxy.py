"""An HTTP proxy on the service's port, for the clients' proxy settings.

CONNECT host:port opens a tunnel to a loopback address (127.x only); the
request is journaled with method "CONNECT" and target "host:port", so tests
see that the proxy was used and with which "Proxy-Authorization". Requests in
absolute form ("GET http://host/path") are already served by the core as
their path.

Fault switch of the route "host:port" (method "CONNECT"):
  proxy_auth    "user:password" that the proxy demands (407 otherwise)
"""

import base64
import select
import socket

from . import core
from .web import Request, Response


def _proxy_login_ok(headers, wanted):
    value = headers.get("Proxy-Authorization") or ""
    if not value.lower().startswith("basic "):
        return False
    try:
        given = base64.b64decode(value[6:].strip(), validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return False
    return given == wanted


def _pipe(app, client, upstream):
    sockets = [client, upstream]
    while not app.stopping.is_set():
        readable, _, _ = select.select(sockets, [], [], 0.2)
        for s in readable:
            try:
                data = s.recv(65536)
            except OSError:
                return
            if not data:
                return
            other = upstream if s is client else client
            try:
                other.sendall(data)
            except OSError:
                return


def do_CONNECT(self):
    app = self.server.app
    local_host, local_port = self.connection.getsockname()[:2]
    req = Request(app, self, "CONNECT", self.path, self.headers, self.tls, local_host, local_port)
    req.entry = app.journal.begin(req, self.connection_id)
    req.fault = app.faults.take("CONNECT", req.path, local_host)
    self.close_connection = True

    host, _, port = self.path.rpartition(":")
    wanted = req.fault.get("proxy_auth")
    if wanted is not None and not _proxy_login_ok(self.headers, wanted):
        resp = Response(407, b"Proxy authentication required", content_type="text/plain")
        resp.set_header("Proxy-Authenticate", 'Basic realm="Kavrin proxy"')
        self.write_response(req, resp)
        return
    if not host.startswith("127.") or not port.isdigit():
        self.write_response(req, Response(403, b"Only loopback targets", content_type="text/plain"))
        return
    try:
        upstream = socket.create_connection((host, int(port)), timeout=10)
    except OSError as e:
        self.write_response(req, Response(502, str(e).encode(), content_type="text/plain"))
        return
    req.entry["status"] = 200
    self.send_response_only(200, "Connection established")
    self.end_headers()
    self.wfile.flush()
    try:
        _pipe(app, self.connection, upstream)
    finally:
        upstream.close()


def register(app):
    core.Handler.do_CONNECT = do_CONNECT
