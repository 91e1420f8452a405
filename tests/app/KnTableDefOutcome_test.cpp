// The schema manager's outcomes over connections made by a test factory:
// no server is needed to see what it sends and what it answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/KnTableDef.h"
#include "core/base/KnEnv.h"
#include "core/config/KnConfig.h"
#include "support/KnFakeEnv.h"
#include "support/KnScriptedHosts.h"

namespace {

class TableDefOutcomeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KnDatabase::dropConnections();
    env_.setFile("/given.conf", "database_host = db1\n");
    KnConfig config("/given.conf");
    settings_ = std::make_shared<const KnDatabaseConfig>(config);
  }
  void TearDown() override { KnDatabase::dropConnections(); }
  // The captured output without the log prefix of each line.
  std::string lines() const {
    std::string out = env_.out();
    std::string prefix = "[Mar 7, 2008 9:05:01] testhost[2412]: ";
    for (size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at))
      out.erase(at, prefix.size());
    return out;
  }
  // Every statement sent (or tried, on a host that could not be reached).
  std::vector<std::string> sent() const {
    return hosts_.lines([](const KnScriptedHosts::Call& call) { return call.text; });
  }

  KnFakeEnv env_;
  std::shared_ptr<const KnDatabaseConfig> settings_;
  KnScriptedHosts hosts_;  // every statement taken, no row answered
};

// The line gives the client's reason, when it had one.
TEST_F(TableDefOutcomeTest, NoServerStopsWithStatusTwoAfterTheFirstStatement) {
  for (std::string reason : {"", "Can't connect to server on 'db1' (111)"}) {
    SCOPED_TRACE(reason);
    KnDatabase::dropConnections();
    env_.clearOut();
    hosts_.reset();
    hosts_.setReachable("db1", false, reason);
    KnTableDef manager(settings_, hosts_);
    KnOutcome outcome = manager.detectStorage(32);
    ASSERT_TRUE(outcome.isStop());
    EXPECT_EQ(outcome.status(), KnOutcome::kUnreachable);
    const std::string error =
        "ERROR: no database server could be reached while listing the databases [SHOW "
        "DATABASES]: " +
        (reason.empty() ? "no server answered" : reason) + ". Stopping; nothing more was sent.";
    EXPECT_EQ(outcome.message().chars(), error);
    EXPECT_EQ(lines(), "detecting current storage state...\n" + error + "\n");
    EXPECT_EQ(sent(), std::vector<std::string>{"SHOW DATABASES"});
  }
}

TEST_F(TableDefOutcomeTest, AMissingStorageIsCreatedAndAnUnknownVersionRefused) {
  KnTableDef manager(settings_, hosts_);
  EXPECT_TRUE(manager.detectStorage(40).isOk());
  // Each statement the storage depends on is followed by a look at whether
  // the server refused it.
  EXPECT_EQ(sent(), (std::vector<std::string>{"SHOW DATABASES", "CREATE DATABASE `kinu`",
                                              "show errors", "use `kinu`", "show errors"}));
  KnOutcome construction = manager.constructStorage(40);
  ASSERT_TRUE(construction.isRefused());
  EXPECT_STREQ(construction.message().chars(), "ERROR: couldn't identify default storage version.");
  EXPECT_EQ(sent().size(), 5u);  // nothing more sent
  // Construction is due once only.
  EXPECT_TRUE(manager.constructStorage(32).isOk());
  EXPECT_EQ(sent().size(), 5u);
}

TEST_F(TableDefOutcomeTest, AStoredVersionAtTheTargetRunsNoStep) {
  KnTableDef manager(settings_, hosts_);
  // No row: the stored version reads 0, and a target of 0 is reached.
  EXPECT_TRUE(manager.upgradeStorage(0).isOk());
  EXPECT_EQ(sent(), std::vector<std::string>{"SELECT version FROM tableversion"});
  EXPECT_EQ(lines(), "current storage version: 0\n");
}

}  // namespace
