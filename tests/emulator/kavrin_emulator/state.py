"""The service's data held in memory: accounts, folders, files, published paths.

Areas added later keep their own data in `Store.area(name)`, a dict that a
reset throws away with the rest.
"""

import base64
import copy
import hashlib
import threading
import time
import urllib.parse

from .content import PatternContent, content_from_bytes


class Store:
    def __init__(self, data_dir):
        self.data_dir = data_dir
        self.lock = threading.RLock()
        self.accounts = {}  # login -> account
        self.folders = {}  # slug -> folder
        self.files = {}  # slug -> file (metadata only)
        self.contents = {}  # slug -> Content
        self.published = {}  # path -> file slug (static host, speed test list...)
        self.redirects = {}  # path -> {"to", "status", "auth"}
        self._areas = {}
        self._counter = 0

    # -- identifiers -------------------------------------------------------

    def new_slug(self, kind="x"):
        with self.lock:
            self._counter += 1
            digest = hashlib.sha1(b"%s:%d" % (kind.encode(), self._counter)).hexdigest()
        return digest[:10]

    def new_id(self):
        with self.lock:
            self._counter += 1
            return self._counter

    def area(self, name):
        """A private dict for one service area, emptied by a reset."""
        with self.lock:
            return self._areas.setdefault(name, {})

    # -- accounts and folders ---------------------------------------------

    def add_account(self, login, password, **extra):
        with self.lock:
            if login in self.accounts:
                raise ValueError("account %r exists" % login)
            account = {
                "login": login,
                "password": password,
                "user_id": self.new_id(),
                "credit": 0,
                "avatar_url": "",
            }
            account.update(extra)
            self.accounts[login] = account
            root = self.add_folder(login, "", None, type="root", slug=extra.get("root_folder_slug"))
            account["root_folder_slug"] = root["slug"]
            return account

    def check_password(self, login, password):
        with self.lock:
            a = self.accounts.get(login)
            return a is not None and a["password"] == password

    def add_folder(self, owner, name, parent_slug, **extra):
        with self.lock:
            slug = extra.pop("slug", None) or self.new_slug("folder")
            folder = {
                "slug": slug,
                "name": name,
                "owner": owner,
                "parent_folder_slug": parent_slug or "",
                "visibility": "public",
                "type": "normal",
                "password": "",
            }
            folder.update({k: v for k, v in extra.items() if v is not None})
            self.folders[slug] = folder
            return folder

    def subfolders(self, slug):
        with self.lock:
            return [f for f in self.folders.values() if f["parent_folder_slug"] == slug]

    # -- files -------------------------------------------------------------

    def add_file(self, name, content, owner=None, folder_slug=None, **extra):
        """Stores a file; `content` is a Content (see content.py)."""
        with self.lock:
            slug = extra.pop("slug", None) or self.new_slug("file")
            f = {
                "slug": slug,
                "name": name,
                "size": content.size,
                "owner": owner,
                "folder_slug": folder_slug,
                "privacy": "public_file",
                "auth": "none",  # "none", "head" (HEAD needs Basic auth) or "all"
                "upload_time": time.time(),
            }
            f.update(extra)
            self.files[slug] = f
            self.contents[slug] = content
            return f

    def file_md5(self, slug):
        return self.contents[slug].md5

    def files_in(self, folder_slug):
        with self.lock:
            return [f for f in self.files.values() if f.get("folder_slug") == folder_slug]

    def download_path(self, slug):
        f = self.files[slug]
        return "/download/%s/%s" % (slug, urllib.parse.quote(f["name"], safe=""))

    def publish(self, path, slug):
        with self.lock:
            self.published[path] = slug

    # -- seeding -----------------------------------------------------------

    def content_of(self, spec):
        """Builds a Content from a seed entry: "content", "content_b64" or "size"."""
        if "content_b64" in spec:
            return content_from_bytes(self.data_dir, base64.b64decode(spec["content_b64"]))
        if "content" in spec:
            return content_from_bytes(self.data_dir, spec["content"].encode("utf-8"))
        return PatternContent(int(spec.get("size", 0)), int(spec.get("seed", 0)))

    def seed_file(self, spec, owner=None, folder_slug=None):
        spec = dict(spec)
        content = self.content_of(spec)
        for k in ("content", "content_b64", "size", "seed"):
            spec.pop(k, None)
        name = spec.pop("name")
        publish = spec.pop("publish", None)
        f = self.add_file(name, content, owner=owner, folder_slug=folder_slug, **spec)
        if publish:
            self.publish(publish, f["slug"])
        return f

    def _seed_folder(self, spec, owner, parent_slug):
        spec = dict(spec)
        subfolders = spec.pop("folders", [])
        files = spec.pop("files", [])
        folder = self.add_folder(owner, spec.pop("name"), parent_slug, **spec)
        for sub in subfolders:
            self._seed_folder(sub, owner, folder["slug"])
        for f in files:
            self.seed_file(f, owner, folder["slug"])
        return folder

    def load_seed(self, seed):
        """Adds the accounts, folders, files and published paths of a seed."""
        seed = copy.deepcopy(seed)
        with self.lock:
            for a in seed.get("accounts", []):
                folders = a.pop("folders", [])
                files = a.pop("files", [])
                account = self.add_account(a.pop("login"), a.pop("password", ""), **a)
                root = account["root_folder_slug"]
                for f in folders:
                    self._seed_folder(f, account["login"], root)
                for f in files:
                    self.seed_file(f, account["login"], root)
            for f in seed.get("files", []):
                self.seed_file(f)
            for path, text in seed.get("static", {}).items():
                spec = text if isinstance(text, dict) else {"content": text}
                spec = dict(spec)
                spec.setdefault("name", path.rsplit("/", 1)[-1] or "index")
                spec["publish"] = path
                self.seed_file(spec)

    def snapshot(self):
        with self.lock:
            return {
                "accounts": copy.deepcopy(list(self.accounts.values())),
                "folders": copy.deepcopy(list(self.folders.values())),
                "files": [dict(f) for f in self.files.values()],
                "published": dict(self.published),
                "redirects": copy.deepcopy(self.redirects),
            }
