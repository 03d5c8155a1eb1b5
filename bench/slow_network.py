#!/usr/bin/env python3
"""A slow network: the program's download engine beside aria2c and curl over 50 ms and a capped connection.

    sudo python3 bench/slow_network.py [--size 256M] [--rtt 50] [--rate 5M] [--loss 0,0.5]
                                       [--parts 10] [--segment 50M] [--stacks curl,qt] [--rounds 3]
                                       [--dir FOLDER] [--build DIR] [--jobs 2]

Needs root (network namespaces) and /dev/net/tun.
1. Builds bench/tun_delay (the link), bench/measure_run and bench/download_bench.
2. Makes two network namespaces, a client's and a server's, joined by two TUN
   devices through tun_delay, which holds every packet for half of --rtt in
   each direction and drops each with the chance of --loss percent (the
   kernel here may lack sch_netem; this needs nothing of it).
3. Starts nginx in the server's namespace serving one random file of --size
   bytes, each request capped at --rate per second ("limit_rate").
4. For each loss, in interleaved rounds with the order rotated, fetches the
   file in the client's namespace with aria2c -x10 -s10 -k1M, ten curl -r,
   curl making the engine's own requests (a HEAD, then --parts processes,
   each asking its part's range of every segment in turn over one
   connection) and the engine on each stack (--parts parts, fixed segment
   --segment), every contestant timed as whole processes, every result
   checked by SHA-256.
The ideal is --parts connections at --rate each.  Prints min / median / max of
the share of the ideal each reached, and the engine's ratio to each peer per
round, beside the aims: at least 90 % of the ideal without loss, 85 % with
0.5 % loss, and ahead of both peers in the same round.
"""

import argparse
import json
import os
import subprocess
from statistics import median

from bench_build import add_build_arguments, build
from bench_nginx import ServedFile, ensure_nginx, parse_size
from bench_rounds import (TimedOut, add_round_arguments, bench_folders, describe_folder, rotated, show_spread,
                          stacks_of, use_launcher)
from download import (ARIA2, CURLS, clear, ensure_tool, mark, prepare_driver, run_aria2, run_curl_ranges,
                      run_curl_segments, run_engine, verify)

CLIENT_ADDRESS, SERVER_ADDRESS = "10.77.0.1", "10.77.0.2"
TUN_QUEUE = 20000
AIM_NO_LOSS, AIM_WITH_LOSS = 0.90, 0.85
# The engine's own requests made by curl: what that pattern of requests
# reaches on the link, beside what the engine reaches with it.
SEGMENT_CURLS = "curl, engine's requests"


def ip(*args):
    subprocess.run(["ip"] + list(args), check=True)


class SlowLink:
    """Two namespaces joined by tun_delay; `client` and `server` are the
    command prefixes that run a program in each.  A context manager."""

    def __init__(self, tun_delay, rtt_ms, loss_percent):
        tag = "kvb%d" % os.getpid()
        self.names = (tag + "c", tag + "s")
        self.link = None
        for name in self.names:
            ip("netns", "add", name)
        self.link = subprocess.Popen([tun_delay, self.names[0], self.names[1], str(rtt_ms / 2.0), str(loss_percent)],
                                     stdout=subprocess.PIPE)
        if self.link.stdout.readline().strip() != b"ready":
            raise SystemExit("tun_delay did not start")
        for name, address, peer in ((self.names[0], CLIENT_ADDRESS, SERVER_ADDRESS),
                                    (self.names[1], SERVER_ADDRESS, CLIENT_ADDRESS)):
            ip("link", "set", name, "netns", name)
            ip("-n", name, "link", "set", "lo", "up")
            ip("-n", name, "addr", "add", address, "peer", peer, "dev", name)
            # The device's queue toward tun_delay takes the bursts of ten
            # connections: a short one drops packets on a link meant lossless.
            ip("-n", name, "link", "set", name, "txqueuelen", str(TUN_QUEUE))
            ip("-n", name, "link", "set", name, "up")
        self.client = ["ip", "netns", "exec", self.names[0]]
        self.server = ["ip", "netns", "exec", self.names[1]]

    def drops(self):
        """Packets the two devices dropped on their way to tun_delay (beside the loss asked for)."""
        total = 0
        for name in self.names:
            out = subprocess.run(["ip", "-n", name, "-j", "-s", "link", "show", "dev", name], check=True,
                                 stdout=subprocess.PIPE).stdout
            total += json.loads(out)[0]["stats64"]["tx"]["dropped"]
        return total

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.link:
            self.link.terminate()
            self.link.wait(timeout=10)
        for name in self.names:
            subprocess.run(["ip", "netns", "del", name], stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--size", default="256M", help="file size (default 256M)")
    parser.add_argument("--rtt", type=float, default=50, help="round trip in ms (default 50)")
    parser.add_argument("--rate", default="5M", help="each connection's cap per second (default 5M: 5 MiB/s)")
    parser.add_argument("--loss", default="0,0.5", help="packet loss in percent, each a case (default 0,0.5)")
    parser.add_argument("--parts", type=int, default=10, help='"multiplydownloads" (default 10)')
    parser.add_argument("--segment", default="50M", help='"memory_buffer" (default 50M)')
    add_round_arguments(parser, stacks_help="the engine's stacks (default curl,qt)")
    add_build_arguments(parser)
    args = parser.parse_args()
    if os.geteuid() != 0:
        raise SystemExit("the slow-network benchmark makes network namespaces: run it as root")
    if not os.path.exists("/dev/net/tun"):
        raise SystemExit("/dev/net/tun is missing")
    size, segment, rate = parse_size(args.size), parse_size(args.segment), parse_size(args.rate)
    stacks = stacks_of(args)
    for tool in ("curl", "aria2c"):
        ensure_tool(tool)
    nginx = ensure_nginx()
    tun_delay = build(args.build, "tun_delay", args.jobs)
    binary = build(args.build, "download_bench", args.jobs)
    use_launcher(args.build, args.jobs)
    ideal = args.parts * rate
    # A run that takes five times the ideal has failed to use the link.
    limit = 5 * size / ideal + 30
    failed = False
    with bench_folders(args) as (work, out_dir):
        print("Download of %.0f MiB over a slow link: %g ms round trip, each request capped at %.2f MB/s "
              "(nginx limit_rate), ideal %d x %.2f = %.1f MB/s; %d interleaved rounds, order rotated, every "
              "contestant timed as whole processes; files written to %s: %s"
              % (size / 2**20, args.rtt, rate / 1e6, args.parts, rate / 1e6, ideal / 1e6, args.rounds, out_dir,
                 describe_folder(out_dir)))
        for loss in [float(x) for x in args.loss.split(",") if x]:
            with SlowLink(tun_delay, args.rtt, loss) as link, \
                    ServedFile(nginx, os.path.join(work, "loss-%g" % loss), size, host=SERVER_ADDRESS,
                               prefix=link.server, extra="limit_rate %d;" % rate) as server:
                contestants = [(ARIA2, lambda: run_aria2(server, out_dir, link.client, limit)),
                               (CURLS, lambda: run_curl_ranges(server, out_dir, 10, link.client, limit)),
                               (SEGMENT_CURLS, lambda: run_curl_segments(server, out_dir, args.parts, segment,
                                                                         link.client, limit))]
                engines = []
                for stack in stacks:
                    program, env = prepare_driver(work, "loss-%g" % loss, stack, server, out_dir, args.parts,
                                                  segment)
                    who = "engine, %s stack" % stack
                    engines.append(who)
                    contestants.append((who, lambda program=program, env=env: run_engine(
                        binary, program, env, server, link.client, limit)))
                runs = {}
                for round_index, (who, run) in rotated(contestants, args.rounds):
                    os.sync()  # no run pays for the last one's writes
                    try:
                        result = run()
                    except TimedOut as stopped:
                        print("  FAIL %s: %s (five times the ideal)" % (who, stopped))
                        failed = True
                        clear(out_dir)
                        continue
                    if verify(server, result, who):
                        runs.setdefault(who, {})[round_index] = result
                    else:
                        failed = True
                    clear(out_dir)
                aim = AIM_NO_LOSS if loss == 0 else AIM_WITH_LOSS
                print("%g %% loss (besides it, the devices dropped %d packets):" % (loss, link.drops()))
                print("  %-22s %-28s %s" % ("", "% of ideal min / median / max", "MB/s median"))
                for who, _ in contestants:
                    if who in runs:
                        shares = [100.0 * size / m.seconds / ideal for m in runs[who].values()]
                        print("  %-22s %-28s %.1f" % (who, show_spread(shares, "%.1f"),
                                                      median(size / m.seconds / 1e6 for m in runs[who].values())))
                for who in engines:
                    if who not in runs:
                        continue
                    shares = [size / m.seconds / ideal for m in runs[who].values()]
                    verdicts = [mark(median(shares) >= aim, ">= %.0f %% of ideal (median)" % (aim * 100))]
                    rows = []
                    for peer in (ARIA2, CURLS, SEGMENT_CURLS):
                        rounds = [r for r in runs[who] if r in runs.get(peer, {})]
                        ratios = [runs[peer][r].seconds / runs[who][r].seconds for r in rounds]
                        if not ratios:
                            continue
                        name = peer.split()[0] if peer != SEGMENT_CURLS else "curl with its requests"
                        rows.append("x %s per round: %s" % (name, show_spread(ratios, "%.2f")))
                        if peer != SEGMENT_CURLS:
                            verdicts.append(mark(min(ratios) > 1.0, "ahead of %s in every round" % name))
                    print("  %-22s %s" % (who, "; ".join(rows)))
                    print("  %-22s %s" % ("  aim", ", ".join(verdicts)))
    if failed:
        raise SystemExit("FAIL: a download did not give the served bytes in time")


if __name__ == "__main__":
    main()
