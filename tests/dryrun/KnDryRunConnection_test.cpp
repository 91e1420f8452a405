// A dry run's connections: reads reach the server (or the plan), every
// other statement reaches the script instead, once however many hosts, and
// no lock is asked for.
#include "dryrun/KnDryRunConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config/KnConfig.h"
#include "core/db/KnDatabase.h"
#include "dryrun/KnDryRunConnectionFactory.h"
#include "support/KnFakeEnv.h"
#include "support/KnScriptedHosts.h"

namespace {

// "kind statement @database" of every call that reached the servers.
std::vector<std::string> sent(const KnScriptedHosts& servers) {
  return servers.lines([](const KnScriptedHosts::Call& call) {
    return std::string(call.kindName()) + " " + call.text + " @" + call.database;
  });
}

class DryRunConnectionTest : public ::testing::Test {
 protected:
  DryRunConnectionTest()
      : output_(&env_),
        script_(output_, {"SET SESSION sql_mode=''"}),
        connection_(servers_.connection(""), plan_, script_) {
    // Log lines reach standard output as the dry run has it.
    previous_ = KnEnv::setCurrent(&output_);
  }
  ~DryRunConnectionTest() override { KnEnv::setCurrent(previous_); }

  std::vector<std::string> answers(const KnString& statement) {
    std::vector<std::string> rows;
    EXPECT_TRUE(connection_.query(statement));
    KnRecord row;
    while (connection_.fetchRow(row)) rows.push_back(row.text(0).chars());
    return rows;
  }

  KnFakeEnv env_;
  KnCommentingEnv output_;
  KnEnv* previous_ = nullptr;
  KnDryRunPlan plan_;
  KnDryRunScript script_;
  KnScriptedHosts servers_;  // the one server is ""
  KnDryRunConnection connection_;
};

TEST_F(DryRunConnectionTest, ChangesGoToTheScriptReadsToTheServer) {
  servers_.answer("", "SELECT @@hostname", {{"db1"}});
  EXPECT_TRUE(connection_.execute("CREATE TABLE t\n(\n\tx INTEGER\n)\n"));
  EXPECT_EQ(answers("SELECT @@hostname"), std::vector<std::string>{"db1"});
  EXPECT_TRUE(connection_.execute("use `kinu`"));
  // REPAIR TABLE answers rows, but changes the table: it is printed.
  EXPECT_EQ(answers("REPAIR TABLE `job`"), std::vector<std::string>{});
  EXPECT_TRUE(connection_.execute("INSERT INTO jobid (id) VALUES (7)"));
  EXPECT_EQ(sent(servers_), std::vector<std::string>{"query SELECT @@hostname @"});
  EXPECT_EQ(env_.out(),
            "SET SESSION sql_mode='';\n"
            "CREATE TABLE t\n(\n\tx INTEGER\n);\n"
            "use `kinu`;\n"
            "REPAIR TABLE `job`;\n"
            "INSERT INTO jobid (id) VALUES (7);\n");
}

TEST_F(DryRunConnectionTest, ALockAskedForAnywayIsGrantedWithoutTheServer) {
  EXPECT_TRUE(connection_.lock("kntabledef:kinu", 0));
  EXPECT_TRUE(connection_.isLocked());
  EXPECT_TRUE(connection_.lock("kntabledef:kinu", 30));
  EXPECT_TRUE(connection_.unlock("kntabledef:kinu"));
  EXPECT_EQ(sent(servers_), std::vector<std::string>{});
  EXPECT_EQ(env_.out(), "");
}

TEST_F(DryRunConnectionTest, ReadsTheScriptChangedAreAnsweredByThePlan) {
  servers_.answer("", "SHOW DATABASES", {{"kinu"}, {"mysql"}});
  connection_.execute("DROP DATABASE `kinu`");
  EXPECT_EQ(answers("SHOW DATABASES"), std::vector<std::string>{"mysql"});
  connection_.execute("CREATE DATABASE `kinu`");
  connection_.setDefaultDatabase("kinu");
  connection_.execute("use `kinu`");
  connection_.execute("CREATE TABLE tableversion\n(\n\tversion INTEGER\n)\n");
  connection_.execute("INSERT INTO tableversion (version) VALUES (32)\n");
  EXPECT_EQ(answers("SELECT version FROM tableversion"), std::vector<std::string>{"32"});
  // The server's kinu is the dropped one: it is not opened.
  EXPECT_EQ(answers("SELECT @@hostname"), std::vector<std::string>{});
  EXPECT_EQ(sent(servers_),
            (std::vector<std::string>{"query SHOW DATABASES @", "query SELECT @@hostname @"}));
}

TEST_F(DryRunConnectionTest, TheServerOpensTheStorageWhileItHoldsItAsTheScriptDoes) {
  connection_.setDefaultDatabase("kinu");
  EXPECT_TRUE(connection_.connect());
  EXPECT_EQ(connection_.escape("it's"), KnString("it\\'s"));
  connection_.execute("DROP DATABASE `kinu`");
  EXPECT_TRUE(connection_.connect());
  EXPECT_EQ(sent(servers_), (std::vector<std::string>{"connect kinu @kinu", "connect  @"}));
}

TEST_F(DryRunConnectionTest, AnUnreachableServerFailsTheRead) {
  servers_.setReachable("", false, "gone");
  EXPECT_FALSE(connection_.query("SELECT @@hostname"));
  EXPECT_STREQ(connection_.lastError().chars(), "gone");
  connection_.execute("DROP DATABASE `kinu`");
  EXPECT_FALSE(connection_.query("SHOW DATABASES")) << "the plan needs the server's list";
  EXPECT_TRUE(connection_.execute("CREATE DATABASE `kinu`")) << "changes reach no server";
}

// Every host prints into the one script, each statement once however many
// hosts take it: whichever host takes changes first prints it (a read-only
// host or replica listed first takes none).
TEST(KnDryRunConnectionFactory, EveryStatementIsPrintedOnceWhicheverHostTakesIt) {
  KnDatabase::dropConnections();
  KnFakeEnv env;
  env.setFile("/given.conf", "database_host = \"alpha beta\"\n");
  KnConfig config("/given.conf");
  auto settings = std::make_shared<const KnDatabaseConfig>(config);
  KnCommentingEnv output(&env);
  KnDryRunPlan plan;
  KnDryRunScript script(output, {});
  KnScriptedHosts servers;
  for (const char* host : {"alpha", "beta"}) servers.answer(host, "SELECT 1", {{host}});
  KnDryRunConnectionFactory factory(servers, plan, script);
  {
    KnDatabase db(settings, factory);
    EXPECT_TRUE(db.execute("DROP DATABASE `kinu`", KnDatabase::kEvery));
    EXPECT_TRUE(db.execute("CREATE DATABASE `kinu`", KnDatabase::kEvery));
    // Sent to one host alone (the second), then to both again.
    EXPECT_TRUE(db.execute("DROP TABLE a", 1));
    EXPECT_TRUE(db.execute("DROP TABLE a", KnDatabase::kEvery));
    std::vector<std::string> answered;
    EXPECT_TRUE(db.queryRows("SELECT 1", KnDatabase::kEvery, [&](KnRecord& row) {
      answered.push_back(row.text(0).chars());
      return true;
    }));
    EXPECT_EQ(answered, std::vector<std::string>{"alpha"});
    EXPECT_EQ(db.lock("kntabledef:kinu", 0, 1), true);
    EXPECT_TRUE(db.isLocked(1));
  }
  KnDatabase::dropConnections();
  EXPECT_EQ(env.out(),
            "DROP DATABASE `kinu`;\nCREATE DATABASE `kinu`;\nDROP TABLE a;\nDROP TABLE a;\n");
  // Asked on the first host, without the storage the script made afresh.
  EXPECT_EQ(sent(servers), std::vector<std::string>{"query SELECT 1 @"});
}

}  // namespace
