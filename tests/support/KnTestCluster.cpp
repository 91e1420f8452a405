/*
 * Drives a Galera cluster of local nodes by running one shell script with a subcommand (start,
 * stop, kill, restart, status, client). scriptLine passes the host list, port, folder and root
 * password to that script as environment variables. runScript sends each run's output to
 * script.log in the cluster folder and keeps its text as lastOutput. Whether a node runs is judged
 * from its pid files, checked against the node's data folder, and not from the script's exit
 * status alone, so start, stop, killNode and restartNode confirm the outcome themselves.
 */
#include "support/KnTestCluster.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "support/KnTestServer.h"
#include "support/KnTestShell.h"
#include "support/KnTestText.h"

namespace {

const char kRootPassword[] = "vexpa";
// Unix socket paths are limited to 107 bytes; the script wants the node
// folders within 95.
const size_t kMaxDirPath = 88;

// Run as root, the script runs the nodes as the mysql user, who must reach
// their folders (a build folder under /root is closed to it).
bool reachableByServerUser(const std::string& dir) {
  // Only a root run needs the check; for other users the function returns true without testing.
  // For root, any failure of runuser or test counts as unreachable.
  if (getuid() != 0) return true;
  return knRunShell("runuser -u mysql -- test -x " + knShellQuoted(dir) + " 2>/dev/null") == 0;
}

std::string script() { return std::string(KN_SOURCE_DIR) + "/scripts/kn-galera.sh"; }

}  // namespace

KnTestCluster::KnTestCluster(const std::vector<std::string>& hosts, int port)
    : hosts_(hosts), port_(port) {
  std::string name = hosts_.front() + "-" + std::to_string(port);
  dir_ = std::string(KN_BINARY_DIR) + "/test-galera/" + name;
  // The /tmp fallback includes the uid, so different users running the same cluster name do not
  // share a folder.
  if (dir_.size() > kMaxDirPath || !reachableByServerUser(KN_BINARY_DIR))
    dir_ = "/tmp/kn-test-galera-" + std::to_string(getuid()) + "/" + name;
}

KnTestCluster::~KnTestCluster() { stop(); }

bool KnTestCluster::available() {
  bool galera = false;
  // Either path is enough. Once one is readable, the short-circuit skips the remaining access
  // call.
  for (const char* path : {"/usr/lib/galera/libgalera_smm.so", "/usr/lib/libgalera_smm.so"})
    galera = galera || access(path, R_OK) == 0;
  bool rsync = access("/usr/bin/rsync", X_OK) == 0;
  return galera && rsync && KnTestServer::available();
}

bool KnTestCluster::install(std::string* output) {
  // The install script's own exit status is ignored; success is judged by checking available()
  // again afterwards.
  if (available()) return true;
  std::string line =
      "bash " + knShellQuoted(std::string(KN_SOURCE_DIR) + "/scripts/install-deps.sh");
  std::string ignored;
  knRunWithInput(line, "", "/tmp/kn-install-deps", output != nullptr ? output : &ignored);
  return available();
}

std::string KnTestCluster::scriptLine(const std::string& command) const {
  std::string hosts;
  for (const std::string& host : hosts_) hosts += (hosts.empty() ? "" : " ") + host;
  return "KN_GALERA_HOSTS=" + knShellQuoted(hosts) + " KN_GALERA_PORT=" + std::to_string(port_) +
         " KN_GALERA_DIR=" + knShellQuoted(dir_) +
         " KN_GALERA_PASSWORD=" + knShellQuoted(kRootPassword) + " bash " +
         knShellQuoted(script()) + " " + command;
}

int KnTestCluster::runScript(const std::string& command) {
  std::string log = dir_ + "/script.log";
  // Standard input comes from /dev/null so the script cannot wait on the test's input. The log is
  // overwritten on each run, so lastOutput reflects only the latest command.
  int status = knRunShell(scriptLine(command) + " >" + knShellQuoted(log) + " 2>&1 </dev/null");
  lastOutput_ = knReadFile(log);
  return status;
}

std::string KnTestCluster::nodeDir(int n) const { return dir_ + "/node" + std::to_string(n); }

std::string KnTestCluster::socket(int n) const { return nodeDir(n) + "/mysqld.sock"; }

bool KnTestCluster::start() {
  // Stopping must come before the folder is removed: nodes are found through the pid files inside
  // it, and removing it first would leave the nodes running unseen.
  stop();  // nodes left by an earlier, aborted run
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  std::filesystem::create_directories(dir_, ignored);
  if (runScript("start") != 0) return false;
  // An exit status of 0 is not trusted alone; every node must also have a live server pid.
  for (int n = 1; n <= size(); ++n)
    if (!running(n)) return false;
  return true;
}

bool KnTestCluster::stop() {
  bool any = false;
  // When no node runs, no script runs and stop returns true, so the destructor does nothing on a
  // cluster that was never started.
  for (int n = 1; n <= size(); ++n) any = any || running(n);
  if (!any) return true;
  runScript("stop");
  for (int n = 1; n <= size(); ++n)
    if (running(n)) return false;
  return true;
}

bool KnTestCluster::killNode(int n) {
  // Both the script's exit status and the pid check must agree before success is reported.
  return runScript("kill " + std::to_string(n)) == 0 && !running(n);
}

bool KnTestCluster::restartNode(int n) {
  return runScript("restart " + std::to_string(n)) == 0 && running(n);
}

int KnTestCluster::pid(int n) const {
  int fromPidFile = knServerPid(nodeDir(n) + "/mysqld.pid", nodeDir(n) + "/data");
  // Before its state transfer is over a node has written no pid file yet.
  return fromPidFile != 0 ? fromPidFile
                          : knServerPid(nodeDir(n) + "/launched.pid", nodeDir(n) + "/data");
}

bool KnTestCluster::running(int n) const { return pid(n) != 0; }

bool KnTestCluster::sql(int n, const std::string& statements, std::string* output) const {
  // Scratch files for the statements go under the cluster folder as sql-<pid>-<serial>.*.
  return knRunWithInput(scriptLine("client " + std::to_string(n) + " -N -B"), statements,
                        dir_ + "/sql", output);
}

std::vector<std::string> KnTestCluster::rows(int n, const std::string& statements) const {
  std::string out;
  return sql(n, statements, &out) ? knLines(out) : std::vector<std::string>();
}

// The output is returned whatever the script's exit status was.
std::string KnTestCluster::status() {
  runScript("status");
  return lastOutput_;
}
