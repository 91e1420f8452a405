// The database object builds its connections through the factory it is
// given, with the settings it is given (no kn.conf is read).
#include "core/db/link/KnConnectionFactory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/config/KnConfig.h"
#include "core/db/KnDatabase.h"
#include "core/db/mysql/KnMysqlConnectionFactory.h"
#include "support/KnFakeEnv.h"
#include "support/KnScriptedHosts.h"

namespace {

// "host: statement" of every statement the hosts took, in order.
std::vector<std::string> statements(const KnScriptedHosts& hosts) {
  return hosts.lines(
      [](const KnScriptedHosts::Call& call) { return call.host + ": " + call.text; });
}

// What the factory was asked for, in order.
std::vector<std::string> asked(const KnScriptedHosts& hosts) {
  std::vector<std::string> what;
  for (const KnScriptedHosts::Request& request : hosts.requests()) what.push_back(request.what);
  return what;
}

class ConnectionFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KnDatabase::dropConnections();
    env_.setFile("/given.conf",
                 "database_host = \"alpha beta\"\ndatabase_port = 9\n"
                 "database_prefix = p_\ndatabase_file = /var/engine.db\n");
    KnConfig config("/given.conf");
    settings_ = std::make_shared<const KnDatabaseConfig>(config);
  }
  void TearDown() override { KnDatabase::dropConnections(); }

  KnFakeEnv env_;  // no kn.conf at the configuration path
  std::shared_ptr<const KnDatabaseConfig> settings_;
  KnScriptedHosts factory_;
};

TEST_F(ConnectionFactoryTest, OneConnectionPerHostAfterTheEngineIsAsked) {
  KnDatabase db(settings_, factory_);
  EXPECT_EQ(asked(factory_),
            (std::vector<std::string>{"embedded /var/engine.db", "alpha:9", "beta:9"}));
  for (const KnScriptedHosts::Request& request : factory_.requests())
    EXPECT_EQ(request.settings, &db.settings()) << request.what;
  // No database is selected until the caller names one.
  EXPECT_STREQ(db.databaseName().chars(), "");
  ASSERT_TRUE(db.execute("SELECT 1", KnDatabase::kEvery));
  // Every connection, last to first.
  EXPECT_EQ(statements(factory_), (std::vector<std::string>{"beta: SELECT 1", "alpha: SELECT 1"}));
  EXPECT_FALSE(env_.hasFile(env_.configPath()));
}

TEST_F(ConnectionFactoryTest, AnEngineConnectionIsTheOnlyOne) {
  factory_.offerEngine("engine");
  KnDatabase db(settings_, factory_);
  EXPECT_EQ(asked(factory_), std::vector<std::string>{"embedded /var/engine.db"});
  EXPECT_TRUE(db.hasConnection(0));
  EXPECT_FALSE(db.hasConnection(1));
  ASSERT_TRUE(db.execute("SELECT 1", KnDatabase::kEvery));
  EXPECT_EQ(statements(factory_), std::vector<std::string>{"engine: SELECT 1"});
}

TEST_F(ConnectionFactoryTest, TheThreadsConnectionsAreBuiltOnce) {
  KnDatabase first(settings_, factory_);
  KnScriptedHosts later;
  KnDatabase second(settings_, later);
  EXPECT_TRUE(later.requests().empty());
  ASSERT_TRUE(second.execute("SELECT 2", KnDatabase::kEvery));
  EXPECT_EQ(statements(factory_), (std::vector<std::string>{"beta: SELECT 2", "alpha: SELECT 2"}));
}

TEST(MysqlConnectionFactory, NoEngineWithoutADataFolderAndUnconnectedMysqlConnections) {
  KnFakeEnv env;
  auto settings = std::make_shared<const KnDatabaseConfig>();
  KnMysqlConnectionFactory factory;
  EXPECT_EQ(factory.embedded("", settings), nullptr);
  EXPECT_EQ(factory.enginePid(), 0);
  std::unique_ptr<KnDatabaseHost> connection(factory.forHost("127.0.0.9", 3399, settings));
  ASSERT_NE(connection, nullptr);
  EXPECT_STREQ(connection->hostName().chars(), "127.0.0.9");
  EXPECT_EQ(connection->port(), 3399);
  EXPECT_FALSE(connection->isConnected());
}

// An engine that cannot start on its folder gives a connection that reaches
// nothing and says why; no process is left.
TEST(MysqlConnectionFactory, EngineThatDidNotStartGivesAConnectionCarryingItsReason) {
  char pattern[] = "/tmp/kn-factory-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  std::string folder = pattern;
  std::ofstream(folder + "/notes.txt") << "not a database\n";
  auto settings = std::make_shared<const KnDatabaseConfig>();
  KnMysqlConnectionFactory factory;
  std::unique_ptr<KnDatabaseHost> connection(factory.embedded(folder.c_str(), settings));
  ASSERT_NE(connection, nullptr);
  EXPECT_FALSE(connection->connect());
  EXPECT_FALSE(connection->execute("SELECT 1"));
  std::string reason = connection->lastError().chars();
  EXPECT_TRUE(reason == "the folder " + folder + " holds files but no database storage" ||
              reason.find("not installed") != std::string::npos)
      << reason;
  EXPECT_EQ(factory.enginePid(), 0);
  // Asked again (another thread's list): the same answer, nothing retried.
  std::unique_ptr<KnDatabaseHost> again(factory.embedded(folder.c_str(), settings));
  EXPECT_EQ(std::string(again->lastError().chars()), reason);
  EXPECT_EQ(factory.stopEngine(), KnString());
  std::filesystem::remove_all(folder);
}

}  // namespace
