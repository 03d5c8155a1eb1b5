#!/usr/bin/env python3
"""One large file posted over HTTPS on loopback: the program's upload transport beside curl -F.

    python3 bench/upload.py [--size 1G] [--stacks curl,qt] [--repeat 1] [--build DIR] [--jobs 2]
                            [--driver PATH]

1. Builds bench/upload_bench (the program's core library and a small driver;
   a build of its own, not part of the tests), unless --driver names one
   built already.
2. Starts the receiver, bench/upload_receiver.py: a small HTTPS server of
   the standard library on 127.0.0.1 (test CA from openssl) that reads every
   body into one reused buffer and throws it away.  First it is measured
   alone: this script sends it --size bytes from memory over TLS, so the
   figure shows how fast the receiver can take a body.
3. Writes one random file of --size bytes and, in the same run, posts it to
   the receiver with
     curl -F file=@FILE              one multipart/form-data post
     engine, curl stack ("httpimpl" 0, libcurl) and qt stack ("httpimpl" 1,
     Qt Network): the driver posts the file as the upload thread does
     (a client made for uploads, redirects off, PostFile streaming the
     file from disk).
   Then each stack once more with a file of 1/16 the size, to show whether
   the peak memory grows with the file.
Prints MB/s, the engine's ratio to curl -F and peak resident memory (max RSS
of the process) beside the aims: at least 0.90x curl -F, and a peak that does
not grow with the file (within 16 MiB of the small file's peak).  Each time is
the best of --repeat runs and each peak the largest; the machine's load moves
them, so compare figures of one run with each other.
"""

import argparse
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

from bench_build import add_build_arguments, build
from download import keep_best, mark
from bench_nginx import HERE, REPO, ServerProcess, parse_size, prepare_program_folder, wait_all, write_ini, write_random_file

sys.path.insert(0, os.path.join(REPO, "tests", "emulator"))
from kavrin_emulator.certs import make_certs  # noqa: E402

STACKS = {"curl": 0, "qt": 1}
AIM_VS_CURL = 0.90
AIM_MEMORY_GROWTH = 16 << 20
CHUNK = 4 << 20


class Receiver(ServerProcess):
    """bench/upload_receiver.py on a free port; url, ca.  A context manager."""

    def __init__(self, work):
        certs = make_certs(os.path.join(work, "certs"))
        self.ca = certs["ca"]
        self.proc = subprocess.Popen([sys.executable, os.path.join(HERE, "upload_receiver.py"), certs["cert"],
                                      certs["key"]], stdout=subprocess.PIPE)
        line = self.proc.stdout.readline().decode().strip()
        if not line.startswith("port="):
            self.stop()
            raise SystemExit("the receiver did not start")
        self.port = int(line[len("port="):])
        self.url = "https://127.0.0.1:%d/upload" % self.port



def receiver_alone(receiver, size):
    """Seconds the receiver takes for a body of `size` bytes sent from memory."""
    context = ssl.create_default_context(cafile=receiver.ca)
    block = os.urandom(CHUNK)
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", receiver.port)) as raw:
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 4 << 20)
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as sock:
            sock.sendall(b"POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: %d\r\n\r\n" % size)
            left = size
            while left > 0:
                n = min(left, CHUNK)
                sock.sendall(block[:n])
                left -= n
            answer = b""
            while b"\r\n\r\n" not in answer or not answer.endswith(b"}"):
                data = sock.recv(65536)
                if not data:
                    break
                answer += data
    seconds = time.perf_counter() - started
    received = json.loads(answer.split(b"\r\n\r\n", 1)[1])["received"]
    if received != size:
        raise SystemExit("the receiver took %d of %d bytes" % (received, size))
    return seconds


class Result:
    def __init__(self, seconds, peak_kib):
        self.seconds = seconds
        self.peak = peak_kib * 1024


def run_curl(receiver, path):
    args = ["curl", "-sS", "--http1.1", "--cacert", receiver.ca, "-o", os.devnull, "-w", "%{http_code}",
            "-F", "file=@%s;type=application/octet-stream" % path, receiver.url]
    started = time.perf_counter()
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    peak = wait_all([proc])
    seconds = time.perf_counter() - started
    code = proc.stdout.read().decode().strip()
    if code != "200":
        raise SystemExit("curl -F was answered %s" % code)
    return Result(seconds, peak)



def run_engine(binary, work, stack, receiver, path, size):
    """The driver's Result; the seconds are the post's own, measured inside."""
    program = prepare_program_folder(work, receiver.ca)
    config = os.path.join(work, "config-" + stack)
    write_ini(os.path.join(config, "Kavrin File Manager", "setup.ini"), {"settings": {"httpimpl": STACKS[stack]}})
    # Every service host points at a closed loopback port: nothing leaves the machine.
    env = dict(os.environ, XDG_CONFIG_HOME=config, KAVRIN_SERVICE_HOST="127.0.0.1:1")
    env.pop("KAVRIN_CA_FILE", None)
    proc = subprocess.Popen([binary, program, receiver.url, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env)
    peak = wait_all([proc])
    fields = {}
    for line in proc.stdout.read().decode().splitlines():
        if not line.startswith("settings: "):
            fields.update(part.split("=", 1) for part in line.split() if "=" in part)
    if int(fields.get("sent", 0)) < size or fields.get("status") != "200":
        raise SystemExit("the %s stack's post did not send the file: %s" % (stack, fields))
    return Result(float(fields["seconds"]), peak)




def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="1G", help="file size, e.g. 1G, 256M (default 1G)")
    parser.add_argument("--stacks", default="curl,qt", help="the engine's stacks to run (default curl,qt)")
    parser.add_argument("--repeat", type=int, default=1, help="runs per figure, the best counts (default 1)")
    parser.add_argument("--driver", help="an upload_bench built already (the build is then skipped)")
    add_build_arguments(parser)
    args = parser.parse_args()
    size = parse_size(args.size)
    small = max(size // 16, 1 << 20)
    stacks = [s for s in args.stacks.split(",") if s]
    if any(s not in STACKS for s in stacks):
        raise SystemExit("--stacks takes curl and qt")
    if not shutil.which("curl"):
        raise SystemExit("curl is needed: run scripts/install-deps.sh")

    binary = args.driver or build(args.build, "upload_bench", args.jobs)
    work = tempfile.mkdtemp(prefix="kavrin-upbench-")
    try:
        with Receiver(work) as receiver:
            path = os.path.join(work, "data.bin")
            write_random_file(path, size)
            small_path = os.path.join(work, "small.bin")
            write_random_file(small_path, small)
            alone = min(receiver_alone(receiver, size) for _ in range(args.repeat))
            best = {}
            for _ in range(args.repeat):
                keep_best(best, "curl -F", run_curl(receiver, path))
                for stack in stacks:
                    keep_best(best, "engine, %s stack" % stack, run_engine(binary, work, stack, receiver, path, size))
                    keep_best(best, "small file, %s stack" % stack,
                              run_engine(binary, work, stack, receiver, small_path, small))

            def rate(seconds):
                return size / seconds / 1e6

            print("Post of %.0f MiB over HTTPS on loopback to a discarding Python receiver, best of %d"
                  % (size / 2**20, args.repeat))
            print("  %-22s %9s  %-14s %s" % ("", "MB/s", "ratio", "peak memory (max RSS)"))
            print("  %-22s %9.1f  %-14s" % ("receiver alone", rate(alone), "(its ceiling)"))
            print("  %-22s %9.1f  %-14s %7.1f MiB" % ("curl -F", rate(best["curl -F"].seconds), "",
                                                       best["curl -F"].peak / 2**20))
            for stack in stacks:
                who = "engine, %s stack" % stack
                smaller = best["small file, %s stack" % stack]
                ratio = best["curl -F"].seconds / best[who].seconds
                print("  %-22s %9.1f  %5.2fx curl -F  %7.1f MiB (%.0f MiB file: %.1f MiB)" % (
                    who, rate(best[who].seconds), ratio, best[who].peak / 2**20, small / 2**20,
                    smaller.peak / 2**20))
                print("  %-22s %9s  %s, %s" % (
                    "  aim", "", mark(ratio >= AIM_VS_CURL, ">= %.2fx curl -F" % AIM_VS_CURL),
                    mark(best[who].peak <= smaller.peak + AIM_MEMORY_GROWTH,
                         "peak within 16 MiB of the small file's")))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
