#!/usr/bin/env python3
"""How long the main window waits, and how busy its thread is, with many downloads.

    python3 bench/window_wait.py --contestant NAME=PROGRAM [--contestant NAME=PROGRAM ...]
                                 [--demo-account PATH] [--rounds 3]
                                 [--cases start1000,idle100k,run3000,start1000busy]
                                 [--sync-delays 0,1000] [--busy-jobs N] [--room N] [--dir DIR]

Each contestant is a built kavrin-file-manager (for example this checkout's
build and one of an older commit); --demo-account is the kavrin-demo-account
of one of the builds (default: in tests/ of the first program's build), used once to
store the bench account.

1. Builds bench/window_probe.cpp into a small library that is preloaded into
   the program: it waits until the window shows the download list, selects
   rows and clicks Start (the window's tool button, as a user), then samples
   the window's thread with a 5 ms timer.  "longest wait" is the longest
   time between two samples less 5 ms: how long a click or a key would
   have waited; "wait ends at" is when it ended, in ms after the click,
   one per run.  "main CPU" is the CPU time of the window's thread over the
   measured span divided by that span.  The library also delays every
   fsync and fdatasync by --sync-delays milliseconds (a slow or busy disk)
   and counts the threads the program makes.
2. Starts the service emulator (tests/emulator/server.py) with one account.
3. Runs, in interleaved rounds with the contestants' order rotated, offscreen,
   every case at every sync delay:
     start1000  1,000 downloads of 64 kB in the list; all selected, Start;
                measured from the click for 20 s (longest wait; CPU over
                the same span).
     idle100k   100,000 entries, the top ten selected and started; the
                downloads are throttled so they keep running; measured from
                the click for 13 s (longest wait), CPU from 3 s after the
                click (ten downloads running, nothing else to do).
     idle100k0  the same list with nothing selected or started: the window
                sits with 100,000 idle entries; CPU from 3 s to 13 s after
                the moment the click would have been, sampled once a second
                (the probe's own ticks are events the window handles).
     run3000    3,000 downloads of 64 kB, all selected and started at once,
                each sent at 2,000 bytes/s so all run together for the whole
                span (20 s): longest wait, CPU from 5 s after the click,
                peak threads and descriptors, and how long the list's menu
                and its Stop submenu took to open 8 s after the click.  The
                program gets the hard open-file limit as its soft one (or
                --room, when allowed to raise it).  A run that ends before
                its figures counts as crashed.
     start1000busy  start1000 while --busy-jobs compilers (default: one per
                core) run beside it, each compiling bench/window_probe.cpp
                in a loop, as a build at as many jobs as cores does: in one
                session of their own, as a build started from a terminal
                (--busy-own-sessions: each in a session of its own).
Prints min/median/max per case, delay and contestant, the aims (longest
wait <= 100 ms in each case; main thread <= 10 % with 100,000 idle entries
and ten running downloads), and the file system the lists and downloads are
written to.  Under each row: how much of each run's longest wait the window's
thread ran and how much it was ready but had no processor, and how many of
its waits were over 100 ms, and the CPU time of the whole process by the end
of the span.  Figures vary with the machine's load: compare figures of one
run.
"""

import argparse
import json
import os
import resource
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from list_startup import ACCOUNT, SETUP_DIR, start_emulator  # noqa: E402

PASSWORD = "bench-pw"  # the emulator's password of ACCOUNT

CASES = {
    # rows in the list, rows started, span of the longest wait, start of the CPU span, throttled
    "start1000": {"rows": 1000, "select": 0, "span_ms": 20000, "cpu_ms": 0, "size": 65536, "throttle": 0},
    "idle100k": {"rows": 100000, "select": 10, "span_ms": 13000, "cpu_ms": 3000, "size": 50000000,
                 "throttle": 200000},
    "idle100k0": {"rows": 100000, "select": -1, "span_ms": 13000, "cpu_ms": 3000, "size": 50000000,
                  "throttle": 0, "tick_ms": 1000},
    "run3000": {"rows": 3000, "select": 0, "span_ms": 20000, "cpu_ms": 5000, "size": 65536, "throttle": 2000,
                "menu_ms": 8000, "room": True},
    "start1000busy": {"rows": 1000, "select": 0, "span_ms": 20000, "cpu_ms": 0, "size": 65536, "throttle": 0,
                      "busy": True},
}


ROOM = [0]  # --room: open files allowed to run3000 and the emulator, when above the hard limit


def raise_open_files():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if ROOM[0] > hard:
        try:
            # Only a privileged user may raise the hard limit.
            resource.setrlimit(resource.RLIMIT_NOFILE, (ROOM[0], ROOM[0]))
            return
        except (ValueError, OSError):
            pass
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


class Busy:
    """Compilers in a loop beside the program, as a build at that many jobs: one
    session (as a build started from a terminal), or with own_sessions each
    job in a session of its own (as that many builds from as many terminals;
    with the kernel's autogroups each then weighs as much as the program)."""

    def __init__(self, jobs, work, own_sessions=False):
        flags = subprocess.run(["pkg-config", "--cflags", "Qt6Widgets"], check=True, capture_output=True,
                               text=True).stdout.split()
        command = ["g++", "-std=c++20", "-O2", "-fPIC", "-c", os.path.join(HERE, "window_probe.cpp"), "-o",
                   os.devnull] + flags
        loop = "while :; do %s >/dev/null 2>&1; done" % " ".join(command)
        if own_sessions:
            self.procs = [subprocess.Popen(["sh", "-c", loop], cwd=work, start_new_session=True)
                          for _ in range(jobs)]
        else:
            self.procs = [subprocess.Popen(["sh", "-c", " ".join(["(%s) &" % loop] * jobs) + " wait"], cwd=work,
                                           start_new_session=True)]

    def stop(self):
        for proc in self.procs:
            try:
                os.killpg(proc.pid, 15)
            except ProcessLookupError:
                pass
            proc.wait()


def build_probe(work):
    library = os.path.join(work, "window_probe.so")
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "Qt6Widgets"], check=True, capture_output=True,
                           text=True).stdout.split()
    subprocess.run(["g++", "-std=c++20", "-O2", "-fPIC", "-shared", os.path.join(HERE, "window_probe.cpp"), "-o",
                    library] + flags + ["-ldl"], check=True)
    return library


def control(info, method, path, body=None):
    req = urllib.request.Request(info["base_url"] + "/__emulator/" + path, method=method,
                                 data=json.dumps(body).encode() if body is not None else None,
                                 headers={"Content-Type": "application/json"})
    context = ssl.create_default_context(cafile=info["ca_file"])
    with urllib.request.urlopen(req, context=context, timeout=120) as answer:
        answer.read()


def environment(home, info):
    return dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"),
                XDG_RUNTIME_DIR=os.path.join(home, "runtime"), TMPDIR=home, QT_QPA_PLATFORM="offscreen",
                KAVRIN_SERVICE_HOST="127.0.0.1:%d" % info["port"], KAVRIN_CA_FILE=info["ca_file"])


def make_home(work, name):
    home = tempfile.mkdtemp(prefix=name + "-", dir=work)
    os.makedirs(os.path.join(home, "config", SETUP_DIR))
    os.makedirs(os.path.join(home, "runtime"), mode=0o700)
    return home


def store_account(work, info, demo_account):
    """The accounts file of the bench account, as the program writes it."""
    home = make_home(work, "account")
    subprocess.run([demo_account, ACCOUNT, PASSWORD], env=environment(home, info), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
    return os.path.join(home, "config", SETUP_DIR, "accounts.ini")


def downloads_file(path, info, case):
    # Finished entries with their size known: nothing is asked at start-up;
    # the start finds no file and lists them as new.
    size = case["size"]
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        for i in range(case["rows"]):
            f.write("[%d]\r\ndateadded=2026-12-13\r\ntimeadded=09:05:03\r\nstatus=2\r\n"
                    "address=%s/dl/g%d-%d/file-%06d.bin/\r\nfilename=file-%06d.bin\r\naccount=%s\r\n"
                    "auto=0\r\nautodafa=dafaNone\r\nexitdprogress=edpInactive\r\n\r\n[DFI%d]\r\nfilesize=%d\r\n\r\n"
                    % (i, info["base_url"], size, i, i, i, ACCOUNT, i, size))


def run_once(program, probe, work, info, accounts, case, delay, busy_jobs, busy_own_sessions=False):
    home = make_home(work, "run")
    data = os.path.join(home, "config", SETUP_DIR)
    shutil.copy(accounts, os.path.join(data, "accounts.ini"))
    with open(os.path.join(data, "setup.ini"), "w", encoding="utf-8-sig", newline="") as f:
        f.write("[settings]\r\nruncounter=1\r\nautocheckupdate=0\r\nconfirmend=0\r\n")
    downloads_file(os.path.join(data, "downloads.dat"), info, case)
    out = os.path.join(home, "probe.txt")
    env = environment(home, info)
    env.update(LD_PRELOAD=probe, KAVRIN_PROBE_OUT=out, KAVRIN_PROBE_ROWS=str(case["rows"]),
               KAVRIN_PROBE_SELECT=str(case["select"]), KAVRIN_PROBE_SETTLE_MS="3000",
               KAVRIN_PROBE_CPU_MS=str(case["cpu_ms"]), KAVRIN_PROBE_SPAN_MS=str(case["span_ms"]),
               KAVRIN_PROBE_SYNC_MS=str(delay), KAVRIN_PROBE_MENU_MS=str(case.get("menu_ms", 0)),
               KAVRIN_PROBE_TICK_MS=str(case.get("tick_ms", 5)))
    control(info, "DELETE", "faults")
    if case["throttle"]:
        control(info, "POST", "faults", {"route": "/node/*", "throttle_bps": case["throttle"]})
    busy = Busy(busy_jobs, work, busy_own_sessions) if case.get("busy") else None
    try:
        proc = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                preexec_fn=raise_open_files if case.get("room") else None)
        try:
            proc.wait(timeout=case["span_ms"] / 1000 + 300)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    finally:
        if busy:
            busy.stop()
    figures = {}
    if os.path.exists(out):
        with open(out) as f:
            figures = dict(line.strip().split("=", 1) for line in f if "=" in line)
    peaks = {}
    if os.path.exists(out + ".peaks"):
        with open(out + ".peaks") as f:
            peaks = dict(line.strip().split("=", 1) for line in f if "=" in line)
    shutil.rmtree(home, ignore_errors=True)
    if not figures and case.get("room"):
        return {"crashed": True, "exit": proc.returncode, "peak_threads": int(peaks.get("peak_threads", -1)),
                "peak_fds": int(peaks.get("peak_descriptors", -1))}
    if not figures or (case["select"] >= 0 and figures.get("start_enabled") != "1"):
        raise SystemExit("%s: no figures for %s (probe: %s)" % (program, case, figures))
    return {"wait": float(figures["longest_wait_ms"]), "cpu": float(figures["main_cpu_share"]) * 100,
            "threads": int(figures["threads_made"]), "selected": int(figures["selected"]),
            "wait_end": int(figures.get("longest_wait_end_ms", -1)),
            "click": int(figures.get("click_monotonic_ms", -1)),
            "peak_threads": int(figures.get("peak_threads", -1)),
            "peak_fds": int(figures.get("peak_descriptors", -1)),
            "menu": int(figures.get("stop_menu_ms", -1)),
            "wait_cpu": float(figures.get("longest_wait_cpu_ms", -1)),
            "wait_queued": float(figures.get("longest_wait_queued_ms", -1)),
            "over100": int(figures.get("waits_over_100", -1)),
            "process_cpu": float(figures.get("process_cpu_s", -1)), "crashed": False}


def file_system(path):
    out = subprocess.run(["df", "--output=fstype,source", path], capture_output=True, text=True).stdout.split("\n")
    return " ".join(out[1].split()) if len(out) > 1 else "?"


def triple(values, form="%.1f"):
    return "/".join(form % v for v in (min(values), statistics.median(values), max(values)))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--contestant", action="append", required=True, help="NAME=PROGRAM")
    parser.add_argument("--demo-account", default=None)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cases", default="start1000,idle100k")
    parser.add_argument("--sync-delays", default="0,1000", help="milliseconds added to every file sync")
    parser.add_argument("--busy-jobs", type=int, default=os.cpu_count() or 1,
                        help="compilers beside the program in start1000busy (default: one per core)")
    parser.add_argument("--busy-own-sessions", action="store_true",
                        help="start1000busy: each compiler in a session of its own, not one build's session")
    parser.add_argument("--room", type=int, default=0,
                        help="open files for run3000 and the emulator, above the hard limit (needs privilege)")
    parser.add_argument("--dir", default=None, help="folder for the runs' homes (default: the system temp folder)")
    args = parser.parse_args()
    contestants = [tuple(c.split("=", 1)) for c in args.contestant]
    demo_account = args.demo_account or os.path.join(os.path.dirname(contestants[0][1]), "tests",
                                                     "kavrin-demo-account")
    cases = args.cases.split(",")
    ROOM[0] = args.room
    delays = [int(d) for d in args.sync_delays.split(",")]

    work = tempfile.mkdtemp(prefix="kavrin-window-bench-", dir=args.dir)
    if "run3000" in cases:
        # The emulator (started from here) holds a connection per running download.
        raise_open_files()
    emulator, info = start_emulator(work, 0)
    try:
        probe = build_probe(work)
        accounts = store_account(work, info, demo_account)
        results = {}
        for r in range(args.rounds):
            order = contestants[r % len(contestants):] + contestants[:r % len(contestants)]
            for case in cases:
                for delay in delays:
                    for name, program in order:
                        results.setdefault((case, delay, name), []).append(
                            run_once(program, probe, work, info, accounts, CASES[case], delay, args.busy_jobs,
                                     args.busy_own_sessions))
        print("%d rounds interleaved; lists and downloads on %s (%s); load average %s"
              % (args.rounds, work, file_system(work), " ".join("%.1f" % x for x in os.getloadavg())))
        print("aims: longest wait <= 100 ms in each case; main thread <= 10 % with 100,000 entries and ten "
              "running downloads (idle100k)")
        print("%-13s %7s %-8s %23s %21s %9s %11s %11s %13s %s" % (
            "case", "sync ms", "program", "longest wait ms min/med/max", "main CPU % min/med/max",
            "threads", "peak thr.", "peak fds", "menu ms", "wait ends at ms / crashed"))
        for case in cases:
            for delay in delays:
                for name, _ in contestants:
                    rs = results[(case, delay, name)]
                    ok = [x for x in rs if not x["crashed"]]
                    crashed = len(rs) - len(ok)
                    if not ok:
                        print("%-13s %7d %-8s crashed in all %d runs (exit %s; peak threads %d, peak fds %d)" % (
                            case, delay, name, crashed, ",".join(str(x["exit"]) for x in rs),
                            max(x["peak_threads"] for x in rs), max(x["peak_fds"] for x in rs)))
                        continue
                    menus = [x["menu"] for x in ok if x["menu"] >= 0]
                    print("%-13s %7d %-8s %23s %21s %9d %11d %11d %13s %s" % (
                        case, delay, name, triple([x["wait"] for x in ok]), triple([x["cpu"] for x in ok], "%.2f"),
                        statistics.median(x["threads"] for x in ok),
                        max(x["peak_threads"] for x in ok), max(x["peak_fds"] for x in ok),
                        triple(menus, "%d") if menus else "-",
                        ",".join(str(x["wait_end"]) for x in ok) + ("; crashed %d of %d" % (crashed, len(rs))
                                                                    if crashed else "")))
                    print("%-13s %7s %-8s   of each longest wait, ran/queued ms: %s; waits over 100 ms: %s; "
                          "process CPU s: %s" % (
                              "", "", "", ", ".join("%.1f/%.1f" % (x["wait_cpu"], x["wait_queued"]) for x in ok),
                              ",".join(str(x["over100"]) for x in ok),
                              ",".join("%.1f" % x["process_cpu"] for x in ok)))
    finally:
        emulator.stdin.close()
        emulator.wait(30)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
