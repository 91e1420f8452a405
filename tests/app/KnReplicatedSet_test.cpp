// Two independent servers listed together (database_host = "A B", no
// replication between them) are a replicated set: a run changes both or
// neither, a host lost in the middle stops the run at once with status 2,
// and the next run brings each host to the same end from wherever it stands.
// --status and --check look at every host.
//
// The runs that lose a host go through the driver in this process, with the
// pauses between connection attempts skipped (the tool itself waits about
// 70 s before it gives a lost host up); the others run the built tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/KnDriver.h"
#include "app/KnTableDef.h"
#include "core/base/KnString.h"
#include "core/db/KnDatabase.h"
#include "support/KnTestConfig.h"
#include "support/KnTestDatabase.h"
#include "support/KnTestEnv.h"
#include "support/KnTestStorage.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3520;
const char kA[] = "127.0.0.51:3520";
const char kB[] = "127.0.0.52:3520";

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(
    new KnServersEnvironment({{"127.0.0.51", kPort}, {"127.0.0.52", kPort}}));

KnToolServer* serverAt(int index) { return KnServersEnvironment::at(index); }
std::vector<KnToolServer*> servers() { return {serverAt(0), serverAt(1)}; }
KnToolServer& a() { return *serverAt(0); }
KnToolServer& b() { return *serverAt(1); }

std::vector<int> someJobs() {
  std::vector<int> jobs;
  for (int j = 1; j <= 40; ++j) jobs.push_back(j * 7);  // buckets 0 to 2
  return jobs;
}

// What a run decides on a server, with each job's mark.
std::string contents(const KnToolServer& server) {
  std::string marks;
  for (const std::string& row : server.rows("SELECT id, dbversion FROM kinu.job ORDER BY id"))
    marks += row + "\n";
  return knStorageSnapshot(server) + "-- job.dbversion\n" + marks;
}

// Kills a server as a crash would, once a chosen statement has been taken
// by every host (the hook of KnDatabase::setAfterExecute).
struct Cut {
  std::string prefix;  // the statement's leading text
  int count = 1;       // its occurrence
  KnToolServer* victim = nullptr;
  std::atomic<int> seen{0};
  std::atomic<bool> done{false};
  std::atomic<int> after{0};  // statements every host took after the kill
};
Cut* cut = nullptr;

void killAtCut(const KnString& statement) {
  if (cut == nullptr) return;
  if (cut->done) {
    ++cut->after;
    return;
  }
  if (std::string(statement.chars()).rfind(cut->prefix, 0) != 0) return;
  if (++cut->seen != cut->count) return;
  cut->done = true;
  int pid = cut->victim->pid();
  ::kill(pid, SIGKILL);
  for (int i = 0; i < 200 && ::kill(pid, 0) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The newest run in a host's history: its id, exit status and message.
std::vector<std::string> lastRun(const KnToolServer& server) {
  std::vector<std::string> rows = server.rows(
      "SELECT CONCAT_WS('|', run, IFNULL(exit_status, 'NULL'), IFNULL(message, 'NULL')) FROM "
      "kntabledef_lock.run_history ORDER BY id DESC LIMIT 1");
  std::vector<std::string> columns;
  if (rows.size() != 1) return columns;
  std::istringstream in(rows[0]);
  for (std::string column; std::getline(in, column, '|');) columns.push_back(column);
  return columns;
}

class ReplicatedSetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (KnToolServer* server : servers()) {
      ASSERT_NE(server, nullptr);
      if (!server->running()) {
        ASSERT_TRUE(server->resume()) << server->lastOutput();
      }
      server->wipe();
    }
    KnDatabase::setRoutesByHostIdentity(true);
  }
  void TearDown() override {
    KnDatabase::setAfterExecute(nullptr);
    KnDatabase::setRoutesByHostIdentity(false);
    cut = nullptr;
  }

  // Runs the driver in this process on both hosts, or with the kn.conf
  // `settings` (pauses skipped, recorded in env_); the output goes to env_.
  int runHere(const std::vector<std::string>& args, const std::string& settings = "") {
    KnTestConfig conf(settings.empty() ? bothHosts_ : settings);
    std::vector<std::string> words = {"kntabledef"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    env_.clear();
    int status = knDriverMain(static_cast<int>(argv.size()), argv.data(), KnTestDatabase::mysql(),
                              &newTableDef);
    KnDatabase::dropConnections();
    return status;
  }
  // The built tool on both hosts, or on one.
  KnToolRun onBoth(const std::string& args) { return runTool(args, both_.folder()); }
  // Standard output alone (standard error apart).
  KnToolRun onBothApart(const std::string& args) { return runToolApart(args, both_.folder()); }
  KnToolRun onOne(KnToolServer& server, const std::string& args) {
    KnToolConfig one(kPort, "");
    one.write("database_host = " + server.host() + "\ndatabase_port = " + std::to_string(kPort) +
              "\n");
    return runTool(args, one.folder());
  }
  // Both hosts at `version` (31 by default) holding the same jobs, none
  // converted.
  void bothAt31(int version = 31) {
    ASSERT_EQ(onBoth("--table " + std::to_string(version)).status, 0);
    std::string error;
    for (KnToolServer* server : servers())
      ASSERT_TRUE(knAddJobs(*server, version, someJobs(), &error)) << error;
  }
  // Both hosts hold what a run on a single server gives.
  void expectBothAsOneServer(const std::string& when) {
    std::string onA = contents(a());
    EXPECT_EQ(onA, contents(b())) << when;
    EXPECT_EQ(a().rows("SELECT version FROM kinu.tableversion"), std::vector<std::string>{"32"})
        << when;
    EXPECT_EQ(a().rows("SELECT COUNT(*) FROM kinu.job WHERE dbversion IS NULL OR dbversion <> 32"),
              std::vector<std::string>{"0"})
        << when;
  }

  const std::string bothHosts_ =
      "database_host = \"127.0.0.51 127.0.0.52\"\ndatabase_port = " + std::to_string(kPort) + "\n";
  KnTestConfig both_{bothHosts_};
  KnTestEnv env_;
};

// The lines of a dry run's script (its comments left out).
std::vector<std::string> scriptLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("-- ", 0) != 0) lines.push_back(line);
  return lines;
}

// A dry run prints every change once, whichever host takes it: with a
// read-only host listed first the script is the one printed with it listed
// last.
TEST_F(ReplicatedSetTest, ADryRunPrintsOneScriptWhereverTheReadOnlyHostIsListed) {
  bothAt31();
  ASSERT_TRUE(b().sql("SET GLOBAL read_only = 1"));
  auto script = [&](const std::string& hosts) {
    KnTestConfig conf("database_host = \"" + hosts +
                      "\"\ndatabase_port = " + std::to_string(kPort) + "\n");
    KnToolRun r = runTool("--dry-run", conf.folder());
    EXPECT_EQ(r.status, 0) << hosts << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string("host ") + kB + " is read-only"), std::string::npos) << r.out;
    return scriptLines(r.out);
  };
  std::vector<std::string> writableFirst = script("127.0.0.51 127.0.0.52");
  std::vector<std::string> readOnlyFirst = script("127.0.0.52 127.0.0.51");
  ASSERT_TRUE(b().sql("SET GLOBAL read_only = 0"));
  EXPECT_NE(std::find(writableFirst.begin(), writableFirst.end(), "ALTER TABLE job ADD COLUMN"),
            writableFirst.end())
      << "the upgrade's statements are printed";
  EXPECT_EQ(readOnlyFirst, writableFirst);
}

// B is down before the run: nothing changes on A, status 2; once B is back
// one run brings both to 32.
TEST_F(ReplicatedSetTest, AHostDownBeforeTheRunChangesNothing) {
  bothAt31();
  std::string before = contents(a());
  ASSERT_TRUE(b().stop());
  KnToolRun refused = onBoth("");
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_TRUE(
      refused.hasLine(std::string("ERROR: not every host of the replicated set answered (") + kB +
                      " did not answer: Can't connect to server on '127.0.0.52' *"))
      << refused.out;
  EXPECT_NE(refused.out.find("nothing was changed on any host: a replicated set is changed on all "
                             "of its hosts or on none."),
            std::string::npos)
      << refused.out;
  EXPECT_EQ(contents(a()), before);
  // --check cannot compare a host it cannot reach either.
  EXPECT_EQ(onBoth("--check").status, 2);

  ASSERT_TRUE(b().resume()) << b().lastOutput();
  KnToolRun run = onBoth("");
  EXPECT_EQ(run.status, 0) << run.out;
  expectBothAsOneServer("after B came back");
}

// A host killed in the middle of the work stops the run at once with status
// 2, one ERROR line naming it; back up, one run leaves both hosts alike.
TEST_F(ReplicatedSetTest, AHostLostInTheMiddleStopsTheRunAndTheNextRunEvensThemOut) {
  const struct {
    const char* label;
    const char* args;
    const char* prefix;  // the statement after which a host dies
    int count;
    int victim;  // 0: A (written last), 1: B (written first)
    int from = 31;
  } cases[] = {
      {"A lost in step 31 to 32", "", "CREATE TABLE user_subjob_limits", 1, 0},
      {"B lost in step 31 to 32", "", "ALTER TABLE job ADD COLUMN", 1, 1},
      {"A lost in the conversion", "", "UPDATE job SET dbversion", 12, 0},
      {"A lost in the conversion on two workers", "--jobs 2", "ALTER TABLE `1kinu`", 5, 0},
      {"A lost in step 17 to 18's pass on two workers", "--jobs 2", "ALTER TABLE `1kinu`", 5, 0,
       17},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    SetUp();
    bothAt31(c.from);
    Cut at;
    at.prefix = c.prefix;
    at.count = c.count;
    at.victim = serverAt(c.victim);
    cut = &at;
    KnDatabase::setAfterExecute(&killAtCut);
    std::vector<std::string> args;
    if (*c.args != 0) args = {"--jobs", "2"};
    EXPECT_EQ(runHere(args), 2) << env_.output();
    KnDatabase::setAfterExecute(nullptr);
    ASSERT_TRUE(at.done);
    // Nothing more went to any host: no statement was taken after the loss.
    EXPECT_EQ(at.after, 0);
    std::string lost = c.victim == 0 ? kA : kB;
    EXPECT_EQ(env_.countLinesStarting("ERROR: host " + lost + " could not be reached while "), 1)
        << env_.output();
    EXPECT_EQ(env_.countLinesStarting("ERROR: host "), 1) << env_.output();
    // The history: the host that stayed records the run's end (status 2 and
    // its ERROR line); the lost one is named as such, not as wanting
    // privileges, and keeps the same run's start.
    KnToolServer& kept = *serverAt(1 - c.victim);
    std::vector<std::string> row = lastRun(kept);
    ASSERT_EQ(row.size(), 3u) << env_.output();
    EXPECT_EQ(row[1], "2");
    EXPECT_EQ(row[2].rfind("ERROR: host " + lost + " could not be reached", 0), 0u) << row[2];
    EXPECT_EQ(env_.output().find("needs CREATE"), std::string::npos) << env_.output();
    EXPECT_NE(env_.output().find("is not recorded in the history of runs on " + lost),
              std::string::npos)
        << env_.output();
    ASSERT_TRUE(serverAt(c.victim)->resume()) << serverAt(c.victim)->lastOutput();
    EXPECT_EQ(lastRun(*serverAt(c.victim)), (std::vector<std::string>{row[0], "NULL", "NULL"}));

    EXPECT_EQ(runHere({}), 0) << env_.output();
    expectBothAsOneServer(c.label);
  }
}

// Each host holds its own copy: a backup dumps each into a file of its own,
// named after its address, and the history lists both.
TEST_F(ReplicatedSetTest, EachHostIsBackedUpIntoAFileOfItsOwn) {
  bothAt31();
  ASSERT_TRUE(b().sql("INSERT INTO kinu.job (id) VALUES (9999)"));  // B's copy differs
  std::string folder = std::string(KN_BINARY_DIR) + "/kn-replicated-backups";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  KnToolRun run = onBoth("--backup " + folder);
  EXPECT_EQ(run.status, 0) << run.out;
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 2u) << run.out;
  EXPECT_NE(files[0].find("-127.0.0.51_3520.sql.gz"), std::string::npos) << files[0];
  EXPECT_NE(files[1].find("-127.0.0.52_3520.sql.gz"), std::string::npos) << files[1];
  for (size_t i = 0; i < files.size(); ++i) {
    KnToolRun dump = knRunCaptured("zcat '" + folder + "/" + files[i] + "'");
    EXPECT_NE(dump.out.find("INSERT INTO `tableversion` VALUES\n(31)"), std::string::npos);
    EXPECT_EQ(dump.out.find("\n(9999,") != std::string::npos, i == 1)
        << "only B's dump holds B's job: " << files[i];
    EXPECT_TRUE(run.hasLine("backup written: " + folder + "/" + files[i] + " *")) << run.out;
  }
  for (KnToolServer* server : servers()) {
    std::vector<std::string> recorded = server->rows(
        "SELECT backup_file FROM kntabledef_lock.run_history ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(recorded,
              std::vector<std::string>{folder + "/" + files[0] + ", " + folder + "/" + files[1]});
  }
  std::filesystem::remove_all(folder);
}

// A cut left the statement in flight done on B and not on A, the progress
// records alike: it is sent to A alone (sent to both, B would get a second
// unique index).
TEST_F(ReplicatedSetTest, AStatementCutInFlightIsSentWhereItDidNotTakeEffect) {
  ASSERT_EQ(onBoth("--table 23").status, 0);
  std::string out;
  for (KnToolServer* server : servers())
    ASSERT_TRUE(
        server->sql("CREATE TABLE kinu.tablestep (kind CHAR(8), version INTEGER, positions "
                    "INTEGER, jobs INTEGER, job INTEGER, mark INTEGER);"
                    "INSERT INTO kinu.tablestep VALUES ('upgrade', 23, 0, 0, 0, NULL)",
                    &out))
        << out;
  ASSERT_TRUE(b().sql("ALTER TABLE kinu.restriction ADD UNIQUE (address, jobid)", &out)) << out;
  KnToolRun run = onBoth("");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.hasLinesInOrder(
      {"resuming step 23 to 24 at position 0",
       "already done before the cut: ALTER TABLE restriction ADD UNIQUE (address, jobid)",
       "upgrading: 24 to 25"}))
      << run.out;
  expectBothAsOneServer("after the resumed run");
}

// Hosts left at 31 and 32 (by runs on each alone): one run brings A to 32
// on its own, converts its jobs, and both end alike.
TEST_F(ReplicatedSetTest, HostsAtDifferentVersionsAreEachBroughtToTheTarget) {
  bothAt31();
  ASSERT_EQ(onOne(b(), "").status, 0);
  KnToolRun status = onBoth("--status");
  EXPECT_EQ(status.status, 0) << status.out;
  EXPECT_TRUE(status.hasLinesInOrder(
      {std::string(kA) + " version: 31", std::string(kA) + " pending steps: 31 to 32",
       std::string(kB) + " version: 32", std::string(kB) + " jobs to convert: 0"}))
      << status.out;
  EXPECT_TRUE(status.hasLine("hosts: differ (version 31 on " + std::string(kA) + ", 32 on " + kB +
                             "; pending steps 31 to 32 on " + kA + ", none on " + kB +
                             "; jobs to convert 40 on " + kA + ", 0 on " + kB + "; schema *"))
      << status.out;
  // The same for scripts: each host with its facts, and what they differ in.
  nlohmann::json doc = nlohmann::json::parse(onBothApart("--status --format json").out);
  const nlohmann::json& hosts = doc["status"]["hosts"];
  ASSERT_EQ(hosts.size(), 2u) << doc.dump();
  EXPECT_EQ(hosts[0]["address"], kA);
  EXPECT_EQ(hosts[0]["version"], 31);
  EXPECT_EQ(hosts[0]["jobs_to_convert"], 40);
  EXPECT_EQ(hosts[1]["address"], kB);
  EXPECT_EQ(hosts[1]["version"], 32);
  EXPECT_EQ(doc["status"]["hosts_agree"], false);
  EXPECT_EQ(doc["status"]["hosts_differ_in"],
            nlohmann::json({"version", "pending_steps", "jobs_to_convert", "schema"}));

  KnToolRun run = onBoth("");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.hasLinesInOrder(
      {"the hosts differ in where the storage stands: " + std::string(kA) + " version 31; " + kB +
           " version 32; each host is taken on its own",
       "on " + std::string(kA) + " alone: version 31", "upgrading: 31 to 32",
       "on " + std::string(kB) + " alone: version 32",
       "the hosts differ in the jobs to convert: " + std::string(kA) + " 40 jobs to convert; " +
           kB + " no job to convert; each host is taken on its own"}))
      << run.out;
  expectBothAsOneServer("after one run");
  EXPECT_TRUE(onBoth("--status").hasLine("hosts: agree"));
}

// --check compares every host and names it on each line.
TEST_F(ReplicatedSetTest, CheckNamesTheHostOfEachDifference) {
  ASSERT_EQ(onBoth("").status, 0);
  KnToolRun clean = onBoth("--check");
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_EQ(clean.out, "check: no differences\n");
  std::string out;
  ASSERT_TRUE(b().sql("ALTER TABLE kinu.job DROP COLUMN notes", &out)) << out;
  KnToolRun drift = onBoth("--check");
  EXPECT_EQ(drift.status, 4) << drift.out;
  EXPECT_EQ(drift.out, std::string(kB) +
                           " kinu.job: column notes missing; expected text NULL DEFAULT NULL\n"
                           "check: 1 differences\n");
  nlohmann::json check = nlohmann::json::parse(onBothApart("--check --format json").out)["check"];
  EXPECT_EQ(check["differences"], nlohmann::json::array({{{"host", kB},
                                                          {"table", "kinu.job"},
                                                          {"what", "column notes"},
                                                          {"expected", "text NULL DEFAULT NULL"},
                                                          {"found", nullptr}}}));
}

// A list of 50 hosts, 48 refusing connections and one that accepts them but
// never answers (a stopped server): --status answers in seconds, status 2.
TEST_F(ReplicatedSetTest, StatusOfFiftyHostsWhereFortyNineDoNotAnswer) {
  ASSERT_EQ(onOne(a(), "").status, 0);
  std::string hosts = "127.0.0.51 127.0.0.52";
  for (int i = 100; i < 148; ++i) hosts += " 127.0.0." + std::to_string(i);
  KnTestConfig fifty("database_host = \"" + hosts + "\"\ndatabase_port = " + std::to_string(kPort) +
                     "\n");
  int stopped = b().pid();
  ASSERT_EQ(::kill(stopped, SIGSTOP), 0);
  KnToolRun status = runTool("--status", fifty.folder());
  ::kill(stopped, SIGCONT);
  EXPECT_EQ(status.status, 2) << status.out;
  EXPECT_LT(status.seconds, 15.0) << status.out;  // a hang, not a timing
  EXPECT_TRUE(status.hasLine(std::string("server: ") + kA + " 10.*")) << status.out;
  EXPECT_TRUE(status.hasLine(std::string("server: ") + kB + " unreachable")) << status.out;
  EXPECT_TRUE(status.hasLine("server: 127.0.0.147:3520 unreachable")) << status.out;
  EXPECT_TRUE(status.hasLine(std::string(kA) + " version: 32")) << status.out;
  EXPECT_TRUE(status.hasLine(std::string("hosts: differ (") + kB + " did not answer; *"))
      << status.out;
  EXPECT_TRUE(status.hasLine("ERROR: not every host answered while reading the storage's status (" +
                             std::string(kB) + " did not answer: *"))
      << status.out;
}

// A statement one host refuses and the others take leaves the hosts
// different: the run stops there, naming the host and the statement (status
// 2). A column a host already has (added by hand) lets the run go on, but
// when it ends the hosts are compared, and hosts that do not hold the same
// tables, columns and indexes end the run with status 4, however it went.
TEST_F(ReplicatedSetTest, HostsThatEndDifferentNeverEndWithStatus0) {
  // Two hosts of B share a MAC address: step 17 to 18's key is refused there.
  ASSERT_EQ(onBoth("--table 17").status, 0);
  ASSERT_TRUE(b().sql("INSERT INTO kinu.host (name, address) VALUES ('one', 1), ('two', 2)"));
  KnToolRun refused = onBoth("");
  EXPECT_EQ(refused.status, 2) << refused.out;
  EXPECT_TRUE(refused.hasLine(std::string("ERROR: ") + kB +
                              " refused [ ALTER TABLE host ADD COLUMN (macaddress*"))
      << refused.out;
  EXPECT_NE(
      refused.out.find("the hosts of the replicated set now differ in this statement (it went "
                       "to " +
                       std::string(kA) + ")"),
      std::string::npos)
      << refused.out;
  EXPECT_FALSE(refused.hasLine("upgrading: 18 to 19")) << refused.out;

  // At 31, B has the column step 31 to 32 adds, of another type.
  SetUp();
  bothAt31();
  ASSERT_TRUE(b().sql("ALTER TABLE kinu.job ADD COLUMN dbversion BIGINT"));
  KnToolRun run = onBoth("");
  EXPECT_EQ(run.status, 4) << run.out;
  EXPECT_TRUE(
      run.hasLine("ERROR: the hosts of the replicated set do not hold the same tables, "
                  "columns and indexes after this run (*"))
      << run.out;
  KnToolRun status = onBoth("--status");
  EXPECT_TRUE(status.hasLine("hosts: differ (schema *")) << status.out;
}

// A host that stops answering (stopped with SIGSTOP, as a hung host or a
// partition leaves it) is given up within database_timeout, named, and the
// command ends with status 2: before the run and in the middle of a
// statement alike. The next run, with the host back, ends the work.
TEST_F(ReplicatedSetTest, AHostThatStopsAnsweringIsGivenUpWithinTheBound) {
  KnTestConfig bounded(bothHosts_ + "database_timeout = 3\n");
  ASSERT_EQ(onBoth("--table 17").status, 0);
  std::string error;
  for (KnToolServer* server : servers())
    ASSERT_TRUE(knAddJobs(*server, 17, someJobs(), &error)) << error;
  ASSERT_EQ(::kill(b().pid(), SIGSTOP), 0);
  for (const char* args : {"", "--check", "--runs", "--status", "--dry-run"}) {
    KnToolRun r = runTool(args, bounded.folder());
    EXPECT_EQ(r.status, 2) << args << r.out;
    EXPECT_NE(r.out.find(kB), std::string::npos) << args << r.out;
    EXPECT_LT(r.seconds, 45.0) << args;  // unbounded, it never ends
  }
  ASSERT_EQ(::kill(b().pid(), SIGCONT), 0);
  // Stopped in the middle of the upgrade.
  KnToolProcess tool("", bounded.folder());
  ASSERT_TRUE(tool.started());
  std::string out, line;
  bool stopped = false;
  while (tool.readLine(&line)) {
    out += line + "\n";
    if (!stopped && line == "upgrading: 17 to 18") stopped = ::kill(b().pid(), SIGSTOP) == 0;
  }
  int status = tool.wait();
  ASSERT_EQ(::kill(b().pid(), SIGCONT), 0);
  ASSERT_TRUE(stopped) << out;
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find(std::string(kB) + ": the server stopped answering (no answer for 3 s, "
                                       "database_timeout)"),
            std::string::npos)
      << out;
  KnToolRun rest = onBoth("");
  EXPECT_EQ(rest.status, 0) << rest.out;
  expectBothAsOneServer("after the host came back");
}

// A wrong password is a refused login, said at once, not eight attempts and
// "no database server could be reached".
TEST_F(ReplicatedSetTest, AWrongPasswordIsReportedAtOnceAsARefusedLogin) {
  KnToolConfig wrong(kPort, "");
  wrong.write("database_host = 127.0.0.51\ndatabase_port = " + std::to_string(kPort) +
              "\ndatabase_password = not-the-password\n");
  KnToolRun run = runTool("", wrong.folder());
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_TRUE(run.hasLine(std::string("ERROR: ") + kA +
                          " refused the login of user 'root': Access denied for user 'root'@*"))
      << run.out;
  EXPECT_EQ(run.out.find("no database server could be reached"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("not-the-password"), std::string::npos) << run.out;
  // One attempt: no pause before a second one.
  EXPECT_EQ(runHere({}, "database_host = 127.0.0.51\ndatabase_port = " + std::to_string(kPort) +
                            "\ndatabase_password = not-the-password\n"),
            2);
  EXPECT_EQ(env_.sleeps(), std::vector<int>{}) << env_.output();
  KnToolRun status = runTool("--status", wrong.folder());
  EXPECT_EQ(status.status, 2) << status.out;
  EXPECT_TRUE(status.hasLine(std::string("server: ") + kA + " unreachable")) << status.out;
  EXPECT_NE(status.out.find(std::string("reading the storage's status (") + kA +
                            " refused the login of user 'root': Access denied"),
            std::string::npos)
      << status.out;
}

}  // namespace
