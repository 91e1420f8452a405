// --align against a private server: its place in a run, a run cut anywhere
// in it, the dry run's script, and an older target version.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "support/KnAlignCase.h"
#include "support/KnTestStorage.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3500;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

KnToolServer* server() { return KnSharedServer::get(); }

typedef std::vector<std::string> Trace;

bool startsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// The statements of a trace without those on the scratch databases and
// those of the tool's history of runs (which name the run's options).
Trace withoutScratch(const Trace& trace) {
  Trace out;
  for (const std::string& statement : trace) {
    if (!startsWith(statement, "/* scratch */") && !knIsRunRecord(statement))
      out.push_back(statement);
  }
  return out;
}

class AlignTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server(), nullptr); }
  // A storage built at `version` with rows, then upgraded by a plain run
  // unless `upgrade` is false.
  void prepare(int version, bool upgrade = true) {
    server()->wipe();
    ASSERT_EQ(runTool("--table " + std::to_string(version), conf_.folder()).status, 0);
    std::string error;
    ASSERT_TRUE(knAddAlignRows(*server(), version, &error)) << error;
    if (!upgrade) return;
    ASSERT_EQ(runTool("", conf_.folder()).status, 0);
  }
  KnToolRun cut(const std::string& args, size_t k) { return runToolCut(args, conf_.folder(), k); }
  KnToolConfig conf_{kPort, ""};
};

// The chain's statements are the same with --align as without; the
// alignment's come after all of them.
TEST_F(AlignTest, AlignmentFollowsTheUnchangedChain) {
  prepare(17, false);
  Trace plain, aligned;
  ASSERT_EQ(runToolTraced("", conf_.folder(), &plain).status, 0);
  prepare(17, false);
  KnToolRun r = runToolTraced("--align", conf_.folder(), &aligned);
  EXPECT_EQ(r.status, 4) << r.out;  // the host key the rows do not allow
  plain = withoutScratch(plain);
  aligned = withoutScratch(aligned);
  ASSERT_GT(aligned.size(), plain.size());
  EXPECT_EQ(Trace(aligned.begin(), aligned.begin() + plain.size()), plain);
  EXPECT_TRUE(startsWith(aligned[plain.size()], "CREATE TABLE tablestep")) << aligned[plain.size()];
  EXPECT_TRUE(r.hasLinesInOrder({"upgrading: 31 to 32", "processing job[300] (3/3, 100%)",
                                 "aligning the storage with a fresh build at 32: *"}))
      << r.out;
}

TEST_F(AlignTest, ACutAnywhereIsFinishedByTheNextRun) {
  prepare(17);
  Trace trace;
  KnToolRun whole = runToolTraced("--align", conf_.folder(), &trace);
  ASSERT_EQ(whole.status, 4) << whole.out;
  std::string expected = knStorageSnapshot(*server());
  // After the record is made, after the first change, after a change that
  // copies its table, in the middle, after the last change, and right before
  // the record goes.
  size_t record = 0, first = 0, copying = 0, last = 0, finish = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    if (startsWith(trace[i], "INSERT INTO tablestep")) record = i + 1;
    if (startsWith(trace[i], "ALTER TABLE `")) {
      if (first == 0) first = i + 1;
      last = i + 1;
    }
    if (copying == 0 && trace[i].find("ENGINE=MEMORY") != std::string::npos) copying = i + 1;
    if (startsWith(trace[i], "DROP TABLE tablestep")) finish = i;
  }
  ASSERT_TRUE(record > 0 && first > record && copying > first && last > copying && finish > last);
  struct {
    size_t at;
    const char* rerun;
  } points[] = {{record, ""}, {first, ""},        {copying, "--align"}, {(first + last) / 2, ""},
                {last, ""},   {finish, "--align"}};
  for (const auto& point : points) {
    SCOPED_TRACE("cut after statement " + std::to_string(point.at) + ": " + trace[point.at - 1] +
                 "; rerun with '" + point.rerun + "'");
    prepare(17);
    ASSERT_EQ(cut("--align", point.at).status, 137);
    KnToolRun again = runTool(point.rerun, conf_.folder());
    EXPECT_EQ(again.status, 4) << again.out;
    EXPECT_TRUE(again.hasLine("resuming the alignment with a fresh build at 32 cut short"))
        << again.out;
    EXPECT_TRUE(knStorageSnapshot(*server()) == expected) << "storage differs from an uncut run";
  }
}

TEST_F(AlignTest, TheDryRunScriptReplayedEqualsARealAlignment) {
  prepare(17);
  KnToolRun dry = runTool("--dry-run --align", conf_.folder());
  ASSERT_EQ(dry.status, 0) << dry.out;
  EXPECT_NE(dry.out.find(", ALGORITHM=INSTANT;"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("ENGINE=MEMORY;"), std::string::npos) << dry.out;
  std::string script = conf_.folder() + "/align.sql";
  std::ofstream(script) << dry.out;
  KnToolRun replay = knRunCaptured("mariadb --no-defaults -S '" + server()->socket() +
                                   "' -u root -pvexpa < '" + script + "' 2>&1");
  ASSERT_EQ(replay.status, 0) << replay.out;
  std::string replayed = knStorageSnapshot(*server());

  prepare(17);
  ASSERT_EQ(runTool("--align", conf_.folder()).status, 4);
  EXPECT_TRUE(replayed == knStorageSnapshot(*server())) << "replay differs from a real run";

  // With steps still to print, the storage the dry run reads is not yet the
  // one to align: it says so and plans nothing.
  prepare(17, false);
  std::string before = knStorageSnapshot(*server());
  KnToolRun pending = runTool("--dry-run --align", conf_.folder());
  ASSERT_EQ(pending.status, 0) << pending.out;
  EXPECT_NE(pending.out.find("align: planned against the storage once it stands at its "
                             "version: run kntabledef --dry-run --align again after the printed "
                             "steps"),
            std::string::npos)
      << pending.out;
  EXPECT_EQ(pending.out.find("ALGORITHM="), std::string::npos) << pending.out;
  EXPECT_EQ(knStorageSnapshot(*server()), before);
}

TEST_F(AlignTest, AnOlderTargetIsAlignedToThatVersion) {
  prepare(20, false);
  KnToolRun r = runTool("--table 25 --align", conf_.folder());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.hasLine("the storage is aligned with a fresh build at 25 *")) << r.out;
  KnToolRun check = runTool("--check", conf_.folder());
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_EQ(server()->rows("SELECT version FROM kinu.tableversion"),
            std::vector<std::string>{"25"});
}

}  // namespace

namespace {

// The number after `marker` in the first line of `r` holding it; -1 when none.
int numberAfter(const KnToolRun& r, const std::string& marker) {
  for (const std::string& line : r.messages()) {
    size_t at = line.find(marker);
    if (at != std::string::npos) return std::atoi(line.c_str() + at + marker.size());
  }
  return -1;
}

// The summary after an upgrade finds what --check finds, also when it may
// leave the job tables a conversion just made whole unread: a job whose
// table the conversion could not change is counted, one converted whole
// is not.
TEST_F(AlignTest, TheSummaryAfterAnUpgradeCountsWhatCheckCounts) {
  for (bool tableMissing : {false, true}) {
    SCOPED_TRACE(tableMissing ? "a job's subjob table missing" : "every job's tables");
    server()->wipe();
    ASSERT_EQ(runTool("--table 31", conf_.folder()).status, 0);
    std::string error;
    ASSERT_TRUE(knAddJobs(*server(), 31, {5, 300}, &error)) << error;
    if (tableMissing) {
      ASSERT_TRUE(server()->sql("DROP TABLE `2kinu`.`300subjob`"));
    }
    KnToolRun upgrade = runTool("", conf_.folder());
    ASSERT_EQ(upgrade.status, 0) << upgrade.out;
    int places = numberAfter(upgrade, "the storage differs from a fresh build at 32 in ");
    KnToolRun check = runTool("--check", conf_.folder());
    EXPECT_EQ(check.status, 4) << check.out;
    EXPECT_EQ(places, numberAfter(check, "check: ")) << upgrade.out << check.out;
    EXPECT_EQ(check.out.find("2kinu.300subjob") != std::string::npos, tableMissing) << check.out;
  }
}

}  // namespace
