#!/usr/bin/env python3
"""Times the per-job work of an upgrade on several workers: kntabledef with
--jobs 1, 2, 4 and 8 against the stock mariadb client replaying the same
statements over one connection, and over K connections (K = 2, 4, 8) each
replaying its share of every per-job pass, the floor for K connections.

--from 31 (the default) times the upgrade 31 -> 32, whose per-job conversion
is the long part; --from 17 the upgrade 17 -> 32, with the per-job passes of
steps 17 to 18, 20 to 21 and 21 to 22 and the conversion.

For each job count it prepares a storage at the starting version once (see
upgrade_bench.py), captures the statements the tool sends with --jobs 1 from
the server's general log (without its bookkeeping), and then runs rounds: in
each round every contender runs once on a fresh copy of the data folder, in
an order rotated from round to round. The K-connection replay runs the
statements outside the per-job passes on one connection, in order, and each
pass on K connections at once, every job's statements together and the jobs
dealt round-robin; a pass ends before what follows it starts, as in the
tool. It prints every time, the medians, the ratios of the medians, and the
tool's peak resident memory per worker count. The data folder lives under
var/ of the worktree, on disk.

    python3 bench/parallel_bench.py [--from 31|17] [--jobs 2000,10000] [--rounds 3]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

import upgrade_bench as ub
from kn_bench import BenchServer

WORKERS = [1, 2, 4, 8]
SPLITS = [2, 4, 8]
# A per-job statement and the job it belongs to (none: the job before it).
PER_JOB = re.compile(r"^(?:ALTER TABLE `\d+kinu`\.`(\d+)[a-z]+`|RENAME TABLE (\d+)[a-z]+ |"
                     r"UPDATE job SET dbversion = \d+ WHERE id = (\d+)|REPLACE INTO jobid |"
                     r"CREATE DATABASE IF NOT EXISTS `\d+kinu`)")


def use_bench_server():
    """This bench's own server and folder, apart from upgrade_bench's."""
    db = BenchServer("bench-parallel", 3341, "--max-connections=50")
    ub.DB = db
    ub.HOST, ub.PORT, ub.ENV = db.host, db.port, db.env
    ub.BENCH, ub.DB_DIR = db.folder, db.db_dir


def read_statements(path):
    """The statements of a replay file (one per ';' + line end)."""
    with open(path) as f:
        text = f.read()
    return [s for s in text.split(";\n") if s.strip()]


def phases(statements):
    """The replay as phases: ("own", [statements]) run in order on one
    connection, ("pass", [[a job's statements], ...]) for each per-job pass."""
    out = []
    for s in statements:
        m = PER_JOB.match(s)
        if not m:
            if not out or out[-1][0] != "own":
                out.append(("own", []))
            out[-1][1].append(s)
            continue
        job = next((g for g in m.groups() if g), None)
        if not out or out[-1][0] != "pass":
            out.append(("pass", []))
        jobs = out[-1][1]
        # A bucket's creation begins the job whose tables move into it next;
        # a jobid row belongs to the job before it.
        if s.startswith("CREATE DATABASE") or not jobs:
            jobs.append([job, []])
        elif job is not None and jobs[-1][0] is None:
            jobs[-1][0] = job
        elif job is not None and jobs[-1][0] != job:
            jobs.append([job, []])
        jobs[-1][1].append(s)
    return [(kind, [j[1] for j in body] if kind == "pass" else body) for kind, body in out]


def split_files(statements_path, n, start, k):
    """The files of a K-connection replay: per phase, one file (own) or K
    files (a pass, its jobs dealt round-robin in order)."""
    base = os.path.join(ub.BENCH, f"split-{start}-{n}-{k}")
    use = "USE `kinu`;\n"
    files = []
    for number, (kind, body) in enumerate(phases(read_statements(statements_path))):
        if kind == "own":
            path = f"{base}-{number}.sql"
            with open(path, "w") as f:
                # The first phase selects the storage itself (a new
                # connection for every later phase selects it again).
                f.write(use if number > 0 else "")
                f.writelines(s + ";\n" for s in body)
            files.append([path])
            continue
        parts = []
        for part in range(k):
            path = f"{base}-{number}-{part}.sql"
            with open(path, "w") as f:
                f.write(use)
                for job in body[part::k]:
                    f.writelines(s + ";\n" for s in job)
            parts.append(path)
        files.append(parts)
    return files


def client_args():
    return ["mariadb", "--no-defaults", "-h", ub.HOST, "-P", str(ub.PORT), "-uroot", "-pvexpa",
            "--batch", "--skip-column-names", "--force"]


def run_split(files):
    """Wall time of the split replay: each phase's files at once, phase
    after phase."""
    t = time.perf_counter()
    for phase in files:
        running = [subprocess.Popen(client_args(), env=ub.ENV, stdin=open(p),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                   for p in phase]
        for p in running:
            if p.wait() not in (0, 1):  # 1: the server refused a statement, as the tool's
                sys.exit("a client of the split replay failed")
    return time.perf_counter() - t


def load():
    """The load average over the last minute (other work on the machine)."""
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", default="2000,10000")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--from", dest="start", type=int, choices=[17, 31], default=31)
    ap.add_argument("--workers", default=",".join(map(str, WORKERS)))
    args = ap.parse_args()
    workers = [int(w) for w in args.workers.split(",")]
    splits = [w for w in workers if w > 1]
    if not os.access(ub.TOOL, os.X_OK):
        sys.exit("build the tool first: cmake -S . -B build && cmake --build build -j2")
    use_bench_server()
    os.makedirs(ub.BENCH, exist_ok=True)
    ub.DB.write_conf()
    try:
        for n in [int(x) for x in args.jobs.split(",")]:
            print(f"N = {n} jobs, from {args.start}", flush=True)
            snapshot = ub.prepare(n, args.start)
            statements = ub.tool_statements(snapshot, n, args.start, ["--jobs", "1"])
            split = {k: split_files(statements, n, args.start, k) for k in splits}
            contenders = [f"tool-{w}" for w in workers] + ["client-1"] + \
                         [f"client-{k}" for k in splits]
            times = {c: [] for c in contenders}
            peaks = {w: 0 for w in workers}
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
                        elapsed = run_split(split[count])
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
            print("  targets: tool-4/client-1 <= 0.55, tool-4/client-4 <= 1.0, "
                  "tool-1/client-1 <= 1.05, peak < 16 MiB", flush=True)
    finally:
        ub.server("stop")


if __name__ == "__main__":
    main()
