"""A body that trickles, for the clients' read time-out.

  GET /slow?chunks=N&chunk_size=BYTES&interval_ms=MS
      N pieces of BYTES bytes ("x"), one every MS milliseconds, with the full
      Content-Length announced first.
"""

import time

from .web import Content, Response


class TrickleContent(Content):
    def __init__(self, chunks, chunk_size, interval):
        self.chunks = chunks
        self.chunk_size = chunk_size
        self.interval = interval
        self.size = chunks * chunk_size

    def iter_range(self, start, end, chunk=65536):
        for i in range(self.chunks):
            if i:
                time.sleep(self.interval)
            yield b"x" * self.chunk_size


def register(app):
    @app.route(["GET"], r"/slow", signed=False)
    def slow(req):
        chunks = max(1, min(1000, int(req.arg("chunks", "10"))))
        size = max(1, min(1 << 20, int(req.arg("chunk_size", "1000"))))
        interval = max(0, min(5000, int(req.arg("interval_ms", "100")))) / 1000.0
        return Response(200, TrickleContent(chunks, size, interval), content_type="application/octet-stream")
