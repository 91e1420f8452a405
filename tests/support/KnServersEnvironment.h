#ifndef KN_SERVERS_ENVIRONMENT_H
#define KN_SERVERS_ENVIRONMENT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/KnToolServer.h"

// Where and how one private server of a test program runs.
struct KnServerSetup {
  // host: 127.0.0.x; extraArgs: further mariadbd options; generalLog: log
  // every statement (KnTestServer::generalLog).
  KnServerSetup(std::string host, int port, std::string extraArgs = "", bool generalLog = false)
      : host(std::move(host)),
        port(port),
        extraArgs(std::move(extraArgs)),
        generalLog(generalLog) {}
  std::string host;
  int port;
  std::string extraArgs;
  bool generalLog;
};

// The private servers of a test program, started in the order given before
// the program's first test (each prepared once it runs) and stopped after
// its last:
//
//   bool prepare(KnTestServer& server, int index) { return server.sql("..."); }
//   const auto* env = ::testing::AddGlobalTestEnvironment(new KnServersEnvironment(
//       {{"127.0.0.1", PORT}, {"127.0.0.2", PORT, "", true}}, &prepare));
//   ... KnServersEnvironment::at(1)->rows("...") ...
class KnServersEnvironment : public ::testing::Environment {
 public:
  // Fills a freshly started server (its index in the list); false when that
  // failed.
  typedef std::function<bool(KnTestServer& server, int index)> Prepare;

  explicit KnServersEnvironment(std::vector<KnServerSetup> servers, Prepare prepare = nullptr);
  // One server per host on one port, each with the general query log.
  KnServersEnvironment(const std::vector<std::string>& hosts, int port, Prepare prepare);
  // Starts and prepares every server.
  void SetUp() override;
  // Stops every server.
  void TearDown() override;

  // The server at `index` of the list; null outside the tests.
  static KnToolServer* at(int index);
  // Prepares the server at `index` again (after a restart, say).
  static bool prepareAgain(int index);

 private:
  std::vector<KnServerSetup> setups_;
  Prepare prepare_;
  std::vector<std::unique_ptr<KnToolServer>> servers_;
};

// The one private server of a test program, on 127.0.0.1:
//   const auto* env = ::testing::AddGlobalTestEnvironment(new KnSharedServer(PORT));
//   ... KnSharedServer::get()->rows("...") ...
class KnSharedServer : public KnServersEnvironment {
 public:
  explicit KnSharedServer(int port, bool generalLog = false)
      : KnServersEnvironment({{"127.0.0.1", port, "", generalLog}}) {}
  // The running server; null outside the program's tests.
  static KnToolServer* get() { return at(0); }
};

// The output of `statements` on `server` without its last line feeds; a
// failure is reported to the running test.
std::string knSqlOut(const KnTestServer& server, const std::string& statements);

#endif
