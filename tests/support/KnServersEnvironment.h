#ifndef KN_SERVERS_ENVIRONMENT_H
#define KN_SERVERS_ENVIRONMENT_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/KnTestServer.h"

// The private servers of a database test program, one per host on one port,
// each with the general query log, started before the program's first test
// and stopped after its last:
//
//   bool prepare(KnTestServer& server, int index) { return server.sql("..."); }
//   const auto* env = ::testing::AddGlobalTestEnvironment(
//       new KnServersEnvironment({"127.0.0.1", "127.0.0.2"}, PORT, &prepare));
//   ... KnServersEnvironment::at(1)->rows("...") ...
class KnServersEnvironment : public ::testing::Environment {
 public:
  // Fills a freshly started server (its index in the host list); false
  // when that failed.
  typedef std::function<bool(KnTestServer& server, int index)> Prepare;

  KnServersEnvironment(std::vector<std::string> hosts, int port, Prepare prepare);
  // Starts and prepares every server.
  void SetUp() override;
  // Stops every server.
  void TearDown() override;

  // The server at `index` of the host list; null outside the tests.
  static KnTestServer* at(int index);
  // Prepares the server at `index` again (after a restart, say).
  static bool prepareAgain(int index);

 private:
  std::vector<std::string> hosts_;
  int port_;
  Prepare prepare_;
  std::vector<std::unique_ptr<KnTestServer>> servers_;
};

// The output of `statements` on `server` without its last line feeds; a
// failure is reported to the running test.
std::string knSqlOut(const KnTestServer& server, const std::string& statements);

#endif
