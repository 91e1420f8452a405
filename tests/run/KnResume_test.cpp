// Interrupted and concurrent runs against a private server: a run cut at a
// chosen statement (the tool's test hook ends the process there, as a crash
// would) is finished by the next run exactly as an uninterrupted run would
// have done it; two runs at once never both change the storage.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/KnTestStorage.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3410;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

KnToolServer* server() { return KnSharedServer::get(); }

const std::vector<int> kJobs = {1, 130, 300};

// The statements a run got the server to take (first lines), in order.
typedef std::vector<std::string> Trace;

class ResumeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server(), nullptr); }
  // A storage built at `version` with kJobs in their buckets.
  void prepare(int version) {
    server()->wipe();
    KnToolRun build = runTool("--table " + std::to_string(version), conf_.folder());
    ASSERT_EQ(0, build.status) << build.out;
    std::string error;
    ASSERT_TRUE(knAddJobs(*server(), version, kJobs, &error)) << error;
  }
  // Runs the tool and returns what it sent.
  KnToolRun traced(const std::string& args, Trace* trace) {
    return runToolTraced(args, conf_.folder(), trace);
  }
  // Runs the tool, ending it right after the k-th statement the server took.
  KnToolRun cut(const std::string& args, size_t k) { return runToolCut(args, conf_.folder(), k); }
  KnToolConfig conf_{kPort, ""};
};

bool startsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

bool isBookkeeping(const std::string& statement) {
  return statement.find("tablestep") != std::string::npos;
}

bool isPerJob(const std::string& statement) {
  if (knIsRunRecord(statement)) return false;
  return startsWith(statement, "ALTER TABLE `") || startsWith(statement, "RENAME TABLE ") ||
         startsWith(statement, "REPLACE INTO jobid") ||
         startsWith(statement, "CREATE DATABASE IF NOT EXISTS ") ||
         startsWith(statement, "UPDATE job SET dbversion");
}

// Where to cut a run, as counts of statements taken: after the first
// statement of the step's own work, after one in the middle of a per-job
// pass, after its last one, between it and the version record (after its
// progress record), right after the version record, right after each row or
// index that a second sending would duplicate (and right before a row the
// server numbers itself), and right before the progress record is dropped. `first`/`last` delimit
// the step in the trace.
std::vector<std::pair<std::string, size_t>> cutPoints(const Trace& trace, size_t first,
                                                      size_t last) {
  std::vector<size_t> work, perJob;
  size_t version = 0;
  for (size_t i = first; i < last; ++i) {
    if (startsWith(trace[i], "INSERT INTO tableversion")) version = i;
    if (isBookkeeping(trace[i]) || version != 0) continue;
    work.push_back(i);
    if (isPerJob(trace[i])) perJob.push_back(i);
  }
  std::vector<std::pair<std::string, size_t>> points;
  if (!work.empty()) points.push_back({"first statement", work.front() + 1});
  if (!perJob.empty()) points.push_back({"inside the per-job pass", perJob[perJob.size() / 2] + 1});
  if (!work.empty()) points.push_back({"last statement", work.back() + 1});
  // Right after each statement that would leave a second row or index if it
  // were sent again.
  for (size_t i : work)
    if (startsWith(trace[i], "INSERT INTO ") || startsWith(trace[i], "ALTER TABLE restriction ADD"))
      points.push_back({"after " + trace[i], i + 1});
  // Around each jobid row the server numbers anew each time it is sent.
  for (size_t i : perJob)
    if (startsWith(trace[i], "REPLACE INTO jobid (id, serverid) VALUES (0,")) {
      points.push_back({"before " + trace[i], i});
      points.push_back({"after " + trace[i], i + 1});
    }
  if (version > 0) {
    points.push_back({"before the version record", version});
    points.push_back({"after the version record", version + 1});
  }
  points.push_back({"before the record is dropped", last});
  return points;
}

// The range of the first step (or build) in the trace: from its
// "CREATE TABLE tablestep" to its "DROP TABLE tablestep".
bool stepRange(const Trace& trace, size_t* first, size_t* last) {
  *first = *last = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (*first == 0 && startsWith(trace[i], "CREATE TABLE tablestep")) *first = i;
    if (*first != 0 && startsWith(trace[i], "DROP TABLE tablestep")) {
      *last = i;
      return true;
    }
  }
  return false;
}

TEST_F(ResumeTest, EveryStepCutAnywhereEndsAsAnUninterruptedStep) {
  for (int step = 0; step <= 31; ++step) {
    if (step == 3) continue;  // no storage stands at 3: a build at 3 makes 4
    SCOPED_TRACE("step " + std::to_string(step) + " to " + std::to_string(step + 1));
    std::string target = "--table " + std::to_string(step + 1);
    prepare(step);
    Trace trace;
    KnToolRun whole = traced(target, &trace);
    ASSERT_EQ(whole.status, 0) << whole.out;
    std::string expected = knStorageSnapshot(*server());
    size_t first, last;
    ASSERT_TRUE(stepRange(trace, &first, &last));
    for (const auto& point : cutPoints(trace, first, last)) {
      SCOPED_TRACE("cut " + point.first + " (statement " + std::to_string(point.second) + ": " +
                   trace[point.second - 1] + ")");
      prepare(step);
      KnToolRun cutShort = cut(target, point.second);
      ASSERT_EQ(cutShort.status, 137) << cutShort.out;
      KnToolRun again = runTool(target, conf_.folder());
      ASSERT_EQ(again.status, 0) << again.out;
      EXPECT_TRUE(again.hasLine("resuming step " + std::to_string(step) + " to " +
                                std::to_string(step + 1) + " at position *"))
          << again.out;
      EXPECT_EQ(knStorageSnapshot(*server()), expected);
    }
  }
}

// A record left by a build whose progress table had no column `mark`: the
// resumed run adds it, so its records are kept, and a second cut (right
// after the jobid row the server numbers itself) is finished as well.
TEST_F(ResumeTest, ARecordFromBeforeTheMarkColumnIsTakenUp) {
  const std::string target = "--table 18";
  prepare(17);
  Trace whole;
  ASSERT_EQ(traced(target, &whole).status, 0);
  std::string expected = knStorageSnapshot(*server());
  size_t firstJob = 0;
  while (firstJob < whole.size() && !isPerJob(whole[firstJob])) ++firstJob;
  ASSERT_LT(firstJob, whole.size());
  // Cut after the first job's first statement; the record then loses `mark`.
  auto cutAndOlder = [&]() {
    prepare(17);
    ASSERT_EQ(cut(target, firstJob + 1).status, 137);
    ASSERT_TRUE(server()->sql("ALTER TABLE kinu.tablestep DROP COLUMN mark"));
  };
  cutAndOlder();
  Trace resumed;
  ASSERT_EQ(traced(target, &resumed).status, 0);
  EXPECT_EQ(knStorageSnapshot(*server()), expected);
  size_t row = 0;
  while (row < resumed.size() &&
         !startsWith(resumed[row], "REPLACE INTO jobid (id, serverid) VALUES (0,"))
    ++row;
  ASSERT_LT(row, resumed.size());
  cutAndOlder();
  ASSERT_EQ(cut(target, row + 1).status, 137);
  KnToolRun again = runTool(target, conf_.folder());
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(knStorageSnapshot(*server()), expected);
}

TEST_F(ResumeTest, ConversionCutAnywhereConvertsEveryJobOnce) {
  prepare(31);
  Trace trace;
  ASSERT_EQ(traced("", &trace).status, 0);
  std::string expected = knStorageSnapshot(*server());
  std::vector<size_t> marks;
  for (size_t i = 0; i < trace.size(); ++i)
    if (startsWith(trace[i], "UPDATE job SET dbversion")) marks.push_back(i);
  ASSERT_EQ(marks.size(), kJobs.size());
  // Before and after the middle job's mark, and after the last.
  for (size_t k : {marks[1], marks[1] + 1, marks[2] + 1}) {
    SCOPED_TRACE("cut after " + trace[k - 1]);
    prepare(31);
    ASSERT_EQ(cut("", k).status, 137);
    KnToolRun again = runTool("", conf_.folder());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(knStorageSnapshot(*server()), expected);
    EXPECT_EQ(server()->rows("SELECT DISTINCT dbversion FROM kinu.job"),
              std::vector<std::string>{"32"});
  }
}

TEST_F(ResumeTest, ConstructionCutAnywhereIsFinished) {
  server()->wipe();
  Trace trace;
  ASSERT_EQ(traced("", &trace).status, 0);
  std::string expected = knStorageSnapshot(*server());
  size_t first, last;
  ASSERT_TRUE(stepRange(trace, &first, &last));
  // Right after the storage database is made, then across the build.
  std::vector<size_t> points = {1, first + 1, first + 3, (first + last) / 2, last - 1, last};
  for (size_t k : points) {
    SCOPED_TRACE("cut after " + trace[k - 1]);
    server()->wipe();
    ASSERT_EQ(cut("", k).status, 137);
    KnToolRun again = runTool("", conf_.folder());
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out.find("upgrading:"), std::string::npos) << again.out;
    EXPECT_EQ(knStorageSnapshot(*server()), expected);
  }
}

// Runs the tool twice at once with the same arguments; their runs.
std::pair<KnToolRun, KnToolRun> twoAtOnce(const std::string& args, const std::string& folder) {
  KnToolRun first, second;
  std::thread other([&] { second = runTool(args, folder); });
  first = runTool(args, folder);
  other.join();
  return {first, second};
}

int occurrences(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(ResumeTest, TwoRunsAtOnceDoTheWorkOnce) {
  struct {
    const char* label;
    int version;  // -1: an empty server
    const char* work;
  } cases[] = {{"empty server", -1, "constructing primary storage structure"},
               {"storage at 17 with jobs", 17, "upgrading: 17 to 18"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.version < 0)
      server()->wipe();
    else
      prepare(c.version);
    ASSERT_EQ(runTool("", conf_.folder()).status, 0);
    std::string expected = knStorageSnapshot(*server());
    if (c.version < 0)
      server()->wipe();
    else
      prepare(c.version);
    auto runs = twoAtOnce("", conf_.folder());
    for (const KnToolRun* r : {&runs.first, &runs.second})
      EXPECT_TRUE(r->status == 0 || r->status == 3) << r->out;
    EXPECT_EQ(occurrences(runs.first.out + runs.second.out, c.work), 1)
        << runs.first.out << runs.second.out;
    EXPECT_TRUE(runs.first.hasLine("the storage kinu is in use by another run (connection *") ||
                runs.second.hasLine("the storage kinu is in use by another run (connection *"))
        << runs.first.out << runs.second.out;
    EXPECT_EQ(knStorageSnapshot(*server()), expected);
    EXPECT_EQ(server()->rows("SELECT COUNT(*) FROM kinu.tableversion"),
              std::vector<std::string>{"1"});
  }
}

TEST_F(ResumeTest, EraseWaitsForARunningUpgradeOrGivesUp) {
  std::vector<int> many;
  for (int j = 500; j < 650; ++j) many.push_back(j);
  for (int wait : {0, 60}) {
    SCOPED_TRACE("database_lock_wait " + std::to_string(wait));
    prepare(17);
    std::string error;
    ASSERT_TRUE(knAddJobs(*server(), 17, many, &error)) << error;
    KnToolProcess upgrade("", conf_.folder());
    ASSERT_TRUE(upgrade.started());
    std::string line;
    while (upgrade.readLine(&line) && line.rfind("upgrading job: ", 0) != 0) {
    }
    KnToolConfig eraser(kPort, "database_lock_wait = " + std::to_string(wait) + "\n");
    KnToolRun erase = runTool("--erase", eraser.folder());
    while (upgrade.readLine(&line)) {
    }
    if (wait == 0) {
      EXPECT_EQ(erase.status, 3) << erase.out;
      // The holder is named by its connection and its client's host and
      // port (the upgrade's link over TCP), each read on its own.
      static const std::regex holder(
          "the storage kinu is in use by another run \\(connection [0-9]+ from "
          "[a-z0-9.]+:[0-9]+\\); waiting up to 0 seconds");
      bool named = false;
      for (const std::string& m : erase.messages()) named = named || std::regex_match(m, holder);
      EXPECT_TRUE(named) << erase.out;
      EXPECT_TRUE(erase.hasLine("ERROR: another run holds the storage kinu; nothing was changed."))
          << erase.out;
      EXPECT_EQ(server()->rows("SELECT version FROM kinu.tableversion"),
                std::vector<std::string>{"32"});
    } else {
      EXPECT_EQ(erase.status, 0) << erase.out;
      EXPECT_TRUE(server()->userDatabases().empty());
    }
  }
}

// True once the per-job pass of step 17 to 18 has recorded `jobs` jobs done.
bool waitForJobsOfStep17(int jobs) {
  for (int i = 0; i < 3000; ++i) {
    std::vector<std::string> done =
        server()->rows("SELECT jobs FROM kinu.tablestep WHERE kind = 'upgrade' AND version = 17");
    if (!done.empty() && std::atoi(done[0].c_str()) >= jobs) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(ResumeTest, AKilledConnectionTakesTheLockAgainAndFinishes) {
  std::string error;
  prepare(17);
  std::vector<int> jobs;
  for (int j = 1000; j < 1200; ++j) jobs.push_back(j);
  ASSERT_TRUE(knAddJobs(*server(), 17, jobs, &error)) << error;
  ASSERT_EQ(runTool("", conf_.folder()).status, 0);
  std::string expected = knStorageSnapshot(*server());

  for (bool taken : {false, true}) {
    SCOPED_TRACE(taken ? "lock taken meanwhile" : "lock free");
    prepare(17);
    ASSERT_TRUE(knAddJobs(*server(), 17, jobs, &error)) << error;
    KnToolProcess upgrade("", conf_.folder());
    ASSERT_TRUE(upgrade.started());
    // Where the tool is, from its progress record: its output reaches the
    // pipe in blocks, so a line read there may be long behind it.
    ASSERT_TRUE(waitForJobsOfStep17(50));
    std::string line, out;
    std::vector<std::string> holder = server()->rows("SELECT IS_USED_LOCK('kntabledef:kinu')");
    ASSERT_EQ(holder.size(), 1u);
    ASSERT_NE(holder[0], "NULL");
    // Held still, the tool cannot take the lock back before the other
    // session does.
    if (taken) {
      ASSERT_EQ(::kill(upgrade.pid(), SIGSTOP), 0);
    }
    ASSERT_TRUE(server()->sql("KILL " + holder[0]));
    FILE* thief = nullptr;
    if (taken) {
      // Another session takes the lock (once the killed one let it go)
      // while the link of the tool is down.
      std::string command =
          "mariadb --no-defaults -S '" + server()->socket() +
          "' -u root -pvexpa --unbuffered -N -e \"SELECT GET_LOCK('kntabledef:kinu', 10); "
          "SELECT SLEEP(20)\"";
      thief = popen(command.c_str(), "r");
      ASSERT_NE(thief, nullptr);
      char granted[16] = {0};
      ASSERT_NE(fgets(granted, sizeof granted, thief), nullptr);
      ASSERT_EQ(::kill(upgrade.pid(), SIGCONT), 0);
      ASSERT_EQ(std::string(granted), "1\n");
    }
    while (upgrade.readLine(&line)) out += line + "\n";
    if (taken) {
      EXPECT_NE(out.find("ERROR: another run took the storage kinu while the link was down"),
                std::string::npos)
          << out;
      for (const std::string& id : server()->rows("SELECT IS_USED_LOCK('kntabledef:kinu')"))
        server()->sql("KILL " + id);
      pclose(thief);
      KnToolRun again = runTool("", conf_.folder());
      ASSERT_EQ(again.status, 0) << again.out;
      EXPECT_TRUE(again.hasLine("resuming step 17 to 18 at position *")) << again.out;
    }
    EXPECT_EQ(knStorageSnapshot(*server()), expected);
  }
}

}  // namespace
