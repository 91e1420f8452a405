"""What the benchmarks share: a private server for one bench, with its data
folder, its kn.conf for the tool, and copies of its data folder to start each
run from."""
import os
import shutil
import subprocess

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# KN_TOOL: another build of the tool (a copy that a rebuild leaves alone).
TOOL = os.environ.get("KN_TOOL", os.path.join(HERE, "build", "kntabledef"))
SERVER = os.path.join(HERE, "scripts", "kn-mariadb.sh")


class BenchServer:
    """A private server on HOST:PORT, its files under var/<name>."""

    def __init__(self, name, port, args="", host="127.0.0.1"):
        self.host, self.port = host, port
        self.folder = os.path.join(HERE, "var", name)
        self.db_dir = os.path.join(self.folder, "server")
        self.etc = os.path.join(self.folder, "etc")
        self.env = dict(os.environ, KN_DB_HOST=host, KN_DB_PORT=str(port), KN_DB_DIR=self.db_dir,
                        KN_DB_ARGS=args, KN_SYSCONFDIR=self.etc)

    def server(self, cmd):
        subprocess.run(["bash", SERVER, cmd], env=self.env, check=True, stdout=subprocess.DEVNULL)

    def write_conf(self):
        """The kn.conf that points the tool at the server."""
        os.makedirs(os.path.join(self.etc, "Tzo", "Kinu"), exist_ok=True)
        with open(os.path.join(self.etc, "Tzo", "Kinu", "kn.conf"), "w") as f:
            f.write(f"database_host = {self.host}\ndatabase_port = {self.port}\n")

    def fresh(self):
        """Starts the server on an empty data folder."""
        self.server("stop")
        shutil.rmtree(self.db_dir, ignore_errors=True)
        self.server("start")

    def keep(self, snapshot):
        """Stops the server and copies its data folder to `snapshot`."""
        self.server("stop")
        shutil.copytree(os.path.join(self.db_dir, "data"), snapshot, symlinks=True)

    def restore(self, snapshot):
        """Starts the server on a fresh copy of `snapshot`."""
        self.server("stop")
        shutil.rmtree(os.path.join(self.db_dir, "data"), ignore_errors=True)
        shutil.copytree(snapshot, os.path.join(self.db_dir, "data"), symlinks=True)
        self.server("start")
