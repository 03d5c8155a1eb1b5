#!/usr/bin/env python3
"""Fills a remote folder of many files and shows the program's own share of the cost.

    python3 bench/fill_folder.py [--files 100000] [--gauge] [--log] [--build DIR] [--jobs 2]

1. Builds bench/fill_folder_bench (the program's core library and a small
   driver; a build of its own, not part of the tests).
2. Starts the service emulator seeded with one account whose folder "Big"
   holds --files files.
3. Runs the driver: it signs in, reads the folder tree, then times
   TuServerFilesManager::FillFilesInFolder over the whole folder and reads
   its peak resident memory during the fill.
4. Fetches the same pages from the same emulator with curl, one process and
   one connection per page as the program makes them, signed alike.

The difference between the two times is what the program adds to what the
emulator needs to produce the pages.  Figures vary with the machine's load:
compare runs made one after the other.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(REPO, "tests", "emulator"))

from bench_build import add_build_arguments, build  # noqa: E402
from kavrin_emulator import signing  # noqa: E402

LOGIN, PASSWORD, TOKEN = "bench", "bench-pw", "bench-curl-token"
FOLDER_SLUG = "big"


def seed(files):
    """One account; its folder "Big" holds `files` files of small sizes."""
    items = [{"name": "f%06d.bin" % i, "slug": "f%d" % i, "size": 1000 + i % 100000} for i in range(files)]
    return {"accounts": [{"login": LOGIN, "password": PASSWORD, "root_folder_slug": "benchroot",
                          "tokens": [TOKEN],
                          "folders": [{"name": "Big", "slug": FOLDER_SLUG, "files": items}]}]}


def start_emulator(work, seed_file):
    proc = subprocess.Popen([sys.executable, os.path.join(REPO, "tests", "emulator", "server.py"), "--port", "0",
                             "--cert-dir", os.path.join(work, "certs"), "--seed", seed_file,
                             "--exit-on-stdin-eof"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    for line in proc.stdout:
        if line.startswith("KAVRIN-EMULATOR-READY "):
            return proc, json.loads(line.split(" ", 1)[1])
    raise SystemExit("the emulator did not start")


def run_program(binary, ready, work, gauge, log):
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"),
               KAVRIN_SERVICE_HOST="127.0.0.1:%d" % ready["port"], KAVRIN_CA_FILE=ready["ca_file"])
    args = [binary, LOGIN, PASSWORD, "/Big"] + (["--gauge"] if gauge else []) + (["--log"] if log else [])
    out = subprocess.run(args, env=env, check=True, capture_output=True, text=True).stdout
    line = [l for l in out.splitlines() if l.startswith("files=")][-1]
    return {k: float(v) for k, v in (part.split("=") for part in line.split())}


def page_size(files, gauge):
    if gauge and files > 100:
        return min(max(files // 20, 50), 150)
    return 500


def run_curl(ready, files, size):
    """Wall time of one curl per page, and the sum of curl's own request times."""
    base = "https://127.0.0.1:%d" % ready["port"]
    wall = 0.0
    requests = 0.0
    received = 0
    offset = 0
    while True:
        path = "/v6/user/%s/folder/%s/file-list" % (LOGIN, FOLDER_SLUG)
        query = "offset=%d&limit=%d" % (offset, size)
        stamp = str(int(time.time()))
        checksum = signing.checksum(signing.signed_path(path, query), stamp, signing.DEFAULT_APP_TOKEN,
                                    signing.DEFAULT_SECRET, signing.DEFAULT_SEPARATOR)
        started = time.perf_counter()
        out = subprocess.run(["curl", "-sS", "--http1.1", "--cacert", ready["ca_file"], "-o", "/dev/null",
                              "-w", "%{http_code} %{time_total} %{size_download}",
                              "-H", "Accept: application/json", "-H", "Connection: close",
                              "-H", "X-Auth-Token: " + signing.DEFAULT_APP_TOKEN, "-H", "X-Timestamp: " + stamp,
                              "-H", "X-Checksum: " + checksum, "-H", "X-User-Token: " + TOKEN,
                              base + path + "?" + query], check=True, capture_output=True, text=True).stdout
        wall += time.perf_counter() - started
        status, total, size_download = out.split()
        if status != "200":
            raise SystemExit("curl got %s for %s" % (status, query))
        requests += float(total)
        received += int(size_download)
        # The program's rule: a page shorter than the page size ends the folder.
        if offset + size > files:
            break
        offset += size
    return wall, requests, received, offset // size + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--files", type=int, default=100000)
    parser.add_argument("--gauge", action="store_true", help="pages as the file-manager frame reads them")
    parser.add_argument("--log", action="store_true", help="the debug log on, as the program runs it")
    add_build_arguments(parser)
    args = parser.parse_args()
    if not shutil.which("curl"):
        raise SystemExit("curl is needed")

    binary = build(args.build, "fill_folder_bench", args.jobs)
    work = tempfile.mkdtemp(prefix="kavrin-bench-")
    emulator = None
    try:
        seed_file = os.path.join(work, "seed.json")
        with open(seed_file, "w") as f:
            json.dump(seed(args.files), f)
        emulator, ready = start_emulator(work, seed_file)
        size = page_size(args.files, args.gauge)
        program = run_program(binary, ready, work, args.gauge, args.log)
        wall, requests, received, pages = run_curl(ready, args.files, size)
    finally:
        if emulator:
            emulator.stdin.close()
            emulator.wait(timeout=30)
        shutil.rmtree(work, ignore_errors=True)

    mib = 1024.0
    print("Fill of a folder of %d files, pages of %d (%d pages), debug log %s"
          % (args.files, size, pages, "on" if args.log else "off"))
    print("  program (FillFilesInFolder)   %8.2f s   %d files read" % (program["seconds"], program["files"]))
    print("  peak memory during the fill    %8.1f MiB (%.1f MiB before, +%.1f MiB)"
          % (program["peak_rss_kb"] / mib, program["rss_before_kb"] / mib,
             (program["peak_rss_kb"] - program["rss_before_kb"]) / mib))
    print("  memory kept after the fill     %8.1f MiB" % (program["rss_after_kb"] / mib))
    print("  curl, same pages, wall         %8.2f s   %.1f MiB received" % (wall, received / mib / mib))
    print("  curl, sum of request times     %8.2f s   (what the emulator and the network take)" % requests)
    print("  program's own share            %8.2f s   (program / curl requests = %.2f)"
          % (program["seconds"] - requests, program["seconds"] / requests if requests else 0.0))
    ms = 1000.0 / pages
    print("  per page: program %.1f ms, curl request %.1f ms, program's own share %.1f ms"
          % (program["seconds"] * ms, requests * ms, (program["seconds"] - requests) * ms))


if __name__ == "__main__":
    main()
