// The per-job conversion on several workers, against private servers: the
// same end state whatever the worker count, every job converted once with
// one progress line each, a worker's connection killed mid-run, and the
// server killed mid-run with a rerun on another worker count.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/KnDebug.h"
#include "core/config/KnConfig.h"
#include "core/db/KnDatabase.h"
#include "run/KnJobWorkers.h"
#include "support/KnFakeEnv.h"
#include "support/KnScriptedHosts.h"
#include "support/KnTestShell.h"
#include "support/KnTestStorage.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3440;
const int kCrashPort = 3441;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

KnToolServer* server() { return KnSharedServer::get(); }

// Jobs in buckets 0, 1, 2 and 7.
std::vector<int> someJobs() {
  std::vector<int> jobs;
  for (int j = 1; j <= 30; ++j) jobs.push_back(j);
  for (int j : {127, 128, 200, 300, 1000, 1001}) jobs.push_back(j);
  return jobs;
}

std::vector<int> manyJobs(int count) {
  std::vector<int> jobs;
  for (int j = 1; j <= count; ++j) jobs.push_back(j * 3);  // about 3 in 128 share a bucket
  return jobs;
}

// A storage at 31 on `on` holding `jobs`, none converted.
void prepare(KnToolServer& on, const KnToolConfig& conf, const std::vector<int>& jobs) {
  on.wipe();
  KnToolRun build = runTool("--table 31", conf.folder());
  ASSERT_EQ(build.status, 0) << build.out;
  std::string error;
  ASSERT_TRUE(knAddJobs(on, 31, jobs, &error)) << error;
}

bool startsWith(const std::string& text, const std::string& start) {
  return text.rfind(start, 0) == 0;
}

std::vector<std::string> progressLines(const std::vector<std::string>& lines) {
  std::vector<std::string> progress;
  for (const std::string& line : lines)
    if (startsWith(line, "processing job[")) progress.push_back(line);
  return progress;
}

// The jobs whose per-job tables do not have the current layout, or whose
// mark says converted while they do not (neither may happen).
std::vector<std::string> badJobs(const KnToolServer& on) {
  return on.rows(
      "SELECT j.id, j.dbversion FROM kinu.job j WHERE "
      "(SELECT COUNT(*) FROM information_schema.COLUMNS c WHERE c.TABLE_SCHEMA = "
      "CONCAT(j.id >> 7, 'kinu') AND ((c.TABLE_NAME = CONCAT(j.id, 'subjob') AND c.COLUMN_NAME IN "
      "('allocations', 'slots', 'timecumulative')) OR (c.TABLE_NAME = CONCAT(j.id, 'work') AND "
      "c.COLUMN_NAME = 'timecumulative'))) <> IF(j.dbversion = 32, 4, 0)");
}

class JobConversionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(server(), nullptr); }
  // Runs the tool with the statement trace on; `trace` gets what it sent.
  KnToolRun traced(const std::string& args, std::vector<std::string>* trace) {
    return runToolTraced(args, conf_.folder(), trace);
  }
  KnToolConfig conf_{kPort, ""};
};

TEST_F(JobConversionTest, OneTwoAndFourWorkersLeaveTheSameStorage) {
  const std::vector<int> jobs = someJobs();
  const int n = static_cast<int>(jobs.size());
  std::string reference;
  for (int workers : {1, 2, 4}) {
    SCOPED_TRACE("--jobs " + std::to_string(workers));
    prepare(*server(), conf_, jobs);
    std::vector<std::string> trace;
    KnToolRun run = traced("--jobs " + std::to_string(workers), &trace);
    ASSERT_EQ(run.status, 0) << run.out;
    std::string snapshot = knStorageSnapshot(*server());
    if (workers == 1) reference = snapshot;
    EXPECT_EQ(snapshot, reference);
    EXPECT_EQ(server()->rows("SELECT DISTINCT dbversion FROM kinu.job"),
              std::vector<std::string>{"32"});
    EXPECT_TRUE(badJobs(*server()).empty());

    // Each job's three statements exactly once, its mark after its tables.
    std::map<int, std::vector<std::string>> sent;
    std::regex perJob(
        "(ALTER TABLE `\\d+kinu`\\.`(\\d+)(subjob|work)`|UPDATE job SET "
        "dbversion = 32 WHERE id = (\\d+)).*");
    std::smatch m;
    for (const std::string& statement : trace)
      if (std::regex_match(statement, m, perJob))
        sent[std::stoi(m[2].matched ? m[2].str() : m[4].str())].push_back(m[3].matched ? m[3].str()
                                                                                       : "mark");
    ASSERT_EQ(sent.size(), jobs.size());
    for (int job : jobs)
      EXPECT_EQ(sent[job], (std::vector<std::string>{"subjob", "work", "mark"})) << job;

    // One progress line per job, counting up to 100%.
    std::vector<std::string> progress = progressLines(run.messages());
    ASSERT_EQ(progress.size(), jobs.size());
    std::map<int, int> seen;
    for (int k = 0; k < n; ++k) {
      std::regex line("processing job\\[(\\d+)\\] \\(" + std::to_string(k + 1) + "/" +
                      std::to_string(n) + ", [0-9.]+%\\)");
      ASSERT_TRUE(std::regex_match(progress[k], m, line)) << progress[k];
      ++seen[std::stoi(m[1].str())];
    }
    EXPECT_NE(progress.back().find("(" + std::to_string(n) + "/" + std::to_string(n) + ", 100%)"),
              std::string::npos)
        << progress.back();
    for (int job : jobs) EXPECT_EQ(seen[job], 1) << job;
    if (workers == 1) {
      // One worker is the run of old: jobs in id order, on the run's own
      // connection, no worker line.
      for (int k = 0; k < n; ++k)
        EXPECT_TRUE(startsWith(progress[k], "processing job[" + std::to_string(jobs[k]) + "]"));
      EXPECT_FALSE(run.hasLine("converting the tables of *")) << run.out;
    } else {
      EXPECT_TRUE(run.hasLine("converting the tables of 36 jobs on " + std::to_string(workers) +
                              " workers"))
          << run.out;
    }
  }
}

TEST_F(JobConversionTest, TheSettingGivesTheWorkersAndTheOptionWins) {
  const std::vector<int> jobs = {1, 2, 3, 200};
  const struct {
    const char* setting;
    const char* args;
    int status;
    const char* line;  // a line the run prints; "" for none
  } cases[] = {
      {"database_jobs = 3", "", 0, "converting the tables of 4 jobs on 3 workers"},
      {"database_jobs = 100", "", 0, "converting the tables of 4 jobs on 4 workers"},
      {"database_jobs = 3", "--jobs 2", 0, "converting the tables of 4 jobs on 2 workers"},
      {"database_jobs = 3", "-j 1", 0, ""},
      {"database_jobs = abc", "--jobs 2", 0, "converting the tables of 4 jobs on 2 workers"},
      {"database_jobs = abc", "", 1,
       "ERROR: database_jobs takes a whole number of workers, 1 or more (at most 64 are used); "
       "\"abc\" is not one."},
      {"database_jobs = 0", "", 1, "ERROR: database_jobs takes a whole number of workers*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + " " + c.args);
    KnToolConfig conf(kPort, std::string(c.setting) + "\n");
    prepare(*server(), conf_, jobs);
    KnToolRun run = runTool(c.args, conf.folder());
    ASSERT_EQ(run.status, c.status) << run.out;
    if (*c.line != '\0') {
      EXPECT_TRUE(run.hasLine(c.line)) << run.out;
    } else {
      EXPECT_FALSE(run.hasLine("converting the tables of *")) << run.out;
    }
    // Converted, or (not started) left at 31.
    if (c.status == 0) {
      EXPECT_EQ(server()->rows("SELECT COUNT(*) FROM kinu.job WHERE dbversion = 32"),
                std::vector<std::string>{std::to_string(jobs.size())});
    } else {
      EXPECT_EQ(server()->rows("SELECT version FROM kinu.tableversion"),
                std::vector<std::string>{"31"});
    }
  }
}

// The ids of the tool's sessions that do not hold the storage lock: the
// workers'.
std::vector<std::string> workerSessions(const KnToolServer& on) {
  return on.rows(
      "SELECT ID FROM information_schema.PROCESSLIST WHERE USER = 'root' AND DB = 'kinu' AND ID <> "
      "CONNECTION_ID() AND ID <> IFNULL(IS_USED_LOCK('kntabledef:kinu'), 0)");
}

TEST_F(JobConversionTest, AWorkersConnectionKilledMidRunLosesNothing) {
  const std::vector<int> jobs = manyJobs(1000);
  prepare(*server(), conf_, jobs);
  KnToolProcess run("--jobs 4", conf_.folder());
  ASSERT_TRUE(run.started());
  std::string line, out;
  int progress = 0;
  while (progress < 40 && run.readLine(&line)) {
    out += line + "\n";
    if (startsWith(line, "processing job[")) ++progress;
  }
  ASSERT_EQ(progress, 40) << out;
  std::vector<std::string> workers = workerSessions(*server());
  ASSERT_EQ(workers.size(), 4u) << out << server()->rows("SHOW PROCESSLIST").size();
  ASSERT_TRUE(server()->sql("KILL " + workers[1]));
  while (run.readLine(&line)) out += line + "\n";
  EXPECT_EQ(run.wait(), 0) << out;
  EXPECT_EQ(server()->rows("SELECT DISTINCT dbversion FROM kinu.job"),
            std::vector<std::string>{"32"});
  EXPECT_TRUE(badJobs(*server()).empty());
  EXPECT_NE(out.find("(1000/1000, 100%)"), std::string::npos) << out;
}

TEST(JobConversionCrash, ServerKilledMidRunStopsWithStatusTwoAndARerunConvertsTheRest) {
  KnToolServer crash("127.0.0.1", kCrashPort);
  ASSERT_TRUE(crash.start()) << crash.lastOutput();
  KnToolConfig conf(kCrashPort, "");
  const std::vector<int> jobs = manyJobs(400);
  prepare(crash, conf, jobs);
  ASSERT_EQ(runTool("", conf.folder()).status, 0);
  std::string expected = knStorageSnapshot(crash);
  prepare(crash, conf, jobs);

  KnToolProcess run("--jobs 4", conf.folder());
  ASSERT_TRUE(run.started());
  std::string line, out;
  int progress = 0;
  while (progress < 60 && run.readLine(&line)) {
    out += line + "\n";
    if (startsWith(line, "processing job[")) ++progress;
  }
  ASSERT_EQ(progress, 60) << out;
  int serverPid = crash.pid();
  ASSERT_EQ(kill(serverPid, SIGKILL), 0);
  while (run.readLine(&line)) out += line + "\n";
  EXPECT_EQ(run.wait(), 2) << out;
  size_t errors = 0;
  for (size_t at = out.find("ERROR: no database server could be reached"); at != std::string::npos;
       at = out.find("ERROR: no database server could be reached", at + 1))
    ++errors;
  EXPECT_EQ(errors, 1u) << out;

  for (int i = 0; i < 200 && kill(serverPid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(crash.resume()) << crash.lastOutput();
  // Whatever the crash cut, no job is marked converted without its tables
  // (a job cut between its statements is left unmarked).
  for (const std::string& bad : badJobs(crash))
    EXPECT_EQ(bad.substr(bad.find('\t') + 1), "NULL") << "marked but not converted: " << bad;
  std::vector<std::string> left =
      crash.rows("SELECT COUNT(*) FROM kinu.job WHERE dbversion IS NULL");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0], "0") << "the crash came after the last job";

  KnToolRun again = runTool("--jobs 2", conf.folder());
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(progressLines(again.messages()).size(), static_cast<size_t>(std::stoi(left[0])));
  EXPECT_EQ(knStorageSnapshot(crash), expected);
  EXPECT_EQ(crash.rows("SELECT DISTINCT dbversion FROM kinu.job"), std::vector<std::string>{"32"});
  EXPECT_TRUE(badJobs(crash).empty());
  crash.stop();
}

// ---------------------------------------------------------------- workers without a server

// The statements the hosts took, in order, each with its thread and host.
std::vector<KnScriptedHosts::Call> taken(const KnScriptedHosts& hosts) {
  std::vector<KnScriptedHosts::Call> calls;
  for (const KnScriptedHosts::Call& call : hosts.calls())
    if (call.reached) calls.push_back(call);
  return calls;
}

// Two independent hosts, as database_host = "a b" (read through `env`).
std::shared_ptr<const KnDatabaseConfig> twoHosts(KnFakeEnv& env) {
  env.setFile("/two.conf", "database_host = \"a b\"\n");
  KnConfig config("/two.conf");
  return std::make_shared<const KnDatabaseConfig>(config);
}

void threeStatements(int id, KnStringList* statements) {
  std::string j = std::to_string(id);
  statements->append(new KnString(("ALTER subjob " + j).c_str()));
  statements->append(new KnString(("ALTER work " + j).c_str()));
  statements->append(new KnString(("MARK " + j).c_str()));
}

TEST(JobConversionWorkers, EachWorkerSendsEveryJobOfItsOwnToEveryHostOnItsOwnConnections) {
  KnFakeEnv env;
  KnScriptedHosts hosts;
  KnIntList ids;
  for (int id = 1; id <= 12; ++id) ids.append(id * 10);
  KnJobWorkers conversion(twoHosts(env), hosts, "kinu", ids, 3, &threeStatements);
  ASSERT_EQ(conversion.workerCount(), 3);
  KnOutcome outcome = conversion.run();
  EXPECT_TRUE(outcome.isOk()) << outcome.message().chars();
  std::map<std::string, int> made;  // connections asked for, by host
  for (const KnScriptedHosts::Request& request : hosts.requests()) ++made[request.what];
  EXPECT_EQ(made, (std::map<std::string, int>{{"embedded ", 3}, {"a:3300", 3}, {"b:3300", 3}}))
      << "each of 3 workers, a connection to each of 2 hosts (after asking for an engine)";

  std::map<std::string, std::vector<std::string>> perJobHost;  // "job host" -> statements
  std::map<int, std::thread::id> jobThread;
  std::set<std::thread::id> threads;
  std::map<std::pair<std::thread::id, std::string>, int> uses;
  for (const KnScriptedHosts::Call& s : taken(hosts)) {
    threads.insert(s.thread);
    if (s.text == "use `kinu`") {
      ++uses[{s.thread, s.host}];
      continue;
    }
    int job = std::stoi(s.text.substr(s.text.rfind(' ') + 1));
    perJobHost[std::to_string(job) + " " + s.host].push_back(s.text.substr(0, s.text.rfind(' ')));
    if (jobThread.count(job) == 0) jobThread[job] = s.thread;
    EXPECT_EQ(jobThread[job], s.thread) << "a job stays on one worker: " << s.text;
  }
  // A worker that found the queue empty sent nothing; every other one
  // selected the storage once on each of its own connections.
  EXPECT_LE(threads.size(), 3u);
  EXPECT_EQ(uses.size(), 2 * threads.size());
  for (const auto& use : uses) EXPECT_EQ(use.second, 1);
  EXPECT_EQ(perJobHost.size(), 24u);
  for (const auto& job : perJobHost)
    EXPECT_EQ(job.second, (std::vector<std::string>{"ALTER subjob", "ALTER work", "MARK"}))
        << job.first;
  // One progress line per job, counting 1 to 12.
  std::vector<std::string> progress = progressLines(knLines(env.out()));
  ASSERT_EQ(progress.size(), 12u) << env.out();
  for (size_t k = 0; k < progress.size(); ++k)
    EXPECT_NE(progress[k].find("] (" + std::to_string(k + 1) + "/12, "), std::string::npos)
        << progress[k];
}

// What a step's pass asks of the pool: its hook before each job, a line
// when a job is taken and none when it is done, or, on a terminal, the
// meter alone.
TEST(JobConversionWorkers, AStepsPassSaysEachJobTakenOrShowsItsMeter) {
  KnIntList ids;
  for (int id = 1; id <= 12; ++id) ids.append(id * 10);
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "on a terminal" : "piped");
    KnFakeEnv env;
    env.setTerminal(terminal);
    KnScriptedHosts hosts;
    KnJobWorkers workers(twoHosts(env), hosts, "kinu", ids, 3, &threeStatements, -1,
                         "upgrading the tables of job");
    std::atomic<int> hooked{0};
    workers.setBeforeEachJob([&hooked] { ++hooked; });
    workers.setOnJobTaken([](int id) { logStream().bareLine("upgrading job: " + KnString(id)); });
    workers.setProgressLines(false);
    {
      KnProgressMeter meter("upgrading: 17 to 18, per-job pass", "jobs", ids.count());
      workers.setMeter(&meter);
      ASSERT_TRUE(workers.run().isOk());
    }
    // Before each of the 12 jobs, and once more by each worker that found
    // the queue empty.
    EXPECT_EQ(hooked, 12 + workers.workerCount());
    std::vector<std::string> lines = knLines(env.out());
    EXPECT_TRUE(progressLines(lines).empty()) << env.out();
    std::set<std::string> said;
    for (const std::string& line : lines)
      if (startsWith(line, "upgrading job: ")) said.insert(line);
    if (terminal) {
      EXPECT_TRUE(said.empty()) << env.out();
      EXPECT_NE(env.out().find("upgrading: 17 to 18, per-job pass: 12 of 12 jobs (100%)"),
                std::string::npos)
          << env.out();
    } else {
      EXPECT_EQ(said.size(), 12u) << env.out();
      EXPECT_EQ(lines.size(), 12u) << env.out();
    }
  }
}

TEST(JobConversionWorkers, NoServerStopsTheRunOnceAndMarksNothingHalfDone) {
  KnIntList ids;
  for (int id = 1; id <= 40; ++id) ids.append(id);
  for (int reachable : {0, 1, 5, 37, 100}) {
    SCOPED_TRACE("servers gone after " + std::to_string(reachable) + " statements");
    KnFakeEnv env;
    KnScriptedHosts hosts;
    hosts.setReachableCalls(reachable);
    KnJobWorkers conversion(twoHosts(env), hosts, "kinu", ids, 4, &threeStatements);
    KnOutcome outcome = conversion.run();
    ASSERT_TRUE(outcome.isStop());
    EXPECT_EQ(outcome.status(), KnOutcome::kUnreachable);
    std::vector<std::string> errors;
    for (const std::string& line : knLines(env.out()))
      if (line.find("ERROR: no database server could be reached") != std::string::npos)
        errors.push_back(line);
    EXPECT_EQ(errors.size(), 1u) << env.out();
    // A job is marked on a host only after both its tables there.
    std::map<std::string, int> tables;
    for (const KnScriptedHosts::Call& s : taken(hosts)) {
      std::string job = s.text.substr(s.text.rfind(' ') + 1) + " " + s.host;
      if (s.text.rfind("ALTER", 0) == 0) ++tables[job];
      if (s.text.rfind("MARK", 0) == 0) {
        EXPECT_EQ(tables[job], 2) << s.text;
      }
    }
  }
}

}  // namespace
