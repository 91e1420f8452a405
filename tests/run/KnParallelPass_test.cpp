// The per-job passes of the upgrade steps on several workers, against a
// private server: every per-job table receives the same statements in the
// same order as on one worker, each pass lies between the same statements of
// its step; a run cut inside a parallel pass is finished by a run with
// another worker count, which sends again only what the progress record
// does not have done; a server killed and back inside one loses nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/KnTestStorage.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3720;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort, true));

KnToolServer* server() { return KnSharedServer::get(); }

// Jobs 1 to 3 write a jobid row the server numbers anew in step 17 to 18;
// the others fill several buckets.
std::vector<int> someJobs() {
  std::vector<int> jobs = {1, 2, 3};
  for (int j = 0; j < 45; ++j) jobs.push_back(5 + j * 29);
  return jobs;
}

// One statement as the server logged it: its connection and text.
struct Logged {
  int connection;
  std::string text;
};

// The queries of a general log, multi-line statements joined, in the order
// the server received them ("Init DB" as "use").
std::vector<Logged> parseGeneralLog(const std::string& log) {
  static const std::regex entry(
      "^(?:\\d{6}\\s+\\d{1,2}:\\d{2}:\\d{2})?\\t+\\s*(\\d+) (\\w[\\w ]*?)\\t(.*)$");
  std::vector<Logged> out;
  bool open = false;
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (std::regex_match(line, m, entry)) {
      open = m[2] == "Query";
      if (open) out.push_back({std::stoi(m[1]), m[3]});
    } else if (open) {
      out.back().text += "\n" + line;
    }
  }
  return out;
}

// The per-job table a statement of a per-job pass addresses ("300work"),
// "jobid" for its jobid rows, "bucket" for a bucket's creation, "mark" for
// the conversion's mark of a job; empty for any other statement.
std::string perJobTarget(const std::string& statement) {
  static const std::regex alter("^ALTER TABLE `\\d+kinu`\\.`(\\d+[a-z]+)`.*");
  static const std::regex rename("^RENAME TABLE (\\d+[a-z]+) TO .*");
  std::smatch m;
  if (std::regex_match(statement, m, alter) || std::regex_match(statement, m, rename)) return m[1];
  if (statement.rfind("REPLACE INTO jobid ", 0) == 0) return "jobid";
  if (statement.rfind("UPDATE job SET dbversion = ", 0) == 0) return "mark";
  if (statement.rfind("CREATE DATABASE IF NOT EXISTS ", 0) == 0) return "bucket";
  return "";
}

// What the tool does besides the schema's statements: its progress record,
// its lock, its history, a connection's set-up, the comparison with a fresh
// build in a scratch database named after the run.
bool isBookkeeping(const std::string& statement) {
  return statement.find("tablestep") != std::string::npos || knIsRunRecord(statement) ||
         statement.find("kinu_check_") != std::string::npos ||
         statement.find("GET_LOCK(") != std::string::npos ||
         statement.find("RELEASE_LOCK(") != std::string::npos || statement.rfind("SET ", 0) == 0 ||
         statement.rfind("use ", 0) == 0;
}

// A run as the server received it: the step's own statements in order, and
// each per-job statement with the number of own statements before it (so
// two runs agree on where each pass lies), grouped by the table it
// addresses.
struct Received {
  std::vector<std::string> own;
  std::map<std::string, std::vector<std::string>> perTable;
  std::multiset<std::pair<size_t, std::string>> placed;
  std::set<int> connections;  // that sent per-job statements
};

Received received(const std::vector<Logged>& log) {
  Received r;
  for (const Logged& s : log) {
    if (isBookkeeping(s.text)) continue;
    std::string target = perJobTarget(s.text);
    if (target.empty()) {
      r.own.push_back(s.text);
      continue;
    }
    r.perTable[target].push_back(s.text);
    r.placed.insert({r.own.size(), s.text});
    r.connections.insert(s.connection);
  }
  return r;
}

class ParallelPassTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server(), nullptr); }
  void prepare(int version, const std::vector<int>& jobs) {
    server()->wipe();
    KnToolRun build = runTool("--table " + std::to_string(version), conf_.folder());
    ASSERT_EQ(build.status, 0) << build.out;
    std::string error;
    ASSERT_TRUE(knAddJobs(*server(), version, jobs, &error)) << error;
  }
  KnToolConfig conf_{kPort, ""};
};

TEST_F(ParallelPassTest, FourWorkersSendEachTableTheSerialStatementsInTheSerialOrder) {
  // From 4, every per-job pass of the chain runs: 4 to 5 (the move into
  // buckets), 7 to 8, 14 to 15, 17 to 18, 20 to 21, 21 to 22, then the
  // conversion.
  const std::vector<int> jobs = someJobs();
  std::string snapshot[2];
  Received runs[2];
  KnToolRun output[2];
  const int workers[2] = {1, 4};
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE("--jobs " + std::to_string(workers[k]));
    prepare(4, jobs);
    size_t mark = server()->generalLogSize();
    output[k] = runTool("--jobs " + std::to_string(workers[k]), conf_.folder());
    ASSERT_EQ(output[k].status, 0) << output[k].out;
    runs[k] = received(parseGeneralLog(server()->generalLog(mark)));
    snapshot[k] = knStorageSnapshot(*server());
  }
  const Received& serial = runs[0];
  const Received& parallel = runs[1];
  EXPECT_EQ(snapshot[1], snapshot[0]);
  // The steps' own statements, in the same order, on one connection.
  for (size_t i = 0; i < std::min(parallel.own.size(), serial.own.size()); ++i)
    ASSERT_EQ(parallel.own[i], serial.own[i]) << "statement " << i;
  EXPECT_EQ(parallel.own.size(), serial.own.size());
  // Every per-job table (a job's four of them, before and after the move)
  // got the same statements in the same order.
  ASSERT_EQ(parallel.perTable.size(), serial.perTable.size());
  EXPECT_EQ(serial.perTable.size(), jobs.size() * 4 + 3);
  for (const auto& table : serial.perTable) {
    if (table.first == "jobid" || table.first == "bucket" || table.first == "mark") continue;
    EXPECT_EQ(parallel.perTable.at(table.first), table.second) << table.first;
  }
  // Each per-job statement lies between the same two statements of its step
  // (a pass ends before the step goes on), the jobid rows and the buckets'
  // creation included, whatever their order within the pass.
  EXPECT_EQ(parallel.placed, serial.placed);
  // One connection alone sent them serially; workers of their own in
  // parallel.
  EXPECT_EQ(serial.connections.size(), 1u);
  EXPECT_GE(parallel.connections.size(), 5u);  // several workers, for several passes
  EXPECT_FALSE(output[0].hasLine("upgrading the tables of *")) << output[0].out;
  // Steps 17 to 18, 20 to 21 and 21 to 22 say each job once, both ways;
  // 17 to 18 runs jobs 1 to 3 (their jobid rows numbered anew) in order
  // first, then the rest on the workers.
  for (int k = 0; k < 2; ++k) {
    std::map<std::string, int> said;
    for (const std::string& line : output[k].messages())
      if (line.rfind("upgrading job: ", 0) == 0) ++said[line];
    EXPECT_EQ(said.size(), jobs.size());
    for (const auto& line : said) EXPECT_EQ(line.second, 3) << line.first;
  }
  // A line per parallel pass: six passes, and 17 to 18 left jobs 1 to 3
  // out.
  std::map<std::string, int> passes;
  for (const std::string& line : output[1].messages())
    if (line.rfind("upgrading the tables of ", 0) == 0) ++passes[line];
  EXPECT_EQ(passes,
            (std::map<std::string, int>{{"upgrading the tables of 45 jobs on 4 workers", 1},
                                        {"upgrading the tables of 48 jobs on 4 workers", 5}}));
}

TEST_F(ParallelPassTest, ADryRunOnWorkersPrintsTheSerialScript) {
  prepare(17, someJobs());
  KnToolRun serial = runToolApart("--dry-run", conf_.folder());
  KnToolRun workers = runToolApart("--dry-run --jobs 4", conf_.folder());
  ASSERT_EQ(serial.status, 0) << serial.err;
  ASSERT_EQ(workers.status, 0) << workers.err;
  EXPECT_NE(serial.out.find("ALTER TABLE `0kinu`.`3subjob` ADD COLUMN (macaddress"),
            std::string::npos)
      << serial.out;
  // The same statements in the same order (the comments carry times and
  // the process id).
  auto script = [](const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
      size_t end = out.find('\n', start);
      if (end == std::string::npos) end = out.size();
      if (out.compare(start, 3, "-- ") != 0) lines.push_back(out.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  };
  EXPECT_EQ(script(workers.out), script(serial.out));
  EXPECT_GT(script(serial.out).size(), 4 * someJobs().size());
  EXPECT_EQ(server()->rows("SELECT version FROM kinu.tableversion"),
            std::vector<std::string>{"17"});
}

// True when some message of `run` matches `pattern` whole.
bool hasMatch(const KnToolRun& run, const std::string& pattern) {
  std::regex line(pattern);
  for (const std::string& message : run.messages())
    if (std::regex_match(message, line)) return true;
  return false;
}

// The jobs the record of a cut pass has done: the first `jobs` of the pass
// and those its workers recorded.
int jobsRecorded(int step) {
  std::vector<std::string> first =
      server()->rows("SELECT jobs FROM kinu.tablestep WHERE version = " + std::to_string(step));
  std::vector<std::string> apart = server()->rows(
      "SELECT COUNT(*) FROM kinu.tablestep_jobs j, kinu.tablestep s WHERE j.position = "
      "s.positions");
  return (first.empty() ? 0 : std::stoi(first[0])) + (apart.empty() ? 0 : std::stoi(apart[0]));
}

// The jobs that statements of a per-job pass address, in a trace.
std::set<int> jobsAddressed(const std::vector<std::string>& trace) {
  static const std::regex job("^(?:ALTER TABLE `\\d+kinu`\\.`|RENAME TABLE )(\\d+)[a-z]+.*");
  std::set<int> jobs;
  std::smatch m;
  for (const std::string& statement : trace)
    if (std::regex_match(statement, m, job)) jobs.insert(std::stoi(m[1]));
  return jobs;
}

TEST_F(ParallelPassTest, ARunCutInsideAParallelPassIsFinishedWithAnotherWorkerCount) {
  const std::vector<int> jobs = someJobs();
  const struct {
    int step;
    const char* cutWith;
    const char* finishWith;
  } cases[] = {{17, "--jobs 4", "--jobs 1"}, {21, "--jobs 2", "--jobs 4"}};
  for (const auto& c : cases) {
    std::string target = "--table " + std::to_string(c.step + 1);
    SCOPED_TRACE("step " + std::to_string(c.step) + ", cut with " + c.cutWith + ", finished with " +
                 c.finishWith);
    prepare(c.step, jobs);
    ASSERT_EQ(runTool(target, conf_.folder()).status, 0);
    std::string expected = knStorageSnapshot(*server());

    // Where the pass lies in a parallel run: its per-job statements.
    prepare(c.step, jobs);
    std::vector<std::string> trace;
    ASSERT_EQ(runToolTraced(target + " " + c.cutWith, conf_.folder(), &trace).status, 0);
    std::vector<size_t> perJob;
    for (size_t i = 0; i < trace.size(); ++i)
      if (!perJobTarget(trace[i]).empty()) perJob.push_back(i);
    ASSERT_GE(perJob.size(), jobs.size());  // every job has a statement in the pass

    prepare(c.step, jobs);
    KnToolRun cut = runToolCut(target + " " + c.cutWith, conf_.folder(), perJob[perJob.size() / 2]);
    ASSERT_EQ(cut.status, 137) << cut.out;
    int recorded = jobsRecorded(c.step);
    EXPECT_GT(recorded, 0);
    EXPECT_LT(recorded, static_cast<int>(jobs.size()));
    std::string done =
        " " + std::to_string(recorded) + " jobs of the pass done \\(\\d+ of them by workers\\)";
    KnToolRun status = runTool("--status", conf_.folder());
    EXPECT_TRUE(hasMatch(status, "interrupted step: step " + std::to_string(c.step) + " to " +
                                     std::to_string(c.step + 1) + " at position \\d+," + done))
        << status.out;

    std::vector<std::string> again;
    KnToolRun finish = runToolTraced(target + " " + c.finishWith, conf_.folder(), &again);
    ASSERT_EQ(finish.status, 0) << finish.out;
    EXPECT_TRUE(hasMatch(finish, "resuming step " + std::to_string(c.step) + " to " +
                                     std::to_string(c.step + 1) + " at position \\d+," + done))
        << finish.out;
    // Only the jobs the record does not have done get their statements.
    EXPECT_EQ(jobsAddressed(again).size(), jobs.size() - recorded);
    EXPECT_EQ(knStorageSnapshot(*server()), expected);
    EXPECT_TRUE(server()->rows("SHOW TABLES FROM kinu LIKE 'tablestep%'").empty());
  }
}

TEST_F(ParallelPassTest, AServerKilledAndBackInsideAParallelPassLosesNothing) {
  std::vector<int> jobs = someJobs();
  for (int j = 2000; j < 2150; ++j) jobs.push_back(j);
  prepare(17, jobs);
  ASSERT_EQ(runTool("--table 18", conf_.folder()).status, 0);
  std::string expected = knStorageSnapshot(*server());
  prepare(17, jobs);

  KnToolProcess run("--table 18 --jobs 4", conf_.folder());
  ASSERT_TRUE(run.started());
  // Killed once the workers have recorded some jobs, and started again at
  // once: the workers' links come back, each sends its statement in flight
  // again and the pass goes on.
  bool some = false;
  for (int i = 0; i < 3000 && !some; ++i) {
    std::vector<std::string> done = server()->rows("SELECT COUNT(*) FROM kinu.tablestep_jobs");
    some = !done.empty() && std::stoi(done[0]) >= 20;
    if (!some) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(some);
  int serverPid = server()->pid();
  ASSERT_EQ(kill(serverPid, SIGKILL), 0);
  for (int i = 0; i < 200 && kill(serverPid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(server()->resume()) << server()->lastOutput();
  std::string line, out;
  while (run.readLine(&line)) out += line + "\n";
  ASSERT_EQ(run.wait(), 0) << out;
  EXPECT_NE(out.find("reconnecting to database"), std::string::npos) << out;
  EXPECT_EQ(knStorageSnapshot(*server()), expected);
  EXPECT_TRUE(server()->rows("SHOW TABLES FROM kinu LIKE 'tablestep%'").empty());
}

}  // namespace
