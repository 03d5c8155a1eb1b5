"""The REST interface of sessions, own folders and files.

  PUT    /v5/session                                   {login, password} -> 201 new session
  GET    /v5/me                                        the session of X-User-Token
  POST   /v5/user/<login>/folder                       a new folder (201)
  GET    /v5/user/<login>/folder/<slug>/folder-list    every folder below, paged
  GET    /v6/user/<login>/folder/<slug>/file-list      the folder's files, paged
  GET    /v5/user/<login>/folder/<slugs>/folder-sizes  sizes keyed by slug ("a,b" for several)
  PATCH  /v5/user/<login>/folder/<slug>                name, password, visibility
  DELETE /v5/user/<login>/folder/<slug>                the folder with everything in it (204)
  GET    /v6/file/<slug>/private                       own file (X-Upload-Token also admits)
  PATCH  /v6/file/<slug>/private                       name, description, expire_*, folder_slug, password, privacy
  DELETE /v6/file/<slug>/private                       (204)
  GET    /v6/file/<slug>/public                        anyone's file
  GET    /v5/user/<login>/files/<slug>/capabilities    {slug: capabilities}
  DELETE /v5/file-list/private                         {slugs, upload_tokens?} (204)
  PATCH  /v6/file-list/private                         {slugs, upload_tokens?, changes...} -> changed files

Bulk requests change all their files or none: a refused slug gives 422 whose
"context.slugs" holds every slug of the request with its code (0 = fine).

File flags of the seed: "blocked" (451), "gone" (public view 410),
"password", "description", "privacy", "upload_token".

Fault switches: "reverse" (paged lists backwards), "slugs_422" (a list of
slugs to refuse in bulk requests, or true for all), "validity" (seconds of a
new session token).
"""

import time

from .apis_common import (ERR_BAD_REQUEST, ERR_FOLDER_NOT_FOUND, ERR_FORBIDDEN, ERR_GONE, ERR_INVALID, ERR_LEGAL,
                          ERR_LOGIN, ERR_NOT_FOUND, ERR_REFUSED, ERR_SLUGS, FILE_PRIVACY, TOKEN_VALIDITY, VISIBILITY,
                          ApiError, answer, api_route, body_object, folder_view, iso, new_session, optional_int,
                          optional_text, own_login, page, private_file_view, public_file_view, session_login,
                          session_view)
from .web import empty_response

LOGIN = r"(?P<login>[^/]+)"
SLUG = r"(?P<slug>[^/]+)"


# -- look-ups -----------------------------------------------------------------


def owned_folder(req, login, slug):
    f = req.store.folders.get(slug)
    if f is None:
        raise ApiError(404, "Folder not found", ERR_FOLDER_NOT_FOUND)
    if f.get("owner") != login:
        raise ApiError(403, "Not your folder", ERR_FORBIDDEN)
    return f


def descendants(store, slug):
    """Every folder below a folder, level by level, each level in creation order."""
    out, level = [], [slug]
    while level:
        nxt = []
        for s in level:
            for f in store.subfolders(s):
                out.append(f)
                nxt.append(f["slug"])
        level = nxt
    return out


def folder_sizes(store, slug):
    files = store.files_in(slug)
    subs = store.subfolders(slug)
    below = descendants(store, slug)
    all_files = files + [f for sub in below for f in store.files_in(sub["slug"])]
    return {
        "files_count": len(files),
        "files_count_recursive": len(all_files),
        "files_size": sum(f.get("size", 0) for f in files),
        "files_size_recursive": sum(f.get("size", 0) for f in all_files),
        "folders_count": len(subs),
        "folders_count_recursive": len(below),
    }


def file_or_404(req, slug):
    f = req.store.files.get(slug)
    if f is None or f.get("owner") is None:
        raise ApiError(404, "File not found", ERR_NOT_FOUND)
    return f


def check_legal(f):
    if f.get("blocked"):
        raise ApiError(451, "File unavailable for legal reasons", ERR_LEGAL)


def own_file(req, slug):
    """A file the session owns, or one the request's "X-Upload-Token" names."""
    f = file_or_404(req, slug)
    upload_token = req.headers.get("X-Upload-Token") or ""
    if upload_token and upload_token == f.get("upload_token"):
        check_legal(f)
        return f
    login = session_login(req)
    if f.get("owner") != login:
        raise ApiError(403, "Not your file", ERR_FORBIDDEN)
    check_legal(f)
    return f


def name_taken(store, parent_slug, name, except_slug=None):
    return any(f["name"] == name and f["slug"] != except_slug for f in store.subfolders(parent_slug))


# -- changes ------------------------------------------------------------------


def file_changes(req, body, login):
    """The file members of a body, checked (422 for a bad value); the
    folder_slug is checked against the session's folders."""
    changes = {}
    if "name" in body:
        name = optional_text(body["name"], "name")
        if not name:
            raise ApiError(422, "A file needs a name", ERR_INVALID)
        changes["name"] = name
    if "description" in body:
        changes["description"] = optional_text(body["description"], "description")
    if "expire_download" in body:
        changes["expire_download"] = optional_int(body["expire_download"], "expire_download")
    if "expire_time" in body:
        changes["expire_time"] = optional_text(body["expire_time"], "expire_time")
    if "password" in body:
        changes["password"] = optional_text(body["password"], "password") or ""
    if "privacy" in body:
        if body["privacy"] not in FILE_PRIVACY:
            raise ApiError(422, "Invalid privacy", ERR_INVALID)
        changes["privacy"] = body["privacy"]
    if "folder_slug" in body:
        slug = optional_text(body["folder_slug"], "folder_slug")
        folder = req.store.folders.get(slug or "")
        if folder is None or folder.get("owner") != login:
            raise ApiError(422, "Folder not found", ERR_FOLDER_NOT_FOUND,
                           context={"folder_slug": [{"code": ERR_FOLDER_NOT_FOUND, "message": "Folder not found"}],
                                    "slugs": {}})
        changes["folder_slug"] = slug
    return changes


def bulk_slugs(req, body, login):
    """The slugs of a bulk body and the code of each (0 = may be changed)."""
    slugs = body.get("slugs")
    tokens = body.get("upload_tokens") or {}
    if not isinstance(slugs, list) or not all(isinstance(s, str) for s in slugs) or not isinstance(tokens, dict):
        raise ApiError(400, "Invalid slugs", ERR_BAD_REQUEST)
    refuse = req.fault.get("slugs_422")
    codes = {}
    for s in slugs:
        f = req.store.files.get(s)
        if f is None:
            codes[s] = {"code": ERR_NOT_FOUND, "message": "File not found"}
        elif f.get("owner") != login and not (tokens.get(s) and tokens.get(s) == f.get("upload_token")):
            codes[s] = {"code": ERR_FORBIDDEN, "message": "Not your file"}
        elif refuse is True or (isinstance(refuse, list) and s in refuse):
            codes[s] = {"code": ERR_REFUSED, "message": "Operation refused for this file"}
        else:
            codes[s] = {"code": 0, "message": ""}
    if any(c["code"] for c in codes.values()):
        raise ApiError(422, "Operation failed for some files", ERR_SLUGS,
                       context={"folder_slug": [], "slugs": codes})
    return slugs


def delete_folder_tree(store, slug):
    for sub in descendants(store, slug) + [store.folders[slug]]:
        for f in store.files_in(sub["slug"]):
            store.files.pop(f["slug"], None)
            store.contents.pop(f["slug"], None)
        store.folders.pop(sub["slug"], None)


# -- routes -------------------------------------------------------------------


def register(app):
    def route(methods, pattern):
        return api_route(app, methods, pattern)

    @route(["PUT"], r"/v5/session")
    def create_session(req):
        body = body_object(req)
        login, password = body.get("login"), body.get("password")
        if not isinstance(login, str) or not login or not isinstance(password, str):
            raise ApiError(400, "Login and password are required", ERR_BAD_REQUEST)
        store = req.store
        with store.lock:
            account = store.accounts.get(login)
            if account is None:
                raise ApiError(404, "User not found", ERR_NOT_FOUND)
            if account["password"] != password:
                raise ApiError(401, "Invalid login or password", ERR_LOGIN)
            view = session_view(app, account)
        token = new_session(req, login)
        return answer({"session": view, "token_id": token,
                       "token_validity_interval": int(req.fault.get("validity", TOKEN_VALIDITY))}, 201)

    @route(["GET"], r"/v5/me")
    def me(req):
        login = session_login(req)
        with req.store.lock:
            return answer(session_view(app, req.store.accounts[login]))

    @route(["POST"], r"/v5/user/%s/folder" % LOGIN)
    def create_folder(req):
        login = own_login(req)
        body = body_object(req, 422, ERR_INVALID)
        store = req.store
        with store.lock:
            parent = store.folders.get(body.get("parent_folder_slug") or "")
            if parent is None:
                raise ApiError(404, "Parent folder not found", ERR_FOLDER_NOT_FOUND)
            if parent.get("owner") != login:
                raise ApiError(403, "Not your folder", ERR_FORBIDDEN)
            name = body.get("name")
            if not isinstance(name, str) or not name.strip():
                raise ApiError(422, "A folder needs a name", ERR_INVALID)
            if name_taken(store, parent["slug"], name):
                raise ApiError(422, "A folder of that name exists", ERR_INVALID)
            visibility = body.get("visibility", "public")
            if visibility not in VISIBILITY:
                raise ApiError(422, "Invalid visibility", ERR_INVALID)
            password = optional_text(body.get("password"), "password") or ""
            folder = store.add_folder(login, name, parent["slug"], visibility=visibility, password=password)
            return answer(folder_view(app, folder), 201)

    @route(["GET"], r"/v5/user/%s/folder/%s/folder-list" % (LOGIN, SLUG))
    def folder_list(req):
        login = own_login(req)
        store = req.store
        with store.lock:
            folder = owned_folder(req, login, req.param("slug"))
            items, metadata = page(req, descendants(store, folder["slug"]))
            return answer({"folder": folder_view(app, folder), "metadata": metadata,
                           "subfolders": [folder_view(app, f) for f in items]})

    @route(["GET"], r"/v6/user/%s/folder/%s/file-list" % (LOGIN, SLUG))
    def file_list(req):
        login = own_login(req)
        store = req.store
        with store.lock:
            folder = owned_folder(req, login, req.param("slug"))
            files = sorted(store.files_in(folder["slug"]), key=lambda f: (f.get("upload_time", 0), f["slug"]))
            items, metadata = page(req, files)
            return answer({"items": [private_file_view(app, f) for f in items], "metadata": metadata})

    @route(["GET"], r"/v5/user/%s/folder/%s/folder-sizes" % (LOGIN, SLUG))
    def sizes(req):
        login = own_login(req)
        slugs = [s for s in req.param("slug").split(",")]
        if not all(slugs):
            raise ApiError(400, "Invalid folder list", ERR_BAD_REQUEST)
        store = req.store
        with store.lock:
            return answer({s: folder_sizes(store, owned_folder(req, login, s)["slug"]) for s in slugs})

    @route(["PATCH", "DELETE"], r"/v5/user/%s/folder/%s" % (LOGIN, SLUG))
    def folder(req):
        login = own_login(req)
        store = req.store
        with store.lock:
            folder = owned_folder(req, login, req.param("slug"))
            if req.method == "DELETE":
                if not folder.get("parent_folder_slug"):
                    raise ApiError(403, "The root folder cannot be deleted", ERR_FORBIDDEN)
                delete_folder_tree(store, folder["slug"])
                return empty_response()
            body = body_object(req, 422, ERR_INVALID)
            changes = {}
            if "name" in body:
                name = body["name"]
                if not isinstance(name, str) or not name.strip():
                    raise ApiError(422, "A folder needs a name", ERR_INVALID)
                if name_taken(store, folder.get("parent_folder_slug"), name, folder["slug"]):
                    raise ApiError(422, "A folder of that name exists", ERR_INVALID)
                changes["name"] = name
            if "visibility" in body:
                if body["visibility"] not in VISIBILITY:
                    raise ApiError(422, "Invalid visibility", ERR_INVALID)
                changes["visibility"] = body["visibility"]
            if "password" in body:
                changes["password"] = optional_text(body["password"], "password") or ""
            folder.update(changes)
            return answer(folder_view(app, folder))

    @route(["GET", "PATCH", "DELETE"], r"/v6/file/%s/private" % SLUG)
    def private_file(req):
        store = req.store
        with store.lock:
            f = own_file(req, req.param("slug"))
            if req.method == "GET":
                return answer(private_file_view(app, f))
            if req.method == "DELETE":
                store.files.pop(f["slug"], None)
                store.contents.pop(f["slug"], None)
                return empty_response()
            f.update(file_changes(req, body_object(req, 422, ERR_INVALID), f["owner"]))
            return answer(private_file_view(app, f))

    @route(["GET"], r"/v6/file/%s/public" % SLUG)
    def public_file(req):
        with req.store.lock:
            f = file_or_404(req, req.param("slug"))
            if f.get("gone"):
                raise ApiError(410, "File was deleted", ERR_GONE)
            check_legal(f)
            if f.get("privacy") == "private_file":
                raise ApiError(403, "The file is private", ERR_FORBIDDEN)
            return answer(public_file_view(app, f))

    @route(["GET"], r"/v5/user/%s/files/%s/capabilities" % (LOGIN, SLUG))
    def capabilities(req):
        login = own_login(req)
        store = req.store
        with store.lock:
            f = file_or_404(req, req.param("slug"))
            if f.get("privacy") == "private_file" and f.get("owner") != login:
                raise ApiError(403, "The file is private", ERR_FORBIDDEN)
            url = app.base_url() + store.download_path(f["slug"])
            until = time.time() + 3600
            return answer({f["slug"]: {
                "can_add_to_favorites": f.get("owner") != login,
                "can_vote": f.get("owner") != login,
                "download_types": {
                    "fast": {"download_url": url, "download_url_validity_interval": 3600,
                             "download_url_valid_until": iso(until),
                             "kb_charge_amount": (f.get("size", 0) + 1023) // 1024, "no_charge_until": None},
                    "vipdata": {"download_url": url, "download_url_validity_interval": 3600,
                                "download_url_valid_until": iso(until)},
                },
                "is_in_favorites": False,
                "is_realm_transfer_available": False,
            }})

    @route(["DELETE", "PATCH"], r"/v[56]/file-list/private")
    def bulk(req):
        # The delete is a v5 path, the update a v6 one.
        if (req.method == "DELETE") != req.path.startswith("/v5/"):
            raise ApiError(404, "Not found", ERR_NOT_FOUND)
        login = session_login(req)
        body = body_object(req)
        store = req.store
        with store.lock:
            slugs = bulk_slugs(req, body, login)
            if req.method == "DELETE":
                for s in slugs:
                    store.files.pop(s, None)
                    store.contents.pop(s, None)
                return empty_response()
            changes = file_changes(req, body, login)
            for s in slugs:
                store.files[s].update(changes)
            return answer([private_file_view(app, store.files[s]) for s in slugs])
