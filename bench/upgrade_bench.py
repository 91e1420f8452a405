#!/usr/bin/env python3
"""Times kntabledef against the stock mariadb client sending the same schema
statements from a file over one connection.

Two runs are measured: the upgrade 31 -> 32 with the per-job conversion
(--from 31, the default) and step 17 -> 18 alone (--from 17, the tool run
with --table 18). For each job count N it prepares, once, a storage at the
starting version with N jobs (ids spread over many bucket databases, each job
with its per-job tables) on a private server, keeps a copy of the server's
data folder, and then runs pairs: the tool on a fresh copy, the client on a
fresh copy, in alternating order. The client replays the statements the tool
sent, read from the server's general log, without the tool's bookkeeping
(its progress record `tablestep` and its storage lock), which is the price of
resuming a cut run. It prints each pair's times, the median ratio
tool/client and the tool's peak resident memory.

    python3 bench/upgrade_bench.py [--from 31|17] [--jobs 2000,10000] [--pairs 3]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

from kn_bench import TOOL, BenchServer

DB = BenchServer("bench", 3340, "--max-connections=50")
HOST, PORT, ENV = DB.host, DB.port, DB.env
BENCH, DB_DIR = DB.folder, DB.db_dir


def server(cmd):
    DB.server(cmd)


def client(sql=None, path=None, capture=False):
    """Runs SQL through the stock client over TCP, as the tool connects."""
    # --force: like the tool, go on after a statement the server refuses.
    args = ["mariadb", "--no-defaults", "-h", HOST, "-P", str(PORT), "-uroot", "-pvexpa",
            "--batch", "--skip-column-names", "--force"]
    stdin = open(path) if path else None
    if sql is not None:
        args += ["-e", sql]
    out = subprocess.run(args, env=ENV, stdin=stdin,
                         stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL if path else None)
    # A replay ends with status 1 when the server refused a statement, as it
    # refuses the tool's (step 17 to 18 alters a table version 17 lacks).
    if out.returncode != 0 and not (path and out.returncode == 1):
        sys.exit(f"mariadb failed with status {out.returncode}")
    return out.stdout.decode() if capture else None


def job_ids(n):
    # Spread the ids so that they fill many bucket databases (128 ids each).
    return [1 + i * 13 for i in range(n)]


SUFFIXES = {31: ["subjob", "work"], 17: ["subjob", "work", "event", "callback"]}


def prepare(n, start):
    """A storage at `start` with n jobs; returns the folder holding its copy."""
    snapshot = os.path.join(BENCH, f"snapshot-{start}-{n}")
    if os.path.isdir(snapshot):
        return snapshot
    DB.fresh()
    subprocess.run([TOOL, "--table", str(start)], env=ENV, check=True, stdout=subprocess.DEVNULL)
    ids = job_ids(n)
    path = os.path.join(BENCH, f"prepare-{n}.sql")
    with open(path, "w") as f:
        f.write("USE kinu;\n")
        for first in range(0, n, 500):
            chunk = ids[first:first + 500]
            f.write("INSERT INTO job (id, name) VALUES " +
                    ",".join(f"({j}, 'job{j}')" for j in chunk) + ";\n")
        for bucket in sorted({j >> 7 for j in ids}):
            f.write(f"CREATE DATABASE `{bucket}kinu`;\n")
        for j in ids:
            b = j >> 7
            for suffix in SUFFIXES[start]:
                columns = "workid CHAR(255)" if suffix == "event" else "id INTEGER PRIMARY KEY, status INTEGER, data TEXT"
                f.write(f"CREATE TABLE `{b}kinu`.`{j}{suffix}` ({columns});\n")
            f.write(f"INSERT INTO `{b}kinu`.`{j}subjob` VALUES (1, 0, 'x');\n")
    t = time.time()
    client(path=path)
    print(f"  prepared {n} jobs in {time.time() - t:.0f} s", flush=True)
    DB.keep(snapshot)
    return snapshot


def restore(snapshot):
    DB.restore(snapshot)


def run_tool(args):
    """Wall time and peak resident memory (KiB) of one tool run."""
    # GNU time measures the peak: a child forked from this (large) Python
    # process would count Python's own pages until it execs the tool.
    report = os.path.join(BENCH, "time.out")
    t = time.perf_counter()
    status = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", report, TOOL] + args, env=ENV,
                            stdout=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - t
    if status != 0:
        sys.exit(f"kntabledef failed with status {status}")
    with open(report) as f:
        return elapsed, int(f.read().split()[-1])


def run_client(path):
    t = time.perf_counter()
    client(path=path)
    return time.perf_counter() - t


ENTRY = re.compile(r"^(?:\d{6}\s+\d{1,2}:\d{2}:\d{2})?\t+\s*(\d+) (\w[\w ]*?)\t(.*)$")


def bookkeeping(statement):
    """The tool's own progress record and storage lock, not schema work."""
    return "tablestep" in statement or re.search(r"\b(GET_LOCK|RELEASE_LOCK|IS_USED_LOCK)\(", statement)


def tool_statements(snapshot, n, start, args):
    """The schema statements one tool run sends, read from the server's general log."""
    path = os.path.join(BENCH, f"statements-{start}-{n}.sql")
    if os.path.exists(path):
        return path
    restore(snapshot)
    log = os.path.join(DB_DIR, "general.log")
    if os.path.exists(log):
        os.remove(log)
    client(f"SET GLOBAL general_log_file = '{log}'; SET GLOBAL general_log = 1")
    run_tool(args)
    client("SET GLOBAL general_log = 0")
    # Only the tool and the two SET GLOBAL statements reach the server then.
    statements, current = [], None
    with open(log, errors="replace") as f:
        for line in f:
            m = ENTRY.match(line.rstrip("\n"))
            if m:
                if current is not None:
                    statements.append(current)
                current = None
                _, command, arg = m.groups()
                if command == "Query" and not arg.startswith("SET GLOBAL general_log"):
                    current = arg
                elif command == "Init DB":
                    current = f"USE `{arg}`"
            elif current is not None:
                current += "\n" + line.rstrip("\n")
    if current is not None:
        statements.append(current)
    kept = [s for s in statements if not bookkeeping(s)]
    with open(path, "w") as f:
        for s in kept:
            f.write(s.rstrip("\n") + ";\n")
    print(f"  {len(statements)} statements captured, {len(statements) - len(kept)} of them "
          "bookkeeping (not replayed)", flush=True)
    return path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", default="2000,10000")
    ap.add_argument("--pairs", type=int, default=3)
    ap.add_argument("--from", dest="start", type=int, choices=[17, 31], default=31)
    args = ap.parse_args()
    tool_args = ["--table", "18"] if args.start == 17 else []
    target = 1.10 if args.start == 17 else 1.15
    if not os.access(TOOL, os.X_OK):
        sys.exit("build the tool first: cmake -S . -B build && cmake --build build -j2")
    os.makedirs(BENCH, exist_ok=True)
    DB.write_conf()
    try:
        for n in [int(x) for x in args.jobs.split(",")]:
            print(f"N = {n} jobs", flush=True)
            snapshot = prepare(n, args.start)
            statements = tool_statements(snapshot, n, args.start, tool_args)
            ratios, peaks = [], []
            for pair in range(args.pairs):
                order = ["tool", "client"] if pair % 2 == 0 else ["client", "tool"]
                times = {}
                for who in order:
                    restore(snapshot)
                    if who == "tool":
                        times["tool"], peak = run_tool(tool_args)
                        peaks.append(peak)
                    else:
                        times["client"] = run_client(statements)
                ratios.append(times["tool"] / times["client"])
                print(f"  pair {pair + 1} ({order[0]} first): tool {times['tool']:.2f} s, "
                      f"client {times['client']:.2f} s, ratio {ratios[-1]:.3f}", flush=True)
            print(f"  median ratio tool/client: {statistics.median(ratios):.3f} (target <= {target})")
            print(f"  tool peak resident memory: {max(peaks) / 1024:.1f} MiB (target < 16 MiB)", flush=True)
    finally:
        server("stop")


if __name__ == "__main__":
    main()
