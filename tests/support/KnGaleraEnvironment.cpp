/*
 * Starts a private Galera cluster and then the companion servers, and stops them in reverse order;
 * the cluster and the skip reason live in file-level state so the static accessors and the skip
 * macro can reach them from any test.
 */
#include "support/KnGaleraEnvironment.h"

#include <memory>

namespace {

std::unique_ptr<KnTestCluster> running;
std::string whySkipped;

}  // namespace

KnGaleraEnvironment::KnGaleraEnvironment(std::vector<std::string> nodes, int port,
                                         std::vector<KnServerSetup> companions, Prepare prepare)
    : KnServersEnvironment(std::move(companions), std::move(prepare)),
      nodes_(std::move(nodes)),
      port_(port) {}

void KnGaleraEnvironment::SetUp() {
  std::string output;
  // When installing fails, nothing starts, not even the companions; the reason is left for
  // KN_SKIP_WITHOUT_GALERA to report.
  if (!KnTestCluster::install(&output)) {
    whySkipped = "galera-4 could not be installed: " + output;
    return;
  }
  running.reset(new KnTestCluster(nodes_, port_));
  ASSERT_TRUE(running->start()) << running->lastOutput();
  KnServersEnvironment::SetUp();
}

void KnGaleraEnvironment::TearDown() {
  // Companions stop before the cluster, the reverse of the order SetUp started them in.
  KnServersEnvironment::TearDown();
  running.reset();  // stops it
}

KnTestCluster* KnGaleraEnvironment::cluster() { return running.get(); }

const std::string& KnGaleraEnvironment::skipReason() { return whySkipped; }
