#!/usr/bin/env python3
"""Times the reading of large service answers: the program's mapping against nlohmann-json alone.

    python3 bench/json_parse.py [--listed 100000,400000] [--members 100000] [--page 500] [--pages 200]
                                [--build DIR] [--jobs 2]

1. Builds bench/json_parse_bench (the program's core library and a small
   driver; a build of its own, not part of the tests).
2. The driver makes the answers in memory, as the service writes them:
   - a folder's file list of --listed files in one answer, read into the
     file-list result with its file objects;
   - folder sizes keyed by slug, an object of --members members, read into
     the name-keyed list;
   - one page of --page files, read --pages times the way the request
     routine reads every page of a folder's fill (from the bytes received to
     the typed result).
   Each is also parsed by nlohmann-json on its own from the same bytes.
3. Prints both times and their ratio (best of a few runs; per page for the
   page figure).

Figures vary with the machine's load: compare runs made one after the other.
"""

import argparse
import os
import subprocess

from bench_build import add_build_arguments, build
from fill_folder import REPO


LABELS = {
    "listing": "file list of %s files",
    "object": "object of %s members",
    "page": "one page of %s files",
}


def label(name):
    kind, count = name.split("_")[:2]
    return LABELS.get(kind, kind + " %s") % format(int(count), ",")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listed", default="100000,400000", help="file counts of the whole-list answers")
    parser.add_argument("--members", type=int, default=100000, help="members of the keyed answer")
    parser.add_argument("--page", type=int, default=500, help="files per page")
    parser.add_argument("--pages", type=int, default=200, help="pages read for the per-page figure")
    add_build_arguments(parser)
    args = parser.parse_args()

    binary = build(args.build, "json_parse_bench", args.jobs)
    out = subprocess.run([binary, "--listed", args.listed, "--members", str(args.members),
                          "--page", str(args.page), "--pages", str(args.pages)],
                         check=True, capture_output=True, text=True).stdout

    print("%-28s %12s %14s %8s" % ("answer", "program", "nlohmann-json", "ratio"))
    for line in out.splitlines():
        name, ours, library, ratio = line.split()
        unit, scale = ("ms", 1000.0) if name.startswith("page") else ("s", 1.0)
        print("%-28s %10.3f %s %12.3f %s %8.2f" % (label(name), float(ours) * scale, unit.ljust(2),
                                                    float(library) * scale, unit.ljust(2), float(ratio)))


if __name__ == "__main__":
    main()
