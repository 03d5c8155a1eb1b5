"""The download host: HEAD and ranged GET of stored files, redirects, published paths.

  /download/<slug>[/<name>]   a stored file (206 with Content-Range for a
                              range, 416 for an unsatisfiable one)
  /redirect?to=URL[&status=302][&auth=1]
                              a redirect to any address (another path, the
                              foreign host, plain http); auth=1 asks for the
                              Basic credentials of an account first
  any published path          a file published at a fixed path (static host:
                              update text, installer, licence, news; the
                              speed-test list), or a redirect set through the
                              control API
"""

import base64
import re
import urllib.parse

from .web import Response, error_response

RANGE_SPEC = re.compile(r"(\d*)-(\d*)")


def parse_range(value, size):
    """(start, end) of a single byte range; None to ignore it; "bad" for a 416."""
    v = value.strip()
    if not v.lower().startswith("bytes="):
        return None
    spec = v[6:].split(",", 1)[0].strip()
    m = RANGE_SPEC.fullmatch(spec)
    if not m or (not m.group(1) and not m.group(2)):
        return None
    if not m.group(1):
        n = int(m.group(2))
        if n == 0 or size == 0:
            return "bad"
        return max(0, size - n), size - 1
    start = int(m.group(1))
    end = int(m.group(2)) if m.group(2) else size - 1
    if start > end or start >= size:
        return "bad"
    return start, min(end, size - 1)


def content_disposition(name):
    fallback = name.encode("ascii", "replace").decode("ascii").replace("\\", "_").replace('"', "_")
    return "attachment; filename=\"%s\"; filename*=UTF-8''%s" % (fallback, urllib.parse.quote(name, safe=""))


def basic_login(req):
    """The (login, password) of a Basic "Authorization" header, or None."""
    value = req.headers.get("Authorization") or ""
    if not value.lower().startswith("basic "):
        return None
    try:
        text = base64.b64decode(value[6:].strip(), validate=True).decode("utf-8")
    except (ValueError, UnicodeDecodeError):
        return None
    if ":" not in text:
        return None
    login, password = text.split(":", 1)
    return login, password


def unauthorized():
    resp = error_response(401, "Authorization required")
    resp.set_header("WWW-Authenticate", 'Basic realm="Kavrin", charset="UTF-8"')
    return resp


def authorized(req, owner=None):
    creds = basic_login(req)
    if creds is None or not req.store.check_password(*creds):
        return False
    return owner is None or creds[0] == owner


def serve_file(req, slug):
    store = req.store
    f = store.files.get(slug)
    if f is None:
        return error_response(404, "File not found")
    auth = f.get("auth", "none")
    if (auth == "all" or (auth == "head" and req.method == "HEAD")) and not authorized(req, f.get("owner")):
        return unauthorized()
    content = store.contents[slug]
    fault = req.fault
    resp = Response(200, content, content_type=f.get("content_type") or "application/octet-stream")
    resp.set_header("Accept-Ranges", "bytes")
    if "content_disposition" in fault:
        if fault["content_disposition"] is not None:
            resp.set_header("Content-Disposition", fault["content_disposition"])
    else:
        resp.set_header("Content-Disposition", content_disposition(f["name"]))
    wanted = req.headers.get("Range")
    if wanted and not fault.get("ignore_range"):
        r = parse_range(wanted, content.size)
        if r == "bad":
            bad = Response(416, b"", content_type="text/plain")
            bad.set_header("Content-Range", "bytes */%d" % content.size)
            return bad
        if r is not None:
            resp.status = 206
            resp.range = r
            resp.set_header("Content-Range", "bytes %d-%d/%d" % (r[0], r[1], content.size))
    return resp


def redirect(to, status=302):
    resp = Response(status, b"", content_type="text/plain")
    resp.set_header("Location", to)
    return resp


def register(app):
    @app.route(["GET"], r"/download/(?P<slug>[^/]+)(?:/[^/]*)?/?", signed=False)
    def download(req):
        return serve_file(req, req.param("slug"))

    @app.route(["GET", "POST"], r"/redirect", signed=False)
    def redirect_anywhere(req):
        to = req.arg("to")
        if not to:
            return error_response(400, "missing \"to\"")
        if req.arg("auth") and not authorized(req):
            return unauthorized()
        return redirect(to, int(req.arg("status", "302")))

    @app.route(["GET"], r"/.*", fallback=True)
    def published(req):
        store = req.store
        rd = store.redirects.get(req.path)
        if rd is not None:
            if rd.get("auth") and not authorized(req):
                return unauthorized()
            return redirect(rd["to"], int(rd.get("status", 302)))
        slug = store.published.get(req.path)
        if slug is not None:
            return serve_file(req, slug)
        return error_response(404, "Not found")
