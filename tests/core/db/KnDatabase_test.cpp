// The database object over two private servers with the same port on
// 127.0.0.1 and 127.0.0.2.
#include "core/db/KnDatabase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/db/link/KnTimingLog.h"
#include "schema/KnStorageNames.h"
#include "support/KnServersEnvironment.h"
#include "support/KnTestConfig.h"
#include "support/KnTestDatabase.h"
#include "support/KnTestEnv.h"
#include "support/KnTestText.h"

namespace {

// Port shared by both private servers, one per loopback address.
const int kPort = 3311;
const int kSilentPort = 3317;  // nobody listens there
// Runs on each server with its index to recreate kntest.seen. The first server's ids start at 100
// and the second's at 200, so an insert id tells which server took the row.
bool prepare(KnTestServer& server, int index) {
  int autoIncrement = index == 0 ? 100 : 200;
  return server.sql(
      "DROP DATABASE IF EXISTS kntest; CREATE DATABASE kntest;"
      "CREATE TABLE kntest.seen (id INT AUTO_INCREMENT PRIMARY KEY, at DATETIME(6)) "
      "AUTO_INCREMENT=" +
      std::to_string(autoIncrement) + ";");
}

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(
    new KnServersEnvironment({"127.0.0.1", "127.0.0.2"}, kPort, &prepare));

KnTestServer* first() { return KnServersEnvironment::at(0); }
KnTestServer* second() { return KnServersEnvironment::at(1); }

// SetUp requires both servers and drops this thread's connections, so each test starts with none.
// TearDown deletes the object before dropping them and forgets the clock offset the timing log
// read.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(first()->running());
    ASSERT_TRUE(second()->running());
    KnDatabase::dropConnections();
  }
  void TearDown() override {
    db_.reset();
    KnDatabase::dropConnections();
    KnTimingLog::forgetClockOffset();
  }
  // A database object over kn.conf text (both servers unless `hosts`).
  KnDatabase& open(const std::string& more = "", const std::string& hosts = "127.0.0.1 127.0.0.2",
                   int port = kPort) {
    // The old object goes before its config, and the new config is written before the new
    // KnTestDatabase is built, since the object's settings and name_ come from the config in
    // place.
    db_.reset();
    config_.reset();
    config_.reset(new KnTestConfig("database_host = \"" + hosts +
                                   "\"\ndatabase_port = " + std::to_string(port) + "\n" + more));
    db_.reset(new KnTestDatabase);
    name_ = KnStorageNames::storage(db_->settings().prefix()).chars();
    // As the schema manager does: connect with no database selected.
    db_->setDatabaseName("");
    env_.clear();
    return *db_;
  }
  // Runs the query on the selector and returns the first column of the first row, or "<no row>"
  // when none comes back.
  std::string answer(const char* statement, int selector) {
    EXPECT_TRUE(db_->query(statement, selector)) << statement;
    KnRecord record;
    if (!db_->fetchRow(record, -1)) return "<no row>";
    return record.text(0).chars();
  }

  KnTestEnv env_;
  std::unique_ptr<KnTestConfig> config_;
  std::unique_ptr<KnDatabase> db_;
  std::string name_;  // the database name the object was built with
};

TEST_F(DatabaseTest, NameFollowsThePrefixAndSelectsTheDatabaseAtConnect) {
  static const struct {
    const char* prefix;
    const char* name;
  } cases[] = {{"", "kinu"}, {"test_", "test_kinu"}};
  for (const auto& c : cases) {
    KnDatabase::dropConnections();
    open(std::string("database_prefix = ") + c.prefix + "\n");
    EXPECT_EQ(name_, c.name) << c.prefix;
  }
  KnDatabase& db = *db_;
  EXPECT_EQ(db.classNumber(), 83);
  EXPECT_STREQ(db.className(), "KnDatabase");
  EXPECT_TRUE(db.errorText().empty());
  // Both links exist right after open, before any statement; indices past the two hosts, or below
  // 0, have none.
  EXPECT_TRUE(db.hasConnection(0));
  EXPECT_TRUE(db.hasConnection(1));
  EXPECT_FALSE(db.hasConnection(2));
  EXPECT_FALSE(db.hasConnection(-1));
  db.setDatabaseName("kntest");
  // Both servers report kntest even though the name was set after open.
  EXPECT_EQ(answer("SELECT DATABASE()", 0), "kntest");
  EXPECT_EQ(answer("SELECT DATABASE()", 1), "kntest");
  EXPECT_EQ(env_.output(), "");
}

// execute with -1 goes over every server from last to first. The second server's row gets the
// earlier time, and affectedRows and insertId keep the first server's answer, 100.
TEST_F(DatabaseTest, ExecuteRunsOnEveryServerLastToFirst) {
  KnDatabase& db = open();
  ASSERT_TRUE(db.execute("INSERT INTO kntest.seen (at) VALUES (NOW(6))", -1));
  // The thread state holds what the last server of the pass, the first, did.
  EXPECT_EQ(db.affectedRows(), 1);
  EXPECT_EQ(db.insertId(), 100);
  std::string atFirst = knSqlOut(*first(), "SELECT at FROM kntest.seen WHERE id = 100");
  std::string atSecond = knSqlOut(*second(), "SELECT at FROM kntest.seen WHERE id = 200");
  ASSERT_FALSE(atFirst.empty());
  ASSERT_FALSE(atSecond.empty());
  EXPECT_LT(atSecond, atFirst);
  // -2 leaves out the first server; an index takes that one alone.
  ASSERT_TRUE(db.execute("INSERT INTO kntest.seen (at) VALUES (NOW(6))", -2));
  EXPECT_EQ(db.insertId(), 201);
  ASSERT_TRUE(db.execute("INSERT INTO kntest.seen (at) VALUES (NOW(6))", 0));
  EXPECT_EQ(db.insertId(), 101);
  ASSERT_TRUE(db.executeOn("DELETE FROM kntest.seen", 1));
  EXPECT_EQ(knSqlOut(*second(), "SELECT COUNT(*) FROM kntest.seen"), "0");
  EXPECT_EQ(knSqlOut(*first(), "SELECT COUNT(*) FROM kntest.seen"), "2");
  // The first server holds ids 100 and 101 and the second none, so affectedRows 2 is the first
  // server's count, not a sum.
  ASSERT_TRUE(db.execute("DELETE FROM kntest.seen", -1));
  EXPECT_EQ(db.affectedRows(), 2);
  EXPECT_EQ(env_.output(), "");
}

TEST_F(DatabaseTest, QueryAnswersFromTheFirstServerThatAnswers) {
  KnDatabase& db = open();
  EXPECT_EQ(answer("SELECT @@bind_address", -1), "127.0.0.1");
  EXPECT_EQ(answer("SELECT @@bind_address", -2), "127.0.0.2");
  EXPECT_EQ(answer("SELECT @@bind_address", 1), "127.0.0.2");
  ASSERT_TRUE(db.query("SELECT @@bind_address AS address", 0));
  KnStringList names;
  ASSERT_TRUE(db.fieldNames(names, -1));
  ASSERT_EQ(names.count(), 1);
  EXPECT_STREQ(names.at(0)->chars(), "address");
  db.release(-1);
  EXPECT_EQ(env_.output(), "");
}

// lock with -1 takes the named lock on both servers; isLocked is then true per index and each
// server reports the lock in use.
TEST_F(DatabaseTest, NamedLocksOnEveryServer) {
  KnDatabase& db = open();
  ASSERT_TRUE(db.lock("jobs", 1, -1));
  EXPECT_TRUE(db.isLocked(0));
  EXPECT_TRUE(db.isLocked(1));
  EXPECT_EQ(knSqlOut(*first(), "SELECT IS_USED_LOCK('jobs') IS NOT NULL"), "1");
  EXPECT_EQ(knSqlOut(*second(), "SELECT IS_USED_LOCK('jobs') IS NOT NULL"), "1");
  ASSERT_TRUE(db.unlock("jobs", -1));
  EXPECT_EQ(knSqlOut(*first(), "SELECT IS_FREE_LOCK('jobs')"), "1");
  EXPECT_EQ(knSqlOut(*second(), "SELECT IS_FREE_LOCK('jobs')"), "1");
  EXPECT_EQ(env_.output(), "");
}

TEST_F(DatabaseTest, ObjectsOnOneThreadShareItsConnections) {
  KnDatabase& db = open();
  int link = std::atoi(answer("SELECT CONNECTION_ID()", 0).c_str());
  // A second object with other settings reuses the thread's connections.
  KnTestConfig other("database_host = 127.0.0.9\ndatabase_prefix = other_\n");
  KnTestDatabase second;
  EXPECT_STREQ(second.settings().prefix().chars(), "other_");
  // Though its settings name one host, this object sees the thread's two links, none at index 2,
  // and the same connection id as the first object.
  EXPECT_FALSE(second.hasConnection(2));
  ASSERT_TRUE(second.query("SELECT CONNECTION_ID()", 0));
  KnRecord record;
  ASSERT_TRUE(second.fetchRow(record, -1));
  EXPECT_EQ(record.integer(0), link);
  EXPECT_STREQ(second.escape("it's").chars(), "it\\'s");
  // Without connections every operation answers its neutral value.
  KnDatabase::dropConnections();
  EXPECT_FALSE(db.execute("DO 1", -1));
  EXPECT_FALSE(db.executeOn("DO 1", 0));
  EXPECT_FALSE(db.query("SELECT 1", -1));
  EXPECT_FALSE(db.lock("jobs", 1, -1));
  EXPECT_FALSE(db.fetchRow(record, -1));
  EXPECT_FALSE(db.isLocked(-1));
  // connect answers true here, with no links to open, unlike the unreachable case below where it
  // answers false.
  EXPECT_TRUE(db.connect(-1));
  EXPECT_FALSE(db.ping(-1));
  EXPECT_TRUE(db.escape("it's").empty());
  EXPECT_FALSE(db.hasConnection(0));
}

// A new thread starts with no links and zero affectedRows and insertId. Its links and counters are
// its own, but the table is shared, so its insert id is one above this thread's.
TEST_F(DatabaseTest, EachThreadHasItsOwnConnections) {
  KnDatabase& db = open();
  std::string mine = answer("SELECT CONNECTION_ID()", 0);
  ASSERT_TRUE(db.execute("INSERT INTO kntest.seen (at) VALUES (NOW(6))", 0));
  int myInsertId = db.insertId();
  std::string theirs;
  bool theyHadNone = false;
  int theirInsertId = 0;
  std::thread other([&] {
    KnDatabase::dropConnections();  // nothing to drop yet: the thread starts empty
    KnTestDatabase there;
    there.setDatabaseName("");
    theyHadNone = there.affectedRows() == 0 && there.insertId() == 0;
    if (there.query("SELECT CONNECTION_ID()", 0)) {
      KnRecord record;
      if (there.fetchRow(record, -1)) theirs = record.text(0).chars();
    }
    there.release(-1);
    if (there.execute("INSERT INTO kntest.seen (at) VALUES (NOW(6))", 0))
      theirInsertId = there.insertId();
    // Drops the other thread's links before it ends.
    KnDatabase::dropConnections();
  });
  other.join();
  EXPECT_TRUE(theyHadNone);
  ASSERT_FALSE(theirs.empty());
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(theirInsertId, myInsertId + 1);
  EXPECT_EQ(db.insertId(), myInsertId);  // this thread's state is its own
  EXPECT_EQ(answer("SELECT CONNECTION_ID()", 0), mine);
  ASSERT_TRUE(db.execute("DELETE FROM kntest.seen", -1));
}

// Counts the session setup statement in each server's general log since the mark. A lazy link is
// set up once for both statements; otherwise it is set up once per statement.
TEST_F(DatabaseTest, LinksCloseAfterEachStatementUnlessLazy) {
  static const struct {
    const char* label;
    const char* flags;
    int sessions;  // links each server opens for two statements
  } cases[] = {{"lazy", "lazy", 1}, {"not lazy", "0", 2}};
  for (const auto& c : cases) {
    KnDatabase::dropConnections();
    KnDatabase& db = open(std::string("database_flags = ") + c.flags + "\n");
    size_t markFirst = first()->generalLogSize();
    size_t markSecond = second()->generalLogSize();
    ASSERT_TRUE(db.execute("DO 1", -1));
    ASSERT_TRUE(db.execute("DO 2", -1));
    EXPECT_EQ(knCountOf(first()->generalLog(markFirst), "SET SESSION sql_mode=''"), c.sessions)
        << c.label;
    EXPECT_EQ(knCountOf(second()->generalLog(markSecond), "SET SESSION sql_mode=''"), c.sessions)
        << c.label;
  }
}

TEST_F(DatabaseTest, TimingLogWithThresholdAndClockOffset) {
  env_.setUserName("alice");
  KnTestConfig scratch("");
  env_.setTempDirectory(scratch.folder());
  // Clock offset file for user alice in the temp directory; its 3600 seconds are added to every
  // logged time.
  std::ofstream(scratch.folder() + "/time_alice.tmp") << "3600\n";
  KnTimingLog::forgetClockOffset();
  std::string logFile = scratch.folder() + "/times.log";
  static const struct {
    const char* label;
    int threshold;
    bool slowWritten;
    bool quickWritten;
  } cases[] = {{"threshold 0", 0, true, true}, {"threshold 5", 5, true, false}};
  for (const auto& c : cases) {
    std::remove(logFile.c_str());
    KnDatabase::dropConnections();
    // The clock reads: building the list, then before and after each statement.
    env_.queueClock({1000, 1010, 1016, 1020, 1021});
    open("database_flags = lazy,log_times\ndatabase_log_file = " + logFile +
         "\ndatabase_log_threshold = " + std::to_string(c.threshold) + "\n");
    ASSERT_TRUE(db_->query("SELECT 'slow'", 0));
    ASSERT_TRUE(db_->execute("DO 'quick'", 0));
    // Building the list reads 1000 and logs 0. The SELECT runs from 1010 to 1016 and is logged as
    // 6 at 1016+3600; the DO runs from 1020 to 1021 and is logged as 1. Threshold 5 keeps only the
    // 6, and the initializing line is written in both cases.
    std::string expected = "[" + std::string(KnTimingLog::formatTime(1000 + 3600).chars()) +
                           "] 0 : initializing database connection\n";
    if (c.slowWritten)
      expected +=
          "[" + std::string(KnTimingLog::formatTime(1016 + 3600).chars()) + "] 6 : SELECT 'slow'\n";
    if (c.quickWritten)
      expected +=
          "[" + std::string(KnTimingLog::formatTime(1021 + 3600).chars()) + "] 1 : DO 'quick'\n";
    EXPECT_EQ(knReadFile(logFile), expected) << c.label;
  }
  // Each server's execute of a -1 pass is timed; locks are not.
  std::remove(logFile.c_str());
  KnDatabase::dropConnections();
  open("database_flags = lazy,log_times\ndatabase_log_file = " + logFile + "\n");
  ASSERT_TRUE(db_->lock("jobs", 1, -1));
  ASSERT_TRUE(db_->unlock("jobs", -1));
  ASSERT_TRUE(db_->execute("DO 'everywhere'", -1));
  EXPECT_EQ(knCountOf(knReadFile(logFile), " : DO 'everywhere'\n"), 2) << knReadFile(logFile);
  EXPECT_EQ(knCountOf(knReadFile(logFile), "LOCK"), 0);
}

// Nobody listens on kSilentPort, so each operation fails after one pass. 2 hosts times 7
// one-second sleeps between 8 attempts gives 14 sleeps, with one ERROR line per host.
TEST_F(DatabaseTest, NoServerReachableFailsAfterOnePass) {
  KnDatabase& db = open("", "127.0.0.1 127.0.0.2", kSilentPort);
  static const struct {
    const char* label;
    std::function<bool(KnDatabase&)> run;
  } cases[] = {
      {"execute", [](KnDatabase& d) { return d.execute("DO 1", -1); }},
      {"query", [](KnDatabase& d) { return d.query("SELECT 1", -1); }},
      {"lock", [](KnDatabase& d) { return d.lock("jobs", 1, -1); }},
      {"unlock", [](KnDatabase& d) { return d.unlock("jobs", -1); }},
  };
  for (const auto& c : cases) {
    env_.clear();
    // Cleared so the check below sees only this case's message; rfind at position 0 is a prefix
    // test.
    db.setErrorText("");
    EXPECT_FALSE(c.run(db)) << c.label;
    // Each host made its 8 attempts, once.
    EXPECT_EQ(env_.sleeps(), std::vector<int>(14, 1000)) << c.label;
    EXPECT_EQ(env_.countLinesStarting(
                  "ERROR: Can't Contact Database:  Can't connect to server on '127.0.0."),
              2)
        << c.label;
    // The last host tried says why.
    const char* lastTried = std::string(c.label) == "query" ? "127.0.0.2" : "127.0.0.1";
    EXPECT_EQ(std::string(db.errorText().chars())
                  .rfind(std::string("Can't connect to server on '") + lastTried + "' (", 0),
              0u)
        << c.label << ": " << db.errorText();
  }
  EXPECT_FALSE(db.connect(-1));
  EXPECT_FALSE(db.ping(-1));
  // With no link, escape returns the text unchanged, unlike the dropped-connection case, where it
  // answered empty.
  EXPECT_STREQ(db.escape("it's").chars(), "it's");
}

// Last: stops the first server, then brings a fresh one back.
TEST_F(DatabaseTest, WithTheFirstServerDownTheSecondAnswers) {
  // The first link is open before the server stops, so the query finds a lost link rather than one
  // never made.
  KnDatabase& db = open();
  EXPECT_TRUE(db.connect(-1));
  ASSERT_TRUE(first()->stop());
  env_.clear();
  // The first link was open: it is lost, waited for, and reconnected 9 times
  // before the query moves on.
  EXPECT_EQ(answer("SELECT @@bind_address", -1), "127.0.0.2");
  EXPECT_EQ(env_.countLinesStarting("INFO: reconnecting to database: 127.0.0.1"), 1);
  EXPECT_EQ(env_.countLinesStarting("ERROR: Can't Contact Database:  "), 9);
  // One wait for the lost link plus 9 rounds of 7 sleeps, one between each of 8 attempts: 64 in
  // all.
  EXPECT_EQ(env_.sleeps().size(), 1u + 9 * 7);
  KnRecord record;
  ASSERT_TRUE(db.query("SELECT 'a' UNION ALL SELECT 'b'", -1));
  ASSERT_TRUE(db.fetchRow(record, -1));
  ASSERT_TRUE(db.fetchRow(record, -1));
  EXPECT_STREQ(record.text(0).chars(), "b");
  EXPECT_FALSE(db.fetchRow(record, -1));
  ASSERT_TRUE(second()->sql("DELETE FROM kntest.seen"));
  env_.clear();
  // affectedRows and insertId now come from the second server, the only one that took the row.
  ASSERT_TRUE(db.execute("INSERT INTO kntest.seen (at) VALUES (NOW(6))", -1));
  // Only the second took it; the first, not connected now, made its 8 attempts.
  EXPECT_EQ(db.affectedRows(), 1);
  EXPECT_EQ(std::to_string(db.insertId()), knSqlOut(*second(), "SELECT MAX(id) FROM kntest.seen"));
  EXPECT_EQ(knSqlOut(*second(), "SELECT COUNT(*) FROM kntest.seen"), "1");
  EXPECT_EQ(env_.countLinesStarting("ERROR: Can't Contact Database:  "), 1);
  EXPECT_TRUE(db.ping(-1));
  // connect(-1) fails with the first server down, while ping(-1) and connect(1) succeed through
  // the second.
  EXPECT_FALSE(db.connect(-1));
  EXPECT_TRUE(db.connect(1));
  ASSERT_TRUE(first()->start()) << first()->lastOutput();
  ASSERT_TRUE(KnServersEnvironment::prepareAgain(0));
  ASSERT_TRUE(KnServersEnvironment::prepareAgain(1));
}

}  // namespace
