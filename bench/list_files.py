#!/usr/bin/env python3
"""Loads and saves big download and upload lists as the program does.

    python3 bench/list_files.py [--entries 1000,10000,100000,1000000] [--saves 5]
                                [--lists downloads,uploads] [--dir DIR] [--program PATH | --build DIR --jobs 2]

1. Builds bench/list_files_bench (the program's libraries and a small
   driver; a build of its own, not part of the tests).
2. For every size writes "downloads.dat" or "uploads.dat" of that many
   entries, shaped as the program writes them, into a user data folder
   under --dir (with "accounts.ini" holding the account of the entries).
3. Runs the driver once per list and size, offscreen: it shows the list's
   page as the main window does, loads the list (read, rows, first paint),
   then asks for --saves saves (one entry changed before each, as a run's
   end does) and waits until each is durable on disk; the saved file is
   read back and must hold every entry.

Prints per list and size: the load time, the save time from the request
until the file is durable (min/median/max), the time the main thread spent
in the request (min/median/max), the resident memory the loaded list adds
per entry, the process's peak resident memory, and the aims beside them:
load <= 2 s and save <= 1 s for 100,000 entries, the main thread <= 100 ms
per save, <= 2 KB per entry.  Figures vary with the machine's load: compare
runs made one after the other.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench_build import add_build_arguments, build  # noqa: E402

SETUP_DIR = "Kavrin File Manager"
ACCOUNT = "bench"


def downloads_file(path, entries):
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        for i in range(entries):
            f.write("[%d]\r\ndateadded=2026-12-13\r\ntimeadded=09:05:03\r\nstatus=%d\r\n"
                    "address=https://kavrin.cz/file/%08d/video-%d-mkv/\r\nfilename=video-%d.mkv\r\n"
                    "account=%s\r\nauto=0\r\nautodafa=dafaNone\r\nexitdprogress=edpInactive\r\n"
                    "savepath=/home/user/Downloads/Kavrin/video-%d.mkv\r\nfilelength=%d\r\n\r\n"
                    "[DFI%d]\r\nfilesize=%d\r\n\r\n"
                    % (i, i % 3, i, i, i, ACCOUNT, i, 700000000 + i, i, 700000000 + i))


def uploads_file(path, entries):
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        for i in range(entries):
            f.write("[%d]\r\nstatus=%d\r\ndateadded=2026-12-13\r\ntimeadded=09:05:03\r\ntargetaccount=%s\r\n"
                    "targetfolder=\r\npath=/home/user/Videos/clip-%d.mp4\r\nurl=https://kavrin.cz/file/%08d/\r\n"
                    "visibility=1\r\npbu=0\r\nbatchid=\r\ncommiterror=0\r\n\r\n"
                    % (i, i % 2 * 2, ACCOUNT, i, i))


def file_system(path):
    out = subprocess.run(["df", "--output=fstype,source", path], capture_output=True, text=True).stdout.split("\n")
    return " ".join(out[1].split()) if len(out) > 1 else "?"


def run(binary, config, kind, entries, saves):
    env = dict(os.environ, XDG_CONFIG_HOME=config, HOME=os.path.dirname(config), QT_QPA_PLATFORM="offscreen",
               KAVRIN_SERVICE_HOST="127.0.0.1:1")
    out = subprocess.run([binary, kind, str(entries), str(saves)], env=env, check=True, capture_output=True,
                         text=True).stdout
    line = [l for l in out.splitlines() if l.startswith("entries=")][-1]
    return {k: float(v) for k, v in (part.split("=") for part in line.split())}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--entries", default="1000,10000,100000,1000000")
    parser.add_argument("--saves", type=int, default=5, help="saves per run")
    parser.add_argument("--lists", default="downloads,uploads")
    parser.add_argument("--dir", default=None, help="folder for the user data (default: the system temp folder)")
    parser.add_argument("--program", default=None, help="a list_files_bench built already (no build)")
    add_build_arguments(parser)
    args = parser.parse_args()
    counts = [int(n) for n in args.entries.split(",")]

    binary = args.program or build(args.build, "list_files_bench", args.jobs)
    work = tempfile.mkdtemp(prefix="kavrin-lists-bench-", dir=args.dir)
    try:
        config = os.path.join(work, "config")
        data = os.path.join(config, SETUP_DIR)
        os.makedirs(data)
        with open(os.path.join(data, "accounts.ini"), "w", encoding="utf-8-sig", newline="") as f:
            f.write("[account(0)]\r\nusername=%s\r\n" % ACCOUNT)
        print("list files written to %s (%s)" % (data, file_system(data)))
        print("aims: 100,000 entries load <= 2 s, save <= 1 s; main thread <= 100 ms per save; <= 2 KB per entry")
        print("%-10s %9s %8s %26s %30s %10s %10s %7s" % ("list", "entries", "load s", "save s min/med/max",
                                                         "main thread ms min/med/max", "KB/entry", "peak MiB",
                                                         "check"))
        for kind in args.lists.split(","):
            name = "downloads.dat" if kind == "downloads" else "uploads.dat"
            for count in counts:
                path = os.path.join(data, name)
                (downloads_file if kind == "downloads" else uploads_file)(path, count)
                f = run(binary, config, kind, count, args.saves)
                per = (f["rss_loaded"] - f["rss_base"]) / count
                ok = "ok" if f["read_back"] == count and f["entries"] == count else "WRONG"
                print("%-10s %9d %8.3f %8.3f/%7.3f/%7.3f %9.1f/%9.1f/%9.1f %10.2f %10.1f %7s"
                      % (kind, count, f["load"], f["save_min"], f["save_med"], f["save_max"], f["main_min"] * 1e3,
                         f["main_med"] * 1e3, f["main_max"] * 1e3, per, f["peak"] / 1024, ok))
                os.remove(path)
                for kept in os.listdir(data):
                    if kept.startswith(name + ".bad-"):
                        print("  unexpected copy kept aside: %s" % kept)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
