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

// A construction the server refuses in part ends with status 4 and names
// the tables it left missing; nothing runs after it (no upgrade step, no
// read-only account). An account that may not even make the progress table
// gets nothing more sent.
TEST_F(BuildCheckTest, ConstructionRefusedInPartEndsWithStatus4NamingWhatIsMissing) {
  const std::string rights =
      "GRANT SELECT, INSERT, UPDATE, DELETE, DROP, ALTER, INDEX ON kinu.* TO limited@'%';"
      "GRANT SELECT ON mysql.* TO limited@'%';";
  const struct {
    const char* name;
    std::string grants;
    std::vector<std::string> made;
    size_t mostLines;  // a bound that only an unchecked flood exceeds
  } cases[] = {
      {"tables of its own only",
       rights + "GRANT CREATE ON kinu.tablestep TO limited@'%';"
                "GRANT CREATE ON kinu.job TO limited@'%';"
                "GRANT CREATE ON kinu.host TO limited@'%';",
       {"host", "job"},
       2000},
      {"not even the progress table", rights, {}, 20},
  };
  // The tables a construction of version 32 makes, read from a full build.
  ASSERT_EQ(runTool("", KnToolConfig(kPort, "").folder()).status, 0);
  std::vector<std::string> all = server()->rows(
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'kinu'");
  ASSERT_GT(all.size(), 30u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(server()->sql("CREATE DATABASE kinu"));
    KnToolRun run = runAs(c.grants, "");
    EXPECT_EQ(run.status, 4) << run.out;
    std::vector<std::string> verdict = linesStarting(run, "ERROR: the construction");
    ASSERT_EQ(verdict.size(), 1u) << run.out;
    std::string head = "ERROR: the construction of version 32 left " +
                       std::to_string(all.size() - c.made.size()) + " of " +
                       std::to_string(all.size()) + " tables missing (tableversion, supervisor, ";
    EXPECT_EQ(verdict[0].rfind(head, 0), 0u) << verdict[0];
    EXPECT_NE(verdict[0].find("): the server refused them (see above), so the storage kinu differs "
                              "from its schema (it holds nothing else yet: --reset builds it anew "
                              "once the server takes them)."),
              std::string::npos)
        << verdict[0];
    for (const std::string& table : c.made)
      EXPECT_EQ(verdict[0].find(" " + table + ","), std::string::npos) << table;
    EXPECT_EQ(run.messages().back(), verdict[0]);
    EXPECT_FALSE(run.hasLine("upgrading: *")) << run.out;
    EXPECT_FALSE(run.hasLine("creating read-only user*")) << run.out;
    EXPECT_LE(run.messages().size(), c.mostLines) << run.out;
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
