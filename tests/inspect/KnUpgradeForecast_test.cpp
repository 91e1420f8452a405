// The reading before an upgrade, against a private server: what --status
// says the pending steps discard and will have refused, the dry run's
// comments, the WARNING lines a real run prints before its first change,
// what it then discards, and its closing count of expected refusals.
#include "inspect/KnUpgradeForecast.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/KnTestStorage.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3740;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

KnToolServer* server() { return KnSharedServer::get(); }

using Json = nlohmann::json;

// The storage of a supervisor at 17: rows in the tables step 17 to 18
// creates anew, two hosts (which share the empty hardware address the step
// gives them), and jobs with their per-job tables.
const char kRowsAt17[] =
    "INSERT INTO kinu.passwd (uq, user, domain) VALUES ('a@x', 'a', 'x'), ('b@x', 'b', 'x'), "
    "('c@x', 'c', 'x');"
    "INSERT INTO kinu.restriction (address, jobid) VALUES (1, 5), (2, 130);"
    "INSERT INTO kinu.badsubjob (pid, id) VALUES (5, 1);"
    "INSERT INTO kinu.host (name, address) VALUES ('h1', 1), ('h2', 2);";
const char kStatusAt17[] =
    "an upgrade discards: passwd 3 rows, restriction 2 rows, badsubjob 1 row (step 17 to 18 "
    "creates these tables anew); refused: host primary key (2 rows share macaddress ''; step 17 "
    "to 18), jobid primary key (id 130 is there already; 9 statements, steps 23 to 24 through 31 "
    "to 32)";
const char kWarningAt17[] =
    "WARNING: step 17 to 18 discards passwd 3 rows, restriction 2 rows, badsubjob 1 row "
    "(creates these tables anew)";

class UpgradeForecastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server(), nullptr);
    server()->wipe();
  }
  void build(int version, const std::string& rows, const std::vector<int>& jobs = {5, 130}) {
    ASSERT_EQ(runTool("--table " + std::to_string(version), conf_.folder()).status, 0);
    std::string error;
    ASSERT_TRUE(knAddJobs(*server(), version, jobs, &error)) << error;
    if (!rows.empty()) {
      ASSERT_TRUE(server()->sql(rows, &error)) << error;
    }
  }
  long long rows(const std::string& table) {
    std::vector<std::string> count = server()->rows("SELECT COUNT(*) FROM kinu." + table);
    return count.empty() ? -1 : std::stoll(count[0]);
  }
  // Every table of the storage with its rows.
  std::map<std::string, long long> tableRows() {
    std::map<std::string, long long> out;
    for (const std::string& table : server()->rows(
             "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'kinu'"))
      out[table] = rows(table);
    return out;
  }
  // The status's "an upgrade discards" line.
  std::string statusLine() {
    KnToolRun status = runTool("--status", conf_.folder());
    EXPECT_EQ(status.status, 0) << status.out;
    for (const std::string& line : status.messages())
      if (line.rfind("an upgrade discards: ", 0) == 0) return line;
    ADD_FAILURE() << status.out;
    return "";
  }
  KnToolConfig conf_{kPort, ""};
};

TEST_F(UpgradeForecastTest, AStorageAt17IsToldWhatTheUpgradeDiscardsAndTheRunDiscardsExactlyThat) {
  build(17, kRowsAt17);
  EXPECT_EQ(statusLine(), kStatusAt17);

  // The same in JSON: each discard and each refusal as data.
  KnToolRun json = runToolApart("--status --format json", conf_.folder());
  ASSERT_EQ(json.status, 0) << json.err;
  Json forecast = Json::parse(json.out)["status"]["hosts"][0]["upgrade_discards"];
  EXPECT_EQ(forecast["from"], 17);
  EXPECT_EQ(forecast["to"], 32);
  std::set<std::string> discards;
  for (const Json& d : forecast["discards"])
    discards.insert(d["table"].get<std::string>() + " " + std::to_string(d["count"].get<int>()) +
                    " " + d["loss"].get<std::string>());
  EXPECT_EQ(discards,
            (std::set<std::string>{"passwd 3 anew", "restriction 2 anew", "badsubjob 1 anew"}));
  EXPECT_EQ(forecast["refused_statements"], 10);
  EXPECT_EQ(forecast["refusals"][0]["statement"],
            " ALTER TABLE host ADD COLUMN (macaddress CHAR(17) PRIMARY KEY, jobtypes TEXT)");

  // The dry run says it as comments above the steps, and changes nothing.
  KnToolRun dry = runTool("--dry-run", conf_.folder());
  ASSERT_EQ(dry.status, 0) << dry.out;
  // Comments: each line of the log after "-- ".
  size_t warning = dry.out.find(std::string(": ") + kWarningAt17 + "\n");
  size_t refusals = dry.out.find(": the server will refuse 10 statements of these steps");
  size_t steps = dry.out.find("\n-- upgrading: 17 to 18\n");
  EXPECT_TRUE(warning < refusals && refusals < steps && steps != std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("no backup is taken"), std::string::npos) << "a dry run changes nothing";
  EXPECT_EQ(rows("passwd"), 3);

  // The run warns before its first change (the history's row and the
  // steps come after "current storage version"), then discards exactly
  // what was announced: no other table holds fewer rows.
  std::map<std::string, long long> before = tableRows();
  KnToolRun run = runTool("", conf_.folder());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.hasLinesInOrder({kWarningAt17, "the server will refuse 10 statements *",
                                   "WARNING: no backup is taken before the first change: *",
                                   "current storage version: 17", "upgrading: 17 to 18"}))
      << run.out;
  std::map<std::string, long long> after = tableRows(), lost;
  for (const auto& table : before)
    if (after.count(table.first) > 0 && after[table.first] < table.second)
      lost[table.first] = table.second - after[table.first];
  EXPECT_EQ(lost, (std::map<std::string, long long>{
                      {"passwd", 3}, {"restriction", 2}, {"badsubjob", 1}}));
  EXPECT_EQ(rows("host"), 2) << "the refused key loses no host";
  // The ERROR lines stay; the closing line counts them as expected.
  EXPECT_NE(run.out.find("Duplicate entry '130' for key 'PRIMARY' (1062)"), std::string::npos)
      << run.out;
  ASSERT_FALSE(run.messages().empty());
  EXPECT_EQ(run.messages().back(), "10 statements refused as expected (see --status)");
  EXPECT_EQ(statusLine(), "an upgrade discards: nothing");
}

// A statement the reading did not foresee is counted apart: here a job's
// per-job tables are missing, so the per-job statements are refused.
TEST_F(UpgradeForecastTest, RefusalsTheReadingDidNotForeseeAreCountedApart) {
  build(29, "INSERT INTO kinu.job (id) VALUES (7);");
  KnToolRun run = runTool("", conf_.folder());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(
      run.hasLine("the server will refuse 2 statements of these steps, as the rows "
                  "stand: jobid primary key (id 130 is there already; 2 statements, "
                  "steps 30 to 31 through 31 to 32)"))
      << run.out;
  ASSERT_FALSE(run.messages().empty());
  EXPECT_EQ(run.messages().back(), "2 statements refused as expected (see --status)")
      << "the conversion's refusals are not the upgrade steps'";

  // Job 7's missing tables are differences for --align's closing count as
  // for --check's.
  KnToolRun align = runTool("--align", conf_.folder());
  EXPECT_EQ(align.status, 4) << align.out;
  KnToolRun check = runTool("--check", conf_.folder());
  EXPECT_EQ(check.status, 4) << check.out;
  EXPECT_TRUE(check.hasLine("check: 2 differences*")) << check.out;
  EXPECT_TRUE(align.hasLine("align: 2 differences left*")) << align.out;
  EXPECT_TRUE(align.hasLine("align: difference left: 0kinu.7subjob: table missing (job 7)"))
      << align.out;
}

TEST_F(UpgradeForecastTest, NothingToDiscardAt31OrOnAFreshBuild) {
  build(31, "INSERT INTO kinu.passwd (uq) VALUES ('a@x'); INSERT INTO kinu.jobid (id) VALUES (3);");
  EXPECT_EQ(statusLine(), "an upgrade discards: nothing");
  KnToolRun run = runTool("", conf_.folder());
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(run.out.find("WARNING: step"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("refused as expected"), std::string::npos) << run.out;
  server()->wipe();
  ASSERT_EQ(runTool("", conf_.folder()).status, 0);
  EXPECT_EQ(statusLine(), "an upgrade discards: nothing");
}

// Step 17 to 18 makes the per-job event.workid a CHAR(255): where a job's
// table holds it as TEXT, the values it cuts or strips are read, and the
// run does exactly that to them.
TEST_F(UpgradeForecastTest, PerJobValuesANarrowerTypeChangesAreRead) {
  build(17,
        "ALTER TABLE `0kinu`.`5event` MODIFY workid TEXT;"
        "INSERT INTO `0kinu`.`5event` (workid) VALUES (REPEAT('w', 300)), ('w  '), ('w');",
        {5});
  EXPECT_EQ(statusLine(),
            "an upgrade discards: per-job event.workid 1 value longer than CHAR(255) (step 17 to "
            "18 narrows the column), per-job event.workid 1 value ending in blanks (step 17 to 18 "
            "makes the column a CHAR, which keeps no trailing blanks); refused: jobid primary key "
            "(id 5 is there already; 9 statements, steps 23 to 24 through 31 to 32)");
  ASSERT_EQ(runTool("", conf_.folder()).status, 0);
  EXPECT_EQ(server()->rows("SELECT CONCAT(CHAR_LENGTH(textid), ':', LEFT(textid, 1)) FROM "
                           "`0kinu`.`5event` ORDER BY 1"),
            (std::vector<std::string>{"1:w", "1:w", "255:w"}));
}

// What the steps discard, as measured on every start version, from the
// reading of the steps' data: one row in each table (and one value in each
// column) that some step drops, empties or creates anew.
TEST_F(UpgradeForecastTest, TheReadingFindsWhatEachStartVersionLoses) {
  const struct {
    int version;
    std::set<std::string> discards;  // "step table.column count loss"
  } cases[] = {
      {0,
       {"0 job.memory 1 column", "0 host.total_memory 1 column", "0 host.used_memory 1 column",
        "4 globalcallback.valid 1 column", "10 user.passwd 1 column", "17 badsubjob 1 anew"}},
      {4, {"4 globalcallback.valid 1 column", "10 user.passwd 1 column", "17 badsubjob 1 anew"}},
      {8,
       {"10 user.passwd 1 column", "17 passwd 1 anew", "17 restriction 1 anew",
        "17 badsubjob 1 anew"}},
      {12,
       {"14 joblog 1 dropped", "17 passwd 1 anew", "17 restriction 1 anew", "17 badsubjob 1 anew"}},
      {18, {"20 jobid 1 emptied", "23 restriction 1 memory"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("from " + std::to_string(c.version));
    server()->wipe();
    build(c.version, "", {});
    // One row in every table; every column of it set (a NULL is no value).
    std::string fill;
    for (const std::string& table : server()->rows(
             "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'kinu' AND "
             "TABLE_NAME NOT IN ('tableversion', 'jobid', 'jobidmax', 'user', 'master_database')"))
      fill += "INSERT IGNORE INTO kinu.`" + table + "` () VALUES ();";
    std::string error;
    ASSERT_TRUE(server()->sql(fill, &error)) << error;
    for (const std::string& column :
         server()->rows("SELECT CONCAT(TABLE_NAME, '.', COLUMN_NAME) AS c FROM "
                        "information_schema.COLUMNS WHERE "
                        "TABLE_SCHEMA = 'kinu' HAVING c IN ('job.memory', 'host.total_memory', "
                        "'host.used_memory', 'globalcallback.valid', 'user.passwd')")) {
      size_t dot = column.find('.');
      std::string set =
          "UPDATE kinu.`" + column.substr(0, dot) + "` SET `" + column.substr(dot + 1) + "` = 1;";
      if (column.rfind("user.", 0) == 0)
        set = "INSERT INTO kinu.user (name, passwd) VALUES ('u', 1);";
      ASSERT_TRUE(server()->sql(set, &error)) << error;
    }
    if (c.version >= 18) {
      ASSERT_TRUE(
          server()->sql("DELETE FROM kinu.jobid; INSERT INTO kinu.jobid (id) VALUES (1)", &error))
          << error;
    }
    KnToolRun json = runToolApart("--status --format json", conf_.folder());
    ASSERT_EQ(json.status, 0) << json.err;
    Json status = Json::parse(json.out);
    std::set<std::string> found;
    for (const Json& d : status["status"]["hosts"][0]["upgrade_discards"]["discards"])
      found.insert(std::to_string(d["step_from"].get<int>()) + " " + d["table"].get<std::string>() +
                   (d["column"].is_null() ? "" : "." + d["column"].get<std::string>()) + " " +
                   std::to_string(d["count"].get<int>()) + " " + d["loss"].get<std::string>());
    EXPECT_EQ(found, c.discards) << json.out;
  }
}

}  // namespace
