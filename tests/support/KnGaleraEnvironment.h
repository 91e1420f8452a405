#ifndef KN_GALERA_ENVIRONMENT_H
#define KN_GALERA_ENVIRONMENT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/KnServersEnvironment.h"
#include "support/KnTestCluster.h"

// The private Galera cluster of a test program and the plain servers it is
// compared with ("companions", KnServersEnvironment::at(i)), started before
// the program's first test and stopped after its last. Where galera-4 cannot
// be installed nothing starts and every test skips:
//
//   const auto* env = ::testing::AddGlobalTestEnvironment(new KnGaleraEnvironment(
//       {"127.0.0.41", "127.0.0.42", "127.0.0.43"}, 3300, {{"127.0.0.1", 3460}}));
//   TEST(Galera, Something) { KN_SKIP_WITHOUT_GALERA(); ... KnGaleraEnvironment::cluster() ... }
class KnGaleraEnvironment : public KnServersEnvironment {
 public:
  // The cluster's nodes (one a host, all on `port`), then the companions,
  // each prepared by `prepare` once it runs.
  KnGaleraEnvironment(std::vector<std::string> nodes, int port,
                      std::vector<KnServerSetup> companions, Prepare prepare = nullptr);
  void SetUp() override;
  void TearDown() override;

  // The running cluster; null outside the tests, or when it could not be had.
  static KnTestCluster* cluster();
  // Why the tests skip (galera-4 could not be installed); empty when they run.
  static const std::string& skipReason();

 private:
  std::vector<std::string> nodes_;
  int port_;
};

// Skips the running test when the cluster could not be had for want of
// galera-4, and fails it when the cluster did not start.
#define KN_SKIP_WITHOUT_GALERA()                         \
  do {                                                   \
    if (!KnGaleraEnvironment::skipReason().empty())      \
      GTEST_SKIP() << KnGaleraEnvironment::skipReason(); \
    ASSERT_NE(nullptr, KnGaleraEnvironment::cluster());  \
  } while (0)

#endif
