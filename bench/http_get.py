#!/usr/bin/env python3
"""Downloads over HTTPS on loopback: the program's two HTTP stacks beside curl.

    python3 bench/http_get.py [--size 1G] [--ranges 10] [--throttle 200] [--repeat 3]
                              [--stacks curl,qt] [--cases single,ranges,slow] [--build DIR] [--jobs 2]

1. Installs nginx through scripts/install-deps.sh when it is missing.
2. Builds bench/http_get_bench (the program's core library and a small
   driver; a build of its own, not part of the tests).
3. Makes a test CA and a server certificate with openssl in a temporary
   folder and starts one nginx on 127.0.0.1 serving one file of --size bytes.
4. In the same run, for each case, runs `curl -o` (or ten `curl -r` at once)
   and the driver over each stack ("curl" is the libcurl stack, "qt" the Qt
   Network stack), every download into a file:
     single   one GET of the whole file
     ranges   --ranges GETs at once, each a part of the file (a client and a
              thread each; curl: one process each)
     slow     one GET whose consumer takes at most --throttle MB/s (the
              driver's progress handler; curl --limit-rate)
   and prints GB/s, the ratio to curl and the peak resident memory of the
   process (for curl -r, the sum over the processes).

Each time is the best of --repeat runs and each peak the largest; the machine's load moves them, so
compare figures of one run with each other.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

from bench_build import add_build_arguments, build
from bench_nginx import ServedFile, ensure_nginx, parse_size, range_cuts, wait_all


def run_curl(url, ca, out, size, ranges, throttle):
    base = ["curl", "-sS", "--http1.1", "--cacert", ca, "-w", "%{time_total}"]
    if throttle:
        base += ["--limit-rate", str(int(throttle))]
    if ranges:
        args = [base + ["-r", "%d-%d" % cut, "-o", "%s.%d" % (out, i), url]
                for i, cut in enumerate(range_cuts(size, ranges))]
    else:
        args = [base + ["-o", out, url]]
    started = time.perf_counter()
    procs = [subprocess.Popen(a, stdout=subprocess.PIPE, stderr=subprocess.PIPE) for a in args]
    peak = wait_all(procs)
    wall = time.perf_counter() - started
    # curl's own transfer times leave out its start-up, like the driver's.
    seconds = max(float(p.stdout.read()) for p in procs)
    return min(seconds, wall), peak


def run_driver(binary, stack, url, out, size, ranges, throttle, env):
    args = [binary, stack, url, out, str(size)]
    if ranges:
        args += ["--ranges", str(ranges)]
    if throttle:
        args += ["--throttle", str(throttle)]
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    peak = wait_all([proc])
    line = proc.stdout.read().decode().split()
    return float(dict(part.split("=") for part in line)["seconds"]), peak


def clear(out_dir):
    for name in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="1G", help="body size, e.g. 1G, 64M (default 1G)")
    parser.add_argument("--ranges", type=int, default=10, help="parallel ranged GETs (default 10)")
    parser.add_argument("--throttle", type=float, default=200, help="slow consumer's MB/s (default 200)")
    parser.add_argument("--repeat", type=int, default=3, help="runs per figure, the best counts (default 3)")
    parser.add_argument("--stacks", default="curl,qt", help="the program's stacks to run (default curl,qt)")
    parser.add_argument("--cases", default="single,ranges,slow", help="cases to run (default all three)")
    add_build_arguments(parser)
    args = parser.parse_args()
    size = parse_size(args.size)
    stacks = [s for s in args.stacks.split(",") if s]
    if not shutil.which("curl"):
        raise SystemExit("curl is needed")

    nginx = ensure_nginx()
    binary = build(args.build, "http_get_bench", args.jobs)
    work = tempfile.mkdtemp(prefix="kavrin-bench-")
    try:
        with ServedFile(nginx, work, size) as server:
            url = server.url
            out_dir = os.path.join(work, "out")
            os.makedirs(out_dir)
            out = os.path.join(out_dir, "body")
            env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), KAVRIN_CA_FILE=server.ca)
            cases = [("single", 0, 0), ("ranges", args.ranges, 0), ("slow", 0, args.throttle * 1e6)]
            cases = [case for case in cases if case[0] in args.cases.split(",")]
            print("GET of %.0f MiB over HTTPS on loopback (nginx), best of %d; peak = max resident size"
                  % (size / 2**20, args.repeat))
            for name, ranges, throttle in cases:
                best = {}
                for _ in range(args.repeat):
                    for who in ["curl -o"] + stacks:
                        if who == "curl -o":
                            result = run_curl(url, server.ca, out, size, ranges, throttle)
                        else:
                            result = run_driver(binary, who, url, out, size, ranges, throttle, env)
                        clear(out_dir)
                        # The fastest run, and the largest peak of any run.
                        seconds, peak = best.get(who, result)
                        best[who] = (min(seconds, result[0]), max(peak, result[1]))
                label = {"single": "single GET",
                         "ranges": "%d ranged GETs at once" % ranges,
                         "slow": "single GET, consumer at %g MB/s" % args.throttle}[name]
                print("%s:" % label)
                reference = best["curl -o"][0]
                for who, (seconds, peak) in best.items():
                    shown = who if who == "curl -o" else who + " stack"
                    if who == "curl -o" and ranges:
                        shown = "curl -r x%d" % ranges
                    print("  %-14s %7.3f GB/s  %5.2fx curl  peak %7.1f MiB"
                          % (shown, size / seconds / 1e9, reference / seconds, peak / 1024.0))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
