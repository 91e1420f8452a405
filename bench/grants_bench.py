#!/usr/bin/env python3
"""Times the read-only account's grants on a storage with many bucket
databases: each bucket is granted by its exact name, once per host of the
account ('%', 'localhost' and the server's host name).

It prepares a storage at 32 with N bucket databases (default 2,000). Then it
runs pairs, in alternating order, each after the account is dropped: a
plain kntabledef run (which creates the account and grants every bucket
plus the headroom), and the stock mariadb client replaying the statements
that `kntabledef --dry-run` printed for the same state. After each tool run
it times a second plain run, which finds every grant in place and sends
none. Medians of the pairs.

    python3 bench/grants_bench.py [--buckets 2000] [--pairs 3]
"""
import argparse
import os
import socket
import statistics
import subprocess
import sys
import time

from kn_bench import TOOL, BenchServer

DB = BenchServer("bench-grants", 3710)
ENV = DB.env


def client(sql=None, path=None):
    args = ["mariadb", "--no-defaults", "-h", DB.host, "-P", str(DB.port), "-uroot", "-pvexpa",
            "--batch", "--skip-column-names"]
    if sql is not None:
        args += ["-e", sql]
    stdin = open(path) if path else None
    t = time.perf_counter()
    out = subprocess.run(args, env=ENV, stdin=stdin, stdout=subprocess.PIPE)
    elapsed = time.perf_counter() - t
    if out.returncode != 0:
        sys.exit(f"mariadb failed with status {out.returncode}")
    return elapsed, out.stdout.decode()


def tool(args):
    t = time.perf_counter()
    out = subprocess.run([TOOL] + args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    elapsed = time.perf_counter() - t
    if out.returncode != 0:
        sys.exit(f"kntabledef {' '.join(args)} failed with status {out.returncode}:\n"
                 + out.stdout.decode()[-2000:])
    return elapsed, out.stdout.decode()


def drop_account():
    hosts = ["%", "localhost", socket.gethostname()]
    client("DROP USER IF EXISTS " + ", ".join(f"'kinu_readonly'@'{h}'" for h in hosts))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--buckets", type=int, default=2000)
    parser.add_argument("--pairs", type=int, default=3)
    options = parser.parse_args()
    DB.write_conf()
    DB.fresh()
    tool([])
    path = os.path.join(DB.folder, "buckets.sql")
    with open(path, "w") as f:
        for n in range(options.buckets):
            f.write(f"CREATE DATABASE `{n}kinu`;\n")
    client(path=path)
    drop_account()
    _, script = tool(["--dry-run"])
    grants = [line for line in script.splitlines() if not line.startswith("-- ")]
    replay = os.path.join(DB.folder, "grants.sql")
    with open(replay, "w") as f:
        f.write("\n".join(grants) + "\n")
    count = sum(1 for line in grants if line.startswith("GRANT SELECT ON"))
    print(f"{options.buckets} bucket databases: {count} GRANT statements", flush=True)
    first, again, stock = [], [], []
    for pair in range(options.pairs):
        order = ["tool", "client"] if pair % 2 == 0 else ["client", "tool"]
        for who in order:
            drop_account()
            if who == "tool":
                elapsed, _ = tool([])
                first.append(elapsed)
                elapsed, _ = tool([])
                again.append(elapsed)
            else:
                elapsed, _ = client(path=replay)
                stock.append(elapsed)
        print(f"  pair {pair + 1}: tool {first[-1]:.2f} s (next run {again[-1]:.2f} s), "
              f"client {stock[-1]:.2f} s", flush=True)
    print(f"median: tool first run {statistics.median(first):.2f} s, next run "
          f"{statistics.median(again):.2f} s; client replaying the grants "
          f"{statistics.median(stock):.2f} s")
    DB.server("stop")


if __name__ == "__main__":
    main()
