#!/usr/bin/env python3
"""One large download over HTTPS on loopback: the program's download engine beside aria2c and curl.

    python3 bench/download.py [--size 1G] [--parts 10] [--segment 50M] [--stacks curl,qt]
                              [--repeat 1] [--build DIR] [--jobs 2]

1. Installs nginx and aria2 through scripts/install-deps.sh when missing.
2. Builds bench/download_bench (the program's core library and a small
   driver; a build of its own, not part of the tests).
3. Starts one nginx on 127.0.0.1 (test CA from openssl) serving one random
   file of --size bytes.
4. In the same run fetches that file with
     aria2c -x10 -s10 -k1M            one process, ten connections
     curl -r x10                      ten processes at once, each writing its
                                      range into a file of its own
     engine, curl stack ("httpimpl" 0, libcurl) and qt stack ("httpimpl" 1,
     Qt Network): the driver puts one download in the download list,
     starts it and runs the event loop until the run has ended; settings
     "multiplydownloads" --parts, "memory_buffer" --segment (the fixed
     segment size, at most 50 MiB), "autobuffer" off.
   Every result is checked against the served file's SHA-256 (FAIL when it
   differs).  Prints GB/s, the engine's ratios to aria2c and to curl -r x10,
   and peak resident memory (max RSS of the process; for curl the sum), each
   beside its aim: at least 3x aria2c, at least 0.75x curl -r x10, peak
   within the segment size plus 64 MiB.

When the download engine is not built yet (the run ends at once and writes
nothing) the script says so and still prints the peers' figures.  Each time
is the best of --repeat runs and each peak the largest; the machine's load
moves them, so compare figures of one run with each other.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

from bench_build import add_build_arguments, build
from bench_nginx import (FILE_NAME, ServedFile, ensure_nginx, file_sha256, parse_size, prepare_program_folder,
                         range_cuts, wait_all, write_ini)

ACCOUNT = "bench"
STACKS = {"curl": 0, "qt": 1}
# The engine's aims against its peers.
AIM_VS_ARIA2 = 3.0
AIM_VS_CURL = 0.75
AIM_MEMORY_SLACK = 64 << 20
# The segment sizes "memory_buffer" accepts.
SEGMENT_MIN, SEGMENT_MAX = 102400, 51200 * 1024


def ensure_tool(name):
    if not shutil.which(name):
        subprocess.run([os.path.join(REPO, "scripts", "install-deps.sh")], check=True)
    if not shutil.which(name):
        raise SystemExit("%s is needed: run scripts/install-deps.sh" % name)


class Result:
    def __init__(self, seconds, peak_kib, paths):
        self.seconds = seconds
        self.peak = peak_kib * 1024
        self.paths = paths


def run_aria2(server, out_dir):
    args = ["aria2c", "-x10", "-s10", "-k1M", "--ca-certificate=" + server.ca, "-d", out_dir, "-o", FILE_NAME,
            "--allow-overwrite=true", "--auto-file-renaming=false", "--summary-interval=0",
            "--console-log-level=warn", "--download-result=hide", server.url]
    started = time.perf_counter()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    peak = wait_all([proc])
    return Result(time.perf_counter() - started, peak, [os.path.join(out_dir, FILE_NAME)])


def run_curl_ranges(server, out_dir, count):
    base = ["curl", "-sS", "--http1.1", "--cacert", server.ca]
    paths = [os.path.join(out_dir, "%s.%d" % (FILE_NAME, i)) for i in range(count)]
    args = [base + ["-r", "%d-%d" % cut, "-o", paths[i], server.url]
            for i, cut in enumerate(range_cuts(server.size, count))]
    started = time.perf_counter()
    procs = [subprocess.Popen(a, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for a in args]
    peak = wait_all(procs)
    return Result(time.perf_counter() - started, peak, paths)


def prepare_driver(work, stack, server, out_dir, parts, segment):
    """A program folder with "test.ini" and the language files, and a config
    folder with "setup.ini" and "accounts.ini"; returns (program, env)."""
    program = prepare_program_folder(work, server.ca)
    config = os.path.join(work, "config-" + stack)
    user = os.path.join(config, "Kavrin File Manager")
    write_ini(os.path.join(user, "setup.ini"),
              {"settings": {"httpimpl": STACKS[stack], "multiplydownloads": parts, "memory_buffer": segment,
                            "autobuffer": 0, "default_save_dir": out_dir}})
    write_ini(os.path.join(user, "accounts.ini"), {"account(0)": {"username": ACCOUNT}})
    # Every service host points at a closed loopback port: nothing leaves the machine.
    env = dict(os.environ, XDG_CONFIG_HOME=config, KAVRIN_SERVICE_HOST="127.0.0.1:1")
    env.pop("KAVRIN_CA_FILE", None)
    return program, env


def run_engine(binary, work, stack, server, out_dir, parts, segment):
    """A Result, or None when the engine is a stub."""
    program, env = prepare_driver(work, stack, server, out_dir, parts, segment)
    proc = subprocess.Popen([binary, program, server.url, ACCOUNT], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=env)
    peak = wait_all([proc])
    lines = proc.stdout.read().decode().splitlines()
    fields = {}
    for line in lines:
        if line.startswith("settings: "):
            fields["settings"] = line[len("settings: "):]
        else:
            fields.update(part.split("=", 1) for part in line.split() if "=" in part)
    if fields.get("engine") == "stub":
        return None, fields.get("settings", "")
    result = Result(float(fields["seconds"]), peak, [fields["file"]])
    result.status = fields.get("status")
    return result, fields.get("settings", "")


def verify(server, result, who):
    """True when the result's bytes are the served file's."""
    missing = [p for p in result.paths if not os.path.exists(p)]
    if missing:
        print("  FAIL %s: no file %s" % (who, missing[0]))
        return False
    size = sum(os.path.getsize(p) for p in result.paths)
    if size != server.size:
        print("  FAIL %s: %d bytes written, %d served" % (who, size, server.size))
        return False
    if file_sha256(result.paths) != server.sha256:
        print("  FAIL %s: the bytes differ from the served file (SHA-256)" % who)
        return False
    if getattr(result, "status", "full") != "full":
        print("  FAIL %s: the download ended with status %s" % (who, result.status))
        return False
    return True


def clear(out_dir):
    for name in os.listdir(out_dir):
        os.remove(os.path.join(out_dir, name))


def keep_best(best, who, result):
    """The fastest run, and the largest peak of any run."""
    if who in best:
        result.peak = max(result.peak, best[who].peak)
        if best[who].seconds < result.seconds:
            best[who].peak = result.peak
            return
    best[who] = result


def print_figures(size, best, segment, stacks, stub):
    def rate(who):
        return size / best[who].seconds / 1e9

    print("  %-22s %7s  %-28s %s" % ("", "GB/s", "ratio", "peak memory (max RSS; curl: sum of its processes)"))
    for who in ("aria2c -x10 -s10 -k1M", "curl -r x10"):
        if who in best:
            print("  %-22s %7.3f  %-28s %7.1f MiB" % (who, rate(who), "", best[who].peak / 2**20))
    memory_aim = segment + AIM_MEMORY_SLACK
    if "aria2c -x10 -s10 -k1M" in best and "curl -r x10" in best:
        print("  %-22s %7.3f  >= %.0fx aria2c, >= %.2fx curl -r x10; peak <= %.1f MiB (segment + 64 MiB)" % (
            "engine's aim", max(rate("aria2c -x10 -s10 -k1M") * AIM_VS_ARIA2, rate("curl -r x10") * AIM_VS_CURL),
            AIM_VS_ARIA2, AIM_VS_CURL, memory_aim / 2**20))
    for stack in stacks:
        who = "engine, %s stack" % stack
        if stack in stub:
            print("  %-22s the download engine is not built yet: the run ended at once, nothing written"
                  % who)
            continue
        if who not in best:
            continue
        vs_aria2 = best["aria2c -x10 -s10 -k1M"].seconds / best[who].seconds
        vs_curl = best["curl -r x10"].seconds / best[who].seconds
        ratios = "%5.2fx aria2c  %5.2fx curl" % (vs_aria2, vs_curl)
        print("  %-22s %7.3f  %-28s %7.1f MiB" % (who, rate(who), ratios, best[who].peak / 2**20))
        print("  %-22s %7s  %s, %s   %s" % (
            "  aim", "",
            mark(vs_aria2 >= AIM_VS_ARIA2, ">= %.0fx aria2c" % AIM_VS_ARIA2),
            mark(vs_curl >= AIM_VS_CURL, ">= %.2fx curl" % AIM_VS_CURL),
            mark(best[who].peak <= memory_aim, "<= %.1f MiB" % (memory_aim / 2**20))))


def mark(met, text):
    return text + (" met" if met else " MISSED")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="1G", help="file size, e.g. 1G, 64M (default 1G)")
    parser.add_argument("--parts", type=int, default=10, help='"multiplydownloads", 1 to 10 (default 10)')
    parser.add_argument("--segment", default="50M",
                        help='"memory_buffer", the fixed segment size, 100K to 50M (default 50M)')
    parser.add_argument("--stacks", default="curl,qt", help="the engine's stacks to run (default curl,qt)")
    parser.add_argument("--repeat", type=int, default=1, help="runs per figure, the best counts (default 1)")
    add_build_arguments(parser)
    args = parser.parse_args()
    size = parse_size(args.size)
    segment = parse_size(args.segment)
    if not SEGMENT_MIN <= segment <= SEGMENT_MAX:
        raise SystemExit("--segment must be between 100K and 50M: the settings take no other")
    if not 1 <= args.parts <= 10:
        raise SystemExit("--parts must be between 1 and 10")
    stacks = [s for s in args.stacks.split(",") if s]
    if any(s not in STACKS for s in stacks):
        raise SystemExit("--stacks takes curl and qt")
    for tool in ("curl", "aria2c"):
        ensure_tool(tool)

    nginx = ensure_nginx()
    binary = build(args.build, "download_bench", args.jobs)
    work = tempfile.mkdtemp(prefix="kavrin-bench-")
    failed = False
    try:
        with ServedFile(nginx, work, size) as server:
            out_dir = os.path.join(work, "out")
            os.makedirs(out_dir)
            print("Download of %.0f MiB over HTTPS on loopback (nginx), best of %d; engine: %d parts, "
                  "segment %.1f MiB (\"memory_buffer\" %d, \"autobuffer\" off)"
                  % (size / 2**20, args.repeat, args.parts, segment / 2**20, segment))
            best, stub, shown = {}, set(), set()
            for _ in range(args.repeat):
                runs = [("aria2c -x10 -s10 -k1M", lambda: run_aria2(server, out_dir)),
                        ("curl -r x10", lambda: run_curl_ranges(server, out_dir, 10))]
                for stack in stacks:
                    runs.append(("engine, %s stack" % stack, lambda stack=stack: run_engine(
                        binary, work, stack, server, out_dir, args.parts, segment)))
                for who, run in runs:
                    result = run()
                    if isinstance(result, tuple):
                        result, settings = result
                        if who not in shown:
                            shown.add(who)
                            print("  (%s, settings in force: %s)" % (who, settings))
                        if result is None:
                            stub.add(who.split(", ")[1].split()[0])
                            clear(out_dir)
                            continue
                    if verify(server, result, who):
                        keep_best(best, who, result)
                    else:
                        failed = True
                    clear(out_dir)
            print_figures(size, best, segment, stacks, stub)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    if failed:
        raise SystemExit("FAIL: a download did not give the served bytes")


if __name__ == "__main__":
    main()
