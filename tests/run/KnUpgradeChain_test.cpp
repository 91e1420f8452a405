// The upgrade chain against a private server: storages built at every older
// version, with jobs and their per-job tables, are brought to version 32.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/KnTestStorage.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3324;
const int kCutPort = 3325;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort, true));

KnToolServer* server() { return KnSharedServer::get(); }

std::string bucketOf(int job) { return knBucketOf(job); }

void addJobs(KnToolServer& db, int version, const std::vector<int>& jobs) {
  std::string error;
  ASSERT_TRUE(knAddJobs(db, version, jobs, &error)) << error;
}

std::set<std::string> columnsOf(const std::string& db, const std::string& table) {
  std::vector<std::string> rows =
      server()->rows("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '" +
                     db + "' AND TABLE_NAME = '" + table + "'");
  return std::set<std::string>(rows.begin(), rows.end());
}

// Columns that the steps (or, with step 32, the per-job conversion) add to
// every job's tables.
const struct {
  int step;  // the step from `step` to step+1 adds them
  const char* suffix;
  const char* column;
} kJobColumns[] = {
    {7, "work", "data"},
    {14, "subjob", "lastupdate"},
    {14, "work", "lastupdate"},
    {14, "event", "uq"},
    {14, "event", "lastupdate"},
    {14, "callback", "lastupdate"},
    {17, "subjob", "macaddress"},
    {17, "subjob", "result"},
    {17, "subjob", "seq"},
    {17, "work", "result"},
    {17, "work", "reserve"},
    {17, "event", "textid"},
    {20, "subjob", "timestart"},
    {20, "subjob", "timecomplete"},
    {20, "work", "timestart"},
    {20, "work", "timecomplete"},
    {21, "work", "recoverstatus"},
    {21, "work", "macaddress"},
    {32, "subjob", "allocations"},
    {32, "subjob", "slots"},
    {32, "subjob", "timecumulative"},
    {32, "work", "timecumulative"},
};

std::vector<std::string> announcements(const KnToolRun& run) {
  std::vector<std::string> out;
  for (const std::string& m : run.messages())
    if (m.rfind("upgrading: ", 0) == 0) out.push_back(m);
  return out;
}

TEST(UpgradeChain, EveryStartingVersionReaches32WithItsJobsConverted) {
  const std::vector<int> jobs = {5, 130};
  for (int start = 0; start <= 31; ++start) {
    if (start == 3) continue;  // a request for 3 builds 4
    SCOPED_TRACE("starting version " + std::to_string(start));
    server()->wipe();
    KnToolConfig conf(kPort, "");
    KnToolRun build = runTool("--table " + std::to_string(start), conf.folder());
    ASSERT_EQ(0, build.status) << build.out;
    addJobs(*server(), start, jobs);

    KnToolRun r = runTool("", conf.folder());
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> expected;
    for (int n = start; n <= 31; ++n)
      expected.push_back("upgrading: " + std::to_string(n) + " to " + std::to_string(n + 1));
    EXPECT_EQ(announcements(r), expected);
    EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
    EXPECT_EQ(server()->rows("SELECT version FROM kinu.tableversion"),
              std::vector<std::string>{"32"});
    EXPECT_EQ(server()->rows("SELECT DISTINCT dbversion FROM kinu.job"),
              std::vector<std::string>{"32"});
    // A build the server refused in part stopped before the account.
    std::string account = build.status == 0
                              ? "read-only user[kinu_readonly] already exits... skipping creation"
                              : "creating read-only user[kinu_readonly]";
    EXPECT_TRUE(r.hasLinesInOrder(
        {"processing job[5] (1/2, 50%)", "processing job[130] (2/2, 100%)", account}))
        << r.out;
    for (int job : jobs) {
      for (const char* suffix : kKnJobSuffixes) {
        std::string table = std::to_string(job) + suffix;
        std::set<std::string> columns = columnsOf(bucketOf(job), table);
        EXPECT_FALSE(columns.empty()) << table << " missing from " << bucketOf(job);
        EXPECT_TRUE(columnsOf("kinu", table).empty()) << table << " still in the storage";
        for (const auto& c : kJobColumns) {
          if (c.step >= start && c.suffix == std::string(suffix)) {
            EXPECT_EQ(columns.count(c.column), 1u) << table << "." << c.column;
          }
        }
      }
    }
  }
}

// Runs the tool with `args` on the shared server and returns the run.
KnToolRun tool(const std::string& args) {
  KnToolConfig conf(kPort, "");
  return runTool(args, conf.folder());
}

void buildWithJobs(int version, const std::vector<int>& jobs) {
  server()->wipe();
  ASSERT_EQ(0, tool("--table " + std::to_string(version)).status);
  addJobs(*server(), version, jobs);
}

TEST(UpgradeChain, Step17To18WritesTheJobIdRowsAndTheHighWaterMark) {
  buildWithJobs(17, {999, 1003, 8});
  std::vector<std::string> order = server()->rows("SELECT id FROM kinu.job");
  KnToolRun r = tool("--table 18");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<std::string> lines;
  for (const std::string& id : order) lines.push_back("upgrading job: " + id);
  EXPECT_TRUE(r.hasLinesInOrder(lines)) << r.out;
  for (const std::string& line : lines)
    EXPECT_TRUE(r.hasLine(line)) << "no prefix expected: " << line;
  EXPECT_EQ(server()->rows("SELECT id FROM kinu.jobid ORDER BY id"),
            (std::vector<std::string>{"2", "249", "250"}));
  EXPECT_EQ(server()->rows("SELECT id FROM kinu.jobidmax"), std::vector<std::string>{"1003"});
}

TEST(UpgradeChain, StorageWithoutJobsKeepsTheSeededMarks) {
  buildWithJobs(17, {});
  ASSERT_EQ(tool("--table 31").status, 0);
  EXPECT_EQ(server()->rows("SELECT id FROM kinu.jobidmax"), std::vector<std::string>{"999"});
  // 20 to 21 and 21 to 22 empty jobid; without jobs nothing refills it.
  EXPECT_TRUE(server()->rows("SELECT id FROM kinu.jobid").empty());
  EXPECT_EQ(server()->rows("SELECT version FROM kinu.tableversion"),
            std::vector<std::string>{"31"});
}

TEST(UpgradeChain, JobIdTableAcrossSteps20To23) {
  buildWithJobs(20, {17, 5});
  ASSERT_EQ(tool("--table 21").status, 0);
  EXPECT_EQ(
      server()->rows("SELECT CONCAT(id, ',', realid, ',', serverid) FROM kinu.jobid ORDER BY id"),
      (std::vector<std::string>{"5,5,0", "17,17,0"}));
  EXPECT_EQ(server()->rows("SELECT id FROM kinu.jobidmax"), std::vector<std::string>{"17"});
  ASSERT_EQ(tool("--table 22").status, 0);
  EXPECT_TRUE(server()->rows("SELECT id FROM kinu.jobid").empty());
  ASSERT_EQ(tool("--table 23").status, 0);
  EXPECT_EQ(server()->rows("SELECT id FROM kinu.jobid"), std::vector<std::string>{"17"});
  EXPECT_EQ(server()->rows("SELECT id FROM kinu.jobidmax"), std::vector<std::string>{"17"});
}

TEST(UpgradeChain, StatementsReachTheServerAsWritten) {
  buildWithJobs(0, {5, 130, 260});
  size_t mark = server()->generalLogSize();
  ASSERT_EQ(tool("--table 23").status, 0);
  std::string log = server()->generalLog(mark);
  static const char* const statements[] = {
      "CREATE TABLE tableversion\n(\n\tversion INTEGER\n)\n",
      "ALTER TABLE job CHANGE COLUMN branch cluster TEXT\n",
      "ALTER TABLE job ADD COLUMN (reservations CHAR(255), hosts TEXT)\n",
      "INSERT INTO tableversion (version) VALUES (1)\n",
      "DELETE FROM tableversion WHERE version <> 1\n",
      "CREATE DATABASE IF NOT EXISTS `2kinu`",
      "RENAME TABLE 260callback TO `2kinu`.`260callback`",
      "RENAME TABLE 130subjob TO `1kinu`.`130subjob`",
      "CREATE TABLE assignment\n(\n\tname CHAR(255) PRIMARY KEY,\n\tused INTEGER,\n\tjobid "
      "INTEGER,\n\tsubid INTEGER\n)\n",
      "ALTER TABLE passwd ADD COLUMN \n(\n\tverified INTEGER\n)\n",
      "ALTER TABLE globalevent ADD COLUMN \n(\n\tuq INTEGER PRIMARY KEY "
      "AUTO_INCREMENT,\n\tlastupdate INTEGER\n)\n",
      "CREATE INDEX job_stub ON job (stub(255))\n",
      "ALTER TABLE `0kinu`.`5event` ADD COLUMN (uq INTEGER PRIMARY KEY AUTO_INCREMENT, lastupdate "
      "INTEGER)",
      "CREATE TABLE jobidmax \n(\n        id INTEGER\n)\n",
      // (the server's log drops a statement's leading blank)
      "ALTER TABLE job CHANGE id tmpid INTEGER NOT NULL\n",
      "REPLACE INTO jobid (id, serverid) VALUES (65, 0)",
      "CREATE TABLE saved\n(\n\tid INTEGER PRIMARY KEY,\n\tserverid INTEGER,\n\tpid "
      "INTEGER,\n\tpgrp INTEGER, INDEX(pgrp), \n",
      "INSERT INTO jobid (id) VALUES (260)",
  };
  for (const char* s : statements) EXPECT_NE(log.find(s), std::string::npos) << "not sent: " << s;
  for (int job : {5, 130, 260}) {
    for (const char* suffix : kKnJobSuffixes) {
      std::string table = std::to_string(job) + suffix;
      EXPECT_FALSE(columnsOf(bucketOf(job), table).empty()) << table;
      EXPECT_TRUE(columnsOf("kinu", table).empty()) << table;
    }
  }
}

TEST(UpgradeChain, RunCutShortInsideAStepIsRedoneByTheNextRun) {
  KnToolServer cut("127.0.0.1", kCutPort);
  ASSERT_TRUE(cut.start()) << cut.lastOutput();
  KnToolConfig conf(kCutPort, "");
  ASSERT_EQ(0, runTool("--table 17", conf.folder()).status);
  std::vector<int> jobs;
  for (int j = 1; j <= 400; ++j) jobs.push_back(j);
  addJobs(cut, 17, jobs);

  // Start the upgrade and stop the server while step 17 to 18 walks its jobs.
  KnToolProcess process("", conf.folder());
  ASSERT_TRUE(process.started());
  bool inStep = false;
  int jobLines = 0;
  std::string text;
  while (jobLines < 50 && process.readLine(&text)) {
    if (text.rfind("upgrading: 17 to 18", 0) == 0) inStep = true;
    if (inStep && text.rfind("upgrading job: ", 0) == 0) ++jobLines;
  }
  ASSERT_EQ(jobLines, 50);
  int serverPid = cut.pid();
  ASSERT_EQ(kill(serverPid, SIGKILL), 0);
  for (int i = 0; i < 200 && kill(serverPid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The tool now waits to reconnect; an administrator ends it as well.
  process.kill();

  ASSERT_TRUE(cut.resume()) << cut.lastOutput();
  EXPECT_EQ(cut.rows("SELECT version FROM kinu.tableversion"), std::vector<std::string>{"17"});
  KnToolRun again = runTool("", conf.folder());
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(announcements(again).front(), "upgrading: 17 to 18");
  EXPECT_EQ(cut.rows("SELECT version FROM kinu.tableversion"), std::vector<std::string>{"32"});
  EXPECT_EQ(
      cut.rows(
          "SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = '3kinu'"
          " AND TABLE_NAME = '400subjob' AND COLUMN_NAME IN ('macaddress', 'timestart', 'slots')"),
      std::vector<std::string>{"3"});
  EXPECT_EQ(cut.rows("SELECT id FROM kinu.jobidmax"), std::vector<std::string>{"400"});
  cut.stop();
}

}  // namespace
