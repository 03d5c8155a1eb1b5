"""Contestants timed alike, in interleaved rounds, for the benchmarks that set the program beside its peers.

Every contestant is timed over the same span: from the start of its processes
to the end of the last one (wall time), with the CPU time (user + system) and
the peak resident size of each process, all from wait4.  The rounds run the
contestants one after the other with the order rotated by one each round, so
neither a warm cache nor the machine's load favours one of them; each figure
is given as min / median / max over the rounds.
"""

import contextlib
import os
import shutil
import signal
import statistics
import subprocess
import tempfile
import time

from bench_build import build


class TimedOut(Exception):
    """A contestant ran past its time limit and was stopped."""


class Measured:
    """One contestant's run: seconds (wall), cpu (user + system seconds of
    all its processes), peak (the largest process's max RSS, bytes), peaks
    (each process's), and the finished processes (stdout still unread)."""

    def __init__(self, seconds, cpu, peaks, procs):
        self.seconds = seconds
        self.cpu = cpu
        self.peaks = peaks
        self.peak = max(peaks)
        self.procs = procs


_launcher = None


def use_launcher(build_dir, jobs):
    """Builds measure_run, which starts every contestant: a process forked
    from Python would count Python's own memory in its peak."""
    global _launcher
    _launcher = build(build_dir, "measure_run", jobs)


def run_measured(argvs, env=None, limit=None):
    """Starts every command line at once and waits for all of them.

    A process that fails ends the benchmark with its error output; past
    `limit` seconds every process is killed and TimedOut raised."""
    if _launcher is None:
        raise SystemExit("bench_rounds.use_launcher() was not called")
    reports = []
    procs = []
    started = time.perf_counter()
    for argv in argvs:
        handle, report = tempfile.mkstemp(prefix="kavrin-measure-")
        os.close(handle)
        reports.append(report)
        # A session of its own, so that a stop past the limit reaches the
        # contestant behind the launcher too.
        procs.append(subprocess.Popen([_launcher, report] + list(argv), stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=env, start_new_session=True))
    for proc in procs:
        try:
            proc.wait(timeout=None if limit is None else max(0.0, limit - (time.perf_counter() - started)))
        except subprocess.TimeoutExpired:
            for other in procs:
                try:
                    os.killpg(other.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                other.wait()
            for report in reports:
                os.remove(report)
            raise TimedOut("%s ran past %.0f s" % (" ".join(proc.args[2:]), limit))
    seconds = time.perf_counter() - started
    cpu = 0.0
    peaks = []
    for proc, report in zip(procs, reports):
        if proc.returncode != 0:
            raise SystemExit("%s failed (%d): %s" % (proc.args[2], proc.returncode,
                                                     proc.stderr.read().decode(errors="replace")))
        with open(report) as f:
            fields = dict(part.split("=", 1) for part in f.read().split())
        os.remove(report)
        cpu += float(fields["user"]) + float(fields["system"])
        peaks.append(int(fields["maxrss_kib"]) * 1024)
    return Measured(seconds, cpu, peaks, procs)


def rotated(contestants, rounds):
    """(round, contestant) pairs: every contestant once per round, the
    order rotated by one from round to round."""
    count = len(contestants)
    for r in range(rounds):
        for i in range(count):
            yield r, contestants[(r + i) % count]


def spread(values):
    """(min, median, max)."""
    return min(values), statistics.median(values), max(values)


def show_spread(values, form="%.3f"):
    low, middle, high = spread(values)
    return ("%s / %s / %s" % (form, form, form)) % (low, middle, high)


def describe_folder(path):
    """The file system that holds `path`: type, device and mount point."""
    try:
        out = subprocess.run(["findmnt", "-n", "-o", "FSTYPE,SOURCE,TARGET", "-T", path], check=True,
                             capture_output=True, text=True).stdout.split()
        return "%s (%s, mounted on %s)" % (out[0], out[1], out[2])
    except (OSError, subprocess.CalledProcessError, IndexError):
        out = subprocess.run(["stat", "-f", "-c", "%T", path], capture_output=True, text=True).stdout.strip()
        return out or "unknown file system"


def file_system_type(path):
    return describe_folder(path).split()[0]


def disk_folder(wanted=None):
    """A folder on a disk for the files the contestants write: `wanted`, or
    $KAVRIN_BENCH_DIR, or /var/tmp; made when missing."""
    folder = wanted or os.environ.get("KAVRIN_BENCH_DIR") or "/var/tmp"
    os.makedirs(folder, exist_ok=True)
    return folder


def add_round_arguments(parser, stacks_help="the program's stacks to run (default curl,qt)", folder=True):
    """--rounds and --stacks, and --dir unless folder is False."""
    parser.add_argument("--rounds", type=int, default=3, help="interleaved rounds (default 3)")
    parser.add_argument("--stacks", default="curl,qt", help=stacks_help)
    if folder:
        parser.add_argument("--dir", help="where the files are written (default $KAVRIN_BENCH_DIR or /var/tmp)")


def stacks_of(args, known=("curl", "qt")):
    """The stacks --stacks names; ends the benchmark on an unknown one."""
    stacks = [s for s in args.stacks.split(",") if s]
    if any(s not in known for s in stacks):
        raise SystemExit("--stacks takes %s" % " and ".join(known))
    return stacks


@contextlib.contextmanager
def bench_folders(args, prefix="kavrin-bench-"):
    """(work, out_dir): a scratch folder and one on a disk for the files the
    contestants write (--dir), both removed afterwards."""
    work = tempfile.mkdtemp(prefix=prefix)
    out_dir = None
    try:
        out_dir = tempfile.mkdtemp(prefix=prefix + "out-", dir=disk_folder(getattr(args, "dir", None)))
        yield work, out_dir
    finally:
        shutil.rmtree(work, ignore_errors=True)
        if out_dir:
            shutil.rmtree(out_dir, ignore_errors=True)
