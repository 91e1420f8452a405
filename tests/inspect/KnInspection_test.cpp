// --status and --check run by the built tool against a private server: the
// exact lines, the exit status, and no changing statement reaching the
// storage (read from the server's general query log).
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "support/KnTestConfig.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3390;

// Holding the result makes the registration run during static initialization, so gtest starts the
// shared server before the first test and tears it down after the last.
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort, true));

// Every test reaches the server through this accessor; SetUp asserts it is not null before any
// use.
KnToolServer* server() { return KnSharedServer::get(); }

// The statements of a general-log excerpt that change something, other
// than the check's own scratch database.
std::vector<std::string> changingStatements(const std::string& log) {
  // Word boundaries keep longer words from matching: "CREATED" or "UPDATES" pass, while "insert
  // into" matches because of icase; reads such as SELECT or SHOW never match.
  static const std::regex changing(
      "\\b(INSERT|UPDATE|DELETE|REPLACE|CREATE|DROP|ALTER|RENAME|GRANT|REVOKE|TRUNCATE)\\b",
      std::regex::icase);
  std::vector<std::string> found;
  size_t start = 0;
  // Splits on '\n' by hand: a last line without a newline is caught by the npos case, and a
  // trailing newline ends the loop because start then equals the size, so no empty line is tested.
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    // A line naming kinu_check_ anywhere is skipped whole, so the check's scratch work is never
    // reported.
    if (std::regex_search(line, changing) && line.find("kinu_check_") == std::string::npos)
      found.push_back(line);
    start = end + 1;
  }
  return found;
}

class InspectionTest : public ::testing::Test {
 protected:
  // Each test starts from a wiped server; an ASSERT failing inside SetUp stops that test before
  // its body runs.
  void SetUp() override {
    ASSERT_NE(server(), nullptr);
    server()->wipe();
  }
  // Uses conf_, so every run here talks to the shared server on kPort with no extra settings.
  KnToolRun run(const std::string& args) { return runTool(args, conf_.folder()); }
  // Runs the tool and checks that it sent no changing statement.
  KnToolRun inspect(const std::string& args) {
    // The log size before the run is passed to generalLog so that only statements logged from then
    // on are judged, not the test's own setup SQL.
    size_t mark = server()->generalLogSize();
    KnToolRun r = run(args);
    // Comparing against an empty vector makes a failure print the offending statements, and the
    // streamed args name the invocation.
    EXPECT_EQ(changingStatements(server()->generalLog(mark)), std::vector<std::string>{}) << args;
    return r;
  }
  // The printed lines, the server line's version cut to "<version>".
  std::string lines(const KnToolRun& r) {
    static const std::regex version("^(server: [^ ]+) .*$", std::regex::multiline);
    // Connection ids change from run to run: "lock: held by connection 42 from localhost" becomes
    // "connection <id> from localhost".
    static const std::regex connection("connection [0-9]+ ");
    return std::regex_replace(std::regex_replace(r.out, version, "$1 <version>"), connection,
                              "connection <id> ");
  }
  // The newest run of the history as --runs lists it.
  std::string lastRun() {
    // If --runs 1 printed anything but one line, the returned text names the count, so the
    // mismatch shows in the expected status text instead of as an out-of-range error.
    std::vector<std::string> runs = run("--runs 1").messages();
    return runs.size() == 1 ? runs[0] : "(--runs 1 printed " + std::to_string(runs.size()) + ")";
  }
  // The read-only account's hosts as the status line lists them.
  std::string accountHosts() {
    // GROUP_CONCAT ordered by Host with ", " builds the same list the status line prints; at(0)
    // throws if the query returns no row.
    return server()
        ->rows(
            "SELECT GROUP_CONCAT(Host ORDER BY Host SEPARATOR ', ') FROM mysql.user WHERE "
            "User = 'kinu_readonly'")
        .at(0);
  }
  // Port kPort and no extra configuration text.
  KnToolConfig conf_{kPort, ""};
};

TEST_F(InspectionTest, StatusOfAnEmptyServer) {
  KnToolRun r = inspect("--status");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines(r),
            "storage: kinu\n"
            "server: 127.0.0.1:3390 <version>\n"
            "role: independent server\n"
            "version: none\n"
            "target: 32\n"
            "pending steps: build version 32\n"
            "an upgrade discards: nothing\n"
            "interrupted step: none\n"
            "jobs to convert: 0\n"
            "bucket databases: 0\n"
            "read-only account: missing\n"
            "lock: free\n"
            "last run: none\n");
  // Reading the status left no database behind.
  EXPECT_TRUE(server()->userDatabases().empty());
  // lines() masks the version, so its "10." start is checked here on the raw output.
  EXPECT_NE(r.out.find("server: 127.0.0.1:3390 10."), std::string::npos) << r.out;
}

TEST_F(InspectionTest, StatusOfAFreshStorage) {
  // An empty argument list builds the storage up to target 32.
  ASSERT_EQ(run("").status, 0);
  KnToolRun r = inspect("--status");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines(r),
            "storage: kinu\n"
            "server: 127.0.0.1:3390 <version>\n"
            "role: independent server\n"
            "version: 32\n"
            "target: 32\n"
            "pending steps: none\n"
            "an upgrade discards: nothing\n"
            "interrupted step: none\n"
            "jobs to convert: 0\n"
            "bucket databases: 0\n"
            "read-only account: " +
                accountHosts() +
                " (no password)\n"
                "lock: free\n"
                "last run: " +
                lastRun() + "\n");
  // The read-only account's host list begins with % and has at least one more host after it.
  EXPECT_EQ(accountHosts().substr(0, 3), "%, ");
  // The single history entry is the build that took the storage from no version to 32.
  EXPECT_NE(lastRun().find(", version none to 32, exit status 0, "), std::string::npos);
}

TEST_F(InspectionTest, StatusOfAStorageAt31WithUnconvertedJobs) {
  // --table 31 builds version 31, so the status has one pending step to 32.
  ASSERT_EQ(run("--table 31").status, 0);
  // Three jobs, three bucket databases and a cut upgrade row. The row's values reappear in the
  // expected line: version 31 gives "step 31 to 32", positions 4 gives "at position 4", job 200
  // gives "after job 200", and jobs 2 gives "2 jobs of the pass done".
  server()->sql(
      "INSERT INTO kinu.job (id) VALUES (1), (200), (300);"
      "CREATE DATABASE `0kinu`; CREATE DATABASE `1kinu`; CREATE DATABASE `2kinu`;"
      "CREATE TABLE kinu.tablestep (kind CHAR(8), version INTEGER, positions INTEGER, jobs "
      "INTEGER, job INTEGER, mark INTEGER);"
      "INSERT INTO kinu.tablestep VALUES ('upgrade', 31, 4, 2, 200, NULL)");
  // Another session holds the storage lock meanwhile.
  std::string command =
      "mariadb --no-defaults -S '" + server()->socket() +
      "' -u root -pvexpa --unbuffered -N -e \"SELECT GET_LOCK('kntabledef:kinu', 0); "
      "SELECT SLEEP(30)\"";
  // The client prints the GET_LOCK result and then sleeps, keeping its session, and with it the
  // lock, for up to 30 seconds.
  FILE* holder = popen(command.c_str(), "r");
  ASSERT_NE(holder, nullptr);
  char granted[16] = {0};
  // The first output line is the GET_LOCK result; reading it waits until the lock is decided.
  ASSERT_NE(fgets(granted, sizeof granted, holder), nullptr);
  // "1" means granted; without this the "held by" line could race the holder's start.
  ASSERT_EQ(std::string(granted), "1\n");
  KnToolRun r = inspect("--status");
  // Killing the holding connection ends its SLEEP, so pclose does not block for the rest of the 30
  // seconds.
  for (const std::string& id : server()->rows("SELECT IS_USED_LOCK('kntabledef:kinu')"))
    server()->sql("KILL " + id);
  pclose(holder);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(lines(r),
            "storage: kinu\n"
            "server: 127.0.0.1:3390 <version>\n"
            "role: independent server\n"
            "version: 31\n"
            "target: 32\n"
            "pending steps: 31 to 32\n"
            "an upgrade discards: nothing\n"
            "interrupted step: step 31 to 32 at position 4, after job 200 (2 jobs of the pass "
            "done)\n"
            "jobs to convert: 3\n"
            "bucket databases: 3\n"
            "read-only account: " +
                accountHosts() +
                " (no password)\n"
                "lock: held by connection <id> from localhost\n"
                "last run: " +
                lastRun() + "\n")
      << r.out;
  // A lower target leaves nothing pending; the report comes alone, without
  // the log line of --table.
  KnToolRun lower = inspect("--status --table 20");
  // rfind at position 0 is a starts-with test: the report is the first thing printed.
  EXPECT_EQ(lower.out.rfind("storage: kinu\n", 0), 0u) << lower.out;
  EXPECT_TRUE(lower.hasLinesInOrder({"target: 20", "pending steps: none"})) << lower.out;
}

// What a run would do, and where a cut run stopped, from the storage's state.
TEST_F(InspectionTest, PendingWorkAndInterruptedStepSayWhatARunWouldDo) {
  // Shared definition of the interrupted-step table, reused by two cases.
  const std::string tablestep =
      "CREATE TABLE kinu.tablestep (kind CHAR(8), version INTEGER, positions INTEGER, jobs "
      "INTEGER, job INTEGER, mark INTEGER);";
  // Each case optionally runs the tool with table first, then runs sql, then expects the four
  // status values.
  const struct {
    const char* label;
    const char* table;  // --table of a run first; null: none
    std::string sql;    // then this
    const char* version;
    const char* pending;
    const char* interrupted;
  } cases[] = {
      {"an empty storage database", nullptr, "CREATE DATABASE kinu", "none", "build version 32",
       "none"},
      {"a build cut short", nullptr,
       "CREATE DATABASE kinu; CREATE TABLE kinu.job (id INTEGER);" + tablestep +
           "INSERT INTO kinu.tablestep VALUES ('build', 20, 7, 0, 0, NULL)",
       "none", "build version 20, then 20 to 32", "the construction of version 20 at position 7"},
      {"tables without a version record", nullptr,
       "CREATE DATABASE kinu; CREATE TABLE kinu.job (id INTEGER)", "0", "0 to 32", "none"},
      {"a step just begun", "--table 31", tablestep, "31", "31 to 32", "a step just begun"},
  };
  // All cases share one test, and SetUp wipes only once, so each case wipes itself.
  for (const auto& c : cases) {
    server()->wipe();
    if (c.table != nullptr) {
      ASSERT_EQ(run(c.table).status, 0) << c.label;
    }
    std::string out;
    // The out parameter receives the server's error text, which is printed if the SQL fails.
    ASSERT_TRUE(server()->sql(c.sql, &out)) << c.label << ": " << out;
    KnToolRun r = inspect("--status");
    EXPECT_EQ(r.status, 0) << c.label << "\n" << r.out;
    // Only these four lines are checked, in order; the other report lines may vary between cases.
    EXPECT_TRUE(r.hasLinesInOrder({std::string("version: ") + c.version, "target: 32",
                                   std::string("pending steps: ") + c.pending,
                                   std::string("interrupted step: ") + c.interrupted}))
        << c.label << "\n"
        << r.out;
  }
}

// A host reached through the socket is named by it.
TEST_F(InspectionTest, ASocketHostIsNamedByItsSocket) {
  // A configuration naming localhost and the server's socket instead of a port.
  KnTestConfig overSocket("database_host = localhost\ndatabase_socket = " + server()->socket() +
                          "\n");
  // runTool is called directly because the connection must use overSocket rather than conf_.
  KnToolRun r = runTool("--status", overSocket.folder());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.hasLine("server: localhost (socket " + server()->socket() + ") 10.*")) << r.out;
}

// The report is printed all the same, with what could not be read unknown.
TEST_F(InspectionTest, NoServerGivesStatusTwo) {
  // The tool is pointed at port 3399.
  KnToolConfig dead(3399, "");  // nothing listens there
  KnToolRun r = runTool("--status", dead.folder());
  EXPECT_EQ(r.status, 2) << r.out;
  std::vector<std::string> messages = r.messages();
  // Twelve report lines plus the error line; the report has no role line when no server answered.
  ASSERT_EQ(messages.size(), 13u) << r.out;
  // Every line but the last (the error) is compared exactly; target still shows 32 because it does
  // not depend on the server.
  EXPECT_EQ(
      std::vector<std::string>(messages.begin(), messages.end() - 1),
      (std::vector<std::string>{
          "storage: kinu", "server: 127.0.0.1:3399 unreachable", "version: unknown", "target: 32",
          "pending steps: unknown", "an upgrade discards: unknown", "interrupted step: unknown",
          "jobs to convert: unknown", "bucket databases: unknown", "read-only account: unknown",
          "lock: unknown", "last run: unknown"}));
  EXPECT_TRUE(
      r.hasLine("ERROR: no database server could be reached while reading the storage's "
                "status (127.0.0.1:3399 did not answer: Can't connect to server on "
                "'127.0.0.1' *"))
      << r.out;
}

TEST_F(InspectionTest, CheckIsCleanAfterAFreshBuildAndNamesEachDifference) {
  // Builds a fresh storage at version 32 first.
  ASSERT_EQ(run("").status, 0);
  KnToolRun clean = inspect("--check");
  EXPECT_EQ(clean.status, 0) << clean.out;
  // The clean check prints one summary line and nothing else.
  EXPECT_EQ(clean.out, "check: no differences\n");

  std::string out;
  // Each statement below yields one expected difference; the job 5 row at dbversion 32, its bucket
  // database and its two tables together yield the single 0kinu.5work line.
  ASSERT_TRUE(server()->sql(
      "INSERT INTO kinu.job (id, dbversion) VALUES (5, 32);"
      "CREATE DATABASE `0kinu`;"
      "CREATE TABLE `0kinu`.`5subjob` (id INTEGER, allocations LONGTEXT, slots INTEGER, "
      "timecumulative INTEGER);"
      "CREATE TABLE `0kinu`.`5work` (id INTEGER);"
      "ALTER TABLE kinu.job DROP COLUMN notes;"
      "ALTER TABLE kinu.host MODIFY COLUMN name TEXT;"
      "ALTER TABLE kinu.supervisor DROP PRIMARY KEY;"
      "DROP TABLE kinu.mailqueue;"
      "ALTER TABLE kinu.log ADD INDEX extra_idx (jobid);",
      &out))
      << out;
  KnToolRun drift = inspect("--check");
  // Status 4 means the check found differences.
  EXPECT_EQ(drift.status, 4) << drift.out;
  // The kinu tables come first in table-name order, the bucket database's tables after them; the
  // count line totals six.
  EXPECT_EQ(drift.out,
            "kinu.host: column name is text NULL DEFAULT NULL; expected char(255) NULL DEFAULT "
            "NULL\n"
            "kinu.job: column notes missing; expected text NULL DEFAULT NULL\n"
            "kinu.log: index extra_idx INDEX (jobid) not expected\n"
            "kinu.mailqueue: table missing; expected ENGINE=InnoDB\n"
            "kinu.supervisor: index PRIMARY KEY (id) missing; expected as PRIMARY\n"
            "0kinu.5work: column timecumulative missing; expected by dbversion 32 of job 5\n"
            "check: 6 differences\n");
  // The scratch database is gone.
  std::vector<std::string> databases = server()->userDatabases();
  // The check's scratch database is dropped again: only the storage and the bucket database are
  // left.
  EXPECT_EQ(std::set<std::string>(databases.begin(), databases.end()),
            (std::set<std::string>{"kinu", "0kinu"}));
}

TEST_F(InspectionTest, CheckOfAMissingStorage) {
  // With no storage database, the check reports that one difference and exits with 4.
  KnToolRun r = inspect("--check");
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_EQ(r.out, "kinu: storage database missing\ncheck: 1 differences\n");
  // The check created nothing on the server.
  EXPECT_TRUE(server()->userDatabases().empty());
}

}  // namespace
