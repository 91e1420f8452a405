/*
 * Starts each configured server in order and runs the prepare callback on it. The running
 * environment is published in a file-level pointer, which lets static accessors find the servers
 * during the tests. knSqlOut runs statements and reports failure to the current test.
 */
#include "support/KnServersEnvironment.h"

namespace {

// The environment whose servers run (one a program); null outside its set-up.
KnServersEnvironment* active = nullptr;

std::vector<KnServerSetup> withGeneralLog(const std::vector<std::string>& hosts, int port) {
  std::vector<KnServerSetup> setups;
  // Hosts-and-port setups take no extra options and turn the general query log on.
  for (const std::string& host : hosts) setups.push_back({host, port, "", true});
  return setups;
}

}  // namespace

KnServersEnvironment::KnServersEnvironment(std::vector<KnServerSetup> servers, Prepare prepare)
    : setups_(std::move(servers)), prepare_(std::move(prepare)) {}

KnServersEnvironment::KnServersEnvironment(const std::vector<std::string>& hosts, int port,
                                           Prepare prepare)
    : KnServersEnvironment(withGeneralLog(hosts, port), std::move(prepare)) {}

void KnServersEnvironment::SetUp() {
  // Set before any server starts, so prepareAgain can find each server through at() during SetUp.
  active = this;
  for (size_t i = 0; i < setups_.size(); ++i) {
    const KnServerSetup& setup = setups_[i];
    servers_.emplace_back(
        new KnToolServer(setup.host, setup.port, setup.extraArgs, setup.generalLog));
    KnToolServer& server = *servers_.back();
    // A failed ASSERT returns from SetUp, so later servers are never started and at() gives null
    // for them.
    ASSERT_TRUE(server.start()) << server.lastOutput();
    ASSERT_TRUE(prepareAgain(static_cast<int>(i))) << setup.host << ":" << setup.port;
  }
}

void KnServersEnvironment::TearDown() {
  servers_.clear();  // stops them
  active = nullptr;
}

KnToolServer* KnServersEnvironment::at(int index) {
  // Out-of-range indexes and calls outside the tests give null rather than failing.
  if (active == nullptr || index < 0 || index >= static_cast<int>(active->servers_.size()))
    return nullptr;
  return active->servers_[static_cast<size_t>(index)].get();
}

bool KnServersEnvironment::prepareAgain(int index) {
  KnTestServer* server = at(index);
  // With no prepare callback, a running server counts as prepared.
  return server != nullptr && (!active->prepare_ || active->prepare_(*server, index));
}

std::string knSqlOut(const KnTestServer& server, const std::string& statements) {
  std::string out;
  EXPECT_TRUE(server.sql(statements, &out)) << statements << ": " << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
