// The scratch database of --check, run by the built tool against a private
// server and cut by real faults: killed outright (it is left behind, and the
// next check or changing run drops it), a signal (it is dropped before the
// tool ends), another run's scratch in use (never touched), an account
// that may not create it (said once, status 2).
#include "inspect/KnScratchDatabase.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/KnHeldSession.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3540;

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

KnToolServer* server() { return KnSharedServer::get(); }

std::vector<std::string> scratchDatabases() {
  return server()->rows(
      "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE "
      "'kinu\\_check\\_%' ORDER BY SCHEMA_NAME");
}

class ScratchDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server(), nullptr);
    server()->wipe();
    server()->sql("DROP USER IF EXISTS reader@'%'");
    ASSERT_EQ(run("").status, 0);
  }
  KnToolRun run(const std::string& args) { return runTool(args, conf_.folder()); }
  // --check cut as a crash would, right after its `statements`-th changing
  // statement (the scratch database's creation is the first).
  KnToolRun killedCheck(int statements) {
    return knRunCaptured("KN_TEST_CUT_AFTER=" + std::to_string(statements) + " KN_SYSCONFDIR='" +
                         conf_.folder() + "' '" KN_BINARY_DIR "/kntabledef' --check 2>&1");
  }
  KnToolConfig conf_{kPort, ""};
};

TEST_F(ScratchDatabaseTest, KilledCheckLeavesItsScratchAndTheNextRunDropsIt) {
  const struct {
    const char* next;  // the run after the kill
    const char* said;  // what it says about the scratch database ("" nothing)
  } cases[] = {
      {"--check", ""},
      {"", "dropped the abandoned scratch database kinu_check_*"},
      {"--erase", "dropped the abandoned scratch database kinu_check_*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("next: [") + c.next + "]");
    if (server()->rows("SHOW DATABASES LIKE 'kinu'").empty()) {
      ASSERT_EQ(run("").status, 0);
    }
    KnToolRun killed = killedCheck(3);
    ASSERT_EQ(killed.status, 137) << killed.out;
    std::vector<std::string> left = scratchDatabases();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(
        server()->rows("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                       left[0] + "'"),
        std::vector<std::string>{"2"});
    KnToolRun next = run(c.next);
    EXPECT_EQ(next.status, 0) << next.out;
    if (std::string(c.next) == "--check") {
      EXPECT_EQ(next.out, "check: no differences\n");
    }
    if (*c.said != 0) {
      EXPECT_TRUE(next.hasLine(c.said)) << next.out;
    }
    EXPECT_EQ(scratchDatabases(), std::vector<std::string>{});
  }
}

TEST_F(ScratchDatabaseTest, ScratchOfARunThatLivesIsNeverTouched) {
  // Another run's scratch database, held by its lock as a check holds it.
  std::string name = "kinu_check_1";
  ASSERT_TRUE(server()->sql("CREATE DATABASE " + name + "; CREATE TABLE " + name + ".t (i INT)"));
  {
    KnHeldSession other(*server(),
                        "SELECT GET_LOCK('" + KnScratchDatabase::lockName(name) + "', 0)");
    ASSERT_TRUE(other.holding());
    for (const char* args : {"--check", "", "--reset"}) {
      KnToolRun r = run(args);
      EXPECT_EQ(r.status, 0) << args << r.out;
      EXPECT_EQ(scratchDatabases(), std::vector<std::string>{name}) << args;
    }
  }
  // Its run gone, it is abandoned.
  EXPECT_EQ(run("--check").status, 0);
  EXPECT_EQ(scratchDatabases(), std::vector<std::string>{});
}

// SIGTERM, SIGINT or SIGHUP while the scratch database is being made: the
// tool finishes it, drops it, and only then ends by the signal. The tool is
// held still at the scratch database's creation by another session's
// global read lock, so the signal comes while it exists in the tool's plan.
TEST_F(ScratchDatabaseTest, SignalDuringTheCheckDropsTheScratchBeforeTheToolEnds) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    KnHeldSession readLock(*server(), "FLUSH TABLES WITH READ LOCK; SELECT 1");
    ASSERT_TRUE(readLock.holding());
    KnToolProcess check("--check", conf_.folder());
    ASSERT_TRUE(check.started());
    bool waiting = false;
    for (int i = 0; i < 300 && !waiting; ++i) {
      waiting = !server()
                     ->rows(
                         "SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                         "'%CREATE DATABASE `kinu\\_check\\_%'")
                     .empty();
      if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(waiting) << "the check never reached its scratch database";
    ASSERT_EQ(kill(check.pid(), signalNumber), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    readLock.end();
    std::string out, line;
    while (check.readLine(&line)) out += line + "\n";
    EXPECT_EQ(check.wait(), 128 + signalNumber) << out;
    EXPECT_EQ(out, "") << "the check ended before it compared";
    EXPECT_EQ(scratchDatabases(), std::vector<std::string>{});
  }
}

// An account that may not create databases: the comparison cannot be
// built, which is said once (status 2), not as a difference per table.
TEST_F(ScratchDatabaseTest, CheckFromAnAccountThatMayNotCreateSaysSoOnce) {
  ASSERT_TRUE(
      server()->sql("CREATE USER reader@'%' IDENTIFIED BY 'pw';"
                    "GRANT SELECT ON *.* TO reader@'%'"));
  KnToolConfig reader(kPort, "database_user = reader\ndatabase_password = pw\n");
  KnToolRun r = runTool("--check", reader.folder());
  EXPECT_EQ(r.status, 2) << r.out;
  static const std::regex verdict(
      "ERROR: the comparison could not be built: the scratch database kinu_check_[0-9]+ could "
      "not be created: Access denied for user 'reader'@'%' to database 'kinu_check_[0-9]+' "
      "\\(1044\\); nothing was compared\\.");
  std::vector<std::string> lines = r.messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(std::regex_match(lines.back(), verdict)) << r.out;
  // The refused statement (logged in two lines), then the verdict.
  EXPECT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(r.out.find("differences"), std::string::npos) << r.out;
  EXPECT_EQ(scratchDatabases(), std::vector<std::string>{});
  server()->sql("DROP USER reader@'%'");
}

// A lock name fits the server's 64 characters whatever the prefix, and
// two scratch databases never share one.
TEST(KnScratchDatabase, LockNamesFitAndStayApart) {
  std::string longStorage = std::string(52, 'p') + "kinu";
  std::string a = KnScratchDatabase::nameFor(longStorage, "12345");
  std::string b = KnScratchDatabase::nameFor(longStorage, "12346");
  EXPECT_LE(KnScratchDatabase::lockName(a).size(), 64u);
  EXPECT_NE(KnScratchDatabase::lockName(a), KnScratchDatabase::lockName(b));
  EXPECT_EQ(KnScratchDatabase::lockName("kinu_check_7"), "kntabledef:kinu_check_7");
}

}  // namespace
