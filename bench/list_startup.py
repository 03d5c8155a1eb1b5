#!/usr/bin/env python3
"""Starts the program with an empty download list and with a long one, against the service emulator.

    python3 bench/list_startup.py [--entries 5000] [--rounds 3] [--idle-seconds 2]
                                  [--program PATH | --build DIR --jobs 2]

1. Builds the program (kavrin-file-manager) in a build of its own, unless
   --program names one.
2. Starts the service emulator (tests/emulator/server.py) on loopback HTTPS,
   seeded with one account and --entries files.
3. In interleaved rounds (the order rotated each round) starts the program
   offscreen, as a user starts it at a later start (no welcome dialog, no
   update check), with "downloads.dat" empty or holding --entries entries
   (a third finished with their size known, a third part-done, a third new;
   every link names a file the service holds), and watches it:
     window    from the start of the process to its first steps after the
               window is shown (an old "report.log" deleted, which the main
               window does in its first message after showing);
     in flight the most requests the emulator was answering at once, from
               its journal (in_flight of each request);
     requests  how many requests the program made until it went idle;
     threads   the threads the process had, seen by sampling /proc every
               millisecond (threads that live shorter can be missed);
     CPU       the process's user + system seconds until it went idle;
     idle MiB  the resident memory once the process used no CPU for
               --idle-seconds and made no request.
   Then ends it with SIGTERM.
Prints min / median / max of each figure per list, and the ratios of the
long list to the empty one beside the aims: window within 1.2x of the
empty list's, at most 8 requests in flight, idle memory within 1.3x of the
empty list's.  Figures vary with the machine's load: compare figures of
one run.
"""

import argparse
import json
import os
import shutil
import signal
import ssl
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)

from bench_build import add_build_arguments, build  # noqa: E402

SETUP_DIR = "Kavrin File Manager"
ACCOUNT = "bench"
TICK = os.sysconf("SC_CLK_TCK")


def start_emulator(work, entries):
    seed = {"accounts": [{"login": ACCOUNT, "password": "bench-pw", "root_folder_slug": "benchroot",
                          "files": [{"name": "video-%d.mkv" % i, "slug": "f%06d" % i, "size": 700000 + i}
                                    for i in range(entries)]}]}
    seed_file = os.path.join(work, "seed.json")
    with open(seed_file, "w") as f:
        json.dump(seed, f)
    ready = os.path.join(work, "ready.json")
    log = open(os.path.join(work, "emulator.log"), "w")
    proc = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests", "emulator", "server.py"), "--port", "0",
                             "--cert-dir", os.path.join(work, "certs"), "--seed", seed_file, "--ready-file", ready,
                             "--exit-on-stdin-eof"], stdin=subprocess.PIPE, stdout=log, stderr=log)
    deadline = time.monotonic() + 60
    while not (os.path.exists(ready) and os.path.getsize(ready) > 0):
        if proc.poll() is not None or time.monotonic() > deadline:
            raise SystemExit("the emulator did not start; see %s" % log.name)
        time.sleep(0.05)
    with open(ready) as f:
        info = json.load(f)
    return proc, info


class Control:
    """The emulator's control calls."""

    def __init__(self, info):
        self.base = info["base_url"] + "/__emulator/"
        self.context = ssl.create_default_context(cafile=info["ca_file"])

    def call(self, method, path):
        req = urllib.request.Request(self.base + path, method=method)
        with urllib.request.urlopen(req, context=self.context, timeout=120) as answer:
            body = answer.read()
        return json.loads(body) if body else None


def downloads_file(path, entries):
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        for i in range(entries):
            status = i % 3
            f.write("[%d]\r\ndateadded=2026-12-13\r\ntimeadded=09:05:03\r\nstatus=%d\r\n"
                    "address=https://kavrin.cz/file/f%06d/\r\nfilename=video-%d.mkv\r\naccount=%s\r\n"
                    "auto=0\r\nautodafa=dafaNone\r\nexitdprogress=edpInactive\r\n\r\n[DFI%d]\r\nfilesize=%d\r\n\r\n"
                    % (i, status, i, i, ACCOUNT, i, 700000 + i if status == 2 else 0))


def proc_stat(pid):
    """User + system CPU seconds and the resident MiB of a process."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / TICK
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    return cpu, rss / 1024


def run_once(program, work, control, info, entries, idle_seconds):
    home = tempfile.mkdtemp(prefix="home-", dir=work)
    data = os.path.join(home, "config", SETUP_DIR)
    os.makedirs(data)
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700)
    with open(os.path.join(data, "setup.ini"), "w", encoding="utf-8-sig", newline="") as f:
        f.write("[settings]\r\nruncounter=1\r\nautocheckupdate=0\r\n")
    downloads_file(os.path.join(data, "downloads.dat"), entries)
    report = os.path.join(data, "report.log")
    open(report, "w").close()
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_RUNTIME_DIR=runtime,
               TMPDIR=home, QT_QPA_PLATFORM="offscreen", KAVRIN_SERVICE_HOST="127.0.0.1:%d" % info["port"],
               KAVRIN_CA_FILE=info["ca_file"])
    control.call("DELETE", "journal")
    started = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    threads = set()
    window = None
    samples = []  # (time, CPU seconds)
    last_requests = -1
    try:
        while True:
            now = time.monotonic()
            if proc.poll() is not None:
                raise SystemExit("the program ended early (exit %s)" % proc.returncode)
            try:
                threads.update(os.listdir("/proc/%d/task" % proc.pid))
                cpu, rss = proc_stat(proc.pid)
            except (FileNotFoundError, ProcessLookupError):
                continue
            if window is None and not os.path.exists(report):
                window = now - started
            samples.append((now, cpu))
            if window is not None and now - samples[0][0] >= idle_seconds:
                # Idle: under 2 % of a core (the window's timers) over the
                # last idle_seconds, and no new request meanwhile.
                while now - samples[1][0] >= idle_seconds:
                    samples.pop(0)
                if cpu - samples[0][1] <= 0.02 * idle_seconds:
                    requests = len(control.call("GET", "journal"))
                    if requests == last_requests:
                        break
                    last_requests = requests
                    samples = [(now, cpu)]
            if now - started > 600:
                raise SystemExit("the program did not go idle in 600 s (window %s)" % window)
            time.sleep(0.001)
        journal = control.call("GET", "journal")
        in_flight = max((e.get("in_flight", 0) for e in journal), default=0)
        return {"window": window * 1000, "in_flight": in_flight, "requests": len(journal), "threads": len(threads),
                "cpu": cpu, "idle": rss}
    finally:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(30)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def figures(values):
    return "%8.1f/%8.1f/%8.1f" % (min(values), statistics.median(values), max(values))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--entries", type=int, default=5000)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--idle-seconds", type=float, default=2.0)
    parser.add_argument("--program", default=None, help="a kavrin-file-manager built already (no build)")
    add_build_arguments(parser)
    args = parser.parse_args()
    program = args.program
    if not program:
        build(args.build, "kavrin-file-manager", args.jobs)
        program = os.path.join(args.build, "kavrin", "kavrin-file-manager")

    work = tempfile.mkdtemp(prefix="kavrin-startup-bench-")
    emulator, info = start_emulator(work, args.entries)
    try:
        control = Control(info)
        lists = [0, args.entries]
        results = {n: [] for n in lists}
        for r in range(args.rounds):
            order = lists[r % 2:] + lists[:r % 2]
            for n in order:
                results[n].append(run_once(program, work, control, info, n, args.idle_seconds))
        print("program %s, %d rounds interleaved; load average %s" % (program, args.rounds,
                                                                      " ".join(map(str, os.getloadavg()))))
        print("%-9s %26s %26s %26s %26s %26s %26s" % ("entries", "window ms min/med/max", "in flight",
                                                       "requests", "threads seen", "CPU s to idle",
                                                       "idle MiB"))
        for n in lists:
            rs = results[n]
            print("%-9d %26s %26s %26s %26s %26s %26s" % (
                n, figures([x["window"] for x in rs]), figures([x["in_flight"] for x in rs]),
                figures([x["requests"] for x in rs]), figures([x["threads"] for x in rs]),
                figures([x["cpu"] for x in rs]), figures([x["idle"] for x in rs])))
        empty, full = results[0], results[args.entries]
        window = statistics.median(f["window"] / e["window"] for e, f in zip(empty, full))
        memory = statistics.median(f["idle"] / e["idle"] for e, f in zip(empty, full))
        in_flight = max(f["in_flight"] for f in full)
        print("window %d entries / empty: %.2fx (aim <= 1.2x), median of the rounds' ratios" % (args.entries, window))
        print("requests in flight at most: %d (aim <= 8)" % in_flight)
        print("idle memory %d entries / empty: %.2fx (aim <= 1.3x)" % (args.entries, memory))
    finally:
        emulator.stdin.close()
        emulator.wait(30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
