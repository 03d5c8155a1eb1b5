"""One nginx serving one file over HTTPS on loopback, for the download benchmarks.

nginx is no bottleneck on loopback (ten workers, each with its own listening
socket so the kernel spreads connections over them), so what the
benchmarks measure is the client.  The certificate comes from the emulator's
test CA; clients trust the CA file given back.
"""

import hashlib
import os
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "emulator"))

from kavrin_emulator.certs import make_certs  # noqa: E402

NGINX_CONF = """\
{user}
worker_processes 10;
pid {work}/nginx.pid;
error_log {work}/error.log warn;
events {{ worker_connections 256; }}
http {{
    access_log off;
    client_body_temp_path {work}/tmp;
    proxy_temp_path {work}/tmp;
    fastcgi_temp_path {work}/tmp;
    uwsgi_temp_path {work}/tmp;
    scgi_temp_path {work}/tmp;
    default_type application/octet-stream;
    sendfile on;
    {extra}
    server {{
        listen {host}:{port} ssl reuseport;
        ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2 TLSv1.3;
        root {work}/www;
    }}
}}
"""

FILE_NAME = "data.bin"


def parse_size(text):
    """ "1G", "64M", "512K" or a count of bytes."""
    units = {"K": 1 << 10, "M": 1 << 20, "G": 1 << 30}
    text = text.strip().upper().rstrip("IB")
    if text and text[-1] in units:
        return int(float(text[:-1]) * units[text[-1]])
    return int(text)


def ensure_nginx():
    """The nginx program; installed (no recommended packages) when missing.

    scripts/install-deps.sh installs it too, and keeps its system service
    from starting; this is the fallback for a machine set up before that.
    """
    found = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)
    if found:
        return found
    subprocess.run([os.path.join(REPO, "scripts", "install-deps.sh")], check=True)
    return shutil.which("nginx") or "/usr/sbin/nginx"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_random_file(path, size):
    """Fills `path` with `size` random bytes; returns their SHA-256 in hex.

    Every MiB is drawn anew, so a block written at the wrong offset never
    matches by chance.
    """
    digest = hashlib.sha256()
    with open(path, "wb") as f:
        left = size
        while left > 0:
            chunk = os.urandom(min(left, 1 << 20))
            digest.update(chunk)
            f.write(chunk)
            left -= len(chunk)
    return digest.hexdigest()


def file_sha256(paths):
    """SHA-256 in hex of the files' bytes one after the other."""
    digest = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as f:
            while True:
                chunk = f.read(8 << 20)
                if not chunk:
                    break
                digest.update(chunk)
    return digest.hexdigest()


class ServerProcess:
    """A server run as a child process (self.proc); leaving the context or
    stop() ends it."""

    proc = None

    def stop(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait(timeout=30)
            self.proc = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def write_ini(path, sections):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        for section, values in sections.items():
            f.write("[%s]\n" % section)
            for key, value in values.items():
                f.write("%s=%s\n" % (key, value))


def prepare_program_folder(work, ca):
    """The benchmark drivers' program folder below `work`: the language files
    and a "test.ini" that trusts `ca`, allows every link and sends no
    analytics.  The folder is made once; "test.ini" is written on every call,
    since each server has a CA of its own.  Returns its path."""
    program = os.path.join(work, "program")
    if not os.path.isdir(program):
        os.makedirs(program)
        for name in os.listdir(os.path.join(REPO, "lang")):
            shutil.copy(os.path.join(REPO, "lang", name), program)
    write_ini(os.path.join(program, "test.ini"),
              {"Main": {"ca_file": ca, "allow_all_urls": 1}, "TEST": {"DontSendGA": 1}})
    return program


class ServedFile(ServerProcess):
    """A random file of `size` bytes served by nginx under `work`.

    url, ca (the CA file clients trust), sha256 of the body, path of the
    served copy.  Use as a context manager; leaving it stops nginx.  By
    default nginx listens on 127.0.0.1; `host` and `prefix` (the command
    line that runs nginx, e.g. `ip netns exec NAME`) serve it elsewhere, and
    `extra` adds directives to its http block.
    """

    def __init__(self, nginx, work, size, host="127.0.0.1", prefix=(), extra=""):
        self.size = size
        self.proc = None
        self.host = host
        self.prefix = list(prefix)
        names = "DNS:localhost,IP:127.0.0.1" + ("" if host == "127.0.0.1" else ",IP:" + host)
        certs = make_certs(os.path.join(work, "certs"), names)
        self.ca = certs["ca"]
        os.makedirs(os.path.join(work, "www"))
        os.makedirs(os.path.join(work, "tmp"))
        self.path = os.path.join(work, "www", FILE_NAME)
        self.sha256 = write_random_file(self.path, size)
        # nginx's workers run as another user when started by root.
        os.chmod(work, 0o755)
        os.chmod(certs["key"], 0o644)
        port = free_port()
        conf = os.path.join(work, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(user="user root;" if os.geteuid() == 0 else "", work=work, port=port,
                                      cert=certs["cert"], key=certs["key"], host=host, extra=extra))
        self.proc = subprocess.Popen(self.prefix + [nginx, "-p", work, "-e", os.path.join(work, "error.log"), "-c", conf,
                                      "-g", "daemon off;"])
        self.url = "https://%s:%d/%s" % (host, port, FILE_NAME)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise SystemExit("nginx did not start: see " + os.path.join(work, "error.log"))
            if self._listening(port):
                return
            time.sleep(0.05)
        self.stop()
        raise SystemExit("nginx did not listen")

    def _listening(self, port):
        if self.prefix:
            probe = "exec 3<>/dev/tcp/%s/%d" % (self.host, port)
            return subprocess.run(self.prefix + ["bash", "-c", probe], stderr=subprocess.DEVNULL).returncode == 0
        try:
            socket.create_connection((self.host, port), timeout=1).close()
            return True
        except OSError:
            return False


def range_cuts(size, count):
    """`count` ranges (first, last) that cover `size` bytes, the last one the longest."""
    step = size // count
    return [(i * step, size - 1 if i + 1 == count else (i + 1) * step - 1) for i in range(count)]
