// Routing of statements by what the hosts say about themselves, over
// scripted connections (no server): a cluster takes each change once through
// its first Synced member, which answers the reads too; a lost writer or one
// that left the primary component hands over to the next member; a
// certification conflict is sent again; independent servers keep every
// statement, last to first.
#include "core/db/cluster/KnRoutingPlan.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/config/KnConfig.h"
#include "core/db/link/KnConnectionFactory.h"
#include "core/db/KnDatabase.h"
#include "core/db/cluster/KnHostIdentity.h"
#include "support/KnFakeEnv.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// What one scripted server is and does.
struct Script {
  bool up = true;
  bool galera = false;
  bool readOnly = false;
  std::string state = "Synced";
  std::vector<std::string> members;  // gcomm uuids of its view; its own first
  std::vector<unsigned> refusals;    // server errors of the next executes, in order
};

class ScriptedNode : public KnDatabaseHost {
 public:
  ScriptedNode(Script* script, std::vector<std::string>* log) : script_(script), log_(log) {}

  bool execute(const KnString& statement) override {
    if (!script_->up) return false;
    lastErrorNumber_ = 0;
    if (!script_->refusals.empty()) {
      lastErrorNumber_ = script_->refusals.front();
      script_->refusals.erase(script_->refusals.begin());
    }
    log_->push_back(name() + (lastErrorNumber_ != 0 ? " refused " : " ") + statement.chars());
    return true;
  }
  bool query(const KnString& statement) override {
    if (!script_->up) return false;
    std::string sql = statement.chars();
    rows_.clear();
    next_ = 0;
    if (sql == KnHostIdentity::kVariablesSql) {
      rows_ = {{"wsrep_on", script_->galera ? "ON" : "OFF"},
               {"read_only", script_->readOnly ? "ON" : "OFF"},
               {"server_id", "1"}};
    } else if (sql == KnHostIdentity::kStatusSql) {
      if (script_->galera)
        rows_ = {{"WSREP_CLUSTER_STATE_UUID", "state-1"},
                 {"WSREP_CLUSTER_STATUS", "Primary"},
                 {"WSREP_READY", "ON"},
                 {"WSREP_LOCAL_STATE_COMMENT", script_->state},
                 {"WSREP_GCOMM_UUID", script_->members.at(0)}};
    } else if (sql == KnHostIdentity::kMembersSql) {
      for (const std::string& member : script_->members) rows_.push_back({member});
    } else if (sql != KnHostIdentity::kReplicaSql) {
      log_->push_back(name() + " read " + sql);
      rows_ = {{name()}};
    }
    return true;
  }
  bool fetchRow(KnRecord& record) override {
    if (next_ >= rows_.size()) return false;
    cells_.clear();
    lengths_.clear();
    for (std::string& cell : rows_[next_]) {
      cells_.push_back(&cell[0]);
      lengths_.push_back(cell.size());
    }
    ++next_;
    record.setRow(cells_.data(), lengths_.data(), static_cast<int>(cells_.size()));
    return true;
  }

 private:
  std::string name() const { return hostName().chars(); }

  Script* script_;
  std::vector<std::string>* log_;
  Rows rows_;
  size_t next_ = 0;
  std::vector<char*> cells_;
  std::vector<unsigned long> lengths_;
};

class ScriptedFactory : public KnConnectionFactory {
 public:
  KnDatabaseHost* forHost(const KnString& host, int port,
                          const std::shared_ptr<const KnDatabaseConfig>&) override {
    ScriptedNode* node = new ScriptedNode(&scripts[host.chars()], &log);
    node->setHostName(host);
    node->setPort(port);
    return node;
  }
  std::map<std::string, Script> scripts;
  std::vector<std::string> log;
};

class RoutingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KnDatabase::dropConnections();
    KnDatabase::setRoutesByHostIdentity(true);
  }
  void TearDown() override {
    KnDatabase::dropConnections();
    KnDatabase::setRoutesByHostIdentity(false);
  }
  // A database object over hosts a, b, c... with these scripts.
  std::unique_ptr<KnDatabase> database(const std::string& hosts) {
    env_.setFile("/given.conf", "database_host = \"" + hosts + "\"\ndatabase_port = 9\n");
    KnConfig config("/given.conf");
    settings_ = std::make_shared<const KnDatabaseConfig>(config);
    return std::unique_ptr<KnDatabase>(new KnDatabase(settings_, factory_));
  }
  // Galera nodes a, b, c of one cluster.
  void threeNodes() {
    for (const char* host : {"a", "b", "c"}) {
      Script& script = factory_.scripts[host];
      script.galera = true;
      script.members = {std::string("u-") + host};
      for (const char* other : {"a", "b", "c"})
        if (std::string(other) != host) script.members.push_back(std::string("u-") + other);
    }
  }

  KnFakeEnv env_;
  std::shared_ptr<const KnDatabaseConfig> settings_;
  ScriptedFactory factory_;
};

TEST_F(RoutingTest, IndependentServersTakeEveryStatementLastToFirst) {
  std::unique_ptr<KnDatabase> db = database("a b c");
  ASSERT_TRUE(db->execute("INSERT 1", KnDatabase::kEvery));
  ASSERT_TRUE(db->query("SELECT 1", KnDatabase::kEvery));
  EXPECT_EQ(std::vector<std::string>({"c INSERT 1", "b INSERT 1", "a INSERT 1", "a read SELECT 1"}),
            factory_.log);
  EXPECT_STREQ("", db->routingDescription().chars());
  EXPECT_FALSE(db->writesToCluster());
}

TEST_F(RoutingTest, AClusterTakesEachChangeOnceThroughItsFirstSyncedMember) {
  threeNodes();
  factory_.scripts["a"].state = "Donor/Desynced";
  factory_.scripts["s"];  // an independent server listed between the nodes
  std::unique_ptr<KnDatabase> db = database("a s b c");
  ASSERT_TRUE(db->execute("INSERT 1", KnDatabase::kEvery));
  ASSERT_TRUE(db->query("SELECT 1", KnDatabase::kEvery));
  EXPECT_EQ(std::vector<std::string>({"b INSERT 1", "s INSERT 1", "s read SELECT 1"}),
            factory_.log);
  EXPECT_STREQ(
      "hosts a:9 (Donor/Desynced), b:9, c:9 are one Galera cluster; writing through b:9; host "
      "s:9 is an independent server",
      db->routingDescription().chars());
  EXPECT_TRUE(db->writesToCluster());
  std::vector<bool> receives;
  for (int i = 0; i < 4; ++i) receives.push_back(db->receivesChanges(i));
  EXPECT_EQ(std::vector<bool>({false, true, true, false}), receives);
}

TEST_F(RoutingTest, ReadsGoToTheClustersWriter) {
  threeNodes();
  std::unique_ptr<KnDatabase> db = database("a b c");
  ASSERT_TRUE(db->query("SELECT 1", KnDatabase::kEvery));
  KnRecord row;
  ASSERT_TRUE(db->fetchRow(row, KnDatabase::kCurrent));
  EXPECT_STREQ("a", row.text(0).chars());
  EXPECT_EQ(std::vector<std::string>({"a read SELECT 1"}), factory_.log);
}

TEST_F(RoutingTest, AReadOnlyHostTakesNoChange) {
  factory_.scripts["r"].readOnly = true;
  factory_.scripts["s"];
  std::unique_ptr<KnDatabase> db = database("r s");
  ASSERT_TRUE(db->execute("INSERT 1", KnDatabase::kEvery));
  EXPECT_EQ(std::vector<std::string>({"s INSERT 1"}), factory_.log);
  EXPECT_STREQ("host r:9 is read-only: it receives no changes; host s:9 is an independent server",
               db->routingDescription().chars());
}

TEST_F(RoutingTest, TheWritersErrorsDecideWhereTheStatementGoes) {
  struct {
    const char* label;
    std::vector<unsigned> refusals;  // of the writer a
    bool aGoesDown;
    std::vector<std::string> log;
  } cases[] = {
      {"a conflict is sent again",
       {1213, 1213},
       false,
       {"a refused INSERT 1", "a refused INSERT 1", "a INSERT 1", "a INSERT 2"}},
      {"another refusal counts as done", {1062}, false, {"a refused INSERT 1", "a INSERT 2"}},
      {"out of the primary component: the next member",
       {1047},
       false,
       {"a refused INSERT 1", "b INSERT 1", "b INSERT 2"}},
      {"a lost writer: the next member", {}, true, {"b INSERT 1", "b INSERT 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KnDatabase::dropConnections();
    factory_.scripts.clear();
    factory_.log.clear();
    threeNodes();
    std::unique_ptr<KnDatabase> db = database("a b c");
    ASSERT_TRUE(db->writesToCluster());
    factory_.scripts["a"].refusals = c.refusals;
    if (c.aGoesDown) factory_.scripts["a"].up = false;
    // After 1047 a still answers that it is Synced: the next member is
    // chosen after it, and it is not asked again for the next statement.
    ASSERT_TRUE(db->execute("INSERT 1", KnDatabase::kEvery));
    ASSERT_TRUE(db->execute("INSERT 2", KnDatabase::kEvery));
    EXPECT_EQ(c.log, factory_.log);
  }
}

TEST_F(RoutingTest, AClusterWithNoMemberLeftReportsTheStatementUnreachable) {
  threeNodes();
  std::unique_ptr<KnDatabase> db = database("a b c");
  ASSERT_TRUE(db->writesToCluster());
  for (const char* host : {"a", "b", "c"}) factory_.scripts[host].up = false;
  EXPECT_FALSE(db->execute("INSERT 1", KnDatabase::kEvery));
  EXPECT_FALSE(db->query("SELECT 1", KnDatabase::kEvery));
  EXPECT_TRUE(factory_.log.empty());
}

TEST_F(RoutingTest, EachThreadMakesItsOwnPlan) {
  threeNodes();
  std::unique_ptr<KnDatabase> db = database("a b c");
  ASSERT_TRUE(db->writesToCluster());
  factory_.scripts["a"].state = "Joining";
  bool otherWritesThroughB = false;
  std::thread other([&] {
    std::unique_ptr<KnDatabase> sibling = db->sibling();
    otherWritesThroughB = !sibling->receivesChanges(0) && sibling->receivesChanges(1);
    KnDatabase::dropConnections();
  });
  other.join();
  EXPECT_TRUE(otherWritesThroughB);
  EXPECT_TRUE(db->receivesChanges(0));
}

// Independent servers are a replicated set: a change reaches all of them or
// the operation fails at the first that misses it, and nothing more goes to
// the others; reads come from the first alone.
TEST_F(RoutingTest, AReplicatedSetTakesAChangeOnEveryHostOrStopsAtTheFirstLost) {
  std::unique_ptr<KnDatabase> db = database("a b c");
  EXPECT_TRUE(db->isReplicatedSet());
  EXPECT_EQ(std::vector<int>({0, 1, 2}), db->targets());
  factory_.scripts["b"].up = false;
  EXPECT_FALSE(db->execute("INSERT 1", KnDatabase::kEvery));
  EXPECT_EQ(1, db->failedHost());
  EXPECT_STREQ("b:9", db->hostAddress(1).chars());
  EXPECT_EQ(std::vector<std::string>({"c INSERT 1"}), factory_.log);
  factory_.log.clear();
  ASSERT_TRUE(db->query("SELECT 1", KnDatabase::kEvery));
  factory_.scripts["a"].up = false;
  EXPECT_FALSE(db->query("SELECT 2", KnDatabase::kEvery));
  EXPECT_EQ(0, db->failedHost());
  EXPECT_EQ(std::vector<std::string>({"a read SELECT 1"}), factory_.log);
}

// Restricted to one target, the object sends and reads there alone.
TEST_F(RoutingTest, AFocusRestrictsEveryStatementToOneTarget) {
  threeNodes();
  factory_.scripts["s"];
  std::unique_ptr<KnDatabase> db = database("s a b c");
  EXPECT_EQ(std::vector<int>({0, 1}), db->targets());
  db->focusOn(3);  // a member of the cluster written through a
  ASSERT_TRUE(db->execute("INSERT 1", KnDatabase::kEvery));
  ASSERT_TRUE(db->query("SELECT 1", KnDatabase::kEvery));
  db->focusOn(0);
  ASSERT_TRUE(db->execute("INSERT 2", KnDatabase::kEvery));
  db->focusOn(-1);
  ASSERT_TRUE(db->execute("INSERT 3", KnDatabase::kEvery));
  EXPECT_EQ(std::vector<std::string>(
                {"a INSERT 1", "a read SELECT 1", "s INSERT 2", "a INSERT 3", "s INSERT 3"}),
            factory_.log);
}

// Before a change every independent server must have answered; beside a
// cluster (or a read-only host) one that did not is passed over, as before.
TEST_F(RoutingTest, IndependentServersThatDidNotAnswerAreNamedBeforeAnyChange) {
  const struct {
    const char* label;
    const char* hosts;
    bool galera;
    std::vector<int> unanswered;
  } cases[] = {
      {"independent servers", "a b c", false, {1}},
      {"beside a cluster", "a b c", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KnDatabase::dropConnections();
    factory_.scripts.clear();
    if (c.galera) threeNodes();
    factory_.scripts["b"].up = false;
    std::unique_ptr<KnDatabase> db = database(c.hosts);
    EXPECT_EQ(c.unanswered, db->unansweredHosts());
  }
}

}  // namespace
