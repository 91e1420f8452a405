// Builds the storage at older versions on a private server and reads back
// what the server ended with from its own catalog.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "schema/KnSchemaData.h"
#include "schema/KnSchemaHistory.h"
#include "support/KnToolHarness.h"

namespace {

// Both tests hand this port to KnToolConfig, so the tool under test talks to the shared server
// registered on the next line.
const int kPort = 3323;
// The pointer is kept only so that registration runs during static initialization, before any test
// starts; gtest takes ownership of the environment object.
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

KnToolServer* server() { return KnSharedServer::get(); }

struct ExpectedTable {
  int version;
  const char* name;
  const char* columns;
};

// The included rows pair a version and table name with its space-separated column list, the same
// shape catalog() produces.
const ExpectedTable kExpected[] = {
#include "KnOlderVersions_catalog.inc"
};

// Collects the expected tables for one version; an unknown version gives an empty map, and a
// repeated name at the same version keeps its last row.
std::map<std::string, std::string> expectedAt(int version) {
  std::map<std::string, std::string> tables;
  for (const ExpectedTable& t : kExpected)
    if (t.version == version) tables[t.name] = t.columns;
  return tables;
}

// A current server takes every table the history creates at `version` (the
// older texts it refused, TYPE=HEAP and a signed access column defaulting to
// 0x80000000, are written as it accepts them).
void expectEveryTableAt(int version, const std::map<std::string, std::string>& catalog) {
  // Tables the history does not create at this version are skipped, so only tables that should
  // exist are required in the catalog.
  for (int i = 0; i < KnSchemaData::tableCount(); ++i) {
    const char* table = KnSchemaData::table(i)->name;
    KnString statement;
    if (!KnSchemaHistory::createStatement(table, version, &statement)) continue;
    EXPECT_EQ(catalog.count(table), 1u) << table;
  }
}

// Reads back what the server really holds in schema kinu: one entry per table, its columns joined
// by spaces in ordinal order, so column order counts in comparisons.
std::map<std::string, std::string> catalog() {
  std::map<std::string, std::string> tables;
  for (const std::string& row : server()->rows(
           "SELECT TABLE_NAME, GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION SEPARATOR ' ')"
           " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'kinu' GROUP BY TABLE_NAME")) {
    // Each row arrives as the table name, a tab, then the grouped column list.
    size_t tab = row.find('\t');
    tables[row.substr(0, tab)] = row.substr(tab + 1);
  }
  return tables;
}

TEST(OlderVersions, EachBuildLeavesTheTablesAndVersionOfItsHistory) {
  static const struct {
    int requested;
    int built;
  } cases[] = {{0, 0}, {3, 4}, {4, 4}, {8, 8}, {17, 17}, {18, 18}, {21, 21}, {23, 23}, {31, 31}};
  for (const auto& c : cases) {
    SCOPED_TRACE("requested version " + std::to_string(c.requested));
    // Wiping first keeps tables from the previous case out of the catalog comparison.
    server()->wipe();
    KnToolConfig conf(kPort, "");
    KnToolRun r = runTool("--table " + std::to_string(c.requested), conf.folder());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(r.hasLinesInOrder(
        {"setting table version: " + std::to_string(c.requested),
         "constructing primary storage structure - version: " + std::to_string(c.requested),
         "current storage version: " + std::to_string(c.built)}))
        << r.out;
    // The storage must be constructed at the version directly, with no upgrade steps run
    // afterwards.
    EXPECT_EQ(r.out.find("upgrading:"), std::string::npos) << r.out;
    std::map<std::string, std::string> tables = catalog();
    EXPECT_EQ(tables, expectedAt(c.built));
    expectEveryTableAt(c.built, tables);
    if (c.built == 0) {
      // At version 0 there is no tableversion table, so the query itself is expected to fail.
      EXPECT_FALSE(server()->sql("SELECT version FROM kinu.tableversion"));
    } else {
      EXPECT_EQ(server()->rows("SELECT version FROM kinu.tableversion"),
                std::vector<std::string>{std::to_string(c.built)});
    }
  }
}

TEST(OlderVersions, SeedRowsFollowTheVersion) {
  static const struct {
    int version;
    const char* users;  // sorted
  } cases[] = {
      {0, "kinu root"},
      {4, "Administrator kinu root"},
      {8, "Administrator kinu root"},
      {20, "Administrator kinu root system"},  // INSERT, without the running account
      {21, "Administrator kinu root system LOGIN"},
      {26, "Administrator kinu kinusupe root system LOGIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    server()->wipe();
    KnToolConfig conf(kPort, "");
    ASSERT_EQ(runTool("--table " + std::to_string(c.version), conf.folder()).status, 0);
    std::vector<std::string> names = server()->rows("SELECT name FROM kinu.user");
    // Compared as sets, so row order and repeated names do not matter.
    std::set<std::string> actual(names.begin(), names.end());
    std::set<std::string> expected;
    std::istringstream in(c.users);
    std::string word;
    while (in >> word) expected.insert(word == "LOGIN" ? knLoginName() : word);
    EXPECT_EQ(actual, expected);
    // Every bit set: what a signed column keeps of 0xFFFFFFFF is its highest value.
    std::string all = c.version < 20 ? "2147483647" : "4294967295";
    EXPECT_EQ(server()->rows("SELECT DISTINCT access FROM kinu.user"),
              std::vector<std::string>{all});
    // The jobidmax and jobid rows are checked only from version 18 on.
    if (c.version >= 18) {
      EXPECT_EQ(server()->rows("SELECT id FROM kinu.jobidmax"), std::vector<std::string>{"999"});
      EXPECT_EQ(server()->rows("SELECT id FROM kinu.jobid"), std::vector<std::string>{"249"});
    }
  }
}

}  // namespace
