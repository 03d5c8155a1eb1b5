#!/usr/bin/env python3
"""Times the refresh of the transfer lists with many running transfers.

    python3 bench/list_refresh.py [--rows 5000] [--ticks 20] [--build DIR] [--jobs 2]

1. Builds bench/list_refresh_bench (the program's libraries and a small
   driver; a build of its own, not part of the tests).
2. Runs it offscreen: the download and the upload page each hold --rows
   running transfers whose progress moves every 500 ms; every tick rewrites
   the rows, sorts by progress and paints the view.

It prints the median and the worst time per tick of each list, split into
the rows' refresh, the sort and the paint, and the share of the 500 ms tick
that the median takes.  Figures vary with the machine's load: compare runs
made one after the other.
"""

import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench_build import add_build_arguments, build  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rows", type=int, default=5000)
    parser.add_argument("--ticks", type=int, default=20)
    add_build_arguments(parser)
    args = parser.parse_args()
    program = build(args.build, "list_refresh_bench", args.jobs)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    subprocess.run([program, str(args.rows), str(args.ticks)], check=True, env=env)


if __name__ == "__main__":
    main()
