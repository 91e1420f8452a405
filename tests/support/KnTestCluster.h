#ifndef KN_TEST_CLUSTER_H
#define KN_TEST_CLUSTER_H

#include <string>
#include <vector>

// A private MariaDB Galera cluster for one test program.
//
// It is started, stopped, broken and mended through scripts/kn-galera.sh
// (found through KN_SOURCE_DIR), in a fresh folder,
// KN_BINARY_DIR/test-galera/<first host>-<port>, removed and re-created at
// every start (a folder under /tmp when that path would be too long for a
// socket, or when run as root and the mysql user, whom the nodes run as,
// cannot reach the build folder). Nodes are numbered from 1 in the order of
// the hosts given; every node listens on the same port of its own loopback
// address. The root account has the password "vexpa" (the tool's built-in
// default) over the socket and over TCP from 127.x, as on KnTestServer.
//
// A test program gets one through KnGaleraEnvironment (a cluster takes about
// 10 s to start).
class KnTestCluster {
 public:
  KnTestCluster(const std::vector<std::string>& hosts, int port);
  // Stops every node that runs.
  ~KnTestCluster();
  KnTestCluster(const KnTestCluster&) = delete;
  KnTestCluster& operator=(const KnTestCluster&) = delete;

  // Starts every node on a fresh folder, one after the other; true when all
  // are Synced (see lastOutput otherwise).
  bool start();
  // Stops every node by its pid, last to first; true when none runs.
  bool stop();
  // Kills node n with SIGKILL, as a crash would; true when it is gone.
  bool killNode(int n);
  // Stops node n when it runs and starts it again; true when it is Synced.
  bool restartNode(int n);
  // True while node n's server process lives.
  bool running(int n) const;
  // Node n's server pid; 0 when it does not run.
  int pid(int n) const;
  int size() const { return static_cast<int>(hosts_.size()); }
  const std::string& host(int n) const { return hosts_.at(n - 1); }
  int port() const { return port_; }
  // host:port of node n.
  std::string address(int n) const { return host(n) + ":" + std::to_string(port_); }
  // Node n's Unix socket.
  std::string socket(int n) const;
  // Runs SQL as root on node n; true on success. `output` (may be null)
  // receives the tab-separated rows, one a line; on failure the client's
  // error text.
  bool sql(int n, const std::string& statements, std::string* output = nullptr) const;
  // The output lines of `statements` on node n (none when they failed).
  std::vector<std::string> rows(int n, const std::string& statements) const;
  // The script's status lines, one per node.
  std::string status();
  // What the last script command printed.
  const std::string& lastOutput() const { return lastOutput_; }
  // True when MariaDB, the Galera library and rsync are installed.
  static bool available();
  // Installs what is missing through scripts/install-deps.sh; true when all
  // is there afterwards. `output` (may be null) receives what it printed.
  static bool install(std::string* output);

 private:
  int runScript(const std::string& command);
  std::string scriptLine(const std::string& command) const;
  std::string nodeDir(int n) const;

  std::vector<std::string> hosts_;
  int port_;
  std::string dir_;
  std::string lastOutput_;
};

#endif
