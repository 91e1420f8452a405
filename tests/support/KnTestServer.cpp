#include "support/KnTestServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/KnTestText.h"

namespace {

const char kRootPassword[] = "vexpa";
// Unix socket paths are limited to 107 bytes.
const size_t kMaxSocketPath = 100;

std::atomic<int> sqlSerial(0);

std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

int exitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

KnTestServer::KnTestServer(const std::string& host, int port, const std::string& extraArgs,
                           bool generalLog)
    : host_(host), port_(port), extraArgs_(extraArgs), generalLog_(generalLog) {
  std::string name = host + "-" + std::to_string(port);
  dir_ = std::string(KN_BINARY_DIR) + "/test-db/" + name;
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
  if (generalLog_) args += " --general-log=1 --general-log-file=" + dir_ + "/general.log";
  std::string log = dir_ + "/script.log";
  std::string line = "KN_DB_HOST=" + shellQuoted(host_) + " KN_DB_PORT=" + std::to_string(port_) +
                     " KN_DB_DIR=" + shellQuoted(dir_) +
                     " KN_DB_PASSWORD=" + shellQuoted(kRootPassword) +
                     " KN_DB_ARGS=" + shellQuoted(args) + " bash " +
                     shellQuoted(std::string(KN_SOURCE_DIR) + "/scripts/kn-mariadb.sh") + " " +
                     command + " >" + shellQuoted(log) + " 2>&1 </dev/null";
  int status = exitStatus(std::system(line.c_str()));
  lastOutput_ = knReadFile(log);
  return status;
}

bool KnTestServer::start() {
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
  return kill(serverPid, 0) != 0;
}

int KnTestServer::pid() const {
  std::string text = knReadFile(dir_ + "/mysqld.pid");
  int value = std::atoi(text.c_str());
  if (value <= 0 || kill(value, 0) != 0) return 0;
  // Only this folder's server: a stale pid file may name a recycled pid.
  std::string command = knReadFile("/proc/" + std::to_string(value) + "/cmdline");
  for (char& c : command)
    if (c == 0) c = ' ';
  if (command.find("--datadir=" + dir_ + "/data") == std::string::npos) return 0;
  return value;
}

bool KnTestServer::running() const { return pid() != 0; }

bool KnTestServer::sql(const std::string& statements, std::string* output) const {
  std::string base = dir_ + "/sql-" + std::to_string(getpid()) + "-" + std::to_string(sqlSerial++);
  {
    std::ofstream in(base + ".in", std::ios::binary);
    in << statements << "\n";
  }
  std::string line = "mariadb --no-defaults --protocol=socket -S " + shellQuoted(socket()) +
                     " -uroot -p" + shellQuoted(kRootPassword) + " -N -B <" +
                     shellQuoted(base + ".in") + " >" + shellQuoted(base + ".out") + " 2>" +
                     shellQuoted(base + ".err");
  bool ok = exitStatus(std::system(line.c_str())) == 0;
  if (output != nullptr) *output = knReadFile(base + (ok ? ".out" : ".err"));
  std::error_code ignored;
  for (const char* suffix : {".in", ".out", ".err"})
    std::filesystem::remove(base + suffix, ignored);
  return ok;
}

std::string KnTestServer::generalLog(size_t from) const {
  std::string content = knReadFile(dir_ + "/general.log");
  return from < content.size() ? content.substr(from) : std::string();
}

std::vector<std::string> KnTestServer::rows(const std::string& statements) const {
  std::string out;
  std::vector<std::string> lines;
  if (!sql(statements, &out)) return lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

size_t KnTestServer::generalLogSize() const { return knReadFile(dir_ + "/general.log").size(); }
