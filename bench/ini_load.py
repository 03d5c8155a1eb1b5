#!/usr/bin/env python3
"""Loads and saves large INI files through the program's memory INI file.

    python3 bench/ini_load.py [--sections 1000,10000,80000,100000] [--runs 3] [--build DIR] [--jobs 2]

1. Builds bench/ini_bench (the program's core library and a small driver; a
   build of its own, not part of the tests).
2. Writes list files of the given numbers of sections, shaped like the
   download list (a few keys per section), and a setup.ini of about 1 MB
   (the settings keys, many remembered answers and many small sections).
3. For each file prints, as the best of --runs runs, the program's load, look-up (every key of every
   section found by name) and save times, the time per section, the ratio
   to the smallest file, and Python's configparser loading the same file as
   a reference.
4. Makes the settings object over the 1 MB setup.ini, as the program's
   start does, and saves the settings into it; then the same over a small
   setup.ini, which shows what the settings object costs besides its file.

Loading is linear when the time per section stays about the same from the
smallest file to the largest.  Figures vary with the machine's load: compare
runs made one after the other.
"""

import argparse
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from bench_build import add_build_arguments, build  # noqa: E402

SETUP_DIR = "Kavrin File Manager"


def list_file(path, sections):
    """A list file of `sections` sections of five keys each."""
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        for i in range(sections):
            f.write("[%d]\r\nurl=https://kavrin.cz/file/%08d/\r\nsavepath=/home/user/Downloads/file%d.bin\r\n"
                    "size=%d\r\nstate=3\r\nadded=46000.%d\r\n\r\n" % (i, i, i, 1000 + i, i))


def setup_file(path, size=1000000):
    """A setup.ini of about `size` bytes: the settings, many remembered
    answers, then small sections until the size is reached."""
    with open(path, "w", encoding="utf-8-sig", newline="") as f:
        f.write("[settings]\r\nautocheckupdate=1\r\nautobuffer=1\r\nmemory_buffer=1000000\r\nconfirmend=1\r\n"
                "multiplydownloads=4\r\nlanguage=english.lng\r\ndefault_save_dir=/home/user/Downloads\r\n\r\n")
        f.write("[save_dir_history]\r\n" + "".join("item%d=/home/user/d%d\r\n" % (i, i) for i in range(10)))
        f.write("\r\n[LBIR]\r\n" + "".join("question%d=6\r\n" % i for i in range(2000)) + "\r\n")
        i = 0
        while f.tell() < size:
            f.write("[column_widths_%d]\r\nname=220\r\nsize=90\r\n\r\n" % i)
            i += 1


def run_program(binary, args, runs, env=None):
    """The driver's figures, each the smallest of `runs` runs."""
    best = {}
    for _ in range(runs):
        out = subprocess.run([binary] + args, env=env, check=True, capture_output=True, text=True).stdout
        line = [l for l in out.splitlines() if l.startswith("sections=")][-1]
        for k, v in (part.split("=") for part in line.split()):
            best[k] = min(best.get(k, float(v)), float(v))
    return best


def configparser_load(path, runs):
    best = None
    for _ in range(runs):
        started = time.perf_counter()
        parser = configparser.ConfigParser(strict=False, interpolation=None)
        parser.read(path, encoding="utf-8-sig")
        elapsed = time.perf_counter() - started
        best = elapsed if best is None else min(best, elapsed)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sections", default="1000,10000,80000,100000")
    parser.add_argument("--runs", type=int, default=3, help="runs per file; the best one counts")
    add_build_arguments(parser)
    args = parser.parse_args()
    counts = [int(n) for n in args.sections.split(",")]

    binary = build(args.build, "ini_bench", args.jobs)
    work = tempfile.mkdtemp(prefix="kavrin-ini-bench-")
    try:
        print("%-32s %9s %9s %9s %12s %9s %13s" % ("file", "load s", "look-up s", "save s", "load us/sect",
                                                    "x smallest", "configparser s"))
        first = None
        for count in counts:
            path = os.path.join(work, "list%d.dat" % count)
            list_file(path, count)
            figures = run_program(binary, ["file", path], args.runs)
            per = figures["load"] / count * 1e6
            first = first or figures["load"]
            print("%-32s %9.3f %9.3f %9.3f %12.2f %9.1f %13.3f"
                  % ("%d sections" % count, figures["load"], figures["lookup"], figures["save"], per,
                     figures["load"] / first, configparser_load(path, args.runs)))

        config = os.path.join(work, "config")
        os.makedirs(os.path.join(config, SETUP_DIR))
        setup = os.path.join(config, SETUP_DIR, "setup.ini")
        setup_file(setup)
        size = os.path.getsize(setup)
        figures = run_program(binary, ["file", setup], args.runs)
        print("%-32s %9.3f %9.3f %9.3f %12.2f %9s %13.3f"
              % ("setup.ini %.1f MB (%d sect)" % (size / 1e6, figures["sections"]), figures["load"],
                 figures["lookup"], figures["save"], figures["load"] / figures["sections"] * 1e6, "",
                 configparser_load(setup, args.runs)))
        env = dict(os.environ, XDG_CONFIG_HOME=config, QT_QPA_PLATFORM="offscreen")
        for label, size in (("the 1 MB setup.ini", 1000000), ("a small setup.ini", 0)):
            setup_file(setup, size)
            figures = run_program(binary, ["settings"], args.runs, env)
            print("settings object over %s: made (loads it) in %.3f s, saved in %.3f s"
                  % (label, figures["load"], figures["save"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
