// A storage whose creation or construction the server refuses, run by the
// built tool with accounts that lack the rights: the run ends non-zero with
// one line saying what could not be built, and sends nothing more once the
// storage database cannot be had.
#include "inspect/KnBuildCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/KnStringList.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3541;

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

KnToolServer* server() { return KnSharedServer::get(); }

// Lines of the run that start with `head`.
std::vector<std::string> linesStarting(const KnToolRun& run, const std::string& head) {
  std::vector<std::string> found;
  for (const std::string& line : run.messages())
    if (line.rfind(head, 0) == 0) found.push_back(line);
  return found;
}

class BuildCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server(), nullptr);
    server()->wipe();
    server()->sql("DROP USER IF EXISTS limited@'%'");
  }
  void TearDown() override { server()->sql("DROP USER IF EXISTS limited@'%'"); }
  // An account `limited` with these grants, and the tool run as it.
  KnToolRun runAs(const std::string& grants, const std::string& args) {
    std::string out;
    EXPECT_TRUE(server()->sql("CREATE USER limited@'%' IDENTIFIED BY 'pw';" + grants, &out)) << out;
    KnToolConfig conf(kPort, "database_user = limited\ndatabase_password = pw\n");
    return runTool(args, conf.folder());
  }
};

// Nothing more makes sense once the storage database cannot be created or
// selected: one line names the server's reason, status 2, nothing else sent.
TEST_F(BuildCheckTest, StorageDatabaseThatCannotBeHadStopsTheRunWithItsReason) {
  const struct {
    const char* name;
    std::string setup;  // run as root first
    std::string grants;
    std::string line;
  } cases[] = {
      {"no right to create it", "", "GRANT SELECT ON *.* TO limited@'%';",
       "ERROR: the storage database kinu could not be created: Access denied for user "
       "'limited'@'%' to database 'kinu' (1044); nothing was built."},
      {"no right on it", "CREATE DATABASE kinu;", "GRANT SHOW DATABASES ON *.* TO limited@'%';",
       "ERROR: the storage database kinu could not be selected: Access denied for user "
       "'limited'@'%' to database 'kinu' (1044); nothing was changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    if (!c.setup.empty()) {
      ASSERT_TRUE(server()->sql(c.setup));
    }
    KnToolRun run = runAs(c.grants, "");
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(linesStarting(run, "ERROR: the storage database"), std::vector<std::string>{c.line})
        << run.out;
    // The refused statement is logged (two lines) and nothing follows it.
    EXPECT_EQ(linesStarting(run, "ERROR: database exec error").size(), 1u) << run.out;
    EXPECT_EQ(run.messages().back(), c.line) << run.out;
    EXPECT_FALSE(run.hasLine("constructing primary storage structure*")) << run.out;
  }
}

// A construction the account may not finish stops at the first refusal for
// want of a privilege: one ERROR line naming the table and the privilege,
// status 2, nothing sent after it (no upgrade step, no read-only account).
// An account that may not even make the progress table gets nothing more
// sent either.
TEST_F(BuildCheckTest, ConstructionRefusedForAPrivilegeStopsAtTheFirstRefusal) {
  const std::string rights =
      "GRANT SELECT, INSERT, UPDATE, DELETE, DROP, ALTER, INDEX ON kinu.* TO limited@'%';"
      "GRANT SELECT ON mysql.* TO limited@'%';";
  const struct {
    const char* name;
    std::string grants;
    const char* refusedTable;
    const char* refusedWhile;  // the statement and what the run was doing
    std::vector<std::string> made;
  } cases[] = {
      {"tables of its own only",
       rights + "GRANT CREATE ON kinu.tablestep TO limited@'%';"
                "GRANT CREATE ON kinu.job TO limited@'%';"
                "GRANT CREATE ON kinu.host TO limited@'%';",
       "tableversion",
       "[CREATE TABLE tableversion] while building the storage",
       {"tablestep"}},
      {"not even the progress table",
       rights,
       "tablestep",
       "[tablestep] while recording progress",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(server()->sql("CREATE DATABASE kinu"));
    KnToolRun run = runAs(c.grants, "");
    EXPECT_EQ(run.status, 2) << run.out;
    std::string line = "ERROR: 127.0.0.1:" + std::to_string(kPort) + " refused " + c.refusedWhile +
                       ": CREATE command denied to user 'limited'@'localhost' " +
                       "for table `kinu`.`" + c.refusedTable +
                       "` (1142); the account lacks a privilege the run needs*";
    EXPECT_TRUE(run.hasLine(line)) << run.out;
    EXPECT_EQ(run.messages().back().rfind("ERROR: 127.0.0.1", 0), 0u) << run.out;
    EXPECT_FALSE(run.hasLine("upgrading: *")) << run.out;
    EXPECT_FALSE(run.hasLine("creating read-only user*")) << run.out;
    EXPECT_EQ(server()->rows("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                             "TABLE_SCHEMA = 'kinu' ORDER BY TABLE_NAME"),
              c.made);
  }
}

// The tables a construction makes are read from its statements' first lines.
TEST(KnBuildCheck, ExpectedTablesAreTheCreateStatements) {
  KnStringList statements;
  for (const char* s : {"CREATE TABLE job\n(\n\tid INTEGER\n)\n", "INSERT INTO job VALUES (1)",
                        "CREATE TABLE hold\n(\n\tx INTEGER\n) ENGINE=MEMORY\n",
                        "CREATE TABLE tableversion (version INTEGER)"})
    statements.append(new KnString(s));
  KnBuildCheck built(statements);
  EXPECT_EQ(built.expectedCount(), 3u);
  EXPECT_EQ(built.missing(), (std::vector<std::string>{"job", "hold", "tableversion"}));
  EXPECT_EQ(built.missingText(), "3 of 3 tables missing (job, hold, tableversion)");
}

}  // namespace

// An account with every right on the storage but none to create the scratch
// database: the upgrade itself goes through, and what could not be built is
// the comparison with a fresh build. Its reason is said; no line claims
// that no server answered.
TEST_F(BuildCheckTest, AComparisonThatCannotBeBuiltIsNamedNotTakenForALostServer) {
  const std::string grants =
      "GRANT ALL ON `kinu`.* TO limited@'%' WITH GRANT OPTION;"
      "GRANT ALL ON `%kinu`.* TO limited@'%' WITH GRANT OPTION;"
      "GRANT SELECT ON mysql.* TO limited@'%';"
      "GRANT CREATE USER ON *.* TO limited@'%';";
  const struct {
    const char* name;
    const char* args;
    int status;
    const char* head;  // the one line saying what failed
  } cases[] = {
      {"the summary after an upgrade", "", 0,
       "WARNING: the storage could not be compared with a fresh build: "},
      {"--align", "--align", 2,
       "ERROR: the storage could not be aligned: the comparison with a fresh build "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_EQ(runTool("--table 31", KnToolConfig(kPort, "").folder()).status, 0);
    KnToolRun run = runAs(grants, c.args);
    EXPECT_EQ(run.status, c.status) << run.out;
    std::vector<std::string> said = linesStarting(run, c.head);
    ASSERT_EQ(said.size(), 1u) << run.out;
    EXPECT_NE(said[0].find("Access denied"), std::string::npos) << said[0];
    EXPECT_EQ(run.out.find("no database server could be reached"), std::string::npos) << run.out;
    EXPECT_EQ(server()->rows("SELECT MAX(version) FROM kinu.tableversion"),
              std::vector<std::string>{"32"});
  }
}
