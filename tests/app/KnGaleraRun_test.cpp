// The tool against a real three-node Galera cluster (scripts/kn-galera.sh)
// with all three nodes listed: each changing statement goes once, through
// the first Synced member, and every node ends with the storage a plain
// server gets from the same run; a writer killed in the middle of the
// per-job conversion hands the run over to the next member.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/KnGaleraEnvironment.h"
#include "support/KnTestShell.h"
#include "support/KnTestStorage.h"
#include "support/KnToolHarness.h"

namespace {

const int kClusterPort = 3300;
const int kPlainPort = 3460;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnGaleraEnvironment(
        {"127.0.0.41", "127.0.0.42", "127.0.0.43"}, kClusterPort, {{"127.0.0.1", kPlainPort}}));

KnTestCluster* cluster() { return KnGaleraEnvironment::cluster(); }
// The same runs on an independent server, to compare with.
KnToolServer* plain() { return KnServersEnvironment::at(0); }

const char kFound[] =
    "hosts 127.0.0.41:3300, 127.0.0.42:3300, 127.0.0.43:3300 are one Galera cluster; writing "
    "through 127.0.0.41:3300";

KnSqlRunner node(int n) {
  return [n](const std::string& sql, std::string* out) { return cluster()->sql(n, sql, out); };
}

// The storage's databases, the read-only account and any lock row, dropped
// through `server` (a node spreads it to the cluster).
void wipe(const KnSqlRunner& server) {
  std::string out;
  server(
      "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = 'kinu' OR "
      "SCHEMA_NAME REGEXP '^[0-9]+kinu$'",
      &out);
  std::string drops;
  for (const std::string& db : knLines(out)) drops += "DROP DATABASE `" + db + "`;";
  out.clear();
  server("SELECT Host FROM mysql.user WHERE User = 'kinu_readonly'", &out);
  for (const std::string& host : knLines(out)) drops += "DROP USER 'kinu_readonly'@'" + host + "';";
  if (!drops.empty()) server(drops, &out);
  server("DELETE FROM kntabledef_lock.run_lock", &out);  // a failed test's lock
}

// The number of rows of every table of the storage and its buckets that
// is not a MEMORY table (whose rows stay on the node that wrote them), one
// "schema.table count" a line: a statement applied twice shows here.
std::string rowCounts(const KnSqlRunner& server) {
  std::string tables;
  server(
      "SELECT CONCAT('`', TABLE_SCHEMA, '`.`', TABLE_NAME, '`') FROM information_schema.TABLES "
      "WHERE (TABLE_SCHEMA = 'kinu' OR TABLE_SCHEMA REGEXP '^[0-9]+kinu$') AND ENGINE <> "
      "'MEMORY' ORDER BY TABLE_SCHEMA, TABLE_NAME",
      &tables);
  std::string counts, sql;
  for (const std::string& table : knLines(tables)) {
    sql += (sql.empty() ? "" : " UNION ALL ") + std::string("SELECT '") + table +
           "', COUNT(*) FROM " + table;
  }
  if (sql.empty()) return "no tables";
  if (!server(sql, &counts)) return "refused: " + counts;
  return counts;
}

// What a node holds, for comparing with the plain server.
std::string contents(const KnSqlRunner& server) {
  return knStorageSnapshot(server) + "-- row counts\n" + rowCounts(server);
}

bool mentionsRefusal(const KnToolRun& run) { return run.out.find("ERROR") != std::string::npos; }

// The refusals a run logged, each with the statement refused, without the
// server's address: a plain server and the cluster refuse the same ones.
std::vector<std::string> refusals(const KnToolRun& run) {
  std::vector<std::string> messages = run.messages(), out;
  for (size_t i = 0; i + 1 < messages.size(); ++i) {
    if (messages[i].rfind("ERROR: database", 0) != 0) continue;
    size_t reason = messages[i].find(" - ");
    out.push_back(messages[i].substr(reason == std::string::npos ? 0 : reason) + " | " +
                  messages[i + 1]);
  }
  return out;
}

class GaleraRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KN_SKIP_WITHOUT_GALERA();
    for (int n = 1; n <= cluster()->size(); ++n) {
      if (!cluster()->running(n)) {
        ASSERT_TRUE(cluster()->restartNode(n)) << cluster()->lastOutput();
      }
    }
    wipe(node(1));
    plain()->wipe();
  }
  // Runs the tool on the cluster with all three nodes listed.
  KnToolRun onCluster(const std::string& args) { return runTool(args, clusterConf_.folder()); }
  KnToolRun onPlain(const std::string& args) { return runTool(args, plainConf_.folder()); }
  // The cluster and the plain server built at 17, with `jobs`.
  void bothAt17(const std::vector<int>& jobs) {
    ASSERT_EQ(0, onCluster("--table 17").status);
    ASSERT_EQ(0, onPlain("--table 17").status);
    std::string error;
    ASSERT_TRUE(knAddJobs(node(2), 17, jobs, &error)) << error;
    ASSERT_TRUE(knAddJobs(*plain(), 17, jobs, &error)) << error;
  }
  // Every node holds what the plain server holds.
  void expectNodesLikePlain(const std::string& when) {
    std::string expected = contents(knSqlOf(*plain()));
    for (int n = 1; n <= cluster()->size(); ++n)
      EXPECT_EQ(expected, contents(node(n))) << when << ": node " << n;
  }

  KnTestConfig clusterConf_{
      "database_host = 127.0.0.41,127.0.0.42,127.0.0.43\ndatabase_port = 3300\n"};
  KnToolConfig plainConf_{kPlainPort, ""};
};

TEST_F(GaleraRunTest, AFreshBuildWritesEveryRowOnceOnEveryNode) {
  KnToolRun run = onCluster("");
  ASSERT_EQ(0, run.status) << run.out;
  EXPECT_TRUE(run.hasLine(kFound)) << run.out;
  EXPECT_FALSE(mentionsRefusal(run)) << run.out;
  ASSERT_EQ(0, onPlain("").status);
  expectNodesLikePlain("fresh build");

  KnToolRun again = onCluster("");
  EXPECT_EQ(0, again.status) << again.out;
  EXPECT_FALSE(mentionsRefusal(again)) << again.out;
  expectNodesLikePlain("second run");
}

// The per-job passes and the conversion run on three workers, each writing
// through the cluster's writer (the alignment's test below upgrades from 17
// on one).
TEST_F(GaleraRunTest, AnUpgradeFrom17OnThreeWorkersConvertsTheJobsOnceOnEveryNode) {
  bothAt17({1, 2, 130, 300, 301, 302, 303, 400, 401, 500});
  if (HasFatalFailure()) return;

  KnToolRun run = onCluster("--jobs 3");
  ASSERT_EQ(0, run.status) << run.out;
  EXPECT_TRUE(run.hasLine(kFound)) << run.out;
  EXPECT_TRUE(run.hasLine("upgrading the tables of 8 jobs on 3 workers")) << run.out;
  KnToolRun plainRun = onPlain("");
  ASSERT_EQ(0, plainRun.status);
  // The steps' own refusals (a row that is there already...) come once;
  // the workers' in no order.
  std::vector<std::string> onPlainServer = refusals(plainRun), onNodes = refusals(run);
  std::sort(onPlainServer.begin(), onPlainServer.end());
  std::sort(onNodes.begin(), onNodes.end());
  EXPECT_EQ(onPlainServer, onNodes) << run.out;
  expectNodesLikePlain("upgrade from 17");
}

// The alignment's changes, and the changes it tries on its scratch copies
// first, go through the writer once and reach every node as on a plain
// server.
TEST_F(GaleraRunTest, AnAlignmentReachesEveryNodeAsOnAPlainServer) {
  bothAt17({1, 130});
  if (HasFatalFailure()) return;

  KnToolRun run = onCluster("--align");
  EXPECT_EQ(0, run.status) << run.out;
  EXPECT_TRUE(run.hasLine("the storage is aligned with a fresh build at 32 *")) << run.out;
  KnToolRun plainRun = onPlain("--align");
  EXPECT_EQ(0, plainRun.status) << plainRun.out;
  EXPECT_EQ(refusals(plainRun), refusals(run)) << run.out;
  expectNodesLikePlain("aligned from 17");
  for (int n = 1; n <= cluster()->size(); ++n)
    EXPECT_EQ(cluster()->rows(n, "SHOW DATABASES LIKE 'kinu\\_%'"), std::vector<std::string>{})
        << "a scratch database is left on node " << n;
}

TEST_F(GaleraRunTest, StatusAndCheckReadThroughTheWriter) {
  ASSERT_EQ(0, onCluster("").status);
  KnToolRun status = onCluster("--status");
  EXPECT_EQ(0, status.status) << status.out;
  EXPECT_TRUE(status.hasLine(std::string("cluster: ") + kFound)) << status.out;
  EXPECT_TRUE(status.hasLine("server: 127.0.0.42:3300 *")) << status.out;
  EXPECT_TRUE(status.hasLine("interrupted step: none")) << status.out;

  KnToolRun check = onCluster("--check");
  EXPECT_EQ(0, check.status) << check.out;
  EXPECT_TRUE(check.hasLine("check: no differences")) << check.out;

  // A difference made through another node is seen through the writer.
  ASSERT_TRUE(cluster()->sql(3, "ALTER TABLE kinu.job ADD COLUMN kn_extra INT"));
  KnToolRun differs = onCluster("--check");
  EXPECT_EQ(4, differs.status) << differs.out;
}

// A dry run changes nothing, so it neither takes nor waits for the cluster's
// lock row: no lock statement in its script, and a lock row held elsewhere
// does not stop it.
TEST_F(GaleraRunTest, ADryRunTakesNoLockAndChangesNothing) {
  ASSERT_EQ(0, onCluster("--table 17").status);
  ASSERT_TRUE(cluster()->sql(
      3,
      "INSERT INTO kntabledef_lock.run_lock (name, owner, beat) VALUES ('kntabledef:kinu', "
      "'elsewhere', 0)"));
  std::string before = contents(node(2));
  KnToolRun dry = onCluster("--dry-run");
  EXPECT_EQ(0, dry.status) << dry.out;
  EXPECT_EQ(std::string::npos, dry.out.find("run_lock")) << dry.out;
  EXPECT_NE(std::string::npos, dry.out.find("ALTER TABLE")) << "the upgrade is printed\n"
                                                            << dry.out;
  EXPECT_EQ(before, contents(node(2)));
  EXPECT_EQ(std::vector<std::string>({"elsewhere"}),
            cluster()->rows(1, "SELECT owner FROM kntabledef_lock.run_lock"));
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// GET_LOCK would let both runs in: each takes it on its own node.
TEST_F(GaleraRunTest, TwoRunsThroughDifferentNodesDoTheWorkOnce) {
  const std::vector<int> jobs = {1, 130, 300};
  ASSERT_EQ(0, onCluster("--table 17").status);
  ASSERT_EQ(0, onPlain("--table 17").status);
  std::string error;
  ASSERT_TRUE(knAddJobs(node(1), 17, jobs, &error)) << error;
  ASSERT_TRUE(knAddJobs(*plain(), 17, jobs, &error)) << error;
  KnTestConfig throughSecond(
      "database_host = 127.0.0.42,127.0.0.43,127.0.0.41\ndatabase_port = 3300\n");

  KnToolRun first, second;
  std::thread other([&] { second = runTool("", throughSecond.folder()); });
  first = onCluster("");
  other.join();
  EXPECT_NE(std::string::npos, second.out.find("are one Galera cluster; writing through "
                                               "127.0.0.42:3300\n"))
      << second.out;
  for (const KnToolRun* run : {&first, &second})
    EXPECT_TRUE(run->status == 0 || run->status == 3) << run->out;
  EXPECT_EQ(1, occurrences(first.out + second.out, "upgrading: 17 to 18"))
      << first.out << second.out;
  ASSERT_EQ(0, onPlain("").status);
  expectNodesLikePlain("two runs at once");
  EXPECT_EQ(std::vector<std::string>(),
            cluster()->rows(3, "SELECT owner FROM kntabledef_lock.run_lock"))
      << "the lock row is deleted at the end";
}

// A run killed while it holds the lock leaves its row; its heartbeat stops
// and the next run takes the row over within about a minute.
TEST_F(GaleraRunTest, AKilledRunsLockIsTakenOverByTheNextRun) {
  ASSERT_EQ(0, onCluster("--table 17").status);
  setenv("KN_TEST_CUT_AFTER", "3", 1);
  KnToolRun cut = onCluster("");
  unsetenv("KN_TEST_CUT_AFTER");
  ASSERT_NE(0, cut.status) << cut.out;
  ASSERT_EQ(std::vector<std::string>({"1"}),
            cluster()->rows(2, "SELECT COUNT(*) FROM kntabledef_lock.run_lock"));

  KnToolRun next = onCluster("");
  EXPECT_EQ(0, next.status) << next.out;
  EXPECT_NE(std::string::npos,
            next.out.find(" holding the storage lock has not been heard of for "))
      << next.out;
  ASSERT_EQ(0, onPlain("--table 17").status);
  ASSERT_EQ(0, onPlain("").status);
  expectNodesLikePlain("after the take-over");
}

// A holder whose heartbeat moves is alive: the run waits
// database_lock_wait seconds and stops with status 3, changing nothing.
TEST_F(GaleraRunTest, ALivingHoldersLockStopsTheRunAfterTheWait) {
  ASSERT_EQ(0, onCluster("--table 17").status);
  ASSERT_TRUE(cluster()->sql(
      3,
      "INSERT INTO kntabledef_lock.run_lock (name, owner, beat) VALUES ('kntabledef:kinu', "
      "'elsewhere', 0)"));
  std::atomic<bool> stop(false);
  std::thread beating([&] {
    while (!stop) {
      cluster()->sql(3, "UPDATE kntabledef_lock.run_lock SET beat = beat + 1");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  KnTestConfig waitBriefly(
      "database_host = 127.0.0.41,127.0.0.42,127.0.0.43\ndatabase_port = 3300\n"
      "database_lock_wait = 4\n");
  KnToolRun run = runTool("", waitBriefly.folder());
  stop = true;
  beating.join();
  EXPECT_EQ(3, run.status) << run.out;
  EXPECT_TRUE(
      run.hasLine("the storage kinu is in use by another run (elsewhere); waiting up to 4 "
                  "seconds"))
      << run.out;
  EXPECT_TRUE(run.hasLine("ERROR: another run holds the storage kinu; nothing was changed."))
      << run.out;
  EXPECT_EQ(std::vector<std::string>({"17"}),
            cluster()->rows(2, "SELECT version FROM kinu.tableversion"));
  cluster()->sql(1, "DELETE FROM kntabledef_lock.run_lock");
}

// Node 1 dies (SIGKILL) while the run converts the jobs' tables: the run
// goes on through node 2, and node 1, started again, catches up.
TEST_F(GaleraRunTest, AWriterKilledDuringTheConversionHandsTheRunToTheNextMember) {
  std::vector<int> jobs;
  for (int job = 1; job <= 60; ++job) jobs.push_back(job * 7);
  ASSERT_EQ(0, onCluster("--table 17").status);
  ASSERT_EQ(0, onPlain("--table 17").status);
  std::string error;
  ASSERT_TRUE(knAddJobs(node(1), 17, jobs, &error)) << error;
  ASSERT_TRUE(knAddJobs(*plain(), 17, jobs, &error)) << error;

  std::string out, line;
  bool killed = false;
  {
    KnToolProcess tool("", clusterConf_.folder());
    ASSERT_TRUE(tool.started());
    while (tool.readLine(&line)) {
      out += line + "\n";
      if (!killed && line.find("upgrading job: ") != std::string::npos) {
        ASSERT_TRUE(cluster()->killNode(1)) << cluster()->lastOutput();
        killed = true;
      }
    }
  }
  ASSERT_TRUE(killed) << out;
  EXPECT_NE(std::string::npos, out.find("continuing through 127.0.0.42:3300")) << out;

  KnToolRun status = onCluster("--status");
  EXPECT_EQ(0, status.status) << status.out;
  EXPECT_TRUE(status.hasLine("jobs to convert: 0")) << status.out << "\nthe run:\n" << out;
  EXPECT_TRUE(status.hasLine("interrupted step: none")) << status.out;
  EXPECT_TRUE(status.hasLine("server: 127.0.0.41:3300 unreachable")) << status.out;

  ASSERT_EQ(0, onPlain("").status);
  std::string expected = contents(knSqlOf(*plain()));
  for (int n = 2; n <= 3; ++n) EXPECT_EQ(expected, contents(node(n))) << "node " << n;
  ASSERT_TRUE(cluster()->restartNode(1)) << cluster()->lastOutput();
  EXPECT_EQ(expected, contents(node(1))) << "node 1 after it rejoined";
}

}  // namespace
