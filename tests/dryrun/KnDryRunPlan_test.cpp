// The dry run's plan: which reads it answers, what it asks the server for
// them, and the answers, after the statements a script holds.
#include "dryrun/KnDryRunPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "schema/KnStatementTraits.h"

namespace {

// Checks the dry run's plan, which records the statements a script holds and then, for a later
// read, tells whether it answers that read itself, which query it sends the server for the rows it
// still needs, and what it answers by merging those rows with the recorded changes. The first test
// is table-driven by kCases: each case records its script into a fresh plan, checks readFor, and
// checks answer only when the plan takes the read. The other tests check which databases count as
// the server's and how KnStatementTraits sorts statements into reads, session statements and
// changes.
typedef std::vector<std::string> Rows;

struct Case {
  const char* name;
  std::vector<const char*> script;  // statements recorded, in order
  const char* read;
  // When false, the read is left to the server: serverQuery is expected empty and answer is not
  // called.
  bool fromPlan;
  // An empty string means the plan needs nothing from the server, as when the script itself
  // created the database or table being read.
  const char* serverQuery;
  Rows serverRows;  // what the server answers to serverQuery
  // Rows plan.answer must give for serverRows; for example, the server lists 2kinu,
  // information_schema, kinu and mysql, the script drops kinu and 2kinu, so information_schema and
  // mysql remain.
  Rows answer;
};

// Laid out with newlines and a tab as the tool prints it, so the plan must recognize the creation
// whatever the whitespace.
const char kVersionTable[] = "CREATE TABLE tableversion\n(\n\tversion INTEGER\n)\n";
// The conversion read of jobs: the plan takes it only once the script added a dbversion column,
// and then asks the server for every job id, since none of them can yet carry a version.
const char kUnconverted[] =
    "SELECT id FROM job WHERE dbversion < 32 OR dbversion IS NULL ORDER BY id";

// A doubled backtick in a quoted name stands for one, so `we``ird` matches the server's we`ird; in
// the resume check marked done, the script inserts version 3 over the server's 2, so COUNT(*) for
// version 3 answers 1.
const Case kCases[] = {
    {"nothing printed: the server answers", {}, "SHOW DATABASES", false, "", {}, {}},
    {"dropped databases are gone",
     {"DROP DATABASE `kinu`", "DROP DATABASE `2kinu`"},
     "SHOW DATABASES",
     true,
     "SHOW DATABASES",
     {"2kinu", "information_schema", "kinu", "mysql"},
     {"information_schema", "mysql"}},
    {"created databases are there, once",
     {"DROP DATABASE `kinu`", "CREATE DATABASE `kinu`", "CREATE DATABASE IF NOT EXISTS `0kinu`"},
     "SHOW DATABASES",
     true,
     "SHOW DATABASES",
     {"kinu", "mysql"},
     {"0kinu", "kinu", "mysql"}},
    {"a name with a backtick",
     {"DROP DATABASE `we``ird`"},
     "SHOW DATABASES",
     true,
     "SHOW DATABASES",
     {"we`ird", "x"},
     {"x"}},
    {"the version a printed construction reached",
     {"CREATE DATABASE `kinu`", "use `kinu`", kVersionTable,
      "INSERT INTO tableversion (version) VALUES (20)\n"},
     "SELECT version FROM tableversion",
     true,
     "",
     {},
     {"20"}},
    {"a version row added to the server's",
     {"use `kinu`", "INSERT INTO tableversion (version) VALUES (18)\n"},
     "SELECT version FROM tableversion",
     true,
     "SELECT version FROM tableversion",
     {"17"},
     {"17", "18"}},
    {"the version a printed step reached",
     {"use `kinu`", "INSERT INTO tableversion (version) VALUES (18)\n",
      "DELETE FROM tableversion WHERE version <> 18\n"},
     "SELECT version FROM tableversion",
     true,
     "",
     {},
     {"18"}},
    {"a step's resume check: not yet done",
     {"use `kinu`", "INSERT INTO tableversion (version) VALUES (2)\n",
      "DELETE FROM tableversion WHERE version <> 2\n"},
     "SELECT /* tablestep */ COUNT(*) FROM tableversion WHERE version = 3",
     true,
     "",
     {},
     {"0"}},
    {"a step's resume check: done",
     {"use `kinu`", "INSERT INTO tableversion (version) VALUES (3)\n"},
     "SELECT /* tablestep */ COUNT(*) FROM tableversion WHERE version = 3",
     true,
     "SELECT version FROM tableversion",
     {"2"},
     {"1"}},
    {"versions of another database are the server's",
     {"use `kinu`", "INSERT INTO tableversion (version) VALUES (3)\n", "use `other`"},
     "SELECT version FROM tableversion",
     false,
     "",
     {},
     {}},
    {"after the script added dbversion every job converts",
     {"use `kinu`", "ALTER TABLE job ADD COLUMN\n(\n\tprod_show TEXT,\n   dbversion INTEGER\n)\n"},
     kUnconverted,
     true,
     "SELECT id FROM job ORDER BY id",
     {"1", "200", "300"},
     {"1", "200", "300"}},
    {"other added job columns leave the conversion read alone",
     {"use `kinu`", "ALTER TABLE job ADD COLUMN (agendatimeout INTEGER)"},
     kUnconverted,
     false,
     "",
     {},
     {}},
    {"a job table the script made has no jobs",
     {"CREATE DATABASE `kinu`", "use `kinu`", "CREATE TABLE job\n(\n\tid INTEGER\n)\n"},
     "SELECT id FROM job ORDER BY id",
     true,
     "",
     {},
     {}},
    {"nor jobs to convert",
     {"CREATE DATABASE `kinu`", "use `kinu`", "CREATE TABLE job\n(\n\tid INTEGER\n)\n",
      "ALTER TABLE job ADD COLUMN (dbversion INTEGER)"},
     kUnconverted,
     true,
     "",
     {},
     {}},
    {"the job ids of a storage on the server are the server's",
     {"use `kinu`", "CREATE TABLE jobid (id INTEGER)"},
     "SELECT id FROM job",
     false,
     "",
     {},
     {}},
    {"another table whose name begins with job is no job read",
     {"CREATE DATABASE `kinu`", "use `kinu`", "CREATE TABLE job (id INTEGER)"},
     "SELECT id FROM jobidmax",
     false,
     "",
     {},
     {}},
    {"tables created, dropped and moved out",
     {"use `kinu`", "CREATE TABLE tablestep (kind CHAR(8))", "DROP TABLE passwd",
      "CREATE TABLE passwd\n(\n\tuq CHAR(255)\n)\n", "DROP TABLE badsubjob",
      "CREATE TABLE jobidmax \n(\n        id INTEGER\n)\n",
      "RENAME TABLE 300subjob TO `2kinu`.`300subjob`", "DROP TABLE tablestep"},
     "SHOW TABLES",
     true,
     "SHOW TABLES",
     {"300subjob", "badsubjob", "job", "passwd"},
     {"job", "jobidmax", "passwd"}},
    {"the tables of a database the script made",
     {"CREATE DATABASE `kinu`", "use `kinu`", "CREATE TABLE b (x INTEGER)",
      "CREATE TABLE a\n(\n\tx INTEGER\n)\n"},
     "SHOW TABLES",
     true,
     "",
     {},
     {"a", "b"}},
    {"reads the script does not change go to the server",
     {"CREATE DATABASE `kinu`", "use `kinu`", "CREATE TABLE job (id INTEGER)"},
     "SELECT @@hostname",
     false,
     "",
     {},
     {}},
};

TEST(KnDryRunPlan, AnswersTheReadsTheScriptChanges) {
  for (const Case& c : kCases) {
    KnDryRunPlan plan;
    // A new plan per case keeps recorded statements from leaking into the next case.
    for (const char* statement : c.script) plan.record(statement);
    KnDryRunPlan::Read read = plan.readFor(c.read);
    EXPECT_EQ(read.fromPlan, c.fromPlan) << c.name;
    EXPECT_STREQ(read.serverQuery.chars(), c.serverQuery) << c.name;
    // Only a read the plan takes has an answer to compare; the others go to the server unchanged.
    if (read.fromPlan) {
      EXPECT_EQ(plan.answer(c.read, c.serverRows), c.answer) << c.name;
    }
  }
}

TEST(KnDryRunPlan, TellsWhichDatabasesTheServerHoldsAsTheScriptDoes) {
  KnDryRunPlan plan;
  // Before anything is recorded, every database counts as the server's.
  EXPECT_TRUE(plan.onServer("kinu"));
  // IF NOT EXISTS leaves an existing copy in place, so 2kinu still counts as on the server.
  plan.record("CREATE DATABASE IF NOT EXISTS `2kinu`");  // the server's, when it has one
  EXPECT_TRUE(plan.onServer("2kinu"));
  plan.record("DROP DATABASE `kinu`");
  EXPECT_FALSE(plan.onServer("kinu"));
  plan.record("CREATE DATABASE `kinu`");
  EXPECT_FALSE(plan.onServer("kinu")) << "the server's copy is the dropped one";
  // use selects the database later reads resolve against, while a database the script never names
  // stays the server's.
  plan.record("use `kinu`");
  EXPECT_STREQ(plan.selectedDatabase().chars(), "kinu");
  EXPECT_TRUE(plan.onServer("other"));
}

TEST(KnDryRunPlan, TellsReadsAndSessionStatementsFromChanges) {
  const struct {
    const char* statement;
    bool read;
    // SELECTED shows that a word merely beginning with SELECT is no read, while leading spaces and
    // lower case still are; REPAIR TABLE counts as a change although it answers rows.
    bool session;
  } cases[] = {
      {"SELECT version FROM tableversion", true, false},
      {"  select 1", true, false},
      {"SHOW DATABASES", true, false},
      {"SELECTED", false, false},
      {"use `kinu`", false, true},
      {"SET SESSION sql_mode=''", false, true},
      {"REPAIR TABLE `job`", false, false},
      {" ALTER TABLE job CHANGE id tmpid INTEGER NOT NULL", false, false},
      {"INSERT INTO jobid (id) VALUES (1)", false, false},
      {"user", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KnStatementTraits::isRead(c.statement), c.read) << c.statement;
    EXPECT_EQ(KnStatementTraits::isSession(c.statement), c.session) << c.statement;
  }
}

}  // namespace
