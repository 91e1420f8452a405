// The drift check against a private server: storages built or upgraded by
// the tool, then changed behind its back.
#include "inspect/KnDriftCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/db/KnDatabase.h"
#include "inspect/KnDatabaseRows.h"
#include "support/KnTestDatabase.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3380;
// What the check finds on storages the tool built at each older version and
// then upgraded to 32. Rewritten by running this test with
// KN_UPDATE_GOLDEN=1; reviewed like code.
const char kChainFile[] = KN_SOURCE_DIR "/tests/inspect/KnDriftCheck_chain.txt";

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

KnToolServer* server() { return KnSharedServer::get(); }

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class DriftCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server(), nullptr);
    server()->wipe();
    KnDatabase::dropConnections();
  }
  void TearDown() override { KnDatabase::dropConnections(); }
  // The check's lines, run in this process over the configured server.
  std::vector<std::string> check() {
    KnTestDatabase database;
    KnDatabaseRows rows(database);
    KnDriftCheck drift(rows, "kinu", "test");
    std::vector<KnCatalog::Difference> found;
    EXPECT_TRUE(drift.run(&found));
    std::vector<std::string> lines;
    for (const KnCatalog::Difference& difference : found) lines.push_back(difference.line());
    return lines;
  }
  void build(const std::string& args) {
    KnToolRun r = runTool(args, conf_.folder());
    ASSERT_EQ(0, r.status) << r.out;
  }
  KnToolConfig conf_{kPort, ""};
};

TEST_F(DriftCheckTest, FreshBuildsAreCleanAndTheScratchDatabaseIsGone) {
  // Versions whose construction this server takes in full: the check
  // builds the expected side the same way.
  for (const char* args : {"", "--table 31", "--table 20", "--table 5"}) {
    server()->wipe();
    build(args);
    EXPECT_EQ(joined(check()), "") << args;
    EXPECT_EQ(server()->userDatabases(), std::vector<std::string>{"kinu"}) << args;
  }
}

// The server's rows, but a CREATE TABLE of `refused` in the scratch
// database is taken as the server refusing it: sent nowhere.
class RefusingSource : public KnRowSource {
 public:
  RefusingSource(KnRowSource& inner, const std::string& refused)
      : inner_(inner), refused_(".`" + refused + "`\n") {}
  bool rows(const std::string& sql, std::vector<Row>* out) override {
    return inner_.rows(sql, out);
  }
  bool run(const std::string& sql) override {
    return sql.find(refused_) != std::string::npos || inner_.run(sql);
  }

 private:
  KnRowSource& inner_;
  std::string refused_;
};

// A table of the expected side the server refused would read as a
// difference of the storage (or hide one): nothing is compared.
TEST_F(DriftCheckTest, ExpectedSideMissingATableIsNoComparison) {
  build("");
  KnTestDatabase database;
  KnDatabaseRows rows(database);
  RefusingSource refusing(rows, "user");
  KnDriftCheck drift(refusing, "kinu", "test");
  std::vector<KnCatalog::Difference> found;
  EXPECT_FALSE(drift.run(&found));
  EXPECT_EQ(drift.problem(), "the scratch build of version 32 in kinu_check_test left 1 of " +
                                 server()
                                     ->rows("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                                            "TABLE_SCHEMA = 'kinu'")
                                     .at(0) +
                                 " tables missing (user): the server refused them");
  EXPECT_EQ(server()->userDatabases(), std::vector<std::string>{"kinu"});
}

TEST_F(DriftCheckTest, EachChangeBehindTheToolsBackIsOneLine) {
  build("");
  std::string out;
  ASSERT_TRUE(server()->sql(
      "INSERT INTO kinu.job (id, dbversion) VALUES (300, 32), (301, NULL), (302, 32), (303, NULL);"
      "CREATE DATABASE `2kinu`;"
      "CREATE TABLE `2kinu`.`300subjob` (id INTEGER, allocations LONGTEXT, slots INTEGER);"
      "CREATE TABLE `2kinu`.`300work` (id INTEGER, timecumulative INTEGER);"
      "CREATE TABLE `2kinu`.`301subjob` (id INTEGER);"
      "CREATE TABLE `2kinu`.`301work` (id INTEGER);"
      // Job 302's tables in another job's bucket, job 303's subjob table
      // under a name that is not its own.
      "CREATE DATABASE `0kinu`;"
      "CREATE TABLE `0kinu`.`302subjob` (allocations LONGTEXT, slots INTEGER, timecumulative "
      "INTEGER);"
      "CREATE TABLE `0kinu`.`302work` (timecumulative INTEGER);"
      "CREATE TABLE `2kinu`.`0303subjob` (id INTEGER);"
      "CREATE TABLE `2kinu`.`303work` (id INTEGER);"
      "ALTER TABLE kinu.job DROP COLUMN notes;"
      "ALTER TABLE kinu.host MODIFY COLUMN name TEXT;"
      "ALTER TABLE kinu.supervisor DROP PRIMARY KEY;"
      "DROP TABLE kinu.mailqueue;"
      "ALTER TABLE kinu.log ADD INDEX extra_idx (jobid);",
      &out))
      << out;
  std::vector<std::string> lines = check();
  EXPECT_EQ(joined(lines),
            "kinu.host: column name is text NULL DEFAULT NULL; expected char(255) NULL DEFAULT "
            "NULL\n"
            "kinu.job: column notes missing; expected text NULL DEFAULT NULL\n"
            "kinu.log: index extra_idx INDEX (jobid) not expected\n"
            "kinu.mailqueue: table missing; expected ENGINE=InnoDB\n"
            "kinu.supervisor: index PRIMARY KEY (id) missing; expected as PRIMARY\n"
            "2kinu.300subjob: column timecumulative missing; expected by dbversion 32 of job 300\n"
            "2kinu.302subjob: table missing (job 302)\n"
            "2kinu.302work: table missing (job 302)\n"
            "2kinu.303subjob: table missing (job 303)\n");
}

TEST_F(DriftCheckTest, UpgradeChainFromEveryVersionLeavesTheKnownDifferences) {
  std::string report;
  for (int from = 0; from <= 31; ++from) {
    server()->wipe();
    build("--table " + std::to_string(from));
    build("");
    report += "== from " + std::to_string(from) + "\n" + joined(check());
  }
  if (std::getenv("KN_UPDATE_GOLDEN") != nullptr) {
    std::ofstream(kChainFile) << report;
    return;
  }
  std::ifstream file(kChainFile);
  std::stringstream expected;
  expected << file.rdbuf();
  EXPECT_EQ(report, expected.str()) << "rerun with KN_UPDATE_GOLDEN=1 after review";
}

}  // namespace
