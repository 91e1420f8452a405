#ifndef KN_TEST_SERVER_H
#define KN_TEST_SERVER_H

#include <string>
#include <vector>

// A private MariaDB server for one test program.
//
// It is started and stopped through scripts/kn-mariadb.sh (found through
// KN_SOURCE_DIR) in a fresh data folder, KN_BINARY_DIR/test-db/<host>-<port>,
// removed and re-created at every start (a folder under /tmp when that path
// would be too long for a socket). The root account has the password
// "vexpa" (the tool's built-in default) over the socket and over TCP from
// 127.x, so a kn.conf naming host and port reaches it without a password.
//
// A test program gets its servers through KnServersEnvironment, once for
// all its cases (ctest runs one process per test file, possibly two at once,
// so every file uses its own port).
//
// sql() runs statements as root through the `mariadb` client (-N -B) over the
// socket. With the general query log switched on, generalLog() returns every
// statement the server received, so tests can read what the tool sent.
class KnTestServer {
 public:
  // host: 127.0.0.x; extraArgs: further mariadbd options, e.g.
  // "--character-set-server=utf8mb4"; generalLog: log every statement.
  KnTestServer(const std::string& host, int port, const std::string& extraArgs = "",
               bool generalLog = false);
  // Stops the server when it runs.
  ~KnTestServer();
  KnTestServer(const KnTestServer&) = delete;
  KnTestServer& operator=(const KnTestServer&) = delete;

  // Starts on a fresh data folder; false (see lastOutput) when it failed.
  bool start();
  // Stops the server by its pid; true when it is no longer running.
  bool stop();
  // True while the server process lives.
  bool running() const;
  // The server's pid; 0 when it does not run.
  int pid() const;
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  // The server's Unix socket.
  std::string socket() const { return dir_ + "/mysqld.sock"; }
  // The server's folder (data, socket, pid file, logs).
  const std::string& dir() const { return dir_; }
  // Runs SQL as root; true on success. `output` (may be null) receives the
  // tab-separated rows, one a line; on failure the client's error text.
  bool sql(const std::string& statements, std::string* output = nullptr) const;
  // The output lines of `statements` (none when they failed).
  std::vector<std::string> rows(const std::string& statements) const;
  // Content of the general query log from byte `from` on; empty without it.
  std::string generalLog(size_t from = 0) const;
  // Current size of the general query log, as a mark for generalLog(from).
  size_t generalLogSize() const;
  // What the last start or stop printed.
  const std::string& lastOutput() const { return lastOutput_; }
  // True when a MariaDB server program is installed.
  static bool available();

 private:
  int runScript(const std::string& command);

  std::string host_;
  int port_;
  std::string extraArgs_;
  bool generalLog_;
  std::string dir_;
  std::string lastOutput_;
};

#endif
