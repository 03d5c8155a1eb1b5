"""Fault switches keyed by route pattern.

A fault is a JSON object. Keys the core understands:

  route         glob over the request path ("/download/*"), or a regular
                expression when it starts with "^"
  method        only requests with this verb (default: any)
  host          only requests that arrived at this address (e.g. "127.0.0.2")
  range         only requests whose "Range" header matches this glob
                ("bytes=500000-*"), so that one part of a segment is singled out
  skip          let this many matching requests pass before the fault acts
  times         act on this many requests, then remove itself (default: all)
  status        answer with this status without running the route; the body
                is "body" (text or JSON) or the service's error body
  body, headers body and extra headers of a status override; "headers" are
                also added to normal answers
  delay_ms      wait before answering
  hold_ms       hold the request before running the route until the faults
                are cleared or hold_ms have passed; then it is answered as
                usual (a slow service the test lets go of)
  hangup        close the connection without answering
  lose_answer   run the route (the service applies the request), then close
                the connection without a byte of its answer; "hold" holds
                the connection silent first, as a stall does (until the client
                goes away, the faults are cleared or stall_ms have passed).
                The journal entry gets the route's "status" and
                "answer_lost": true once the route has run
  drop_after    send this many body bytes, then close the connection
  reset         with drop_after/hangup: reset (RST) instead of a clean close
  stall_after   send this many body bytes, then hang until the client goes
                away, the faults are cleared or stall_ms have passed
  stall_ms      bound of a stall
  content_length          send this Content-Length instead of the real one
  content_length_delta    add this to the real Content-Length
  date_skew     seconds added to the "Date" header of the answer
  date          the "Date" header text as given; null leaves the header out
  ignore_range  serve the whole file with 200 even when "Range" is given
  chunked       send the body with chunked transfer coding
  no_content_length
                send no Content-Length (the body then ends with the
                connection)
  throttle_bps  send the body at no more than this many bytes per second
  answer_size   answer with a generated body of this many bytes instead of
                the route's (never held whole)
  push_answer   after a whole answer on a kept connection, send at once a
                second, unasked one: the same status and headers with a body
                of zero bytes of the same length, its Content-Range moved to
                the range right after the asked one; true sends it at once,
                a number after that many milliseconds; the journal entry gets
                "pushed": true once it is written
  push_with_end with push_answer: the asked answer's last bytes and the
                unasked answer go in one write, so in one TLS record
                (the delay of push_answer is then not waited, and "pushed"
                is set as the write begins)
  push_body_later
                with push_answer: only the unasked answer's head goes
                then, its body once the next request has come
  header_lines  add this many filler headers "X-Filler-<n>" to the answer,
                sent as they are made
  header_line_size
                bytes of each filler header line, line end included
                (default 8000)
  header_line_gap_ms
                send the filler headers one by one, each this many
                milliseconds after the one before

Any other key is kept and handed to the route (req.fault), so areas added
later read their own switches (for instance "captcha" or "slugs_422") without
a change here.
"""

import fnmatch
import re
import threading

CORE_KEYS = {"route", "method", "host", "range", "skip", "times"}


class Fault:
    def __init__(self, spec):
        if not isinstance(spec, dict) or not spec.get("route"):
            raise ValueError("a fault needs a \"route\"")
        self.spec = dict(spec)
        self.route = spec["route"]
        self.method = (spec.get("method") or "").upper()
        self.host = spec.get("host") or ""
        self.range = spec.get("range") or ""
        self.skip = int(spec.get("skip", 0))
        self.times = spec.get("times")
        self.times = None if self.times is None else int(self.times)
        self.hits = 0
        if self.route.startswith("^"):
            self._rx = re.compile(self.route)
        else:
            self._rx = re.compile(fnmatch.translate(self.route))

    def key(self):
        return (self.route, self.method, self.host, self.range)

    def matches(self, method, path, host, range_header=""):
        if self.method and self.method != method.upper():
            return False
        if self.host and self.host != host:
            return False
        if self.range and not fnmatch.fnmatchcase(range_header or "", self.range):
            return False
        return self._rx.match(path) is not None

    def as_json(self):
        out = dict(self.spec)
        out["hits"] = self.hits
        return out


class FaultTable:
    def __init__(self):
        self._lock = threading.Lock()
        self._faults = []
        # Raised by every clear, so stalled answers know to let go.
        self.generation = 0
        self.changed = threading.Condition(self._lock)

    def set(self, spec):
        """Adds a fault, replacing one with the same route, method and host."""
        fault = Fault(spec)
        with self._lock:
            self._faults = [f for f in self._faults if f.key() != fault.key()]
            self._faults.append(fault)
        return fault

    def remove(self, route, method="", host=""):
        with self._lock:
            before = len(self._faults)
            self._faults = [
                f for f in self._faults if not (f.route == route and (not method or f.method == method.upper())
                                                and (not host or f.host == host))
            ]
            removed = before - len(self._faults)
            self.generation += 1
            self.changed.notify_all()
            return removed

    def clear(self):
        with self._lock:
            self._faults = []
            self.generation += 1
            self.changed.notify_all()

    def list(self):
        with self._lock:
            return [f.as_json() for f in self._faults]

    def take(self, method, path, host, range_header=""):
        """The merged switches of every fault acting on this request."""
        merged = {}
        with self._lock:
            spent = []
            for f in self._faults:
                if not f.matches(method, path, host, range_header):
                    continue
                if f.skip > 0:
                    f.skip -= 1
                    continue
                f.hits += 1
                merged.update({k: v for k, v in f.spec.items() if k not in CORE_KEYS})
                if f.times is not None:
                    f.times -= 1
                    if f.times <= 0:
                        spent.append(f)
            for f in spent:
                self._faults.remove(f)
        return merged

    def wait_change(self, generation, timeout):
        """Waits until the table was cleared since `generation` or the time passed."""
        with self._lock:
            if self.generation != generation:
                return True
            self.changed.wait(timeout)
            return self.generation != generation
