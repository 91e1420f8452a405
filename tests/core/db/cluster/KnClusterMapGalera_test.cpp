// KnClusterMap against a real three-node Galera cluster (scripts/kn-galera.sh)
// with a plain server and a replica of it beside it: the identity statements
// are sent to each host, their rows parsed and the hosts classified.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/db/cluster/KnClusterMap.h"
#include "core/db/cluster/KnHostIdentity.h"
#include "support/KnGaleraEnvironment.h"
#include "support/KnTestShell.h"

namespace {

const int kPort = 3300;

// Beside the cluster, a plain server (127.0.0.34:3334) and a replica of it
// (127.0.0.35:3335).
bool replicateFromThePlainServer(KnTestServer& server, int index) {
  return index == 0 || server.sql(
                           "CHANGE MASTER TO MASTER_HOST = '127.0.0.34', MASTER_PORT = 3334, "
                           "MASTER_USER = 'root', MASTER_PASSWORD = 'vexpa'; START SLAVE");
}

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(
    new KnGaleraEnvironment({"127.0.0.31", "127.0.0.32", "127.0.0.33"}, kPort,
                            {{"127.0.0.34", 3334, "--log-bin=binlog --server-id=34"},
                             {"127.0.0.35", 3335, "--server-id=35"}},
                            &replicateFromThePlainServer));

KnTestCluster* cluster() { return KnGaleraEnvironment::cluster(); }
KnTestServer* plain() { return KnServersEnvironment::at(0); }
KnTestServer* replica() { return KnServersEnvironment::at(1); }

using Table = std::vector<std::vector<std::string>>;

// The rows of `statement` on the server behind `socket`, the column names
// first (none for an empty result); false when the statement failed.
bool table(const std::string& socket, const std::string& statement, Table* out) {
  std::string client =
      "mariadb --no-defaults --protocol=socket -S " + knShellQuoted(socket) + " -uroot -pvexpa -B";
  std::string text;
  out->clear();
  if (!knRunWithInput(client, statement, "/tmp/kn-cluster-map-test", &text)) return false;
  for (const std::string& line : knLines(text)) {
    std::vector<std::string> cells;
    size_t start = 0;
    for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
      cells.push_back(line.substr(start, tab - start));
    cells.push_back(line.substr(start));
    out->push_back(cells);
  }
  return true;
}

Table withoutHeader(Table rows) {
  if (!rows.empty()) rows.erase(rows.begin());
  return rows;
}

// What the host behind `socket` says about itself, read as the tool reads it.
KnHostIdentity identityOf(const std::string& address, const std::string& socket) {
  KnHostIdentity::Rows rows;
  Table result;
  if (!table(socket, KnHostIdentity::kVariablesSql, &result))
    return KnHostIdentity::unreachable(address);
  rows.variables = withoutHeader(result);
  if (table(socket, KnHostIdentity::kStatusSql, &result)) rows.status = withoutHeader(result);
  if (table(socket, KnHostIdentity::kMembersSql, &result)) rows.members = withoutHeader(result);
  if (table(socket, KnHostIdentity::kReplicaSql, &result) && !result.empty()) {
    rows.replicaColumns = result.front();
    rows.replicas = withoutHeader(result);
  }
  return KnHostIdentity::fromRows(address, rows);
}

KnHostIdentity nodeIdentity(int n) {
  return identityOf(cluster()->address(n), cluster()->socket(n));
}

KnHostIdentity serverIdentity(const KnTestServer& server) {
  return identityOf(server.host() + ":" + std::to_string(server.port()), server.socket());
}

std::vector<KnHostIdentity> clusterIdentities() {
  return {nodeIdentity(1), nodeIdentity(2), nodeIdentity(3)};
}

TEST(KnClusterMapGalera, FindsTheClusterAPlainServerAndItsReplica) {
  KN_SKIP_WITHOUT_GALERA();
  std::vector<KnHostIdentity> hosts = {nodeIdentity(1), nodeIdentity(2), serverIdentity(*plain()),
                                       nodeIdentity(3), serverIdentity(*replica())};
  for (int i : {0, 1, 3}) {
    EXPECT_TRUE(hosts[i].syncedMember()) << hosts[i].address;
    EXPECT_EQ(3u, hosts[i].members.size()) << hosts[i].address;
  }
  EXPECT_FALSE(hosts[2].wsrepOn);
  KnClusterMap map(hosts);
  EXPECT_EQ(
      "hosts 127.0.0.31:3300, 127.0.0.32:3300, 127.0.0.33:3300 are one Galera cluster; "
      "writing through 127.0.0.31:3300; host 127.0.0.34:3334 is a primary; "
      "host 127.0.0.35:3335 is a replica of 127.0.0.34:3334: it receives no changes",
      map.description());
  EXPECT_EQ(std::vector<int>({0, 2}), map.writers());

  ASSERT_TRUE(plain()->sql("SET GLOBAL read_only = 1"));
  KnHostIdentity readOnly = serverIdentity(*plain());
  ASSERT_TRUE(plain()->sql("SET GLOBAL read_only = 0"));
  EXPECT_EQ("host 127.0.0.34:3334 is read-only: it receives no changes",
            KnClusterMap({readOnly}).description());
}

TEST(KnClusterMapGalera, AKilledFirstNodeHandsWritingToTheSecondUntilItRejoins) {
  KN_SKIP_WITHOUT_GALERA();
  ASSERT_TRUE(cluster()->killNode(1)) << cluster()->lastOutput();
  KnClusterMap withoutFirst(clusterIdentities());
  EXPECT_EQ(
      "host 127.0.0.31:3300 cannot be reached; hosts 127.0.0.32:3300, 127.0.0.33:3300 are one "
      "Galera cluster; writing through 127.0.0.32:3300",
      withoutFirst.description());
  ASSERT_EQ(std::vector<int>({1}), withoutFirst.writers());

  // A row without a primary key written once through the writer is there
  // once on every node, the first one too once it is back.
  std::string out;
  ASSERT_TRUE(cluster()->sql(2,
                             "CREATE DATABASE IF NOT EXISTS kn_probe; CREATE TABLE "
                             "kn_probe.counted (n INT) ENGINE=InnoDB; INSERT INTO kn_probe.counted "
                             "VALUES (1)",
                             &out))
      << out;
  ASSERT_TRUE(cluster()->restartNode(1)) << cluster()->lastOutput();
  KnClusterMap rejoined(clusterIdentities());
  EXPECT_EQ(
      "hosts 127.0.0.31:3300, 127.0.0.32:3300, 127.0.0.33:3300 are one Galera cluster; "
      "writing through 127.0.0.31:3300",
      rejoined.description());
  for (int n = 1; n <= 3; ++n)
    EXPECT_EQ(std::vector<std::string>({"1"}),
              cluster()->rows(n, "SELECT COUNT(*) FROM kn_probe.counted"))
        << "node " << n;
  cluster()->sql(1, "DROP DATABASE kn_probe");
}

// GET_LOCK is local to one node; a row under a primary key in an InnoDB
// table is one row for the whole cluster: of two runs inserting it through
// different nodes exactly one commits, and a killed run's row is taken over
// by a compare-and-set UPDATE that only one taker wins.
TEST(KnClusterMapGalera, ALockRowExcludesRunsThroughDifferentNodesWhereGetLockDoesNot) {
  KN_SKIP_WITHOUT_GALERA();
  std::string held;
  std::thread getLock(
      [&] { cluster()->sql(1, "SELECT GET_LOCK('kn_probe', 0), SLEEP(3)", &held); });
  std::vector<std::string> used;
  for (int i = 0; i < 100 && (used.empty() || used[0] == "NULL"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    used = cluster()->rows(1, "SELECT IS_USED_LOCK('kn_probe')");
  }
  std::vector<std::string> second = cluster()->rows(2, "SELECT GET_LOCK('kn_probe', 0)");
  getLock.join();
  EXPECT_EQ("1\t0", held.substr(0, 3));
  EXPECT_EQ(std::vector<std::string>({"1"}), second) << "GET_LOCK became cluster-wide";

  std::string out;
  ASSERT_TRUE(
      cluster()->sql(1,
                     "CREATE DATABASE IF NOT EXISTS kn_probe; CREATE TABLE kn_probe.run_lock "
                     "(name VARCHAR(64) PRIMARY KEY, owner VARCHAR(128) NOT NULL, "
                     "beat BIGINT NOT NULL) ENGINE=InnoDB",
                     &out))
      << out;
  auto take = [](const std::string& owner) {
    return "SET autocommit = 0; INSERT INTO kn_probe.run_lock VALUES ('kinu', '" + owner +
           "', 0); DO SLEEP(1); COMMIT";
  };
  std::string outA, outB;
  bool tookA = false, tookB = false;
  std::thread runA([&] { tookA = cluster()->sql(1, take("A"), &outA); });
  std::thread runB([&] { tookB = cluster()->sql(2, take("B"), &outB); });
  runA.join();
  runB.join();
  EXPECT_NE(tookA, tookB) << outA << outB;
  std::string loser = tookA ? outB : outA;
  EXPECT_TRUE(loser.find("ERROR 1213") != std::string::npos ||
              loser.find("ERROR 1062") != std::string::npos)
      << loser;
  const std::string holder = tookA ? "A" : "B";
  EXPECT_EQ(std::vector<std::string>({holder}),
            cluster()->rows(3, "SELECT owner FROM kn_probe.run_lock"));

  // The holder counts its heartbeats; a waiter that saw the same count for a
  // minute of its own clock takes the row over with a compare-and-set. A
  // living holder's heartbeat defeats a stale observation, and of two takers
  // through different nodes only one wins. No server clocks are compared.
  const std::string beat =
      "UPDATE kn_probe.run_lock SET beat = beat + 1 WHERE name = 'kinu' AND "
      "owner = '" +
      holder + "'; SELECT ROW_COUNT()";
  auto takeOver = [&](const std::string& taker, int seenBeat) {
    return "UPDATE kn_probe.run_lock SET owner = '" + taker +
           "', beat = 0 WHERE name = 'kinu' AND owner = '" + holder +
           "' AND beat = " + std::to_string(seenBeat) + "; SELECT ROW_COUNT()";
  };
  EXPECT_EQ(std::vector<std::string>({"1"}), cluster()->rows(1, beat));
  EXPECT_EQ(std::vector<std::string>({"0"}), cluster()->rows(2, takeOver("C", 0)));
  std::string outC, outD;
  bool ranC = false, ranD = false;
  std::thread takerC([&] { ranC = cluster()->sql(2, takeOver("C", 1), &outC); });
  std::thread takerD([&] { ranD = cluster()->sql(3, takeOver("D", 1), &outD); });
  takerC.join();
  takerD.join();
  bool wonC = ranC && outC == "1\n";
  bool wonD = ranD && outD == "1\n";
  EXPECT_NE(wonC, wonD) << outC << outD;
  EXPECT_EQ(std::vector<std::string>({wonC ? "C" : "D"}),
            cluster()->rows(1, "SELECT owner FROM kn_probe.run_lock"));
  EXPECT_EQ(std::vector<std::string>({"0"}), cluster()->rows(1, beat)) << "the old holder lost it";
  cluster()->sql(1, "DROP DATABASE kn_probe");
}

}  // namespace
