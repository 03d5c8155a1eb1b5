"""Stored file contents: on disk, or generated from a pattern for large files."""

import hashlib
import os
import tempfile

from .web import Content


class FileContent(Content):
    """Bytes kept in a file of the emulator's data folder."""

    def __init__(self, path, size, md5):
        self.path = path
        self.size = size
        self.md5 = md5

    def iter_range(self, start, end, chunk=65536):
        with open(self.path, "rb") as f:
            f.seek(start)
            left = end - start + 1
            while left > 0:
                data = f.read(min(chunk, left))
                if not data:
                    return
                left -= len(data)
                yield data


class PatternContent(Content):
    """A repeatable pseudo-random content of any size, never stored whole."""

    BLOCK = 65521  # prime, so block edges do not line up with range sizes
    _blocks = {}  # seed -> block, made when first read (seeds of many files stay cheap)

    def __init__(self, size, seed=0):
        self.size = int(size)
        self.seed = int(seed)
        self._md5 = None

    @property
    def _block(self):
        block = self._blocks.get(self.seed)
        if block is None:
            out = bytearray()
            counter = 0
            while len(out) < self.BLOCK:
                out += hashlib.sha256(b"%d:%d" % (self.seed, counter)).digest()
                counter += 1
            block = self._blocks[self.seed] = bytes(out[: self.BLOCK])
        return block

    def iter_range(self, start, end, chunk=65536):
        pos = start
        while pos <= end:
            off = pos % self.BLOCK
            n = min(chunk, end - pos + 1, self.BLOCK - off)
            yield self._block[off : off + n]
            pos += n

    @property
    def md5(self):
        if self._md5 is None:
            h = hashlib.md5()
            for data in self.iter_range(0, self.size - 1):
                h.update(data)
            self._md5 = h.hexdigest()
        return self._md5


class ContentWriter:
    """Writes a new file content piece by piece, counting its size and MD5."""

    def __init__(self, folder):
        fd, self.path = tempfile.mkstemp(dir=folder, prefix="f")
        self._file = os.fdopen(fd, "wb")
        self._md5 = hashlib.md5()
        self.size = 0

    def write(self, data):
        self._file.write(data)
        self._md5.update(data)
        self.size += len(data)

    def finish(self):
        self._file.close()
        return FileContent(self.path, self.size, self._md5.hexdigest())

    def discard(self):
        self._file.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass


def content_from_bytes(folder, data):
    w = ContentWriter(folder)
    w.write(data)
    return w.finish()
