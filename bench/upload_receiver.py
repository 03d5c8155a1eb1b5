"""A discarding HTTPS receiver of posts, for the upload benchmark.

    python3 bench/upload_receiver.py CERT KEY

Listens on 127.0.0.1 (a free port, printed as "port=N" on stdout), one thread
per connection.  Every request's body is read by its Content-Length into one
reused buffer and thrown away, after its SHA-256 is taken: of the first part's
content when the body is multipart/form-data, else of the whole body.  The
answer is 200 with the number of bytes received and that digest as JSON
({"received": N, "sha256": HEX}), then the connection is closed; the same
line "received=N sha256=HEX" goes to stdout, so the benchmark checks every
post.  A
"Expect: 100-continue" is answered at once.  HEAD gets an empty 200.
Standard library only.
"""

import hashlib
import json
import re
import socket
import socketserver
import ssl
import sys

BUFFER = 4 << 20
HEADER_LIMIT = 64 << 10


class Content:
    """The SHA-256 of a body's content: the first part's when the body is
    multipart/form-data (its headers skipped, the closing boundary held
    back until the end), else the whole body's."""

    def __init__(self, content_type):
        found = re.search(r'boundary="?([^";]+)"?', content_type)
        self.digest = hashlib.sha256()
        self.closing = b"\r\n--" + found.group(1).encode() if found else None
        self.head = b"" if found else None
        self.held = b""

    def feed(self, data):
        if self.head is not None:
            self.head += bytes(data)
            end = self.head.find(b"\r\n\r\n")
            if end < 0:
                return
            data, self.head = self.head[end + 4:], None
        if self.closing is None:
            self.digest.update(data)
            return
        # What could be the start of the closing boundary waits for the end.
        keep = len(self.closing) + 8
        joined = self.held + bytes(data)
        self.digest.update(joined[:-keep] if len(joined) > keep else b"")
        self.held = joined[-keep:] if len(joined) > keep else joined

    def finish(self):
        if self.closing is not None:
            end = self.held.find(self.closing)
            self.digest.update(self.held[:end] if end >= 0 else self.held)
        return self.digest.hexdigest()


class Handler(socketserver.StreamRequestHandler):
    rbufsize = 1 << 20

    def handle(self):
        head = self.rfile.readline(HEADER_LIMIT)
        if not head:
            return
        method = head.split(b" ", 1)[0]
        headers = {}
        while True:
            line = self.rfile.readline(HEADER_LIMIT)
            if line in (b"\r\n", b"\n", b""):
                break
            name, _, value = line.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        if method == b"HEAD":
            self.answer(b"")
            return
        if "content-length" not in headers:
            self.wfile.write(b"HTTP/1.1 411 Length Required\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        if headers.get("expect", "").lower() == "100-continue":
            self.wfile.write(b"HTTP/1.1 100 Continue\r\n\r\n")
            self.wfile.flush()
        left = int(headers["content-length"])
        received = 0
        content = Content(headers.get("content-type", ""))
        view = memoryview(self.server.buffer_for_thread())
        while left > 0:
            n = self.rfile.readinto(view[:min(left, BUFFER)])
            if not n:
                break
            content.feed(view[:n])
            received += n
            left -= n
        digest = content.finish()
        print("received=%d sha256=%s" % (received, digest), flush=True)
        self.answer(json.dumps({"received": received, "sha256": digest}).encode())

    def answer(self, body):
        self.wfile.write(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                         b"Connection: close\r\n\r\n%s" % (len(body), body))


class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, cert, key):
        super().__init__(("127.0.0.1", 0), Handler)
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert, key)

    def get_request(self):
        sock, address = self.socket.accept()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        return self.context.wrap_socket(sock, server_side=True), address

    @staticmethod
    def buffer_for_thread():
        return bytearray(BUFFER)


def main():
    server = Server(sys.argv[1], sys.argv[2])
    print("port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
