#!/usr/bin/env python3
"""Kavrin service emulator for the tests (Python 3 standard library only).

Serves the API, static, download, upload, public-IP and analytics hosts on one
loopback address and port (HTTPS, and plain HTTP on the same port), plus a
"foreign" host on a second loopback address. When listening it prints one
line "KAVRIN-EMULATOR-READY <json>" and writes the same JSON to --ready-file:
{"host", "port", "foreign_host", "foreign_port", "base_url", "foreign_base_url",
 "plain_foreign_base_url", "other_port", "other_port_base_url", "mismatch_base_url", "ca_file",
 "pid"}. The other port serves the service's address as a second origin. The mismatch
host (127.0.0.3) serves the same certificate, which does not name it, for
tests of the host-name check.

Control API for the tests: /__emulator/... (see kavrin_emulator/control.py).
"""

import argparse
import json
import os
import signal
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kavrin_emulator import certs, signing  # noqa: E402
from kavrin_emulator.core import App, make_ssl_context, start_servers  # noqa: E402

READY_PREFIX = "KAVRIN-EMULATOR-READY "


def parse_args(argv):
    p = argparse.ArgumentParser(description="Kavrin service emulator for the tests.")
    p.add_argument("--host", default="127.0.0.1", help="address of the service (default %(default)s)")
    p.add_argument("--foreign-host", default="127.0.0.2",
                   help="address of the foreign host (default %(default)s)")
    p.add_argument("--mismatch-host", default="127.0.0.3",
                   help="address served with a certificate that does not name it; empty for none "
                        "(default %(default)s)")
    p.add_argument("--port", type=int, default=0, help="port; 0 picks a free one (default)")
    p.add_argument("--foreign-port", type=int, default=None,
                   help="port of the foreign host (default: the service's port when free there)")
    p.add_argument("--cert-dir", help="folder of ca.pem, server.pem and server.key; made with openssl "
                                      "when missing (default: inside the data folder)")
    p.add_argument("--cert", help="server certificate (PEM); overrides --cert-dir")
    p.add_argument("--key", help="server key (PEM); with --cert")
    p.add_argument("--ca", help="CA certificate to report in the ready line (with --cert)")
    p.add_argument("--make-certs", metavar="DIR", help="only make the certificates in DIR and exit")
    p.add_argument("--seed", help="JSON file of accounts, folders, files and published paths")
    p.add_argument("--ready-file", help="write the ready JSON to this file when listening")
    p.add_argument("--data-dir", help="folder for stored file contents (default: a temporary one)")
    p.add_argument("--app-token", default=signing.DEFAULT_APP_TOKEN, help="expected X-Auth-Token")
    p.add_argument("--secret", default=signing.DEFAULT_SECRET, help="checksum secret")
    p.add_argument("--separator", default=signing.DEFAULT_SEPARATOR, help="checksum separator")
    p.add_argument("--timestamp-window", type=int, default=signing.DEFAULT_WINDOW,
                   help="allowed X-Timestamp distance in seconds (default %(default)s)")
    p.add_argument("--no-signing", action="store_true", help="do not check request signatures")
    p.add_argument("--exit-on-stdin-eof", action="store_true",
                   help="stop when standard input closes (the parent went away)")
    p.add_argument("--verbose", action="store_true", help="log every request to stderr")
    return p.parse_args(argv)


def main(argv=None):
    args = parse_args(argv)
    if args.make_certs:
        print(json.dumps(certs.make_certs(args.make_certs)))
        return 0
    app = App({
        "app_token": args.app_token,
        "secret": args.secret,
        "separator": args.separator,
        "timestamp_window": args.timestamp_window,
        "check_signing": not args.no_signing,
    }, data_dir=args.data_dir)
    app.verbose = args.verbose
    if args.cert:
        cert, key, ca = args.cert, args.key or args.cert, args.ca or ""
    else:
        # Without a folder of its own the set lives (and dies) with the data folder.
        files = certs.make_certs(args.cert_dir or os.path.join(app.data_dir, "certs"))
        cert, key, ca = files["cert"], files["key"], files["ca"]
    app.host, app.foreign_host, app.mismatch_host = args.host, args.foreign_host, args.mismatch_host
    app.ssl_context = make_ssl_context(cert, key)
    app.ca_file = os.path.abspath(ca) if ca else ""
    if args.seed:
        with open(args.seed, encoding="utf-8") as f:
            app.load_seed(json.load(f))

    servers = start_servers(app, args.port, args.foreign_port)
    ready = {
        "host": app.host,
        "port": app.port,
        "foreign_host": app.foreign_host,
        "foreign_port": app.foreign_port,
        "base_url": app.base_url(),
        "foreign_base_url": app.base_url(foreign=True),
        "plain_foreign_base_url": app.base_url(foreign=True, tls=False),
        "other_port": app.other_port,
        "other_port_base_url": "https://%s:%d" % (app.host, app.other_port),
        "mismatch_base_url": "https://%s:%d" % (app.mismatch_host, app.mismatch_port) if app.mismatch_host else "",
        "ca_file": app.ca_file,
        "pid": os.getpid(),
    }
    text = json.dumps(ready)
    if args.ready_file:
        tmp = args.ready_file + ".tmp"
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text + "\n")
        os.replace(tmp, args.ready_file)
    sys.stdout.write(READY_PREFIX + text + "\n")
    sys.stdout.flush()

    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    if args.exit_on_stdin_eof:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            done.set()

        threading.Thread(target=watch_stdin, daemon=True).start()
    while not done.wait(0.5):
        pass
    app.stopping.set()
    for s in servers:
        s.shutdown()
        s.server_close()
    app.cleanup()
    return 0


if __name__ == "__main__":
    sys.exit(main())
