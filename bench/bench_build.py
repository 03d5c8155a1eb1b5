"""Builds one driver of bench/CMakeLists.txt (a build of its own, apart from the tests)."""

import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def add_build_arguments(parser):
    """The options every benchmark script takes for its driver's build."""
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build-bench"))
    parser.add_argument("--jobs", type=int, default=2, help="parallel compile jobs of the build")


def build(build_dir, target, jobs):
    """Configures and builds `target` in `build_dir`; returns the program's path."""
    subprocess.run(["cmake", "-S", HERE, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", target, "--parallel", str(jobs)],
                   check=True, stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, target)
