#!/usr/bin/env python3
"""Times the private engine on a data folder: initialising a fresh folder and
starting on it, a clean stop, and a start on a folder that already holds a
storage.

It runs the engine test that builds a fresh folder (built by
`cmake --build build --target KnEmbeddedEngine_test`) several times, reads the
timings that test prints, and reports each run and the medians.

    python3 bench/engine_bench.py [--runs 7]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TEST = os.path.join(HERE, "build", "KnEmbeddedEngine_test")
FILTER = "EngineTest.FreshFolderIsBuilt*"
TIMING = re.compile(r"engine timing: (.*)")
FIELD = re.compile(r"([a-z+]+) ([0-9.]+) s")


def one_run():
    out = subprocess.run([TEST, "--gtest_filter=" + FILTER], capture_output=True, text=True)
    if out.returncode != 0:
        sys.exit("the engine test failed:\n" + out.stdout + out.stderr)
    times = {}
    for line in TIMING.findall(out.stdout):
        for name, seconds in FIELD.findall(line):
            times[name] = float(seconds)
    if set(times) != {"init+start", "stop", "start"}:
        sys.exit("no timings in the test's output:\n" + out.stdout)
    times["init"] = times["init+start"] - times["start"]
    return times


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()
    if not os.access(TEST, os.X_OK):
        sys.exit("build the test first: cmake --build build --target KnEmbeddedEngine_test")
    names = ["init+start", "init", "start", "stop"]
    runs = []
    print("run  " + "  ".join("%10s" % n for n in names))
    for i in range(args.runs):
        times = one_run()
        runs.append(times)
        print("%3d  " % (i + 1) + "  ".join("%9.3fs" % times[n] for n in names))
    print("med  " + "  ".join("%9.3fs" % statistics.median(r[n] for r in runs) for n in names))


if __name__ == "__main__":
    main()
