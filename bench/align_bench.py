#!/usr/bin/env python3
"""Times kntabledef --align against the stock mariadb client sending the same
mending statements, and says per statement whether the server copied the
table.

It prepares, once, a storage built at 31 (or --from 17) holding N `job` and
N `saved` rows (default 200,000 each, with long text in `saved`; a storage
at 17 has no `saved`), upgrades it to 32 with a plain run, and keeps a copy
of the server's data folder. Then it runs pairs,
each on a fresh copy, in alternating order: the tool with --align, and the
client replaying the statements that `--dry-run --align` printed for that
storage (without the tool's progress record). For each statement of the
alignment it prints the line the tool announced it with, the algorithm the
server took it with, whether the server copied the table (and how many rows
the tool said it held), and the client's time for that statement alone.

    python3 bench/align_bench.py [--rows 200000] [--pairs 3] [--from 31|17]
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import time

from kn_bench import TOOL, BenchServer

DB = BenchServer("bench-align", 3503, "--max-connections=50")
ENV = DB.env
BENCH = DB.folder
PREFIX = re.compile(r"^\[[^]]*\] \S+\[\d+\]: ")


def client(sql=None, path=None):
    args = ["mariadb", "--no-defaults", "-h", DB.host, "-P", str(DB.port), "-uroot", "-pvexpa",
            "--batch", "--skip-column-names"]
    if sql is not None:
        args += ["-e", sql]
    stdin = open(path) if path else None
    out = subprocess.run(args, env=ENV, stdin=stdin, stdout=subprocess.PIPE)
    if out.returncode != 0:
        sys.exit(f"mariadb failed with status {out.returncode}")
    return out.stdout.decode()


def tool(args, quiet=True):
    t = time.perf_counter()
    out = subprocess.run([TOOL] + args, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    elapsed = time.perf_counter() - t
    if out.returncode not in (0, 4):
        sys.exit(f"kntabledef {' '.join(args)} failed with status {out.returncode}:\n"
                 + out.stdout.decode()[-2000:])
    return elapsed, [PREFIX.sub("", line) for line in out.stdout.decode().splitlines()]


def prepare(rows, start):
    """The storage at `start` with the rows, upgraded to 32; the folder of its copy."""
    snapshot = os.path.join(BENCH, f"snapshot-{start}-{rows}")
    if os.path.isdir(snapshot):
        return snapshot
    DB.fresh()
    tool(["--table", str(start)])
    path = os.path.join(BENCH, f"prepare-{start}-{rows}.sql")
    with open(path, "w") as f:
        f.write("USE kinu;\n")
        for first in range(1, rows + 1, 1000):
            ids = range(first, min(first + 1000, rows + 1))
            f.write("INSERT INTO job (id, name, status, user) VALUES " +
                    ",".join(f"({j}, 'job{j}', {j % 7}, 'user{j % 50}')" for j in ids) + ";\n")
            if start >= 23:
                f.write("INSERT INTO saved (id, name, user, package, notes) VALUES " +
                        ",".join(f"({j}, 'job{j}', 'user{j % 50}', REPEAT('p', 400), 'done')"
                                 for j in ids) + ";\n")
    t = time.time()
    client(path=path)
    print(f"  inserted the rows in {time.time() - t:.0f} s", flush=True)
    elapsed, _ = tool(["--jobs", "2"])
    print(f"  upgraded {start} to 32 (with the conversion of {rows} jobs) in {elapsed:.0f} s",
          flush=True)
    DB.keep(snapshot)
    return snapshot


def mending_statements(snapshot):
    """The statements --dry-run --align prints, without the progress record."""
    DB.restore(snapshot)
    out = subprocess.run([TOOL, "--dry-run", "--align"], env=ENV, stdout=subprocess.PIPE,
                         check=True).stdout.decode()
    statements, current = [], ""
    for line in out.splitlines():
        if line.startswith("-- "):
            continue
        current += line + "\n"
        if line.endswith(";"):
            statements.append(current.strip())
            current = ""
    session = [s for s in statements if s.startswith(("SET SESSION", "use "))]
    mends = [s for s in statements if s.startswith("ALTER TABLE `") or s.startswith("CREATE TABLE ")
             and "tablestep" not in s]
    return session, mends


def copies(lines):
    """Per announced change: the line, and the rows of a copy the tool said it made (or None)."""
    changes = []
    for line in lines:
        if not line.startswith("align: "):
            continue
        copy = re.match(r"align: the server copies \S+ \((\d+) rows\)", line)
        if copy and changes:
            changes[-1][1] = int(copy.group(1))
        elif not line.startswith(("align: kept", "align: left", "align: difference")):
            changes.append([line[len("align: "):], None])
    return changes


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=200000)
    ap.add_argument("--pairs", type=int, default=3)
    ap.add_argument("--from", dest="start", type=int, choices=[17, 31], default=31)
    args = ap.parse_args()
    if not os.access(TOOL, os.X_OK):
        sys.exit("build the tool first: cmake -S . -B build && cmake --build build -j2")
    os.makedirs(BENCH, exist_ok=True)
    DB.write_conf()
    try:
        saved = f" and {args.rows} saved" if args.start >= 23 else ""
        print(f"N = {args.rows} job{saved} rows, upgraded {args.start} to 32", flush=True)
        snapshot = prepare(args.rows, args.start)
        session, mends = mending_statements(snapshot)
        script = os.path.join(BENCH, "align.sql")
        with open(script, "w") as f:
            f.write("\n".join(session + mends) + "\n")
        tool_times, client_times, lines = [], [], []
        for pair in range(args.pairs):
            order = ["tool", "client"] if pair % 2 == 0 else ["client", "tool"]
            times = {}
            for who in order:
                DB.restore(snapshot)
                if who == "tool":
                    times["tool"], lines = tool(["--align"])
                else:
                    t = time.perf_counter()
                    client(path=script)
                    times["client"] = time.perf_counter() - t
            tool_times.append(times["tool"])
            client_times.append(times["client"])
            print(f"  pair {pair + 1} ({order[0]} first): tool --align {times['tool']:.2f} s "
                  f"(the whole run), client {times['client']:.2f} s (the {len(mends)} "
                  "statements)", flush=True)
        print(f"  median: tool --align {statistics.median(tool_times):.2f} s, client "
              f"{statistics.median(client_times):.2f} s", flush=True)
        # Each statement alone, on a fresh copy, in the tool's order.
        DB.restore(snapshot)
        changes = copies(lines)
        print("  per statement (client time alone; algorithm; copied?):")
        for i, statement in enumerate(mends):
            t = time.perf_counter()
            client("\n".join(session) + "\n" + statement)
            elapsed = time.perf_counter() - t
            algorithm = re.search(r"ALGORITHM=(\w+);$", statement)
            announced, rows = changes[i] if i < len(changes) else (statement[:60], None)
            copied = f"copied ({rows} rows)" if rows is not None else "not copied"
            print(f"    {elapsed:7.3f} s  {algorithm.group(1) if algorithm else 'none':8s} "
                  f"{copied:22s} {announced}", flush=True)
    finally:
        DB.server("stop")


if __name__ == "__main__":
    main()
