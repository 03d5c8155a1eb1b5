#!/usr/bin/env python3
"""One large download over HTTPS on loopback: the program's download engine beside aria2c and curl.

    python3 bench/download.py [--size 1G] [--parts 10] [--segment 50M] [--stacks curl,qt]
                              [--rounds 3] [--dir FOLDER] [--tmpfs] [--build DIR] [--jobs 2]

1. Installs nginx and aria2 through scripts/install-deps.sh when missing.
2. Builds bench/download_bench (the program's core library and a small
   driver; a build of its own, not part of the tests).
3. Starts one nginx on 127.0.0.1 (test CA from openssl) serving one random
   file of --size bytes.
4. In interleaved rounds (the order rotated each round) fetches that file with
     aria2c -x10 -s10 -k1M            one process, ten connections
     curl -r x10                      ten processes at once, each writing its
                                      range into a file of its own
     curl -r x10, durable             the same, each process then making its
                                      file durable (sync -d), as the engine
                                      makes every segment durable
     engine, curl stack ("httpimpl" 0, libcurl) and qt stack ("httpimpl" 1,
     Qt Network): the driver puts one download in the download list,
     starts it and runs the event loop until the run has ended; settings
     "multiplydownloads" --parts, "memory_buffer" --segment (the fixed
     segment size, at most 50 MiB), "autobuffer" off.
   The files are written on the disk: into --dir, or $KAVRIN_BENCH_DIR, or
   /var/tmp; the script prints which file system that is.  --tmpfs adds the
   same rounds writing into /dev/shm.
Every contestant is timed alike, as whole processes from start to end, with
their CPU time and each process's peak resident memory (bench_rounds.py).
Every result is checked against the served file's SHA-256 (FAIL when it
differs).  Prints min / median / max of GB/s over the rounds, CPU seconds per
GiB, the largest process's peak memory, and the engine's ratios to aria2c and
to curl -r x10 (per round, so each compares runs that met the same load),
each beside its aim: at least 3x aria2c, at least 1.0x curl -r x10, CPU per
GiB no more than the ten curls', peak within the segment size plus 64 MiB.
"""

import argparse
import os
import shutil
import subprocess
import tempfile
from shlex import quote as shell_quote
from statistics import median

from bench_build import add_build_arguments, build
from bench_nginx import (FILE_NAME, REPO, ServedFile, ensure_nginx, file_sha256, parse_size, prepare_program_folder,
                         range_cuts, write_ini)
from bench_rounds import (add_round_arguments, describe_folder, disk_folder, file_system_type, rotated, run_measured,
                          show_spread, stacks_of, use_launcher)

ACCOUNT = "bench"
STACKS = {"curl": 0, "qt": 1}
ARIA2 = "aria2c -x10 -s10 -k1M"
CURLS = "curl -r x10"
DURABLE_CURLS = "curl -r x10, durable"
# The engine's aims against its peers.
AIM_VS_ARIA2 = 3.0
AIM_VS_CURL = 1.0
AIM_MEMORY_SLACK = 64 << 20
# The segment sizes "memory_buffer" accepts.
SEGMENT_MIN, SEGMENT_MAX = 102400, 51200 * 1024


def ensure_tool(name):
    if not shutil.which(name):
        subprocess.run([os.path.join(REPO, "scripts", "install-deps.sh")], check=True)
    if not shutil.which(name):
        raise SystemExit("%s is needed: run scripts/install-deps.sh" % name)


def run_aria2(server, out_dir, prefix=(), limit=None):
    args = list(prefix) + ["aria2c", "-x10", "-s10", "-k1M", "--ca-certificate=" + server.ca, "-d", out_dir, "-o", FILE_NAME,
            "--allow-overwrite=true", "--auto-file-renaming=false", "--summary-interval=0",
            "--console-log-level=warn", "--download-result=hide", server.url]
    measured = run_measured([args], limit=limit)
    measured.paths = [os.path.join(out_dir, FILE_NAME)]
    return measured


def run_curl_ranges(server, out_dir, count, prefix=(), limit=None, durable=False):
    base = list(prefix) + ["curl", "-sS", "--http1.1", "--cacert", server.ca]
    paths = [os.path.join(out_dir, "%s.%d" % (FILE_NAME, i)) for i in range(count)]
    argvs = [base + ["-r", "%d-%d" % cut, "-o", paths[i], server.url]
             for i, cut in enumerate(range_cuts(server.size, count))]
    if durable:
        # Each process ends once its file is on the disk (fdatasync).
        argvs = [["sh", "-c", '"$@" && exec sync --data "$0"', path] + argv for path, argv in zip(paths, argvs)]
    measured = run_measured(argvs, limit=limit)
    measured.paths = paths
    return measured


def segment_ranges(size, segment, parts):
    """Each part's ranges, segment by segment, as the engine asks them with a
    fixed segment size: every segment split into `parts` equal ranges (fewer
    when the segment is too short for that many), the last one to its end."""
    per_part = [[] for _ in range(parts)]
    for start in range(0, size, segment):
        end = min(start + segment, size) - 1
        count = max(1, min(parts, end - start))
        step = (end - start) // count
        for i in range(count):
            per_part[i].append((start + i * step, end if i + 1 == count else start + (i + 1) * step - 1))
    return per_part


def run_curl_segments(server, out_dir, parts, segment, prefix=(), limit=None):
    """The engine's requests made by curl: one HEAD, then `parts` processes at
    once, each asking its part's range of every segment in turn over one
    connection (each range into a file of its own)."""
    options = ["-sS", "--http1.1", "--cacert", server.ca]
    argvs = []
    paths = []
    for ranges in segment_ranges(server.size, segment, parts):
        argv = ["curl"]
        for first, last in ranges:
            path = os.path.join(out_dir, "%s.%012d" % (FILE_NAME, first))
            paths.append((first, path))
            # "--next" starts the options of the next URL afresh; the
            # connection stays for it.
            argv += (["--next"] if len(argv) > 1 else []) + options + ["-r", "%d-%d" % (first, last), "-o", path,
                                                                       server.url]
        argvs.append(argv)
    # One shell: the HEAD first, then the parts at once, as the engine starts them.
    head = ["curl"] + options + ["-I", server.url]
    lines = ["%s >/dev/null || exit 1" % " ".join(shell_quote(a) for a in head)]
    lines += ['%s & pids="$pids $!"' % " ".join(shell_quote(a) for a in argv) for argv in argvs]
    lines.append("status=0; for p in $pids; do wait $p || status=1; done; exit $status")
    measured = run_measured([list(prefix) + ["sh", "-c", "\n".join(lines)]], limit=limit)
    measured.paths = [path for _, path in sorted(paths)]
    return measured


def prepare_driver(work, name, stack, server, out_dir, parts, segment):
    """A program folder with "test.ini" and the language files, and a config
    folder with "setup.ini" and "accounts.ini"; returns (program, env)."""
    program = prepare_program_folder(work, server.ca)
    config = os.path.join(work, "config-%s-%s" % (stack, name))
    user = os.path.join(config, "Kavrin File Manager")
    write_ini(os.path.join(user, "setup.ini"),
              {"settings": {"httpimpl": STACKS[stack], "multiplydownloads": parts, "memory_buffer": segment,
                            "autobuffer": 0, "default_save_dir": out_dir}})
    write_ini(os.path.join(user, "accounts.ini"), {"account(0)": {"username": ACCOUNT}})
    # Every service host points at a closed loopback port: nothing leaves the machine.
    env = dict(os.environ, XDG_CONFIG_HOME=config, KAVRIN_SERVICE_HOST="127.0.0.1:1")
    env.pop("KAVRIN_CA_FILE", None)
    return program, env


def run_engine(binary, program, env, server, prefix=(), limit=None):
    """The driver's run, timed as a whole process; .stub when the engine
    ended at once without writing anything."""
    measured = run_measured([list(prefix) + [binary, program, server.url, ACCOUNT]], env=env, limit=limit)
    fields = {}
    for line in measured.procs[0].stdout.read().decode().splitlines():
        if line.startswith("settings: "):
            fields["settings"] = line[len("settings: "):]
        else:
            fields.update(part.split("=", 1) for part in line.split() if "=" in part)
    measured.settings = fields.get("settings", "")
    measured.stub = fields.get("engine") == "stub"
    measured.paths = [fields["file"]] if "file" in fields else []
    measured.status = fields.get("status")
    return measured


def verify(server, result, who):
    """True when the result's bytes are the served file's."""
    missing = [p for p in result.paths if not os.path.exists(p)]
    if missing or not result.paths:
        print("  FAIL %s: no file %s" % (who, missing[0] if missing else ""))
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


def mark(met, text):
    return text + (" met" if met else " MISSED")


def print_figures(size, runs, segment, engines):
    """runs: who -> {round: Measured}."""
    gib = size / 2**30
    print("  %-22s %-24s %-17s %s" % ("", "GB/s min / median / max", "CPU s per GiB", "peak memory (largest process)"))
    for who in [ARIA2, CURLS, DURABLE_CURLS] + engines:
        if who not in runs:
            continue
        done = list(runs[who].values())
        print("  %-22s %-24s %-17s %7.1f MiB" % (
            who, show_spread([size / m.seconds / 1e9 for m in done]),
            "%.2f" % median([m.cpu / gib for m in done]), max(m.peak for m in done) / 2**20))
    memory_aim = segment + AIM_MEMORY_SLACK
    curl_cpu = median([m.cpu / gib for m in runs[CURLS].values()]) if CURLS in runs else None
    for who in engines:
        if who not in runs:
            continue
        rows = []
        met = []
        for peer, aim in ((ARIA2, AIM_VS_ARIA2), (CURLS, AIM_VS_CURL), (DURABLE_CURLS, AIM_VS_CURL)):
            rounds = [r for r in runs[who] if r in runs.get(peer, {})]
            if not rounds:
                continue
            ratios = [runs[peer][r].seconds / runs[who][r].seconds for r in rounds]
            rows.append("x %s per round: %s" % (peer, show_spread(ratios, "%.2f")))
            met.append(mark(median(ratios) >= aim, ">= %gx %s (median)" % (aim, peer)))
        cpu = median([m.cpu / gib for m in runs[who].values()])
        if curl_cpu is not None:
            met.append(mark(cpu <= curl_cpu, "CPU per GiB <= %s's %.2f s" % (CURLS, curl_cpu)))
        met.append(mark(max(m.peak for m in runs[who].values()) <= memory_aim,
                        "peak <= %.1f MiB (segment + 64 MiB)" % (memory_aim / 2**20)))
        print("  %-22s %s" % (who, "; ".join(rows)))
        print("  %-22s %s" % ("  aim", ", ".join(met)))


def out_folders(args, work):
    """(name, folder) pairs the contestants write into: the disk, and /dev/shm with --tmpfs."""
    folders = [("disk", tempfile.mkdtemp(prefix="kavrin-bench-out-", dir=disk_folder(args.dir)))]
    if file_system_type(folders[0][1]) == "tmpfs":
        print("NOTE: %s is a tmpfs, not a disk; give --dir a folder on a disk" % folders[0][1])
    if args.tmpfs:
        if file_system_type("/dev/shm") != "tmpfs":
            raise SystemExit("/dev/shm is no tmpfs here")
        folders.append(("tmpfs", tempfile.mkdtemp(prefix="kavrin-bench-out-", dir="/dev/shm")))
    return folders


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="1G", help="file size, e.g. 1G, 64M (default 1G)")
    parser.add_argument("--parts", type=int, default=10, help='"multiplydownloads", 1 to 10 (default 10)')
    parser.add_argument("--segment", default="50M",
                        help='"memory_buffer", the fixed segment size, 100K to 50M (default 50M)')
    add_round_arguments(parser, stacks_help="the engine's stacks to run (default curl,qt)")
    parser.add_argument("--tmpfs", action="store_true", help="also run writing into /dev/shm")
    add_build_arguments(parser)
    args = parser.parse_args()
    size = parse_size(args.size)
    segment = parse_size(args.segment)
    if not SEGMENT_MIN <= segment <= SEGMENT_MAX:
        raise SystemExit("--segment must be between 100K and 50M: the settings take no other")
    if not 1 <= args.parts <= 10:
        raise SystemExit("--parts must be between 1 and 10")
    stacks = stacks_of(args, tuple(STACKS))
    for tool in ("curl", "aria2c"):
        ensure_tool(tool)

    nginx = ensure_nginx()
    binary = build(args.build, "download_bench", args.jobs)
    use_launcher(args.build, args.jobs)
    work = tempfile.mkdtemp(prefix="kavrin-bench-")
    folders = []
    failed = False
    try:
        folders = out_folders(args, work)
        with ServedFile(nginx, work, size) as server:
            print("Download of %.0f MiB over HTTPS on loopback (nginx), %d interleaved rounds, order rotated; "
                  "engine: %d parts, segment %.1f MiB (\"memory_buffer\" %d, \"autobuffer\" off); every "
                  "contestant timed as whole processes" % (size / 2**20, args.rounds, args.parts, segment / 2**20,
                                                           segment))
            for name, out_dir in folders:
                print("Files written to %s: %s" % (out_dir, describe_folder(out_dir)))
                contestants = [(ARIA2, lambda: run_aria2(server, out_dir)),
                               (CURLS, lambda: run_curl_ranges(server, out_dir, 10)),
                               (DURABLE_CURLS, lambda: run_curl_ranges(server, out_dir, 10, durable=True))]
                engines = []
                for stack in stacks:
                    program, env = prepare_driver(work, name, stack, server, out_dir, args.parts, segment)
                    who = "engine, %s stack" % stack
                    engines.append(who)
                    contestants.append((who, lambda program=program, env=env: run_engine(binary, program, env,
                                                                                        server)))
                runs, shown = {}, set()
                for round_index, (who, run) in rotated(contestants, args.rounds):
                    # What the last contestant left in the page cache is on the
                    # disk before the next one starts: no run pays for another.
                    os.sync()
                    result = run()
                    if hasattr(result, "settings") and who not in shown:
                        shown.add(who)
                        print("  (%s, settings in force: %s)" % (who, result.settings))
                    if getattr(result, "stub", False):
                        print("  %s: the download engine is not built yet: the run ended at once" % who)
                    elif verify(server, result, who):
                        runs.setdefault(who, {})[round_index] = result
                    else:
                        failed = True
                    clear(out_dir)
                print_figures(size, runs, segment, engines)
    finally:
        shutil.rmtree(work, ignore_errors=True)
        for _, out_dir in folders:
            shutil.rmtree(out_dir, ignore_errors=True)
    if failed:
        raise SystemExit("FAIL: a download did not give the served bytes")


if __name__ == "__main__":
    main()
