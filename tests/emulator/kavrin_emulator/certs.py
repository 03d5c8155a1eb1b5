"""The test CA and the server certificate, made with the openssl command."""

import os
import shutil
import subprocess
import tempfile

SERVER_NAMES = "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2"

EXTENSIONS = """\
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = %s
"""


def cert_files(folder):
    return {
        "ca": os.path.join(folder, "ca.pem"),
        "cert": os.path.join(folder, "server.pem"),
        "key": os.path.join(folder, "server.key"),
    }


def _openssl(*args, cwd):
    subprocess.run(("openssl",) + args, cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.PIPE)


def make_certs(folder, names=SERVER_NAMES):
    """Makes ca.pem, server.pem and server.key in `folder` unless they exist.

    The files are made in a sibling folder and moved in at once, so emulators
    started side by side never read a half-written set.  `names` are the
    server certificate's subject alternative names.
    """
    files = cert_files(folder)
    if all(os.path.exists(p) for p in files.values()):
        return files
    parent = os.path.dirname(os.path.abspath(folder)) or "."
    os.makedirs(parent, exist_ok=True)
    work = tempfile.mkdtemp(prefix=".certs-", dir=parent)
    try:
        ec = ("-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes")
        _openssl("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "3650",
                 "-subj", "/CN=Kavrin Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=work)
        _openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost", cwd=work)
        with open(os.path.join(work, "server.ext"), "w") as f:
            f.write(EXTENSIONS % names)
        _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                 "-out", "server.pem", "-days", "825", "-extfile", "server.ext", cwd=work)
        os.chmod(os.path.join(work, "server.key"), 0o600)
        try:
            os.rename(work, folder)
        except OSError:
            if not os.path.isdir(folder):
                os.makedirs(folder, exist_ok=True)
            for name in ("ca.pem", "server.pem", "server.key"):
                target = os.path.join(folder, name)
                if not os.path.exists(target):
                    os.replace(os.path.join(work, name), target)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return files
