#!/usr/bin/env python3
"""Times kntabledef on a data folder (database_file: the tool runs the engine
itself) against the same work over TCP to a private server that is already
running.

Two kinds of run are measured, in pairs (folder run, server run, in
alternating order):
  - fresh build: the main job on an empty folder / an empty server;
  - conversion: the main job on a storage at version 31 holding N jobs (the
    upgrade to 32 and the conversion of every job's tables). The storage is
    prepared once on the private server; each run starts on a fresh copy of
    its data folder (the folder run uses the copy as its database_file, the
    server run is started on it before the clock starts).
The folder times include starting and stopping the engine (and, for a fresh
build, initialising the folder); the server times do not include the server's
own start. It prints every pair and the median ratio folder/server.

    python3 bench/folder_bench.py [--jobs 2000] [--pairs 5]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TOOL = os.path.join(HERE, "build", "kntabledef")
SERVER = os.path.join(HERE, "scripts", "kn-mariadb.sh")
HOST, PORT = "127.0.0.1", 3455
BENCH = os.path.join(HERE, "var", "folder-bench")
DB_DIR = os.path.join(BENCH, "server")
FOLDER = os.path.join(BENCH, "folder")
ETC_SERVER = os.path.join(BENCH, "etc-server")
ETC_FOLDER = os.path.join(BENCH, "etc-folder")
ENV = dict(os.environ, KN_DB_HOST=HOST, KN_DB_PORT=str(PORT), KN_DB_DIR=DB_DIR)


def server(cmd):
    subprocess.run(["bash", SERVER, cmd], env=ENV, check=True, stdout=subprocess.DEVNULL)


def write_confs():
    for etc, text in ((ETC_SERVER, f"database_host = {HOST}\ndatabase_port = {PORT}\n"),
                      (ETC_FOLDER, f"database_file = {FOLDER}\n")):
        os.makedirs(os.path.join(etc, "Tzo", "Kinu"), exist_ok=True)
        with open(os.path.join(etc, "Tzo", "Kinu", "kn.conf"), "w") as f:
            f.write(text)


def tool(etc, args=()):
    t = time.perf_counter()
    status = subprocess.run([TOOL, *args], env=dict(ENV, KN_SYSCONFDIR=etc),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    elapsed = time.perf_counter() - t
    if status != 0:
        sys.exit(f"kntabledef failed with status {status} ({etc})")
    return elapsed


def client(path):
    args = ["mariadb", "--no-defaults", "-h", HOST, "-P", str(PORT), "-uroot", "-pvexpa",
            "--batch", "--force"]
    with open(path) as f:
        subprocess.run(args, stdin=f, check=True, stdout=subprocess.DEVNULL)


def restore(snapshot, target):
    shutil.rmtree(target, ignore_errors=True)
    if snapshot is None:
        os.makedirs(target)
    else:
        shutil.copytree(snapshot, target, symlinks=True)


def prepare(n):
    """A server data folder at version 31 holding n jobs; returns its copy."""
    snapshot = os.path.join(BENCH, f"snapshot-31-{n}")
    if os.path.isdir(snapshot):
        return snapshot
    server("stop")
    shutil.rmtree(DB_DIR, ignore_errors=True)
    server("start")
    tool(ETC_SERVER, ["--table", "31"])
    ids = [1 + i * 13 for i in range(n)]
    path = os.path.join(BENCH, f"prepare-{n}.sql")
    with open(path, "w") as f:
        f.write("USE kinu;\n")
        for first in range(0, n, 500):
            f.write("INSERT INTO job (id, name) VALUES " +
                    ",".join(f"({j}, 'job{j}')" for j in ids[first:first + 500]) + ";\n")
        for bucket in sorted({j >> 7 for j in ids}):
            f.write(f"CREATE DATABASE `{bucket}kinu`;\n")
        for j in ids:
            b = j >> 7
            for suffix in ("subjob", "work"):
                f.write(f"CREATE TABLE `{b}kinu`.`{j}{suffix}` "
                        "(id INTEGER PRIMARY KEY, status INTEGER, data TEXT);\n")
            f.write(f"INSERT INTO `{b}kinu`.`{j}subjob` VALUES (1, 0, 'x');\n")
        # The engine logs in as the system user through its socket, without
        # a password; the server runs keep root's password.
        f.write("ALTER USER 'root'@'localhost' IDENTIFIED VIA unix_socket "
                "OR mysql_native_password USING PASSWORD('vexpa');\n")
    client(path)
    server("stop")
    shutil.copytree(os.path.join(DB_DIR, "data"), snapshot, symlinks=True)
    return snapshot


def folder_run(snapshot):
    restore(snapshot, FOLDER)
    return tool(ETC_FOLDER)


def server_run(snapshot):
    server("stop")
    if snapshot is None:
        shutil.rmtree(DB_DIR, ignore_errors=True)  # a fresh server: empty
    else:
        restore(snapshot, os.path.join(DB_DIR, "data"))
    server("start")
    elapsed = tool(ETC_SERVER)
    server("stop")
    return elapsed


def measure(label, snapshot, pairs):
    ratios = []
    for i in range(pairs):
        if i % 2 == 0:
            f, s = folder_run(snapshot), server_run(snapshot)
        else:
            s, f = server_run(snapshot), folder_run(snapshot)
        ratios.append(f / s)
        print(f"  {label} pair {i + 1}: folder {f:.2f} s, server {s:.2f} s, ratio {f / s:.2f}",
              flush=True)
    print(f"{label}: median ratio folder/server {statistics.median(ratios):.2f} over {pairs} pairs",
          flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--jobs", type=int, default=2000)
    ap.add_argument("--pairs", type=int, default=5)
    a = ap.parse_args()
    os.makedirs(BENCH, exist_ok=True)
    write_confs()
    try:
        measure("fresh build", None, a.pairs)
        snapshot = prepare(a.jobs)
        measure(f"conversion of {a.jobs} jobs (31 to 32)", snapshot, a.pairs)
    finally:
        server("stop")


if __name__ == "__main__":
    main()
