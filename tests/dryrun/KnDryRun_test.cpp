// --dry-run end to end, on two private servers holding the same start: the
// dry run on the first changes nothing there (general log, catalog, rows),
// and its script, replayed by the stock client on that same start, leaves
// what a real run leaves on the second; the script's statements are the
// real run's, in its order.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/KnTestStorage.h"
#include "support/KnTestText.h"
#include "support/KnToolHarness.h"

namespace {

const int kDryPort = 3430;   // dry run and replay
const int kRealPort = 3431;  // real run

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnServersEnvironment(
        {{"127.0.0.1", kDryPort, "", true}, {"127.0.0.1", kRealPort, "", false}}));

KnToolServer* dryServer() { return KnServersEnvironment::at(0); }
KnToolServer* realServer() { return KnServersEnvironment::at(1); }

// The lines of a general-log excerpt that change something or take a lock.
std::vector<std::string> changingStatements(const std::string& log) {
  static const std::regex changing(
      "\\b(INSERT|UPDATE|DELETE|REPLACE|CREATE|DROP|ALTER|RENAME|GRANT|REVOKE|TRUNCATE|REPAIR|"
      "GET_LOCK)\\b",
      std::regex::icase);
  std::vector<std::string> found;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line))
    if (std::regex_search(line, changing)) found.push_back(line);
  return found;
}

// What a run decides: knStorageSnapshot, the jobs' conversion marks, the
// databases and the read-only account's hosts and grants. The tool's own
// database (its history of runs) is no part of it: a dry run keeps none.
std::string state(const KnToolServer& server) {
  std::string text = knStorageSnapshot(server);
  auto add = [&](const std::string& title, const std::string& sql) {
    text += "-- " + title + "\n";
    for (const std::string& row : server.rows(sql)) text += row + "\n";
  };
  add("jobs", "SELECT id, IFNULL(dbversion, '-') FROM kinu.job ORDER BY id");
  add("databases",
      "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME NOT IN ('mysql', "
      "'information_schema', 'performance_schema', 'sys', 'kntabledef_lock') ORDER BY 1");
  add("account",
      "SELECT Host, Select_priv FROM mysql.user WHERE User = 'kinu_readonly' ORDER BY 1");
  add("grants",
      "SELECT Host, Db, Select_priv, Insert_priv FROM mysql.db WHERE User = 'kinu_readonly' "
      "ORDER BY 1, 2");
  return text;
}

// The first line of each statement of a script, comments left out, in order.
std::vector<std::string> scriptStatements(const std::string& script) {
  std::vector<std::string> firstLines;
  std::istringstream in(script);
  std::string line;
  bool within = false;
  while (std::getline(in, line)) {
    if (!within && line.rfind("-- ", 0) == 0) continue;
    if (!within) firstLines.push_back(line);
    within = line.empty() || line.back() != ';';
    if (!within && firstLines.back() == line) firstLines.back().pop_back();  // one-line
  }
  return firstLines;
}

// The statements of a trace file that change the storage: without those of
// the tool's own history of runs, which a dry run does not keep, and those
// sent to a scratch database.
std::vector<std::string> storageStatements(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(knReadFile(path));
  std::string line;
  while (std::getline(in, line))
    if (!knIsRunRecord(line) && line.rfind("/* scratch */", 0) != 0) lines.push_back(line);
  return lines;
}

// The dry run's lines, the log prefix cut from its comments.
std::vector<std::string> readable(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line.rfind("-- ", 0) == 0 ? "-- " + knWithoutLogPrefix(line.substr(3)) : line);
  return lines;
}

// True when the dry run printed `texts` in this order (not necessarily
// next to each other).
bool printedInOrder(const KnToolRun& run, const std::vector<std::string>& texts) {
  size_t next = 0;
  for (const std::string& line : readable(run.out))
    if (next < texts.size() && line == texts[next]) ++next;
  return next == texts.size();
}

int countOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// The same start on a server: a storage built by the tool at `version`
// (none for -1) holding `jobs`, without the read-only account or with one
// that an older tool granted SELECT on every database; `cutAfter` > 0: then
// a run cut short after that many statements.
struct Start {
  int version;
  std::vector<int> jobs;
  bool broadAccount = false;
  int cutAfter = 0;
};

class DryRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(dryServer(), nullptr);
    dryServer()->wipe();
    realServer()->wipe();
  }

  void build(const KnToolServer& server, const KnToolConfig& conf, const Start& start) {
    if (start.version < 0) return;
    KnToolRun r = runTool("--table " + std::to_string(start.version), conf.folder());
    ASSERT_EQ(0, r.status) << r.out;
    if (start.jobs.empty()) return;
    std::string error;
    ASSERT_TRUE(knAddJobs(server, start.version, start.jobs, &error)) << error;
    ASSERT_TRUE(
        server.sql("DROP USER IF EXISTS 'kinu_readonly'@'%', 'kinu_readonly'@'localhost', "
                   "'kinu_readonly'@'" +
                   server.rows("SELECT @@hostname").at(0) + "'"));
    if (start.broadAccount) {
      ASSERT_TRUE(server.sql(
          "CREATE USER 'kinu_readonly'@'%'; GRANT SELECT ON *.* TO 'kinu_readonly'@'%'"));
    }
    if (start.cutAfter > 0) {
      KnToolRun cut =
          knRunCaptured("KN_TEST_CUT_AFTER=" + std::to_string(start.cutAfter) + " KN_SYSCONFDIR='" +
                        conf.folder() + "' '" KN_BINARY_DIR "/kntabledef' 2>&1 </dev/null");
      ASSERT_EQ(cut.status, 137) << cut.out;
    }
  }

  // Replays `script` with the stock client on the dry run's server.
  KnToolRun replay(const std::string& script, bool force) {
    std::string path = dryServer()->dir() + "/plan.sql";
    std::ofstream(path, std::ios::binary) << script;
    return knRunCaptured("mariadb --no-defaults -S '" + dryServer()->socket() +
                         "' -uroot -pvexpa " + (force ? "--force " : "") + "<'" + path + "' 2>&1");
  }

  // Dry run with `args` on one copy of `start`, real run on the other, the
  // script replayed on the first; `refusals`: whether the real run has
  // statements the server refuses (the replay then goes on past errors).
  // Answers the dry run.
  KnToolRun compare(const Start& start, const std::string& args, bool refusals) {
    build(*dryServer(), dryConf_, start);
    build(*realServer(), realConf_, start);
    if (HasFatalFailure()) return KnToolRun();
    std::string before = state(*dryServer());
    EXPECT_EQ(before, state(*realServer())) << "the two starts differ";

    size_t mark = dryServer()->generalLogSize();
    KnToolRun dry = runTool("--dry-run " + args, dryConf_.folder());
    EXPECT_EQ(dry.status, 0) << dry.out;
    EXPECT_EQ(changingStatements(dryServer()->generalLog(mark)), std::vector<std::string>{});
    EXPECT_EQ(state(*dryServer()), before) << "the dry run changed the storage";

    std::string trace = realServer()->dir() + "/trace";
    std::remove(trace.c_str());
    KnToolRun real =
        knRunCaptured("KN_TEST_TRACE='" + trace + "' KN_SYSCONFDIR='" + realConf_.folder() +
                      "' '" KN_BINARY_DIR "/kntabledef' " + args + " 2>&1 </dev/null");
    EXPECT_EQ(real.status, 0) << real.out;
    int refused = countOf(real.out, "ERROR: database exec error");
    EXPECT_EQ(refused > 0, refusals) << real.out;

    // The statements, first lines, in the real run's order (REPAIR TABLE is
    // sent as a query, which the trace does not list).
    std::vector<std::string> printed = scriptStatements(dry.out);
    EXPECT_FALSE(printed.empty());
    if (!printed.empty()) {
      EXPECT_EQ(printed.front(), "SET SESSION sql_mode=''");
      printed.erase(printed.begin());
    }
    std::vector<std::string> sent;
    for (const std::string& line : printed)
      if (line.rfind("REPAIR TABLE ", 0) != 0) sent.push_back(line);
    // After upgrade steps the real run compares the storage with a fresh
    // build on a scratch database, which changes nothing of the storage; the
    // dry run, whose storage is not upgraded, leaves that comparison out.
    EXPECT_EQ(sent, storageStatements(trace));

    KnToolRun replayed = replay(dry.out, refusals);
    if (!refusals) {
      EXPECT_EQ(replayed.status, 0) << replayed.out;
    }
    EXPECT_EQ(countOf(replayed.out, "ERROR "), refused) << replayed.out;
    EXPECT_EQ(state(*dryServer()), state(*realServer()));
    return dry;
  }

  KnToolConfig dryConf_{kDryPort, ""};
  KnToolConfig realConf_{kRealPort, ""};
};

TEST_F(DryRunTest, EmptyServer) {
  KnToolRun dry = compare({-1, {}}, "", false);
  // Everything but the script is a comment.
  EXPECT_TRUE(dry.out.find("-- [") == 0) << dry.out;
  EXPECT_NE(dry.out.find("]: kinu's primary storage doesn't exist...  creating.\n"
                         "SET SESSION sql_mode='';\n"
                         "CREATE DATABASE `kinu`;\n"
                         "use `kinu`;\n"),
            std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("dry run: the lock kntabledef:kinu is neither taken nor waited for"),
            std::string::npos);
  // Every read of the storage the script builds is answered by the plan.
  EXPECT_EQ(dry.out.find("ERROR"), std::string::npos) << dry.out;
}

TEST_F(DryRunTest, StorageAt31WithJobsInBuckets) {
  KnToolRun dry = compare({31, {1, 200, 300}}, "", false);
  // The conversion reads every job: the script added their dbversion.
  EXPECT_TRUE(printedInOrder(dry, {"-- upgrading: 31 to 32", "-- processing job[1] (1/3, 33.3333%)",
                                   "-- processing job[300] (3/3, 100%)"}))
      << dry.out;
}

TEST_F(DryRunTest, StorageAt17WithJobsInBuckets) {
  KnToolRun dry = compare({17, {1, 200, 300}}, "", true);
  EXPECT_TRUE(printedInOrder(dry, {"-- upgrading: 17 to 18", "-- upgrading: 31 to 32",
                                   "-- processing job[300] (3/3, 100%)"}))
      << dry.out;
}

TEST_F(DryRunTest, PartialUpgradeWithTableAndABroadAccount) {
  KnToolRun dry = compare({17, {1, 200}, true}, "--table 23", false);
  EXPECT_TRUE(printedInOrder(
      dry, {"-- upgrading: 22 to 23", "REVOKE SELECT ON *.* FROM 'kinu_readonly'@'%';"}))
      << dry.out;
  EXPECT_FALSE(printedInOrder(dry, {"-- upgrading: 23 to 24"})) << dry.out;
}

// The statement in flight at the cut is sent again, and refused.
TEST_F(DryRunTest, ResumesAStepCutShort) {
  // Cut after six of the run's statements (the history's own, written on
  // each host apart, are not counted).
  KnToolRun dry = compare({31, {1, 200, 300}, false, 6}, "", true);
  EXPECT_TRUE(printedInOrder(
      dry, {"-- resuming step 31 to 32 at position 1", "-- processing job[300] (3/3, 100%)"}))
      << dry.out;
}

TEST_F(DryRunTest, Erase) {
  KnToolRun dry = compare({31, {1, 200, 300}}, "--erase", false);
  EXPECT_NE(dry.out.find("DROP DATABASE `2kinu`;\n"), std::string::npos) << dry.out;
}

TEST_F(DryRunTest, ResetBuildsAfreshOverTheDroppedStorage) {
  KnToolRun dry = compare({31, {1, 200, 300}}, "--reset", false);
  // Detection sees the storage the script dropped as gone.
  EXPECT_TRUE(printedInOrder(
      dry, {"DROP DATABASE `kinu`;", "-- detecting current storage state...",
            "-- kinu's primary storage doesn't exist...  creating.", "CREATE DATABASE `kinu`;"}))
      << dry.out;
  EXPECT_EQ(dry.out.find("processing job["), std::string::npos) << dry.out;
}

TEST_F(DryRunTest, RepairAfterAnUpgradeListsTheUpgradedTables) {
  KnToolRun dry = compare({17, {1, 200}}, "--repair", true);
  EXPECT_NE(dry.out.find("REPAIR TABLE `supeconfig`;\n"), std::string::npos) << dry.out;
  EXPECT_EQ(dry.out.find("REPAIR TABLE `tablestep`"), std::string::npos) << dry.out;
}

}  // namespace
