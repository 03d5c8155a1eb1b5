"""The request journal that tests read and clear."""

import base64
import fnmatch
import threading
import time


class Journal:
    def __init__(self, body_cap=1 << 20):
        self._lock = threading.Lock()
        self._entries = []
        self._seq = 0
        self.body_cap = body_cap

    def begin(self, req, connection_id):
        """Records a request as soon as its head has arrived."""
        headers = {}
        for k, v in req.headers.items():
            key = k.lower()
            headers[key] = headers[key] + ", " + v if key in headers else v
        entry = {
            "method": req.method,
            "target": req.target,
            "path": req.path,
            "query": req.query_string,
            "headers": headers,
            "raw_headers": [[k, v] for k, v in req.headers.items()],
            "time": time.time(),
            "tls": req.tls,
            "host": req.local_host,
            "port": req.local_port,
            "client_port": req.client_address[1],
            "connection": connection_id,
            "body_size": 0,
            "status": None,
        }
        with self._lock:
            self._seq += 1
            entry["seq"] = self._seq
            self._entries.append(entry)
        return entry

    def set_body(self, entry, body, total=None):
        """Stores the body (capped) with its full size."""
        capped = body[: self.body_cap]
        entry["body_size"] = len(body) if total is None else total
        entry["body_b64"] = base64.b64encode(capped).decode("ascii")
        entry["body_truncated"] = len(capped) < entry["body_size"]
        try:
            entry["body"] = capped.decode("utf-8")
        except UnicodeDecodeError:
            entry["body"] = None

    def entries(self, path=None, method=None, since=0):
        with self._lock:
            items = list(self._entries)
        out = []
        for e in items:
            if e["seq"] <= since:
                continue
            if method and e["method"].upper() != method.upper():
                continue
            if path and not fnmatch.fnmatchcase(e["path"], path):
                continue
            out.append(dict(e))
        return out

    def clear(self):
        with self._lock:
            self._entries.clear()
