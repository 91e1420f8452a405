// The schema manager's outcomes over connections made by a test factory:
// no server is needed to see what it sends and what it answers.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/base/KnEnv.h"
#include "core/config/KnConfig.h"
#include "core/db/link/KnConnectionFactory.h"
#include "app/KnTableDef.h"
#include "support/KnFakeEnv.h"

namespace {

// A server that takes every statement and answers every query with no row,
// or, when `reachable` is false, cannot be reached at all.
class ScriptedHost : public KnDatabaseHost {
 public:
  ScriptedHost(std::vector<std::string>* sent, bool reachable)
      : sent_(sent), reachable_(reachable) {}
  bool execute(const KnString& statement) override { return send(statement); }
  bool query(const KnString& statement) override { return send(statement); }
  bool fetchRow(KnRecord&) override { return false; }

 private:
  bool send(const KnString& statement) {
    sent_->push_back(statement.chars());
    return reachable_;
  }
  std::vector<std::string>* sent_;
  bool reachable_;
};

class ScriptedFactory : public KnConnectionFactory {
 public:
  KnDatabaseHost* forHost(const KnString&, int,
                          const std::shared_ptr<const KnDatabaseConfig>&) override {
    return new ScriptedHost(&sent, reachable);
  }
  bool reachable = true;
  std::vector<std::string> sent;
};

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

  KnFakeEnv env_;
  std::shared_ptr<const KnDatabaseConfig> settings_;
  ScriptedFactory factory_;
};

TEST_F(TableDefOutcomeTest, NoServerStopsWithStatusTwoAfterTheFirstStatement) {
  factory_.reachable = false;
  KnTableDef manager(settings_, factory_);
  KnOutcome outcome = manager.detectStorage(32);
  ASSERT_TRUE(outcome.isStop());
  EXPECT_EQ(outcome.status(), KnOutcome::kUnreachable);
  const std::string error =
      "ERROR: no database server could be reached while listing the databases [SHOW DATABASES]: "
      "no server answered. Stopping; nothing more was sent.";
  EXPECT_EQ(outcome.message().chars(), error);
  EXPECT_EQ(lines(), "detecting current storage state...\n" + error + "\n");
  EXPECT_EQ(factory_.sent, std::vector<std::string>{"SHOW DATABASES"});
}

TEST_F(TableDefOutcomeTest, AMissingStorageIsCreatedAndAnUnknownVersionRefused) {
  KnTableDef manager(settings_, factory_);
  EXPECT_TRUE(manager.detectStorage(40).isOk());
  // Each statement the storage depends on is followed by a look at whether
  // the server refused it.
  EXPECT_EQ(factory_.sent, (std::vector<std::string>{"SHOW DATABASES", "CREATE DATABASE `kinu`",
                                                     "show errors", "use `kinu`", "show errors"}));
  KnOutcome construction = manager.constructStorage(40);
  ASSERT_TRUE(construction.isRefused());
  EXPECT_STREQ(construction.message().chars(), "ERROR: couldn't identify default storage version.");
  EXPECT_EQ(factory_.sent.size(), 5u);  // nothing more sent
  // Construction is due once only.
  EXPECT_TRUE(manager.constructStorage(32).isOk());
  EXPECT_EQ(factory_.sent.size(), 5u);
}

TEST_F(TableDefOutcomeTest, AStoredVersionAtTheTargetRunsNoStep) {
  KnTableDef manager(settings_, factory_);
  // No row: the stored version reads 0, and a target of 0 is reached.
  EXPECT_TRUE(manager.upgradeStorage(0).isOk());
  EXPECT_EQ(factory_.sent, std::vector<std::string>{"SELECT version FROM tableversion"});
  EXPECT_EQ(lines(), "current storage version: 0\n");
}

}  // namespace
