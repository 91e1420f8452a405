// A primary and its replica (binary-log replication with GTID, the replica
// read-only), started by this program: the tool never writes to the
// replica, its read-only commands write nothing to either binary log, a
// replica stopped on an error is reported and keeps a changing run from
// starting, the workers pause while a listed replica lags, and after an
// upgrade, --jobs and --align the replica holds what the primary holds
// (every table's checksum), its replication running throughout. Rounds run
// with row-based and mixed binary logging.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/KnHeldSession.h"
#include "support/KnTestConfig.h"
#include "support/KnTestStorage.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3760;
const char kPrimary[] = "127.0.0.61:3760";
const char kReplica[] = "127.0.0.62:3760";

bool prepare(KnTestServer& server, int index) {
  if (index == 0)
    return server.sql(
        "CREATE USER IF NOT EXISTS repl@'127.%' IDENTIFIED BY 'repl';"
        "GRANT REPLICATION SLAVE ON *.* TO repl@'127.%'");
  return server.sql(
      "CHANGE MASTER TO MASTER_HOST='127.0.0.61', MASTER_PORT=3760, MASTER_USER='repl', "
      "MASTER_PASSWORD='repl', MASTER_USE_GTID=slave_pos; START SLAVE");
}

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnServersEnvironment(
        {{"127.0.0.61", kPort, "--server-id=1 --log-bin=primary-bin --binlog-format=ROW"},
         {"127.0.0.62", kPort, "--server-id=2 --log-bin=replica-bin --read-only=1"}},
        &prepare));

KnToolServer& primary() { return *KnServersEnvironment::at(0); }
KnToolServer& replica() { return *KnServersEnvironment::at(1); }

std::string one(const KnTestServer& server, const std::string& sql) {
  std::vector<std::string> rows = server.rows(sql);
  return rows.empty() ? std::string() : rows[0];
}

// What the replica's replication says, by column.
std::string replication(const std::string& column) {
  std::string out = knRunCaptured("mariadb --no-defaults -S '" + replica().socket() +
                                  "' -uroot -pvexpa -e 'SHOW SLAVE STATUS\\G'")
                        .out;
  size_t at = out.find(" " + column + ": ");
  if (at == std::string::npos) return std::string();
  size_t start = at + column.size() + 3;
  return out.substr(start, out.find('\n', start) - start);
}

// Waits until the replica has applied all the primary holds now.
void catchUp() {
  std::string position = one(primary(), "SELECT @@gtid_binlog_pos");
  EXPECT_EQ(one(replica(), "SELECT MASTER_GTID_WAIT('" + position + "', 60)"), "0");
}

// Every table of the storage, its buckets and the tool's own database, with
// its checksum.
std::vector<std::string> checksums(const KnTestServer& server) {
  std::vector<std::string> tables = server.rows(
      "SELECT CONCAT('`', TABLE_SCHEMA, '`.`', TABLE_NAME, '`') FROM information_schema.TABLES "
      "WHERE TABLE_SCHEMA = 'kinu' OR TABLE_SCHEMA REGEXP '^[0-9]+kinu$' OR TABLE_SCHEMA = "
      "'kntabledef_lock' ORDER BY 1");
  std::string list;
  for (const std::string& table : tables) list += (list.empty() ? "" : ", ") + table;
  return list.empty() ? tables : server.rows("CHECKSUM TABLE " + list + " EXTENDED");
}

class ReplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(replication("Slave_SQL_Running"), "Yes");
    // The replica follows the primary's wipe.
    primary().wipe();
    catchUp();
  }
  KnToolRun run(const std::string& hosts, const std::string& args, const std::string& more = "") {
    KnTestConfig conf(config(hosts, more));
    return runTool(args, conf.folder());
  }
  // Standard output alone (a JSON document).
  std::string document(const std::string& hosts, const std::string& args) {
    KnTestConfig conf(config(hosts, ""));
    return runToolApart(args, conf.folder()).out;
  }
  static std::string config(const std::string& hosts, const std::string& more) {
    return "database_host = \"" + hosts + "\"\ndatabase_port = " + std::to_string(kPort) + "\n" +
           more;
  }
  KnToolRun onPrimary(const std::string& args) { return run("127.0.0.61", args); }
  KnToolRun onBoth(const std::string& args, const std::string& more = "") {
    return run("127.0.0.61 127.0.0.62", args, more);
  }
  // A storage at 17 with jobs, on the primary (the replica follows).
  void storageAt17(int jobs) {
    ASSERT_EQ(onPrimary("--table 17").status, 0);
    std::vector<int> ids;
    for (int j = 1; j <= jobs; ++j) ids.push_back(j * 5);
    std::string error;
    ASSERT_TRUE(knAddJobs(primary(), 17, ids, &error)) << error;
    catchUp();
  }
};

TEST_F(ReplicationTest, ThePrimaryAloneIsUpgradedAndTheReplicaFollowsInEveryFormat) {
  for (const char* format : {"ROW", "MIXED"}) {
    SCOPED_TRACE(format);
    SetUp();
    ASSERT_TRUE(primary().sql(std::string("SET GLOBAL binlog_format = ") + format));
    storageAt17(60);
    KnToolRun upgrade = onPrimary("--jobs 4");
    EXPECT_EQ(upgrade.status, 0) << upgrade.out;
    catchUp();
    EXPECT_EQ(checksums(replica()), checksums(primary()));
    // Listed beside it, the replica is recognised and waited for: right
    // after the run it holds what the primary holds.
    KnToolRun align = onBoth("--align");
    EXPECT_EQ(align.status, 0) << align.out;
    EXPECT_TRUE(align.hasLine("the storage is aligned with a fresh build at 32*")) << align.out;
    EXPECT_EQ(checksums(replica()), checksums(primary()));
    EXPECT_EQ(replication("Slave_SQL_Running"), "Yes");
    EXPECT_EQ(replication("Last_SQL_Errno"), "0");
  }
  ASSERT_TRUE(primary().sql("SET GLOBAL binlog_format = ROW"));
}

TEST_F(ReplicationTest, TheReplicaListedAloneIsRefusedAndTakesNothing) {
  storageAt17(5);
  std::string before = one(replica(), "SELECT @@gtid_binlog_pos");
  for (const char* args : {"", "--jobs 4", "--align", "--reset", "--erase", "--repair"}) {
    KnToolRun r = run("127.0.0.62", args);
    EXPECT_EQ(r.status, 2) << args << r.out;
    EXPECT_TRUE(r.hasLine(std::string("ERROR: ") + kReplica + " is a replica of " + kPrimary +
                          " (read-only): run kntabledef against the primary; nothing was "
                          "changed."))
        << args << r.out;
    EXPECT_FALSE(r.hasLine("upgrading: *")) << args << r.out;
  }
  KnToolRun dry = run("127.0.0.62", "--dry-run");
  EXPECT_EQ(dry.status, 2) << dry.out;
  EXPECT_NE(dry.out.find("a real run would refuse to start"), std::string::npos) << dry.out;
  EXPECT_EQ(one(replica(), "SELECT @@gtid_binlog_pos"), before);
  EXPECT_EQ(one(replica(), "SELECT version FROM kinu.tableversion"), "17");
}

TEST_F(ReplicationTest, ReadOnlyCommandsWriteNothingToEitherServer) {
  storageAt17(5);
  ASSERT_EQ(onPrimary("--align").status, 0);
  catchUp();
  std::string primaryLog = one(primary(), "SHOW MASTER STATUS");
  std::string replicaGtid = one(replica(), "SELECT @@gtid_binlog_pos");
  std::vector<std::string> databases = replica().userDatabases();
  for (const char* hosts : {"127.0.0.61", "127.0.0.62", "127.0.0.61 127.0.0.62"})
    for (const char* args : {"--check", "--status", "--runs", "--dry-run --align"}) {
      KnToolRun r = run(hosts, args);
      // A dry run against the replica says that a real run would refuse.
      int expected = std::string(hosts) == "127.0.0.62" && args[2] == 'd' ? 2 : 0;
      EXPECT_EQ(r.status, expected) << hosts << " " << args << r.out;
    }
  EXPECT_EQ(one(primary(), "SHOW MASTER STATUS"), primaryLog);
  EXPECT_EQ(one(replica(), "SELECT @@gtid_binlog_pos"), replicaGtid);
  EXPECT_EQ(replica().userDatabases(), databases);
}

TEST_F(ReplicationTest, AReplicaStoppedOnAnErrorIsReportedAndStopsAChangingRun) {
  storageAt17(5);
  // A row the replica has of its own makes the primary's insert fail there.
  ASSERT_TRUE(primary().sql("CREATE TABLE kinu.clash (id INT PRIMARY KEY)"));
  catchUp();
  ASSERT_TRUE(replica().sql("INSERT INTO kinu.clash VALUES (1)"));
  ASSERT_TRUE(primary().sql("INSERT INTO kinu.clash VALUES (1)"));
  for (int i = 0; i < 100 && replication("Last_SQL_Errno") == "0"; ++i) usleep(100000);
  ASSERT_EQ(replication("Last_SQL_Errno"), "1062");
  KnToolRun status = onBoth("--status");
  EXPECT_TRUE(status.hasLine(std::string(kReplica) + " role: replica of " + kPrimary +
                             " (read-only); replication stopped on an error (SQL thread 1062: *"))
      << status.out;
  EXPECT_TRUE(status.hasLine("hosts: differ (" + std::string(kReplica) +
                             " stopped replicating on an error (SQL thread 1062: *"))
      << status.out;
  nlohmann::json doc =
      nlohmann::json::parse(document("127.0.0.61 127.0.0.62", "--status --format json"));
  EXPECT_EQ(doc["status"]["servers"][1]["role"]["kind"], "replica");
  EXPECT_EQ(doc["status"]["servers"][1]["role"]["sources"][0]["sql_thread"], "No");
  EXPECT_EQ(doc["status"]["hosts_agree"], false);
  std::string before = one(primary(), "SHOW MASTER STATUS");
  KnToolRun upgrade = onBoth("");
  EXPECT_EQ(upgrade.status, 2) << upgrade.out;
  EXPECT_TRUE(upgrade.hasLine(std::string("ERROR: ") + kReplica + ", a replica of " + kPrimary +
                              ", has stopped replicating on an error (SQL thread 1062: *"))
      << upgrade.out;
  EXPECT_EQ(one(primary(), "SHOW MASTER STATUS"), before);
  // Mended, it follows again.
  ASSERT_TRUE(replica().sql("STOP SLAVE; SET GLOBAL sql_slave_skip_counter = 1; START SLAVE"));
  catchUp();
}

// A replica held back (its SQL thread waits for a table another session
// locked there) makes the workers pause; released, they go on, and the
// replica ends with what the primary holds.
TEST_F(ReplicationTest, WorkersPauseWhileAListedReplicaLags) {
  // Enough jobs that the run outlasts the two seconds the replica needs to
  // fall behind.
  storageAt17(200);
  KnHeldSession held(replica(), "LOCK TABLES kinu.job WRITE; SELECT 1");
  ASSERT_TRUE(held.holding());
  KnTestConfig conf(config("127.0.0.61 127.0.0.62", "database_max_replica_lag = 1\n"));
  KnToolProcess tool("--jobs 2", conf.folder());
  ASSERT_TRUE(tool.started());
  std::string out, line;
  bool paused = false;
  while (tool.readLine(&line)) {
    out += line + "\n";
    if (!paused &&
        line.find("pausing between jobs: replica " + std::string(kReplica)) != std::string::npos) {
      paused = true;
      held.end();
    }
  }
  EXPECT_EQ(tool.wait(), 0) << out;
  EXPECT_TRUE(paused) << out;
  EXPECT_NE(out.find("resuming: replica " + std::string(kReplica)), std::string::npos) << out;
  // The run waited for the replica at its end: it holds the run already.
  EXPECT_EQ(out.find("has not applied this run yet"), std::string::npos) << out;
  EXPECT_EQ(checksums(replica()), checksums(primary()));
}

}  // namespace
