#!/usr/bin/env python3
"""Downloads over HTTPS on loopback: the program's two HTTP stacks beside curl.

    python3 bench/http_get.py [--size 1G] [--ranges 10] [--throttle 200] [--rounds 3] [--dir FOLDER]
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
   in interleaved rounds, the order rotated each round, every contestant
   timed as whole processes (bench_rounds.py).  Every result is checked
   against the served file's SHA-256.  Prints min / median / max of GB/s,
   the ratio to curl per round and the largest process's peak resident
   memory.  The files go to --dir, or $KAVRIN_BENCH_DIR, or /var/tmp; the
   script prints which file system that is.
"""

import argparse
import os
import shutil
import subprocess

from bench_build import add_build_arguments, build
from bench_nginx import ServedFile, ensure_nginx, file_sha256, parse_size, range_cuts
from bench_rounds import (add_round_arguments, bench_folders, describe_folder, rotated, run_measured, show_spread,
                          stacks_of, use_launcher)


def run_curl(url, ca, out, size, ranges, throttle):
    base = ["curl", "-sS", "--http1.1", "--cacert", ca]
    if throttle:
        base += ["--limit-rate", str(int(throttle))]
    if ranges:
        paths = ["%s.%d" % (out, i) for i in range(ranges)]
        args = [base + ["-r", "%d-%d" % cut, "-o", paths[i], url] for i, cut in enumerate(range_cuts(size, ranges))]
    else:
        paths = [out]
        args = [base + ["-o", out, url]]
    measured = run_measured(args)
    measured.paths = paths
    return measured


def run_driver(binary, stack, url, out, size, ranges, throttle, env):
    args = [binary, stack, url, out, str(size)]
    if ranges:
        args += ["--ranges", str(ranges)]
    if throttle:
        args += ["--throttle", str(throttle)]
    measured = run_measured([args], env=env)
    measured.paths = ["%s.%d" % (out, i) for i in range(ranges)] if ranges else [out]
    return measured


def same_bytes(server, paths):
    return all(os.path.exists(p) for p in paths) and file_sha256(paths) == server.sha256


def clear(out_dir):
    for name in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, name))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="1G", help="body size, e.g. 1G, 64M (default 1G)")
    parser.add_argument("--ranges", type=int, default=10, help="parallel ranged GETs (default 10)")
    parser.add_argument("--throttle", type=float, default=200, help="slow consumer's MB/s (default 200)")
    add_round_arguments(parser)
    parser.add_argument("--cases", default="single,ranges,slow", help="cases to run (default all three)")
    add_build_arguments(parser)
    args = parser.parse_args()
    size = parse_size(args.size)
    stacks = stacks_of(args)
    if not shutil.which("curl"):
        raise SystemExit("curl is needed")

    nginx = ensure_nginx()
    binary = build(args.build, "http_get_bench", args.jobs)
    use_launcher(args.build, args.jobs)
    failed = False
    with bench_folders(args) as (work, out_dir):
        with ServedFile(nginx, work, size) as server:
            url = server.url
            out = os.path.join(out_dir, "body")
            env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), KAVRIN_CA_FILE=server.ca)
            cases = [("single", 0, 0), ("ranges", args.ranges, 0), ("slow", 0, args.throttle * 1e6)]
            cases = [case for case in cases if case[0] in args.cases.split(",")]
            print("GET of %.0f MiB over HTTPS on loopback (nginx), %d interleaved rounds, order rotated, every "
                  "contestant timed as whole processes; files written to %s: %s"
                  % (size / 2**20, args.rounds, out_dir, describe_folder(out_dir)))
            for name, ranges, throttle in cases:
                reference = "curl -r x%d" % ranges if ranges else "curl -o"
                contestants = [(reference, lambda ranges=ranges, throttle=throttle: run_curl(
                    url, server.ca, out, size, ranges, throttle))]
                for stack in stacks:
                    contestants.append(("%s stack" % stack, lambda stack=stack, ranges=ranges, throttle=throttle:
                                        run_driver(binary, stack, url, out, size, ranges, throttle, env)))
                runs = {}
                for round_index, (who, run) in rotated(contestants, args.rounds):
                    result = run()
                    if same_bytes(server, result.paths):
                        runs.setdefault(who, {})[round_index] = result
                    else:
                        print("  FAIL %s: the bytes differ from the served file (SHA-256)" % who)
                        failed = True
                    clear(out_dir)
                label = {"single": "single GET",
                         "ranges": "%d ranged GETs at once" % ranges,
                         "slow": "single GET, consumer at %g MB/s" % args.throttle}[name]
                print("%s:" % label)
                print("  %-14s %-24s %-28s %s" % ("", "GB/s min / median / max", "x curl per round",
                                                  "peak memory (largest process)"))
                for who, _ in contestants:
                    if who not in runs:
                        continue
                    done = runs[who]
                    ratios = [runs[reference][r].seconds / done[r].seconds for r in done if r in runs.get(reference, {})]
                    print("  %-14s %-24s %-28s %7.1f MiB" % (
                        who, show_spread([size / m.seconds / 1e9 for m in done.values()]),
                        show_spread(ratios, "%.2f") if ratios else "-", max(m.peak for m in done.values()) / 2**20))
    if failed:
        raise SystemExit("FAIL: a download did not give the served bytes")


if __name__ == "__main__":
    main()
