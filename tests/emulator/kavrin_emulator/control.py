"""The control API of the tests, under /__emulator/ (never journaled, never signed).

  GET    /__emulator/health                 {"ok": true, "port", "foreign_port", "mismatch_port"}
  GET    /__emulator/journal[?path=GLOB&method=M&since=SEQ]
  DELETE /__emulator/journal
  GET    /__emulator/faults
  POST   /__emulator/faults                 one fault (see faults.py) or a list
  DELETE /__emulator/faults[?route=R&method=M&host=H]
  POST   /__emulator/files                  {"name", "content"|"content_b64"|"size"[,"seed"],
                                             "owner", "folder_slug", "auth", "publish", "slug"}
  GET    /__emulator/files[/<slug>]
  DELETE /__emulator/files/<slug>
  POST   /__emulator/redirects              {"from": PATH, "to": URL, "status": 302, "auth": false}
  POST   /__emulator/seed                   a seed (added to the state)
  POST   /__emulator/reset                  back to the start seed
  GET    /__emulator/state                  accounts, folders, files, published paths
  GET    /__emulator/uploads                records of the upload links
  POST   /__emulator/upload-links           {"token"?, "owner", "folder_slug"} -> {"token", "upload_url"}
  GET|PUT /__emulator/config                app_token, secret, separator, timestamp_window,
                                             check_signing, clock_offset
"""

import copy
import urllib.parse

from .web import empty_response, error_response, json_response

CONFIG_KEYS = {"app_token", "secret", "separator", "timestamp_window", "check_signing", "clock_offset"}


def file_info(app, req, f):
    store = app.store
    out = dict(f)
    out["md5"] = store.file_md5(f["slug"])
    path = store.download_path(f["slug"])
    out["download_path"] = path
    out["download_url"] = app.base_url() + path
    out["foreign_download_url"] = app.base_url(foreign=True) + path
    out["plain_foreign_download_url"] = app.base_url(foreign=True, tls=False) + path
    return out


def register(app):
    def control(methods, tail):
        return app.route(methods, "/__emulator/" + tail, signed=False)

    @control(["GET"], "health")
    def health(req):
        return json_response({"ok": True, "port": app.port, "foreign_port": app.foreign_port,
                              "mismatch_port": app.mismatch_port})

    @control(["GET"], "journal")
    def journal(req):
        since = int(req.arg("since", "0") or 0)
        return json_response(app.journal.entries(req.arg("path"), req.arg("method"), since))

    @control(["DELETE"], "journal")
    def clear_journal(req):
        app.journal.clear()
        return empty_response()

    @control(["GET"], "faults")
    def faults(req):
        return json_response(app.faults.list())

    @control(["POST", "PUT"], "faults")
    def set_fault(req):
        body = req.json()
        try:
            for spec in body if isinstance(body, list) else [body]:
                app.faults.set(spec)
        except (ValueError, TypeError) as e:
            return error_response(400, str(e))
        return json_response(app.faults.list())

    @control(["DELETE"], "faults")
    def clear_faults(req):
        route = req.arg("route")
        if route:
            app.faults.remove(route, req.arg("method", ""), req.arg("host", ""))
        else:
            app.faults.clear()
        return empty_response()

    @control(["POST"], "files")
    def add_file(req):
        spec = req.json() or {}
        if not spec.get("name"):
            return error_response(400, "a file needs a \"name\"")
        owner = spec.pop("owner", None)
        folder = spec.pop("folder_slug", None)
        with app.store.lock:
            f = app.store.seed_file(spec, owner, folder)
            return json_response(file_info(app, req, f), 201)

    @control(["GET"], "files")
    def list_files(req):
        with app.store.lock:
            return json_response([file_info(app, req, f) for f in app.store.files.values()])

    @control(["GET", "DELETE"], "files/(?P<slug>[^/]+)")
    def one_file(req):
        slug = req.param("slug")
        store = app.store
        with store.lock:
            f = store.files.get(slug)
            if f is None:
                return error_response(404, "File not found")
            if req.method == "DELETE":
                del store.files[slug]
                store.contents.pop(slug, None)
                return empty_response()
            return json_response(file_info(app, req, f))

    @control(["POST"], "redirects")
    def add_redirect(req):
        spec = req.json() or {}
        if not spec.get("from") or not spec.get("to"):
            return error_response(400, "a redirect needs \"from\" and \"to\"")
        with app.store.lock:
            app.store.redirects[spec["from"]] = {k: v for k, v in spec.items() if k != "from"}
        return json_response(spec, 201)

    @control(["POST"], "seed")
    def seed(req):
        try:
            app.store.load_seed(req.json() or {})
        except (KeyError, ValueError) as e:
            return error_response(409, "seed refused: %s" % e)
        return json_response(app.store.snapshot())

    @control(["POST"], "reset")
    def reset(req):
        app.reset()
        return empty_response()

    @control(["GET"], "state")
    def state(req):
        return json_response(app.store.snapshot())

    @control(["GET", "DELETE"], "uploads")
    def uploads(req):
        area = app.store.area("upload")
        with app.store.lock:
            if req.method == "DELETE":
                area["uploads"] = []
                return empty_response()
            return json_response(copy.deepcopy(area.get("uploads", [])))

    @control(["POST"], "upload-links")
    def upload_link(req):
        spec = req.json() or {}
        store = app.store
        token = spec.pop("token", None) or store.new_slug("upload")
        with store.lock:
            store.area("upload").setdefault("links", {})[token] = spec
        return json_response({"token": token,
                              "upload_url": app.base_url() + "/upload/" + urllib.parse.quote(token, safe="")}, 201)

    @control(["GET", "PUT"], "config")
    def config(req):
        if req.method == "PUT":
            changes = req.json() or {}
            unknown = set(changes) - CONFIG_KEYS
            if unknown:
                return error_response(400, "unknown settings: %s" % ", ".join(sorted(unknown)))
            app.config.update(changes)
        return json_response({k: app.config[k] for k in sorted(CONFIG_KEYS)})
