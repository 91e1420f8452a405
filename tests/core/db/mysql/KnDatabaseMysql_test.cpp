// A MySQL connection against a private MariaDB server on 127.0.0.1:3310,
// with the general query log on so the tests see what was sent.
#include "core/db/mysql/KnDatabaseMysql.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "core/base/KnDebug.h"
#include "core/config/KnPasswordCipher.h"
#include "support/KnServersEnvironment.h"
#include "support/KnTestConfig.h"
#include "support/KnTestEnv.h"
#include "support/KnTestText.h"

namespace {

// Port the KnServersEnvironment starts its server on; useConfig writes the same number into
// kn.conf as database_port, so the host and port given to the constructor agree with the
// configured settings.
const int kPort = 3310;
const int kSilentPort = 3318;  // nobody listens there
// Setup callback handed to the environment, and run again by prepareAgain once the last test has
// restarted the server. It rebuilds kntest from nothing, so the database starts with an empty
// table t whose id is an auto-increment key. It returns whatever server.sql reports.
bool prepareDatabase(KnTestServer& server, int) {
  return server.sql(
      "DROP DATABASE IF EXISTS kntest; CREATE DATABASE kntest;"
      "CREATE TABLE kntest.t (id INT AUTO_INCREMENT PRIMARY KEY, v INT) ENGINE=InnoDB;");
}

::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(
    new KnServersEnvironment({"127.0.0.1"}, kPort, &prepareDatabase));

// Index 0 is the only server, since the environment was given a single host.
KnTestServer* server() { return KnServersEnvironment::at(0); }

// The settings of the kn.conf in force, as the database object reads them.
std::shared_ptr<const KnDatabaseConfig> settings() {
  // open() calls this anew for each connection, so a connection built after useConfig reads the
  // replaced kn.conf rather than one held from an earlier step.
  return std::make_shared<const KnDatabaseConfig>();
}

// The fixture holds at most one connection under test; open() replaces it. Tests that loop over
// cases therefore destroy the previous case's connection before building the next one.
class MysqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test at once if the environment could not start the server.
    ASSERT_TRUE(server()->running());
    useConfig("");
    {
      // This throwaway object is built after useConfig(""), so if it is the process's first
      // connection object, its version line goes out under the default kn.conf. env_.clear() then
      // drops that line, and each fixture test starts from an empty log.
      KnDatabaseMysql first("127.0.0.1", kPort, settings());
    }  // the client version line, when still due
    env_.clear();
  }
  void TearDown() override {
    connection_.reset();
    // 0xFFFFEFFF is every bit except 0x1000, the bit that
    // NoServerListeningGivesUpAfterEightAttempts turns on for its detail lines. Restoring the mask
    // here keeps that bit from reaching later tests.
    setDebugMask(static_cast<int>(0xFFFFEFFFu));
  }

  // kn.conf reaching the test server, with further lines.
  void useConfig(const std::string& more) {
    // The old KnTestConfig is destroyed before the new one is made, so two kn.conf objects never
    // exist at once. Calling reset(new ...) alone would build the new object first.
    config_.reset();
    config_.reset(new KnTestConfig(
        "database_host = 127.0.0.1\ndatabase_port = " + std::to_string(kPort) + "\n" + more));
  }
  // Any earlier connection is destroyed here, so a reference returned by a previous call must not
  // be used afterwards.
  KnDatabaseMysql& open(const char* host = "127.0.0.1", int port = kPort) {
    connection_.reset(new KnDatabaseMysql(host, port, settings()));
    return *connection_;
  }
  // The server's id of the connection's link (opens it when needed).
  int linkId(KnDatabaseMysql& connection) {
    // Uses query rather than execute, because execute reads a select's result away (see
    // ExecuteCountsRowsAndKeys) and the row would not be left to fetch.
    EXPECT_TRUE(connection.query("SELECT CONNECTION_ID()"));
    KnRecord record;
    EXPECT_TRUE(connection.fetchRow(record));
    return record.integer(0);
  }
  // Returns "<no row>" instead of failing when the statement yields nothing, so the comparison
  // shows what came back.
  std::string firstText(KnDatabaseMysql& connection, const char* statement) {
    EXPECT_TRUE(connection.query(statement)) << statement;
    KnRecord record;
    if (!connection.fetchRow(record)) return "<no row>";
    return record.text(0).chars();
  }

  KnTestEnv env_;
  std::unique_ptr<KnTestConfig> config_;
  std::unique_ptr<KnDatabaseMysql> connection_;
};

// Runs first: the first connection object of the process logs the version.
TEST(KnDatabaseMysql, ClientVersionIsLoggedOnceAtTheFirstConnectionObject) {
  // A plain TEST with no fixture, so no SetUp throwaway object is built before it. Running first,
  // it sees the process's first construction.
  KnTestEnv env;
  KnTestConfig config("");
  KnDatabaseMysql first("127.0.0.1", kPort, settings());
  KnDatabaseMysql second("127.0.0.1", kPort, settings());
  // Two constructions produce one line: the second object finds the line already written.
  EXPECT_EQ(env.countLinesStarting("INFO: Mysql Client Version: 3."), 1) << env.output();
}

TEST_F(MysqlTest, ExecuteCountsRowsAndKeys) {
  KnDatabaseMysql& db = open();
  ASSERT_TRUE(db.execute("DELETE FROM kntest.t"));
  ASSERT_TRUE(db.execute("INSERT INTO kntest.t (id, v) VALUES (41, 1)"));
  // An explicitly given id is what insertId reports.
  EXPECT_EQ(db.insertId(), 41);
  ASSERT_TRUE(db.execute("INSERT INTO kntest.t (v) VALUES (2), (3), (4)"));
  EXPECT_EQ(db.affectedRows(), 3);
  EXPECT_EQ(db.insertId(), 42);  // the first key of a multi-row insert
  ASSERT_TRUE(db.execute("UPDATE kntest.t SET v = v + 1 WHERE v >= 3"));
  // The rows now hold v = 1, 2, 3, 4 (ids 41 to 44). Only the rows with v = 3 and v = 4 match v >=
  // 3, which gives 2.
  EXPECT_EQ(db.affectedRows(), 2);
  // An executed select is read away, so the link takes the next statement.
  ASSERT_TRUE(db.execute("SELECT * FROM kntest.t"));
  ASSERT_TRUE(db.execute("DELETE FROM kntest.t"));
  // All four rows, ids 41 to 44, are deleted.
  EXPECT_EQ(db.affectedRows(), 4);
  EXPECT_EQ(env_.output(), "");
}

TEST_F(MysqlTest, QueryResultIsReadThroughRecords) {
  KnDatabaseMysql& db = open();
  ASSERT_TRUE(
      db.query("SELECT 42 AS answer, NULL AS nothing, '' AS empty, -7, ' 15', 3.9, 'abc' "
               "UNION ALL SELECT 1, 2, 3, 4, 5, 6, 7"));
  KnStringList names;
  ASSERT_TRUE(db.fieldNames(names));
  ASSERT_EQ(names.count(), 7);
  EXPECT_STREQ(names.at(0)->chars(), "answer");
  EXPECT_STREQ(names.at(1)->chars(), "nothing");
  // An unaliased string literal takes its own text as the column name.
  EXPECT_STREQ(names.at(6)->chars(), "abc");
  KnRecord record;
  ASSERT_TRUE(db.fetchRow(record));
  ASSERT_EQ(record.fieldCount(), 7);
  // integer() reads a leading number. ' 15' gives 15 past its space and '3.9' stops at the dot,
  // giving 3. NULL, the empty string and 'abc' all give 0, and NULL reads as empty text.
  static const struct {
    int column;
    const char* text;
    int integer;
  } cases[] = {{0, "42", 42},  {1, "", 0},    {2, "", 0},   {3, "-7", -7},
               {4, " 15", 15}, {5, "3.9", 3}, {6, "abc", 0}};
  for (const auto& c : cases) {
    EXPECT_STREQ(record.text(c.column).chars(), c.text) << "column " << c.column;
    EXPECT_EQ(record.integer(c.column), c.integer) << "column " << c.column;
  }
  // NULL and empty text differ only here: a NULL column has no pointer, while an empty string has
  // one.
  EXPECT_EQ(record.column(1), nullptr);
  EXPECT_NE(record.column(2), nullptr);
  ASSERT_TRUE(db.fetchRow(record));
  EXPECT_EQ(record.integer(6), 7);
  // The second row was the last, so this fetch fails.
  EXPECT_FALSE(db.fetchRow(record));
  EXPECT_EQ(record.integer(6), 7);  // a failed fetch leaves the record
  EXPECT_EQ(env_.output(), "");
}

TEST_F(MysqlTest, EmptyStatementSendsNothing) {
  KnDatabaseMysql& db = open();
  ASSERT_TRUE(db.connect());
  // The general log's size before the statements, so only lines written after this mark are read
  // back.
  size_t mark = server()->generalLogSize();
  EXPECT_TRUE(db.execute(""));
  EXPECT_TRUE(db.query(""));
  ASSERT_TRUE(db.execute("DO 'after the empty ones'"));
  std::string sent = server()->generalLog(mark);
  // Exactly one Query entry since the mark. The two empty statements returned true without
  // reaching the server.
  EXPECT_EQ(knCountOf(sent, " Query\t"), 1) << sent;
  EXPECT_NE(sent.find("DO 'after the empty ones'"), std::string::npos) << sent;
  EXPECT_EQ(env_.output(), "");
}

TEST_F(MysqlTest, RefusedStatementsAreLoggedAndCountAsDone) {
  KnDatabaseMysql& db = open();
  // A successful insert first, so that affectedRows and insertId are shown to drop to 0 after the
  // refused ALTER.
  ASSERT_TRUE(db.execute("INSERT INTO kntest.t (v) VALUES (1)"));
  EXPECT_EQ(db.affectedRows(), 1);
  env_.clear();
  // The server refuses the ALTER because column v already exists, yet execute returns true. The
  // error and the statement go to the log instead.
  EXPECT_TRUE(db.execute("ALTER TABLE kntest.t ADD v INT"));
  EXPECT_EQ(db.affectedRows(), 0);
  EXPECT_EQ(db.insertId(), 0);
  // A syntax error in a query is handled the same way: query returns true, and there is then no
  // row to fetch.
  EXPECT_TRUE(db.query("SELEC 1"));
  KnRecord record;
  EXPECT_FALSE(db.fetchRow(record));
  EXPECT_EQ(record.fieldCount(), 0);
  // A statement without a result set gives nothing to store.
  EXPECT_TRUE(db.query("DELETE FROM kntest.t"));
  EXPECT_FALSE(db.fetchRow(record));
  // Each refusal logs two lines: first the error, with host, connection kind, message and server
  // error number, then the statement itself. The store error after DELETE has an empty message and
  // number 0.
  std::vector<std::string> expected = {
      "ERROR: database exec error: 127.0.0.1 via TCP/IP - Duplicate column name 'v' (1060)",
      "ALTER TABLE kntest.t ADD v INT",
      "ERROR: database query error: 127.0.0.1 via TCP/IP - You have an error in your SQL syntax; "
      "check "
      "the manual that corresponds to your MariaDB server version for the right syntax to use near "
      "'SELEC 1' at line 1 (1064)",
      "SELEC 1",
      "ERROR: database store error: 127.0.0.1 via TCP/IP -  (0)",
      "DELETE FROM kntest.t",
  };
  EXPECT_EQ(env_.logLines(), expected);
  // Refusals do not break the link.
  EXPECT_EQ(firstText(db, "SELECT 'still here'"), "still here");
}

TEST_F(MysqlTest, SessionIsPermissiveAfterEveryConnect) {
  KnDatabaseMysql& db = open();
  size_t mark = server()->generalLogSize();
  // firstText opens the link. The log read from the mark must then contain the sql_mode reset that
  // is sent on connect.
  EXPECT_EQ(firstText(db, "SELECT @@SESSION.sql_mode"), "");
  EXPECT_NE(server()->generalLog(mark).find("SET SESSION sql_mode=''"), std::string::npos);
  ASSERT_TRUE(db.execute("CREATE TABLE IF NOT EXISTS kntest.narrow (n TINYINT, s CHAR(3))"));
  ASSERT_TRUE(db.execute("INSERT INTO kntest.narrow VALUES (1000, \"abcdef\")"));
  // With sql_mode empty, the server clips 1000 to TINYINT's 127 and cuts 'abcdef' to CHAR(3)
  // instead of refusing the insert.
  EXPECT_EQ(knSqlOut(*server(), "SELECT n, s FROM kntest.narrow"), "127\tabc");
  EXPECT_EQ(env_.output(), "");
  ASSERT_TRUE(db.execute("DROP TABLE kntest.narrow"));
}

TEST_F(MysqlTest, LocalhostMeansTcpUnlessASocketIsSet) {
  static const struct {
    const char* label;
    const char* host;
    bool socketSetting;
    bool tcp;
  } cases[] = {
      {"localhost, no socket: TCP to the port", "localhost", false, true},
      {"localhost with socket", "localhost", true, false},
      {"127.0.0.1 with socket: TCP", "127.0.0.1", true, true},
  };
  for (const auto& c : cases) {
    // Each case writes a fresh kn.conf. The socket path comes from the test server itself.
    useConfig(c.socketSetting ? "database_socket = " + server()->socket() + "\n" : "");
    KnDatabaseMysql& db = open(c.host);
    // The server lists a TCP client as host:port, a socket client as its host alone.
    std::string host =
        firstText(db, "SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()");
    // Only the presence of ':' is checked, so the client's port number does not matter.
    EXPECT_EQ(host.find(':') != std::string::npos, c.tcp) << c.label << ": " << host;
  }
}

TEST_F(MysqlTest, LockStatementsCountAndKeepTheLinkOpen) {
  useConfig("database_flags = 0\n");  // not lazy: release would close the link
  KnDatabaseMysql& db = open();
  std::string dataFile = server()->dir() + "/rows.txt";
  // The server writes the one-row file itself, so the LOAD DATA INFILE below reads a path the
  // server can reach.
  ASSERT_TRUE(server()->sql("SELECT 5 INTO OUTFILE '" + dataFile + "'"));
  // The count follows the statement text, not what the server did. GREATEST raises it as a lock
  // taking would, RELEASE_LOCK of a lock never held lowers it, and a plain SELECT leaves it
  // unchanged.
  static const struct {
    const char* statement;
    bool viaQuery;
    int count;  // lock count afterwards
  } steps[] = {
      {"LOCK TABLES kntest.t WRITE", false, 1},
      {"SELECT GREATEST(1,2)", true, 2},
      {"SELECT 1", true, 2},
      {"SELECT RELEASE_LOCK('none')", true, 1},
      {"UNLOCK TABLES", false, 0},
  };
  // The link id before the loop. While any lock is counted, each step must keep this same link.
  int link = linkId(db);
  for (const auto& s : steps) {
    ASSERT_TRUE(s.viaQuery ? db.query(s.statement) : db.execute(s.statement)) << s.statement;
    EXPECT_EQ(db.lockCount(), s.count) << s.statement;
    if (s.count > 0) {
      // With the count above zero, neither release nor disconnect closes the link, so locks held
      // on the server survive.
      db.release();
      db.disconnect();
      EXPECT_TRUE(db.isConnected()) << s.statement;
      EXPECT_EQ(linkId(db), link) << s.statement;
    }
  }
  // The count is zero now, so under database_flags = 0 release closes the link.
  db.release();
  EXPECT_FALSE(db.isConnected());
  // LOAD DATA begins with 'L': it counts as taking a lock.
  ASSERT_TRUE(db.execute(("LOAD DATA INFILE '" + dataFile + "' INTO TABLE kntest.t (v)").c_str()));
  // One row, because the file holds a single value.
  EXPECT_EQ(db.affectedRows(), 1);
  EXPECT_EQ(db.lockCount(), 1);
  EXPECT_EQ(env_.output(), "");
}

TEST_F(MysqlTest, NamedLocks) {
  KnDatabaseMysql& db = open();
  // A second object, outside the fixture, competes for the same lock name on its own link.
  KnDatabaseMysql other("127.0.0.1", kPort, settings());
  size_t mark = server()->generalLogSize();
  ASSERT_TRUE(db.lock("jobs", 1));
  EXPECT_TRUE(db.isLocked());
  EXPECT_EQ(db.lockCount(), 1);
  // Held by the first link: the second times out, and says so.
  ASSERT_TRUE(other.lock("jobs", 1));
  EXPECT_FALSE(other.isLocked());
  EXPECT_EQ(other.lockCount(), 0);
  // The 1 in GET_LOCK('jobs',1) is the wait in seconds that lock passes through.
  EXPECT_EQ(env_.logLines(),
            std::vector<std::string>{
                "KnDatabaseMysql::lock(): GET_LOCK timed out [SELECT GET_LOCK('jobs',1)]"});
  // Names are escaped before they go between quotes.
  ASSERT_TRUE(db.lock("it's", 1));
  EXPECT_TRUE(db.isLocked());
  EXPECT_EQ(db.lockCount(), 2);
  EXPECT_NE(server()->generalLog(mark).find("SELECT GET_LOCK('it\\'s',1)"), std::string::npos);
  ASSERT_TRUE(db.unlock("it's"));
  ASSERT_TRUE(db.unlock("jobs"));
  // After both unlocks the count is 0, yet isLocked stays true. unlock moves the two values
  // separately.
  EXPECT_TRUE(db.isLocked());
  EXPECT_EQ(db.lockCount(), 0);
  // Releasing a lock it does not hold: answer 0, count unchanged.
  ASSERT_TRUE(other.unlock("jobs"));
  EXPECT_FALSE(other.isLocked());
  EXPECT_EQ(other.lockCount(), 0);
  // An empty name still returns true from both calls.
  EXPECT_TRUE(db.lock("", 1));
  EXPECT_TRUE(db.unlock(""));
}

TEST_F(MysqlTest, LazyLinksStayOpenOthersCloseAfterEachStatement) {
  static const struct {
    const char* label;
    const char* flags;
    int connects;  // links opened for three statements
  } cases[] = {{"lazy", "lazy", 1}, {"default flags", "", 1}, {"not lazy", "log_times", 3}};
  for (const auto& c : cases) {
    // config_->folder() is read from the current kn.conf before useConfig replaces it.
    useConfig(std::string("database_flags = ") + c.flags +
              "\ndatabase_log_file = " + config_->folder() + "/times.log\n");
    KnDatabaseMysql& db = open();
    size_t mark = server()->generalLogSize();
    ASSERT_TRUE(db.execute("DO 1"));
    EXPECT_EQ(db.isConnected(), c.connects == 1) << c.label;
    ASSERT_TRUE(db.execute("DO 2"));
    ASSERT_TRUE(db.query("SELECT 3"));
    EXPECT_TRUE(db.isConnected()) << c.label;  // a query keeps its result and link
    db.release();
    EXPECT_EQ(db.isConnected(), c.connects == 1) << c.label;
    // After release, hasResult follows the link: a lazy link keeps the SELECT 3 result, and a
    // closed link drops it.
    EXPECT_EQ(db.hasResult(), c.connects == 1) << c.label;
    EXPECT_EQ(knCountOf(server()->generalLog(mark), "SET SESSION sql_mode=''"), c.connects)
        << c.label;
  }
}

TEST_F(MysqlTest, EscapeUsesTheClientLibrary) {
  KnDatabaseMysql& db = open();
  EXPECT_STREQ(db.escape("it's").chars(), "it\\'s");
  EXPECT_STREQ(db.escape("a\"b\\c\n").chars(), "a\\\"b\\\\c\\n");
  EXPECT_STREQ(db.escape("").chars(), "");
  // Nothing listens on kSilentPort. Without a link, escape returns its input unchanged.
  KnDatabaseMysql& nowhere = open("127.0.0.1", kSilentPort);
  EXPECT_STREQ(nowhere.escape("it's").chars(), "it's");
  EXPECT_FALSE(nowhere.ping());
  // This open destroys the object behind db and nowhere, and neither name is used after it.
  KnDatabaseMysql& again = open();
  EXPECT_TRUE(again.ping());
}

TEST_F(MysqlTest, KilledBetweenStatementsTheStatementIsSentAgain) {
  KnDatabaseMysql& db = open();
  ASSERT_TRUE(db.execute("DELETE FROM kntest.t"));
  ASSERT_TRUE(db.execute("INSERT INTO kntest.t (v) VALUES (1)"));
  int link = linkId(db);
  // The link is killed from outside while idle. The client notices only when it sends the next
  // statement.
  ASSERT_TRUE(server()->sql("KILL " + std::to_string(link)));
  env_.clear();
  ASSERT_TRUE(db.execute("INSERT INTO kntest.t (v) VALUES (2)"));
  EXPECT_EQ(db.affectedRows(), 1);
  EXPECT_NE(linkId(db), link);
  // Both rows appear exactly once, so the resent INSERT was applied once.
  EXPECT_EQ(knSqlOut(*server(), "SELECT v FROM kntest.t ORDER BY v"), "1\n2");
  // One pause of 5000 ms before reconnecting, recorded by env_.
  EXPECT_EQ(env_.sleeps(), std::vector<int>{5000});
  std::vector<std::string> lines = env_.logLines();
  ASSERT_EQ(lines.size(), 3u) << env_.output();
  EXPECT_EQ(lines[0].rfind("ERROR: database exec error: 127.0.0.1 via TCP/IP - ", 0), 0u)
      << lines[0];
  // The test accepts either of two client error numbers for the killed link.
  EXPECT_TRUE(lines[0].find("(2013)") != std::string::npos ||
              lines[0].find("(2006)") != std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[1], "INSERT INTO kntest.t (v) VALUES (2)");
  EXPECT_EQ(lines[2], "INFO: reconnecting to database: 127.0.0.1");
}

// Kills the link running `pattern` once the server shows it executing.
void killWhenRunning(const std::string& pattern) {
  // Polls up to 100 times, 50 ms apart (about 5 s), for a PROCESSLIST row whose INFO matches the
  // LIKE pattern. If none appears, it returns without killing anything. Both patterns start with
  // the watched statement's first words, so the poll's own SELECT ID statement never matches
  // itself.
  for (int i = 0; i < 100; ++i) {
    std::string id;
    server()->sql("SELECT ID FROM information_schema.PROCESSLIST WHERE INFO LIKE '" + pattern + "'",
                  &id);
    // Only an answer starting with a digit counts as an id. An empty answer means no match yet.
    if (!id.empty() && id[0] >= '0' && id[0] <= '9') {
      server()->sql("KILL " + id);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

TEST_F(MysqlTest, KilledInTheMiddleTheStatementIsSentAgainAndAppliedOnce) {
  KnDatabaseMysql& db = open();
  ASSERT_TRUE(db.execute("DELETE FROM kntest.t"));
  size_t mark = server()->generalLogSize();
  // The killer starts before the statement, so it can catch it during its one-second sleep.
  std::thread killer(killWhenRunning, "INSERT INTO kntest.t (v) SELECT SLEEP(1)%");
  // execute still returns true. The kill lands mid-statement, and the client reconnects and sends
  // the statement again.
  ASSERT_TRUE(db.execute("INSERT INTO kntest.t (v) SELECT SLEEP(1) + 7"));
  killer.join();
  // A single row with 7: the killed first sending left nothing behind.
  EXPECT_EQ(knSqlOut(*server(), "SELECT v FROM kntest.t"), "7");
  EXPECT_EQ(knCountOf(server()->generalLog(mark), "INSERT INTO kntest.t (v) SELECT SLEEP(1) + 7"),
            2);
  EXPECT_EQ(env_.sleeps(), std::vector<int>{5000});
  EXPECT_EQ(env_.countLinesStarting("INFO: reconnecting to database: 127.0.0.1"), 1);

  // The same for a query: the answer comes from the second sending.
  env_.clear();
  std::thread queryKiller(killWhenRunning, "SELECT SLEEP(1), %");
  // SLEEP returns 0 only when it runs its full time, so this value comes from the uninterrupted
  // second sending.
  EXPECT_EQ(firstText(db, "SELECT SLEEP(1), 'answer'"), "0");
  queryKiller.join();
  EXPECT_EQ(env_.countLinesStarting("ERROR: database query error: 127.0.0.1 via TCP/IP - "), 1);
  EXPECT_EQ(env_.sleeps(), std::vector<int>{5000});
}

TEST_F(MysqlTest, LostLinkHoldingLocksIsReplaced) {
  KnDatabaseMysql& db = open();
  ASSERT_TRUE(db.execute("LOCK TABLES kntest.t WRITE"));
  ASSERT_EQ(db.lockCount(), 1);
  ASSERT_TRUE(db.execute("SELECT 1"));  // keeps kind 3 out of the count
  int link = linkId(db);
  ASSERT_TRUE(server()->sql("KILL " + std::to_string(link)));
  // The link was killed while holding LOCK TABLES. The insert still succeeds on a new link, where
  // that table lock no longer exists.
  ASSERT_TRUE(db.execute("INSERT INTO kntest.t (v) VALUES (9)"));
  EXPECT_EQ(db.lockCount(), 0);  // the locks went with the lost link
  EXPECT_NE(linkId(db), link);
  EXPECT_EQ(knSqlOut(*server(), "SELECT COUNT(*) FROM kntest.t WHERE v = 9"), "1");
}

TEST_F(MysqlTest, NoServerListeningGivesUpAfterEightAttempts) {
  setDebugMask(debugMask() | 0x1000);
  // A recognisable password, used to check that it never reaches the output.
  useConfig("database_password = s3cret-word\n");
  KnDatabaseMysql& db = open("127.0.0.1", kSilentPort);
  EXPECT_FALSE(db.execute("DO 1"));
  EXPECT_FALSE(db.isConnected());
  // Eight connect attempts give seven 1000 ms pauses between them.
  EXPECT_EQ(env_.sleeps(), std::vector<int>(7, 1000));
  // The client library adds the system error number, e.g. (111) or (115).
  std::string error = db.lastError().chars();
  EXPECT_EQ(error.rfind("Can't connect to server on '127.0.0.1' (", 0), 0u) << error;
  // The client's error text and its number come first. Because the debug bit is set, the
  // connection details follow, with the password masked.
  std::vector<std::string> expected = {"ERROR: Can't Contact Database:  " + error + " (2002)",
                                       "user: root", "password: ********", "host: 127.0.0.1",
                                       "port: " + std::to_string(kSilentPort)};
  EXPECT_EQ(env_.logLines(), expected);
  EXPECT_EQ(env_.output().find("s3cret"), std::string::npos);
  // The detail lines need their debug bit.
  setDebugMask(static_cast<int>(0xFFFFEFFFu));
  env_.clear();
  EXPECT_FALSE(db.query("SELECT 1"));
  // Without the debug bit, only the first line remains.
  EXPECT_EQ(env_.logLines(), std::vector<std::string>{expected[0]});
}

TEST_F(MysqlTest, NoServerListeningWithRealPauses) {
  // Real pauses, so the wall clock measures the retry schedule.
  env_.setRealSleep(true);
  KnDatabaseMysql& db = open("127.0.0.1", kSilentPort);
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db.connect());
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(seconds, 6.9);  // 7 pauses of 1 s between 8 attempts
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(env_.countLinesStarting("ERROR: Can't Contact Database:  "), 1);
}

TEST_F(MysqlTest, HostThatDoesNotResolve) {
  KnDatabaseMysql& db = open("no-such-host.invalid");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(db.execute("DO 1"));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
  // A name that does not resolve logs a single line, carrying the client's own error number.
  EXPECT_EQ(env_.logLines(),
            std::vector<std::string>{"ERROR: Can't Contact Database:  Unknown server host "
                                     "'no-such-host.invalid' (-2) (2005)"});
}

TEST_F(MysqlTest, PasswordsPlainEncipheredAndBroken) {
  KnPasswordCipher builtin;
  KnString builtinForm;
  // The password's enciphered form under the cipher's default key.
  ASSERT_TRUE(builtin.encipher("vexpa", &builtinForm));
  KnString ownKey, ownForm;
  ASSERT_TRUE(
      KnPasswordCipher::generateKeyText(KnString("seed of the connection password test"), &ownKey));
  // A second cipher, keyed by text generated from a fixed seed, so its form differs from the
  // built-in one.
  KnPasswordCipher own;
  ASSERT_TRUE(own.setKeyText(ownKey));
  ASSERT_TRUE(own.encipher("vexpa", &ownForm));
  // Beside the server: each case below makes a new kn.conf folder.
  std::string keyFile = server()->dir() + "/own.key";
  std::string badKeyFile = server()->dir() + "/bad.key";
  // own.key holds the generated key text, and bad.key holds text the cipher rejects as a key.
  std::ofstream(keyFile) << ownKey.chars();
  std::ofstream(badKeyFile) << "modulus 15\n";
  // 64 'f' characters: a password that does not decipher as a block.
  std::string badBlock(64, 'f');

  // connects is the expected result of connect(). A malformed key file still lets a plain password
  // connect, but an enciphered password under it fails at the server. A wrong key and a non-block
  // fail with their own diagnostic line first.
  static const struct {
    const char* label;
    std::string settings;
    bool connects;
    const char* line;  // a diagnostic line that must appear, if any
  } cases[] = {
      {"plain", "database_password = vexpa\n", true, nullptr},
      {"default password", "", true, nullptr},
      {"built-in key", "database_password = " + std::string(builtinForm.chars()) + "\n", true,
       nullptr},
      {"key file",
       "database_password = " + std::string(ownForm.chars()) + "\ndatabase_key_file = " + keyFile +
           "\n",
       true, nullptr},
      {"wrong key", "database_password = " + std::string(ownForm.chars()) + "\n", false,
       "ERROR: database password does not decipher with the key in force"},
      {"not a block", "database_password = " + badBlock + "\n", false,
       "ERROR: database password does not decipher with the key in force"},
      {"malformed key file, plain password",
       "database_password = vexpa\ndatabase_key_file = " + badKeyFile + "\n", true, nullptr},
      {"malformed key file",
       "database_password = " + std::string(builtinForm.chars()) +
           "\ndatabase_key_file = " + badKeyFile + "\n",
       false, nullptr},
      {"wrong plain", "database_password = nope\n", false, nullptr},
  };
  for (const auto& c : cases) {
    useConfig(c.settings);
    env_.clear();
    KnDatabaseMysql& db = open();
    EXPECT_EQ(db.connect(), c.connects) << c.label << "\n" << env_.output();
    if (c.line != nullptr) {
      EXPECT_TRUE(env_.hasLine(c.line)) << c.label << "\n" << env_.output();
    }
    // Each case naming bad.key must also log the malformed key file line.
    if (c.settings.find("bad.key") != std::string::npos) {
      EXPECT_TRUE(env_.hasLine("ERROR: malformed database key file: " + badKeyFile)) << c.label;
    }
    // Each failing case reaches the server and is refused there exactly once.
    if (!c.connects) {
      EXPECT_EQ(env_.countLinesStarting("ERROR: Can't Contact Database:  Access denied for user "),
                1)
          << c.label << "\n"
          << env_.output();
    }
  }
}

// Last: stops the server, then brings a fresh one back.
TEST_F(MysqlTest, StoppedServerEndsTheStatementWithFalse) {
  KnDatabaseMysql& db = open();
  ASSERT_TRUE(db.execute("DO 1"));
  // The server is stopped after one good statement, so the next statement finds the link dead.
  ASSERT_TRUE(server()->stop());
  env_.clear();
  EXPECT_FALSE(db.execute("DO 2"));
  // One pause before reconnecting, then 9 connects of 8 attempts each.
  std::vector<int> sleeps = env_.sleeps();
  // 1 pause before reconnecting, plus 9 connect rounds of 7 pauses each (between their 8
  // attempts), gives 64.
  ASSERT_EQ(sleeps.size(), 1u + 9 * 7);
  EXPECT_EQ(sleeps[0], 5000);
  EXPECT_EQ(env_.countLinesStarting("INFO: reconnecting to database: 127.0.0.1"), 1);
  EXPECT_EQ(env_.countLinesStarting("ERROR: unable to contact database: 127.0.0.1"), 8);
  EXPECT_EQ(env_.countLinesStarting("ERROR: Can't Contact Database:  "), 9);
  EXPECT_EQ(
      std::string(db.lastError().chars()).rfind("Can't connect to server on '127.0.0.1' (", 0), 0u)
      << db.lastError();
  // Restarting the server and rebuilding kntest leaves the environment as it was before this test.
  ASSERT_TRUE(server()->start()) << server()->lastOutput();
  ASSERT_TRUE(KnServersEnvironment::prepareAgain(0));
  // The same object reconnects by itself once the server is back.
  EXPECT_TRUE(db.execute("DO 3"));
}

}  // namespace
