/*
 * Runs one MariaDB server through a shell script, passing host, port, folder, root password and
 * extra server options as environment variables. The script's combined output lands in script.log
 * and becomes lastOutput. The pid is read from the folder's pid file and accepted only when it
 * belongs to a server of this folder's data directory; start and stop use it to confirm their
 * results. sql runs the mariadb client over the folder's socket, with statements fed through
 * scratch files.
 */
#include "support/KnTestServer.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "support/KnTestShell.h"
#include "support/KnTestText.h"

namespace {

const char kRootPassword[] = "vexpa";
// Unix socket paths are limited to 107 bytes.
const size_t kMaxSocketPath = 100;

}  // namespace

KnTestServer::KnTestServer(const std::string& host, int port, const std::string& extraArgs,
                           bool generalLog)
    : host_(host), port_(port), extraArgs_(extraArgs), generalLog_(generalLog) {
  std::string name = host + "-" + std::to_string(port);
  dir_ = std::string(KN_BINARY_DIR) + "/test-db/" + name;
  // 12 is the length of "/mysqld.sock". Example: an 89-byte folder gives 101, which is over 100,
  // so the /tmp fallback is used.
  if (dir_.size() + 12 > kMaxSocketPath)
    dir_ = "/tmp/kn-test-db-" + std::to_string(getuid()) + "/" + name;
}

KnTestServer::~KnTestServer() {
  if (running()) stop();
}

bool KnTestServer::available() {
  for (const char* path : {"/usr/sbin/mariadbd", "/usr/bin/mariadbd", "/usr/sbin/mysqld"})
    if (access(path, X_OK) == 0) return true;
  return false;
}

int KnTestServer::runScript(const std::string& command) {
  std::string args = extraArgs_;
  // The log options are appended to the extra options, so the whole set travels as the single
  // quoted KN_DB_ARGS word.
  if (generalLog_) args += " --general-log=1 --general-log-file=" + dir_ + "/general.log";
  std::string log = dir_ + "/script.log";
  std::string line = "KN_DB_HOST=" + knShellQuoted(host_) + " KN_DB_PORT=" + std::to_string(port_) +
                     " KN_DB_DIR=" + knShellQuoted(dir_) +
                     " KN_DB_PASSWORD=" + knShellQuoted(kRootPassword) +
                     " KN_DB_ARGS=" + knShellQuoted(args) + " bash " +
                     knShellQuoted(std::string(KN_SOURCE_DIR) + "/scripts/kn-mariadb.sh") + " " +
                     command + " >" + knShellQuoted(log) + " 2>&1 </dev/null";
  int status = knRunShell(line);
  lastOutput_ = knReadFile(log);
  return status;
}

bool KnTestServer::start() {
  // The stop must come first, because the pid file that identifies the old server lives in the
  // folder that is about to be removed.
  if (running()) stop();  // a server left by an earlier, aborted run
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
  std::filesystem::create_directories(dir_, ignored);
  return runScript("start") == 0 && running();
}

bool KnTestServer::stop() {
  int serverPid = pid();
  if (serverPid == 0) return true;
  runScript("stop");
  // The script stops it by its pid; make sure before reporting.
  for (int i = 0; i < 300 && kill(serverPid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Returns false when the process is still alive after the wait.
  return kill(serverPid, 0) != 0;
}

int KnTestServer::pid() const { return knServerPid(dir_ + "/mysqld.pid", dir_ + "/data"); }

bool KnTestServer::running() const { return pid() != 0; }

bool KnTestServer::sql(const std::string& statements, std::string* output) const {
  std::string client = "mariadb --no-defaults --protocol=socket -S " + knShellQuoted(socket()) +
                       " -uroot -p" + knShellQuoted(kRootPassword) + " -N -B";
  return knRunWithInput(client, statements, dir_ + "/sql", output);
}

std::string KnTestServer::generalLog(size_t from) const {
  std::string content = knReadFile(dir_ + "/general.log");
  // A from at or past the end yields "", so a mark taken from generalLogSize with nothing new
  // since gives an empty string.
  return from < content.size() ? content.substr(from) : std::string();
}

std::vector<std::string> KnTestServer::rows(const std::string& statements) const {
  std::string out;
  return sql(statements, &out) ? knLines(out) : std::vector<std::string>();
}

// The whole log is read just to measure its size.
size_t KnTestServer::generalLogSize() const { return knReadFile(dir_ + "/general.log").size(); }
