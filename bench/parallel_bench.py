#!/usr/bin/env python3
"""Times the upgrade 31 -> 32 (whose per-job conversion is the long part) with
kntabledef --jobs 1, 2, 4 and 8 against the stock mariadb client replaying
the same statements over one connection, and against the same statements
with the per-job part split over K client connections (K = 2, 4, 8), the
floor for K connections.

For each job count it prepares a storage at 31 once (see upgrade_bench.py),
captures the statements the tool sends with --jobs 1 from the server's
general log, and then runs rounds: in each round every contender runs once
on a fresh copy of the data folder, in an order rotated from round to round.
It prints every time, the medians, the ratios of the medians, and the tool's
peak resident memory per worker count. The data folder lives under var/ of
the worktree, on disk.

    python3 bench/parallel_bench.py [--jobs 2000,10000] [--rounds 3]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

import upgrade_bench as ub

HERE = ub.HERE
ub.PORT = 3341
ub.BENCH = os.path.join(HERE, "var", "bench-parallel")
ub.DB_DIR = os.path.join(ub.BENCH, "server")
ub.ETC = os.path.join(ub.BENCH, "etc")
ub.ENV = dict(os.environ, KN_DB_HOST=ub.HOST, KN_DB_PORT=str(ub.PORT), KN_DB_DIR=ub.DB_DIR,
              KN_DB_ARGS="--max-connections=50", KN_SYSCONFDIR=ub.ETC)

WORKERS = [1, 2, 4, 8]
SPLITS = [2, 4, 8]
PER_JOB = re.compile(r"^(?:ALTER TABLE `\d+kinu`\.`(\d+)(?:subjob|work)`|"
                     r"UPDATE job SET dbversion = 32 WHERE id = (\d+))")


def read_statements(path):
    """The statements of a replay file (one per ';' + line end)."""
    with open(path) as f:
        text = f.read()
    return [s for s in text.split(";\n") if s.strip()]


def split_files(statements_path, n, k):
    """Files for a K-connection replay: the statements before the per-job
    part, the per-job part with each job's statements kept together and the
    jobs dealt round-robin (in id order) to K files, and the statements after
    it. Returns (before, [per-job files], after)."""
    statements = read_statements(statements_path)
    job_of = [PER_JOB.match(s) for s in statements]
    indexes = [i for i, m in enumerate(job_of) if m]
    first, last = indexes[0], indexes[-1]
    jobs = []
    for i in range(first, last + 1):
        m = job_of[i]
        job = int(m.group(1) or m.group(2))
        if not jobs or jobs[-1][0] != job:
            jobs.append((job, []))
        jobs[-1][1].append(statements[i])
    # The statements before the conversion leave the storage selected; a new
    # connection selects it itself.
    use = "USE `kinu`"
    base = os.path.join(ub.BENCH, f"split-{n}-{k}")
    parts = []
    for part in range(k):
        path = f"{base}-{part}.sql"
        with open(path, "w") as f:
            f.write(use + ";\n")
            for job, sent in jobs[part::k]:
                for s in sent:
                    f.write(s + ";\n")
        parts.append(path)
    before, after = f"{base}-before.sql", f"{base}-after.sql"
    with open(before, "w") as f:
        f.writelines(s + ";\n" for s in statements[:first])
    with open(after, "w") as f:
        f.write(use + ";\n")
        f.writelines(s + ";\n" for s in statements[last + 1:])
    return before, parts, after


def client_args():
    return ["mariadb", "--no-defaults", "-h", ub.HOST, "-P", str(ub.PORT), "-uroot", "-pvexpa",
            "--batch", "--skip-column-names", "--force"]


def run_split(files):
    """Wall time of the split replay: before, the K parts at once, after."""
    before, parts, after = files
    t = time.perf_counter()
    ub.client(path=before)
    running = [subprocess.Popen(client_args(), env=ub.ENV, stdin=open(p),
                                stdout=subprocess.DEVNULL) for p in parts]
    for p in running:
        if p.wait() != 0:
            sys.exit("a client of the split replay failed")
    ub.client(path=after)
    return time.perf_counter() - t


def load():
    """The load average over the last minute (other work on the machine)."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", default="2000,10000")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    if not os.access(ub.TOOL, os.X_OK):
        sys.exit("build the tool first: cmake -S . -B build && cmake --build build -j2")
    os.makedirs(ub.BENCH, exist_ok=True)
    ub.write_conf()
    try:
        for n in [int(x) for x in args.jobs.split(",")]:
            print(f"N = {n} jobs", flush=True)
            snapshot = ub.prepare(n, 31)
            statements = ub.tool_statements(snapshot, n, 31, ["--jobs", "1"])
            splits = {k: split_files(statements, n, k) for k in SPLITS}
            contenders = [f"tool-{w}" for w in WORKERS] + ["client-1"] + \
                         [f"client-{k}" for k in SPLITS]
            times = {c: [] for c in contenders}
            peaks = {w: 0 for w in WORKERS}
            for r in range(args.rounds):
                shift = r % len(contenders)
                order = contenders[shift:] + contenders[:shift]
                line = []
                for c in order:
                    ub.restore(snapshot)
                    kind, count = c.split("-")
                    count = int(count)
                    before = load()
                    if kind == "tool":
                        elapsed, peak = ub.run_tool(["--jobs", str(count)])
                        peaks[count] = max(peaks[count], peak)
                    elif count == 1:
                        elapsed = ub.run_client(statements)
                    else:
                        elapsed = run_split(splits[count])
                    times[c].append(elapsed)
                    line.append(f"{c} {elapsed:.2f} s (load {before:.1f})")
                print(f"  round {r + 1}: " + ", ".join(line), flush=True)
            med = {c: statistics.median(v) for c, v in times.items()}
            one = med["client-1"]
            print("  medians (s) and ratios:")
            for c in contenders:
                extra = ""
                if c.startswith("tool-"):
                    w = int(c.split("-")[1])
                    floor = med.get(f"client-{w}") if w > 1 else None
                    extra = f", /client-{w} {med[c] / floor:.3f}" if floor else ""
                    extra += f", peak {peaks[w] / 1024:.1f} MiB"
                print(f"    {c:9s} {med[c]:7.2f}  /client-1 {med[c] / one:.3f}{extra}")
            print("  targets: tool-4/client-1 <= 0.65, tool-4/client-4 <= 1.10, "
                  "tool-1/client-1 <= 1.05, peak with 8 workers < 32 MiB", flush=True)
    finally:
        ub.server("stop")


if __name__ == "__main__":
    main()
