"""Captchas, upload links, upload batches and the plain JSON sources.

  POST  /v5/captcha/<token>/url                  {cancel_url, error_url, success_url} -> 201 {url}
  GET   /v5/captcha/<token>                      {is_verified}
  GET   /captcha/<token>                         the page where a person solves it (a button)
  POST  /captcha/<token>                         solves it from that page
  POST  /v5/upload/link                          {captcha_token, force_captcha, private_slug, realm,
                                                  user_login} -> 201 {private_slug, upload_url,
                                                  validity_interval, valid_until}
  GET   /v7/upload-batch/private/<id>/file-list  [{batch_file_id, file}], paged
  PATCH /v5/upload-batch/private/<id>            {owner_login, status} -> the batch
  GET   /content/QDV64/Reminder/QDV-news-<name>.json   the news document
  GET   /speedtest.json                          {speed_test_servers}

A link is refused with 401 and {"data": {"captcha_token"}} when the request
forces a captcha, the account has "captcha": true, or the fault switch
"captcha" is on, and no solved captcha token comes with it; a solved token
admits one link.  "upload_url" already holds a query; files posted to it
join the batch under the "batch_file_id" of their query, with the upload
token "<batch id>:<batch_file_id>".

Fault switches: "captcha", "validity" (seconds of a new link); on the upload
route "batch_delay_ms" (a posted file shows in its batch this much later)
and "batch_join": false (it never does).

Control (never signed, never journaled):
  POST   /__emulator/apis/captcha/<token>/solve      marks a captcha solved
  GET    /__emulator/apis/captchas                   {token: {verified, owner}}
  GET    /__emulator/apis/batches                    every batch
  POST   /__emulator/apis/batches                    {owner, private_slug?, status?, files?} -> the batch
  DELETE /__emulator/apis/sessions                   forgets every session token
  POST   /__emulator/apis/sessions                   {login} -> {token_id}
  POST   /__emulator/apis/generate-files             {owner, folder_slug?, count, name?} -> [slugs]
  PUT    /__emulator/apis/news/<name>                the document (null: answer 404)
  PUT    /__emulator/apis/speedtest                  {speed_test_servers}
"""

import hashlib
import html
import secrets
import threading
import time

from .apis_common import (ERR_BAD_REQUEST, ERR_CAPTCHA, ERR_CONFLICT, ERR_FORBIDDEN, ERR_INVALID, ERR_NOT_FOUND,
                          ApiError, add_batch, answer, api_route, area, body_object, iso, new_session, page,
                          private_file_view, quote, session_login)
from .files import serve_file
from .web import BytesContent, Response, empty_response, error_response, json_response

LINK_VALIDITY = 7200
BATCH_STATUS = ("new", "confirmed", "canceled", "deleted")


class SmallContent(BytesContent):
    """A short content held in memory, cheap to make by the hundred."""

    @property
    def md5(self):
        return hashlib.md5(self.data).hexdigest()


def default_news(name):
    return {
        "current_version": "1.0.0",
        "highlights": {"EN": "News of the emulator", "CZ": "Novinky emul\u00e1toru", "SK": "Novinky emul\u00e1tora",
                       "PL": "Nowo\u015bci emulatora"},
        "EN": "<p>News %s</p>" % html.escape(name),
        "CZ": "<p>Novinky %s</p>" % html.escape(name),
        "SK": "<p>Novinky %s</p>" % html.escape(name),
        "PL": "<p>Nowo\u015bci %s</p>" % html.escape(name),
    }


def captcha_or_404(req, token):
    c = area(req)["captchas"].get(token)
    if c is None:
        raise ApiError(404, "Captcha not found", ERR_NOT_FOUND)
    return c


def new_captcha(req, login):
    token = "c" + secrets.token_hex(8)
    area(req)["captchas"][token] = {"verified": False, "owner": login}
    return token


def captcha_demanded(req, body, account):
    return bool(body.get("force_captcha")) or bool(account.get("captcha")) or bool(req.fault.get("captcha"))


def batch_or_404(req, batch_id, login):
    batch = area(req)["batches"].get(batch_id)
    if batch is None:
        raise ApiError(404, "Upload batch not found", ERR_NOT_FOUND)
    if batch["owner"] != login:
        raise ApiError(403, "Not your upload batch", ERR_FORBIDDEN)
    return batch


def batch_view(batch):
    return {"confirmed_at": iso(batch["confirmed_at"]), "private_slug": batch["private_slug"],
            "public_slug": batch["public_slug"], "status": batch["status"]}


def on_upload(app, req, record, file, answer, **_):
    """A file posted to a link joins the link's batch."""
    store = app.store
    with store.lock:
        link = store.area("upload").get("links", {}).get(record.get("token"), {})
        batch = area(app)["batches"].get(link.get("batch") or "")
        if batch is None:
            return
        try:
            file_id = int(req.arg("batch_file_id", "0"))
        except ValueError:
            file_id = 0
        if file_id <= 0:
            file_id = 1 + max([f["batch_file_id"] for f in batch["files"]] or [0])
        file["upload_token"] = "%s:%d" % (batch["private_slug"], file_id)
        file["is_porn"] = req.arg("is_porn", "false") == "true"
        file["batch"] = batch["private_slug"]
        entry = {"batch_file_id": file_id, "slug": file["slug"]}
        if req.fault.get("batch_join", True) is False:
            return
        delay = float(req.fault.get("batch_delay_ms", 0) or 0)
        if delay <= 0:
            batch["files"].append(entry)
            return

    def join_later():
        with store.lock:
            batch["files"].append(entry)

    timer = threading.Timer(delay / 1000.0, join_later)
    timer.daemon = True
    timer.start()


def register(app):
    def route(methods, pattern):
        return api_route(app, methods, pattern)

    def control(methods, tail):
        return app.route(methods, "/__emulator/apis/" + tail, signed=False)

    app.on("upload", on_upload)

    # -- captcha ------------------------------------------------------------

    @route(["POST"], r"/v5/captcha/(?P<token>[^/]+)/url")
    def captcha_url(req):
        session_login(req)
        body = body_object(req, 422, ERR_INVALID)
        token = req.param("token")
        with req.store.lock:
            captcha_or_404(req, token)
        for key in ("cancel_url", "error_url", "success_url"):
            if body.get(key) is not None and not isinstance(body.get(key), str):
                raise ApiError(422, "Invalid %s" % key, ERR_INVALID)
        return answer({"url": "%s/captcha/%s" % (req.base_url(), quote(token))}, 201)

    @route(["GET"], r"/v5/captcha/(?P<token>[^/]+)")
    def captcha_status(req):
        session_login(req)
        with req.store.lock:
            return answer({"is_verified": captcha_or_404(req, req.param("token"))["verified"]})

    @app.route(["GET", "POST"], r"/captcha/(?P<token>[^/]+)", signed=False)
    def captcha_page(req):
        token = req.param("token")
        with req.store.lock:
            c = area(req)["captchas"].get(token)
            if c is None:
                return error_response(404, "Captcha not found")
            if req.method == "POST":
                c["verified"] = True
            state = "solved" if c["verified"] else "waiting"
        page_text = ("<!DOCTYPE html><html><body><h1>Captcha</h1><p>%s</p>"
                     "<form method=\"post\"><button>I am a person</button></form></body></html>") % state
        return Response(200, page_text, content_type="text/html; charset=utf-8")

    # -- upload links and batches -------------------------------------------

    @route(["POST"], r"/v5/upload/link")
    def upload_link(req):
        login = session_login(req)
        body = body_object(req, 422, ERR_INVALID)
        store = req.store
        with store.lock:
            account = store.accounts[login]
            if body.get("user_login") != login:
                raise ApiError(403, "Uploads into another account are not allowed", ERR_FORBIDDEN)
            if body.get("realm", "kavrin") not in ("kavrin", "quillet"):
                raise ApiError(422, "Invalid realm", ERR_INVALID)
            data = area(req)
            batch_id = body.get("private_slug") or ""
            if batch_id:
                batch = data["batches"].get(batch_id)
                if batch is None:
                    raise ApiError(422, "Upload batch not found", ERR_INVALID)
                if batch["owner"] != login:
                    raise ApiError(403, "Not your upload batch", ERR_FORBIDDEN)
                if batch["status"] != "new":
                    raise ApiError(422, "The upload batch is closed", ERR_INVALID)
            token = body.get("captcha_token") or ""
            captcha = data["captchas"].get(token) if token else None
            if captcha is not None and captcha["verified"]:
                del data["captchas"][token]  # a solved captcha admits one link
            elif token or captcha_demanded(req, body, account):
                if captcha is None:
                    token = new_captcha(req, login)
                raise ApiError(401, "Captcha required", ERR_CAPTCHA, data={"captcha_token": token})
            if not batch_id:
                batch = add_batch(data, login)
            data["link_counter"] += 1
            link = "l%d%s" % (data["link_counter"], secrets.token_hex(4))
            store.area("upload").setdefault("links", {})[link] = {
                "owner": login, "folder_slug": account.get("root_folder_slug"), "batch": batch["private_slug"]}
        validity = int(req.fault.get("validity", LINK_VALIDITY))
        url = "%s/upload/%s?upload_key=%s" % (req.base_url(), link, secrets.token_hex(8))
        return answer({"private_slug": batch["private_slug"], "upload_url": url, "validity_interval": validity,
                       "valid_until": iso(time.time() + validity)}, 201)

    @route(["GET"], r"/v7/upload-batch/private/(?P<batch>[^/]+)/file-list")
    def batch_files(req):
        login = session_login(req)
        store = req.store
        with store.lock:
            batch = batch_or_404(req, req.param("batch"), login)
            items, metadata = page(req, batch["files"])
            out = []
            for item in items:
                f = store.files.get(item.get("slug") or "")
                out.append({"batch_file_id": item["batch_file_id"],
                            "file": private_file_view(app, f) if f is not None else None})
            return answer({"items": out, "metadata": metadata})

    @route(["PATCH"], r"/v5/upload-batch/private/(?P<batch>[^/]+)")
    def batch_status(req):
        login = session_login(req)
        body = body_object(req)
        status = body.get("status")
        if status not in BATCH_STATUS:
            raise ApiError(400, "Invalid status", ERR_BAD_REQUEST)
        owner = body.get("owner_login")
        if not isinstance(owner, str) or not owner:
            raise ApiError(422, "owner_login is required", ERR_INVALID)
        if owner != login:
            raise ApiError(403, "Not your upload batch", ERR_FORBIDDEN)
        with req.store.lock:
            batch = batch_or_404(req, req.param("batch"), login)
            if status == "new":
                raise ApiError(422, "A batch cannot become new again", ERR_INVALID)
            if batch["status"] != "new":
                raise ApiError(409, "The upload batch is %s" % batch["status"], ERR_CONFLICT)
            batch["status"] = status
            if status == "confirmed":
                batch["confirmed_at"] = time.time()
                batch["public_slug"] = "p" + secrets.token_hex(6)
            return answer(batch_view(batch))

    # -- plain JSON sources -------------------------------------------------

    @app.route(["GET"], r"/content/QDV64/Reminder/QDV-news-(?P<name>[^/]+)\.json")
    def news(req):
        name = req.param("name")
        if req.path in req.store.published:
            return serve_file(req, req.store.published[req.path])
        with req.store.lock:
            docs = area(req)["news"]
            if name in docs and docs[name] is None:
                return error_response(404, "Not found")
            return json_response(docs.get(name) or default_news(name))

    @app.route(["GET"], r"/speedtest\.json")
    def speedtest(req):
        if req.path in req.store.published:
            return serve_file(req, req.store.published[req.path])
        with req.store.lock:
            servers = area(req)["speedtest_servers"]
        if servers is None:
            servers = [req.base_url() + "/download/speedtest-%d" % n for n in (1, 2)]
        return json_response({"speed_test_servers": servers})

    # -- control ------------------------------------------------------------

    @control(["POST"], r"captcha/(?P<token>[^/]+)/solve")
    def solve(req):
        with req.store.lock:
            c = area(req)["captchas"].get(req.param("token"))
            if c is None:
                return error_response(404, "Captcha not found")
            c["verified"] = True
        return empty_response()

    @control(["GET"], r"captchas")
    def captchas(req):
        with req.store.lock:
            return json_response(dict(area(req)["captchas"]))

    @control(["GET", "POST"], r"batches")
    def batches(req):
        with req.store.lock:
            data = area(req)
            if req.method == "POST":
                spec = req.json() or {}
                if not spec.get("owner"):
                    return error_response(400, "a batch needs an \"owner\"")
                return json_response(add_batch(data, spec["owner"], spec.get("private_slug"),
                                               spec.get("status", "new"), spec.get("files", [])), 201)
            return json_response(list(data["batches"].values()))

    @control(["POST", "DELETE"], r"sessions")
    def sessions(req):
        if req.method == "DELETE":
            with req.store.lock:
                area(req)["sessions"].clear()
                for a in req.store.accounts.values():
                    a.pop("tokens", None)
            return empty_response()
        login = (req.json() or {}).get("login")
        if login not in req.store.accounts:
            return error_response(404, "no such account")
        return json_response({"token_id": new_session(req, login)}, 201)

    @control(["POST"], r"generate-files")
    def generate_files(req):
        spec = req.json() or {}
        store = req.store
        owner = spec.get("owner")
        with store.lock:
            account = store.accounts.get(owner)
            if account is None:
                return error_response(404, "no such account")
            folder = spec.get("folder_slug") or account["root_folder_slug"]
            pattern = spec.get("name", "file-%04d.bin")
            now = time.time()
            slugs = []
            for n in range(int(spec.get("count", 1))):
                f = store.add_file(pattern % n, SmallContent(b"file %d\n" % n), owner=owner, folder_slug=folder,
                                   upload_time=now + n / 1000.0)
                slugs.append(f["slug"])
        return json_response(slugs, 201)

    @control(["PUT"], r"news/(?P<name>[^/]+)")
    def set_news(req):
        with req.store.lock:
            area(req)["news"][req.param("name")] = req.json()
        return empty_response()

    @control(["PUT"], r"speedtest")
    def set_speedtest(req):
        with req.store.lock:
            area(req)["speedtest_servers"] = (req.json() or {}).get("speed_test_servers")
        return empty_response()

