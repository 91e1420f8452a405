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
#include "core/db/KnDatabase.h"
#include "core/db/cluster/KnHostIdentity.h"
#include "support/KnFakeEnv.h"
#include "support/KnScriptedHosts.h"

namespace {

bool isIdentityRead(const std::string& statement) {
  for (const char* identity : {KnHostIdentity::kVariablesSql, KnHostIdentity::kStatusSql,
                               KnHostIdentity::kMembersSql, KnHostIdentity::kReplicaSql})
    if (statement == identity) return true;
  return false;
}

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
  // A database object over hosts a, b, c... with the identities given so
  // far (an independent server for the others); each answers any other read
  // with its name.
  std::unique_ptr<KnDatabase> database(const std::string& hosts) {
    for (size_t at = 0; at < hosts.size(); at += 2) {
      std::string host = hosts.substr(at, 1);
      hosts_.setIdentity(host, identities_[host]);
      hosts_.answerPrefix(host, "SELECT", {{host}});
    }
    env_.setFile("/given.conf", "database_host = \"" + hosts + "\"\ndatabase_port = 9\n");
    KnConfig config("/given.conf");
    settings_ = std::make_shared<const KnDatabaseConfig>(config);
    return std::unique_ptr<KnDatabase>(new KnDatabase(settings_, hosts_));
  }
  // Changes what `host` says about itself from now on.
  void setState(const std::string& host, const std::string& state) {
    identities_[host].state = state;
    hosts_.setIdentity(host, identities_[host]);
  }
  // What reached the hosts, the identity reads left out: "a INSERT 1",
  // "a refused INSERT 1", "a read SELECT 1".
  std::vector<std::string> log() const {
    return hosts_.lines([](const KnScriptedHosts::Call& call) {
      if (!call.reached || isIdentityRead(call.text)) return std::string();
      if (call.kind == KnScriptedHosts::Call::kQuery) return call.host + " read " + call.text;
      return call.host + (call.refusal != 0 ? " refused " : " ") + call.text;
    });
  }
  // Forgets every script and call.
  void reset() {
    hosts_.reset();
    identities_.clear();
  }
  // Galera nodes a, b, c of one cluster.
  void threeNodes() {
    for (const char* host : {"a", "b", "c"}) {
      KnScriptedHosts::Identity& script = identities_[host];
      script.galera = true;
      script.members = {std::string("u-") + host};
      for (const char* other : {"a", "b", "c"})
        if (std::string(other) != host) script.members.push_back(std::string("u-") + other);
    }
  }

  KnFakeEnv env_;
  std::shared_ptr<const KnDatabaseConfig> settings_;
  std::map<std::string, KnScriptedHosts::Identity> identities_;
  KnScriptedHosts hosts_;
};

TEST_F(RoutingTest, IndependentServersTakeEveryStatementLastToFirst) {
  std::unique_ptr<KnDatabase> db = database("a b c");
  ASSERT_TRUE(db->execute("INSERT 1", KnDatabase::kEvery));
  ASSERT_TRUE(db->query("SELECT 1", KnDatabase::kEvery));
  EXPECT_EQ(std::vector<std::string>({"c INSERT 1", "b INSERT 1", "a INSERT 1", "a read SELECT 1"}),
            log());
  EXPECT_STREQ("", db->routingDescription().chars());
  EXPECT_FALSE(db->writesToCluster());
}

TEST_F(RoutingTest, AClusterTakesEachChangeOnceThroughItsFirstSyncedMember) {
  threeNodes();
  identities_["a"].state = "Donor/Desynced";  // s: an independent server between the nodes
  std::unique_ptr<KnDatabase> db = database("a s b c");
  ASSERT_TRUE(db->execute("INSERT 1", KnDatabase::kEvery));
  ASSERT_TRUE(db->query("SELECT 1", KnDatabase::kEvery));
  EXPECT_EQ(std::vector<std::string>({"b INSERT 1", "s INSERT 1", "s read SELECT 1"}), log());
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
  EXPECT_EQ(std::vector<std::string>({"a read SELECT 1"}), log());
}

TEST_F(RoutingTest, AReadOnlyHostTakesNoChange) {
  identities_["r"].readOnly = true;
  std::unique_ptr<KnDatabase> db = database("r s");
  ASSERT_TRUE(db->execute("INSERT 1", KnDatabase::kEvery));
  EXPECT_EQ(std::vector<std::string>({"s INSERT 1"}), log());
  EXPECT_STREQ("host r:9 is read-only: it receives no changes; host s:9 is an independent server",
               db->routingDescription().chars());
}

TEST_F(RoutingTest, TheWritersErrorsDecideWhereTheStatementGoes) {
  struct {
    const char* label;
    unsigned refusal;  // the writer a's error for its next inserts
    int times;
    bool aGoesDown;
    std::vector<std::string> log;
  } cases[] = {
      {"a conflict is sent again",
       1213,
       2,
       false,
       {"a refused INSERT 1", "a refused INSERT 1", "a INSERT 1", "a INSERT 2"}},
      {"another refusal counts as done", 1062, 1, false, {"a refused INSERT 1", "a INSERT 2"}},
      {"out of the primary component: the next member",
       1047,
       1,
       false,
       {"a refused INSERT 1", "b INSERT 1", "b INSERT 2"}},
      {"a lost writer: the next member", 0, 0, true, {"b INSERT 1", "b INSERT 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KnDatabase::dropConnections();
    reset();
    threeNodes();
    std::unique_ptr<KnDatabase> db = database("a b c");
    ASSERT_TRUE(db->writesToCluster());
    if (c.refusal != 0) hosts_.refuse("a", "INSERT", c.refusal, c.times);
    if (c.aGoesDown) hosts_.setReachable("a", false);
    // After 1047 a still answers that it is Synced: the next member is
    // chosen after it, and it is not asked again for the next statement.
    ASSERT_TRUE(db->execute("INSERT 1", KnDatabase::kEvery));
    ASSERT_TRUE(db->execute("INSERT 2", KnDatabase::kEvery));
    EXPECT_EQ(c.log, log());
  }
}

TEST_F(RoutingTest, AClusterWithNoMemberLeftReportsTheStatementUnreachable) {
  threeNodes();
  std::unique_ptr<KnDatabase> db = database("a b c");
  ASSERT_TRUE(db->writesToCluster());
  for (const char* host : {"a", "b", "c"}) hosts_.setReachable(host, false);
  EXPECT_FALSE(db->execute("INSERT 1", KnDatabase::kEvery));
  EXPECT_FALSE(db->query("SELECT 1", KnDatabase::kEvery));
  EXPECT_TRUE(log().empty());
}

TEST_F(RoutingTest, EachThreadMakesItsOwnPlan) {
  threeNodes();
  std::unique_ptr<KnDatabase> db = database("a b c");
  ASSERT_TRUE(db->writesToCluster());
  setState("a", "Joining");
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
  hosts_.setReachable("b", false);
  EXPECT_FALSE(db->execute("INSERT 1", KnDatabase::kEvery));
  EXPECT_EQ(1, db->failedHost());
  EXPECT_STREQ("b:9", db->hostAddress(1).chars());
  EXPECT_EQ(std::vector<std::string>({"c INSERT 1"}), log());
  hosts_.clearCalls();
  ASSERT_TRUE(db->query("SELECT 1", KnDatabase::kEvery));
  hosts_.setReachable("a", false);
  EXPECT_FALSE(db->query("SELECT 2", KnDatabase::kEvery));
  EXPECT_EQ(0, db->failedHost());
  EXPECT_EQ(std::vector<std::string>({"a read SELECT 1"}), log());
}

// Restricted to one target, the object sends and reads there alone.
TEST_F(RoutingTest, AFocusRestrictsEveryStatementToOneTarget) {
  threeNodes();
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
            log());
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
    reset();
    if (c.galera) threeNodes();
    hosts_.setReachable("b", false);
    std::unique_ptr<KnDatabase> db = database(c.hosts);
    EXPECT_EQ(c.unanswered, db->unansweredHosts());
  }
}

}  // namespace

namespace {

// The refusals a run must not go past: under the policy a statement the
// server refuses because it is read-only or the account lacks a privilege,
// or one that some hosts took and others refused, fails with the refusal as
// its reason; every other refusal counts as done, as the design has it.
TEST_F(RoutingTest, RefusalsThatStopTheWork) {
  static const struct {
    const char* label;
    const char* hosts;
    unsigned refusalOnA;
    unsigned refusalOnB;
    int policy;
    bool quiet;
    bool taken;
    KnRefusal::Kind kind;
    const char* refusedBy;
  } cases[] = {
      {"read-only", "a", 1290, 0, KnDatabase::kStopAll, false, false, KnRefusal::Kind::kReadOnly,
       "a:9"},
      {"privilege", "a", 1142, 0, KnDatabase::kStopAll, false, false, KnRefusal::Kind::kPrivilege,
       "a:9"},
      {"a design refusal counts as done", "a", 1060, 0, KnDatabase::kStopAll, false, true,
       KnRefusal::Kind::kNone, ""},
      {"no policy: the design's rule", "a", 1290, 0, 0, false, true, KnRefusal::Kind::kNone, ""},
      {"a quiet refusal is an answer", "a", 1142, 0, KnDatabase::kStopAll, true, true,
       KnRefusal::Kind::kNone, ""},
      {"taken on one host, refused on the other", "a b", 0, 1114, KnDatabase::kStopAll, false,
       false, KnRefusal::Kind::kDiffering, "b:9"},
      {"refused alike on both", "a b", 1062, 1062, KnDatabase::kStopAll, false, true,
       KnRefusal::Kind::kNone, ""},
      {"differing allowed", "a b", 0, 1114, KnDatabase::kStopReadOnly | KnDatabase::kStopPrivilege,
       false, true, KnRefusal::Kind::kNone, ""},
      {"one host holds it already: a run cut between hosts", "a b", 0, 1060, KnDatabase::kStopAll,
       false, true, KnRefusal::Kind::kNone, ""},
  };
  for (const auto& c : cases) {
    reset();
    KnDatabase::dropConnections();
    if (c.refusalOnA != 0) hosts_.refuse("a", "ALTER", c.refusalOnA);
    if (c.refusalOnB != 0) hosts_.refuse("b", "ALTER", c.refusalOnB);
    std::unique_ptr<KnDatabase> db = database(c.hosts);
    db->setRefusalsStop(c.policy);
    KnDatabaseHost::setQuietRefusals(c.quiet);
    bool taken = db->execute("ALTER TABLE t ADD x INT", KnDatabase::kEvery);
    KnDatabaseHost::setQuietRefusals(false);
    EXPECT_EQ(c.taken, taken) << c.label;
    EXPECT_EQ(c.kind, db->stoppingRefusal().kind) << c.label;
    if (!c.taken) {
      EXPECT_STREQ(c.refusedBy, db->hostAddress(db->failedHost()).chars()) << c.label;
      EXPECT_NE(std::string(db->errorText().chars())
                    .find(std::to_string(c.refusalOnA != 0 ? c.refusalOnA : c.refusalOnB)),
                std::string::npos)
          << c.label;
    }
    db.reset();
  }
}

TEST_F(RoutingTest, AReadRefusedForAPrivilegeFailsButAMissingTableReadsEmpty) {
  hosts_.refuse("a", "SELECT secret", 1142);
  hosts_.refuse("a", "SELECT version", 1146);
  std::unique_ptr<KnDatabase> db = database("a");
  db->setRefusalsStop(KnDatabase::kStopAll);
  EXPECT_FALSE(db->query("SELECT secret FROM t", KnDatabase::kEvery));
  EXPECT_EQ(KnRefusal::Kind::kPrivilege, db->stoppingRefusal().kind);
  EXPECT_TRUE(db->query("SELECT version FROM tableversion", KnDatabase::kEvery));
  EXPECT_EQ(KnRefusal::Kind::kNone, db->stoppingRefusal().kind);
}

}  // namespace
