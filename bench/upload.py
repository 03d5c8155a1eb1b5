#!/usr/bin/env python3
"""One large file posted over HTTPS on loopback: the program's upload transport beside curl -F.

    python3 bench/upload.py [--size 1G] [--stacks curl,qt] [--rounds 3] [--build DIR] [--jobs 2]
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
   the receiver, in interleaved rounds with the order rotated, every
   contestant timed as a whole process (bench_rounds.py), with
     curl -F file=@FILE              one multipart/form-data post
     engine, curl stack ("httpimpl" 0, libcurl) and qt stack ("httpimpl" 1,
     Qt Network): the driver posts the file as the upload thread does
     (a client made for uploads, redirects off, PostFile streaming the
     file from disk).
   Then each stack once more with a file of 1/16 the size, to show whether
   the peak memory grows with the file.
The receiver takes the SHA-256 of every file it is sent; a post whose digest
is not the file's fails the benchmark.  Prints min / median / max of MB/s,
the engine's ratio to curl -F per round and peak resident memory (max RSS of
the process) beside the aims: at least 0.90x curl -F (median), and a peak
that does not grow with the file (within 16 MiB of the small file's peak).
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
from statistics import median

from bench_build import add_build_arguments, build
from download import mark
from bench_nginx import HERE, REPO, ServerProcess, file_sha256, parse_size, prepare_program_folder, write_ini, write_random_file
from bench_rounds import add_round_arguments, rotated, run_measured, show_spread, stacks_of, use_launcher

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

    def next_post(self):
        """(received, sha256) of the next post the receiver finished."""
        fields = dict(part.split("=", 1) for part in self.proc.stdout.readline().decode().split())
        return int(fields.get("received", -1)), fields.get("sha256")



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


def run_curl(receiver, path):
    args = ["curl", "-sS", "--http1.1", "--cacert", receiver.ca, "-o", os.devnull, "-w", "%{http_code}",
            "-F", "file=@%s;type=application/octet-stream" % path, receiver.url]
    measured = run_measured([args])
    code = measured.procs[0].stdout.read().decode().strip()
    if code != "200":
        raise SystemExit("curl -F was answered %s" % code)
    return measured


def run_engine(binary, work, stack, receiver, path, size):
    """The driver's post, timed as a whole process."""
    program = prepare_program_folder(work, receiver.ca)
    config = os.path.join(work, "config-" + stack)
    write_ini(os.path.join(config, "Kavrin File Manager", "setup.ini"), {"settings": {"httpimpl": STACKS[stack]}})
    # Every service host points at a closed loopback port: nothing leaves the machine.
    env = dict(os.environ, XDG_CONFIG_HOME=config, KAVRIN_SERVICE_HOST="127.0.0.1:1")
    env.pop("KAVRIN_CA_FILE", None)
    measured = run_measured([[binary, program, receiver.url, path]], env=env)
    fields = {}
    for line in measured.procs[0].stdout.read().decode().splitlines():
        if not line.startswith("settings: "):
            fields.update(part.split("=", 1) for part in line.split() if "=" in part)
    if int(fields.get("sent", 0)) < size or fields.get("status") != "200":
        raise SystemExit("the %s stack's post did not send the file: %s" % (stack, fields))
    return measured


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="1G", help="file size, e.g. 1G, 256M (default 1G)")
    add_round_arguments(parser, stacks_help="the engine's stacks to run (default curl,qt)", folder=False)
    parser.add_argument("--driver", help="an upload_bench built already (the build is then skipped)")
    add_build_arguments(parser)
    args = parser.parse_args()
    size = parse_size(args.size)
    small = max(size // 16, 1 << 20)
    stacks = stacks_of(args, tuple(STACKS))
    if not shutil.which("curl"):
        raise SystemExit("curl is needed: run scripts/install-deps.sh")

    binary = args.driver or build(args.build, "upload_bench", args.jobs)
    use_launcher(args.build, args.jobs)
    work = tempfile.mkdtemp(prefix="kavrin-upbench-")
    try:
        with Receiver(work) as receiver:
            path = os.path.join(work, "data.bin")
            write_random_file(path, size)
            small_path = os.path.join(work, "small.bin")
            write_random_file(small_path, small)
            alone = []
            for _ in range(args.rounds):
                alone.append(receiver_alone(receiver, size))
                receiver.next_post()
            digests = {path: file_sha256([path]), small_path: file_sha256([small_path])}
            contestants = [("curl -F", path, lambda: run_curl(receiver, path))]
            for stack in stacks:
                contestants.append(("engine, %s stack" % stack, path,
                                    lambda stack=stack: run_engine(binary, work, stack, receiver, path, size)))
                contestants.append(("small file, %s stack" % stack, small_path,
                                    lambda stack=stack: run_engine(binary, work, stack, receiver, small_path, small)))
            runs = {}
            failed = False
            for round_index, (who, sent, run) in rotated(contestants, args.rounds):
                result = run()
                received, digest = receiver.next_post()
                if digest != digests[sent]:
                    print("  FAIL %s: the receiver got %d bytes whose SHA-256 is not the file's" % (who, received))
                    failed = True
                    continue
                runs.setdefault(who, {})[round_index] = result

            def rates(done):
                return [size / m.seconds / 1e6 for m in done.values()]

            print("Post of %.0f MiB over HTTPS on loopback to a discarding Python receiver that checks every "
                  "file's SHA-256, %d interleaved rounds, order rotated, every contestant timed as a whole process"
                  % (size / 2**20, args.rounds))
            print("  %-22s %-26s %-24s %s" % ("", "MB/s min / median / max", "x curl -F per round",
                                              "peak memory (max RSS)"))
            print("  %-22s %-26s %-24s" % ("receiver alone", show_spread([size / s / 1e6 for s in alone], "%.1f"),
                                           "(its ceiling)"))
            if "curl -F" in runs:
                print("  %-22s %-26s %-24s %7.1f MiB" % ("curl -F", show_spread(rates(runs["curl -F"]), "%.1f"), "",
                                                         max(m.peak for m in runs["curl -F"].values()) / 2**20))
            for stack in stacks:
                who = "engine, %s stack" % stack
                smaller = runs.get("small file, %s stack" % stack)
                if who not in runs or "curl -F" not in runs or not smaller:
                    continue
                done = runs[who]
                ratios = [runs["curl -F"][r].seconds / done[r].seconds for r in done if r in runs["curl -F"]]
                peak = max(m.peak for m in done.values())
                small_peak = max(m.peak for m in smaller.values())
                print("  %-22s %-26s %-24s %7.1f MiB (%.0f MiB file: %.1f MiB)" % (
                    who, show_spread(rates(done), "%.1f"), show_spread(ratios, "%.2f"), peak / 2**20,
                    small / 2**20, small_peak / 2**20))
                print("  %-22s %s, %s" % (
                    "  aim", mark(median(ratios) >= AIM_VS_CURL, ">= %.2fx curl -F (median)" % AIM_VS_CURL),
                    mark(peak <= small_peak + AIM_MEMORY_GROWTH, "peak within 16 MiB of the small file's")))
            if failed:
                raise SystemExit("FAIL: a post did not deliver the file's bytes")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
