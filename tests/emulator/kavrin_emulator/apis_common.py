"""What the REST areas of the service share: sessions, the JSON views of
folders and files, paging and the service's error answers.

Area data lives in `store.area("apis")`, emptied by a reset; on first use in
a store it is filled from the seed's own members (see `area`).
"""

import datetime
import re
import secrets
import time
import urllib.parse

from .upload import content_type_of as upload_content_type
from .web import error_response, json_response

AREA = "apis"
TOKEN_VALIDITY = 3600
FILE_PRIVACY = ("public_file", "with_link", "private_file")
VISIBILITY = ("public", "private")

# Error numbers of the emulated service (the "error" member of its bodies).
ERR_USER_TOKEN = 40104
ERR_LOGIN = 40105
ERR_FORBIDDEN = 40301
ERR_NOT_FOUND = 40401
ERR_FOLDER_NOT_FOUND = 40402
ERR_GONE = 41001
ERR_INVALID = 42201
ERR_SLUGS = 42210
ERR_REFUSED = 42211
ERR_LEGAL = 45101
ERR_CONFLICT = 40901
ERR_BAD_REQUEST = 40001
ERR_CAPTCHA = 30021


class ApiError(Exception):
    """An answer that ends a route: the service's error body."""

    def __init__(self, status, message, error=None, **extra):
        super().__init__(message)
        self.response = error_response(status, message, error, **extra)


def api_route(app, methods, pattern):
    """A route whose ApiError becomes its answer."""

    def deco(fn):
        def run(req):
            try:
                return fn(req)
            except ApiError as e:
                return e.response

        app.route(methods, pattern)(run)
        return fn

    return deco


# -- area state ---------------------------------------------------------------


def area(req_or_app):
    """The area's dict; seeded on first use from the seed's "apis" member:
    {"sessions": {token: login}, "batches": [...], "captchas": {token: bool},
     "news": {name: document or null}, "speedtest_servers": [...]}."""
    app = getattr(req_or_app, "app", req_or_app)
    store = app.store
    with store.lock:
        data = store.area(AREA)
        if not data.get("_seeded"):
            data["_seeded"] = True
            seed = app.seed.get("apis", {}) if isinstance(app.seed, dict) else {}
            data["sessions"] = dict(seed.get("sessions", {}))
            data["captchas"] = {t: {"verified": bool(v), "owner": None} for t, v in seed.get("captchas", {}).items()}
            data["batches"] = {}
            for b in seed.get("batches", []):
                add_batch(data, b["owner"], b.get("private_slug"), b.get("status", "new"), b.get("files", []))
            data["news"] = dict(seed.get("news", {}))
            data["speedtest_servers"] = seed.get("speedtest_servers")
            data["link_counter"] = 0
        return data


def add_batch(data, owner, private_slug=None, status="new", files=()):
    slug = private_slug or "b" + secrets.token_hex(6)
    batch = {"private_slug": slug, "owner": owner, "status": status, "public_slug": None, "confirmed_at": None,
             "files": [dict(f) for f in files]}
    data["batches"][slug] = batch
    return batch


# -- sessions -----------------------------------------------------------------


def new_session(req, login):
    token = "ut" + secrets.token_hex(16)
    with req.store.lock:
        area(req)["sessions"][token] = login
    return token


def session_login(req):
    """The login of the request's "X-User-Token"; ApiError 401 when it names none."""
    token = req.headers.get("X-User-Token") or ""
    store = req.store
    with store.lock:
        login = area(req)["sessions"].get(token) if token else None
        if login is None and token:
            for a in store.accounts.values():
                if token in a.get("tokens", []):
                    login = a["login"]
                    break
    if login is None or login not in store.accounts:
        raise ApiError(401, "Invalid user token", ERR_USER_TOKEN)
    return login


def own_login(req):
    """The session's login, which must be the login of the path (403 otherwise)."""
    login = session_login(req)
    if req.param("login") != login:
        raise ApiError(403, "Access to another user's data denied", ERR_FORBIDDEN)
    return login


def user_overview(app, account):
    return {
        "avatar_url": account.get("avatar_url", ""),
        "credit": account.get("credit", 0),
        "favorites_link": account.get("favorites_link"),
        "login": account["login"],
        "root_folder_slug": account.get("root_folder_slug"),
        "user_id": account.get("user_id", 0),
    }


def session_view(app, account):
    return {"country": account.get("country", "CZ"), "user": user_overview(app, account)}


# -- values -------------------------------------------------------------------


def iso(stamp):
    if stamp is None:
        return None
    return datetime.datetime.fromtimestamp(stamp, datetime.timezone.utc).isoformat(timespec="milliseconds")


def sanitized(name):
    return re.sub(r"[^a-z0-9]+", "-", (name or "").lower()).strip("-")


def content_type_of(name):
    """The content type of a file name; None for none."""
    kind = upload_content_type(name)
    return None if kind == "null" else kind


def optional_text(value, what):
    """A JSON null or a string; anything else is refused (422)."""
    if value is None or isinstance(value, str):
        return value
    raise ApiError(422, "Invalid %s" % what, ERR_INVALID)


def optional_int(value, what):
    """Optional numbers travel as null, a number or a string of digits."""
    if value is None:
        return None
    if isinstance(value, bool):
        raise ApiError(422, "Invalid %s" % what, ERR_INVALID)
    try:
        return int(value)
    except (TypeError, ValueError):
        raise ApiError(422, "Invalid %s" % what, ERR_INVALID)


def body_object(req, status=400, error=ERR_BAD_REQUEST):
    try:
        body = req.json()
    except ValueError:
        body = None
    if not isinstance(body, dict):
        raise ApiError(status, "The request body must be a JSON object", error)
    return body


# -- views --------------------------------------------------------------------


def folder_view(app, folder):
    base = app.base_url()
    return {
        "is_password_protected": bool(folder.get("password")),
        "name": folder["name"],
        "name_sanitized": sanitized(folder["name"]),
        "public_url": "%s/folder/%s" % (base, folder["slug"]),
        "slug": folder["slug"],
        "file_manager_link": "%s/file-manager/%s" % (base, folder["slug"]),
        "parent_folder_slug": folder.get("parent_folder_slug") or "",
        "visibility": folder.get("visibility", "public"),
        "type": folder.get("type", "normal"),
    }


def public_file_view(app, f):
    name = f["name"]
    ext = name.rsplit(".", 1)[-1].lower() if "." in name else ""
    return {
        "extension": ext,
        "filesize": f.get("size", 0),
        "name": name,
        "name_sanitized": sanitized(name),
        "password_protected_file": bool(f.get("password")),
        "realm": f.get("realm", "kavrin"),
        "slug": f["slug"],
        # Below the home page, as the service gives it; a download link (nodes.py).
        "url": "/file/%s/" % f["slug"],
        "discriminator": "file",
        "content_status": f.get("content_status", "normal"),
        "content_type": content_type_of(name),
        "description": f.get("description"),
        "description_sanitized": f.get("description"),
        "download_types": f.get("download_types", ["free", "fast"]),
        "format": None,
        "icon_info": content_type_of(name) or "file",
        "is_porn": bool(f.get("is_porn", False)),
        "malware_status": f.get("malware_status", "unknown"),
        "password_protected_archive": False,
        "rating": f.get("rating", 0),
        "streaming_types": [],
        "thumbnail_info": [],
    }


def private_file_view(app, f):
    view = public_file_view(app, f)
    view.update({
        "expire_download": f.get("expire_download"),
        "expire_time": f.get("expire_time"),
        "folder_slug": f.get("folder_slug"),
        "is_porn_by_uploader": bool(f.get("is_porn", False)),
        "privacy": f.get("privacy", "public_file"),
        "upload_time": iso(f.get("upload_time")),
    })
    return view


# -- paging -------------------------------------------------------------------


def page(req, items):
    """One page of a list by "offset" and "limit" (400 when they are not
    numbers in range), with the list's metadata; the fault switch "reverse"
    lists the items backwards."""
    try:
        offset = int(req.arg("offset", "0"))
        limit = int(req.arg("limit", "500"))
    except ValueError:
        raise ApiError(400, "Invalid paging", ERR_BAD_REQUEST)
    if offset < 0 or limit < 1 or limit > 1000:
        raise ApiError(400, "Invalid paging", ERR_BAD_REQUEST)
    if req.fault.get("reverse"):
        items = list(reversed(items))
    return items[offset:offset + limit], {"items_count": len(items), "limit": limit, "offset": offset,
                                          "run_at": iso(time.time())}


def answer(obj, status=200):
    return json_response(obj, status)


def quote(segment):
    return urllib.parse.quote(segment, safe="")
