#include "support/KnServersEnvironment.h"

namespace {

// The environment whose servers run (one a program); null outside its set-up.
KnServersEnvironment* active = nullptr;

}  // namespace

KnServersEnvironment::KnServersEnvironment(std::vector<std::string> hosts, int port,
                                           Prepare prepare)
    : hosts_(std::move(hosts)), port_(port), prepare_(std::move(prepare)) {}

void KnServersEnvironment::SetUp() {
  active = this;
  for (size_t i = 0; i < hosts_.size(); ++i) {
    servers_.emplace_back(new KnTestServer(hosts_[i], port_, "", true));
    KnTestServer& server = *servers_.back();
    ASSERT_TRUE(server.start()) << server.lastOutput();
    ASSERT_TRUE(prepareAgain(static_cast<int>(i))) << hosts_[i];
  }
}

void KnServersEnvironment::TearDown() {
  servers_.clear();
  active = nullptr;
}

KnTestServer* KnServersEnvironment::at(int index) {
  if (active == nullptr || index < 0 || index >= static_cast<int>(active->servers_.size()))
    return nullptr;
  return active->servers_[static_cast<size_t>(index)].get();
}

bool KnServersEnvironment::prepareAgain(int index) {
  KnTestServer* server = at(index);
  return server != nullptr && (!active->prepare_ || active->prepare_(*server, index));
}

std::string knSqlOut(const KnTestServer& server, const std::string& statements) {
  std::string out;
  EXPECT_TRUE(server.sql(statements, &out)) << statements << ": " << out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}
