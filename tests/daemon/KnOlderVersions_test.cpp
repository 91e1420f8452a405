// Builds the storage at older versions on a private server and reads back
// what the server ended with from its own catalog.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/KnSchemaHistory.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3323;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

KnToolServer* server() { return KnSharedServer::get(); }

struct ExpectedTable {
  int version;
  const char* name;
  const char* columns;
};

const ExpectedTable kExpected[] = {
#include "KnOlderVersions_catalog.inc"
};

// Statements of the older schemas that a current server refuses: the schema
// data create the table, but it is missing from the storage of those
// versions (and so from the generated catalog).
struct Refusal {
  int from, to;
  const char* table;
};
const Refusal kRefused[] = {
    {7, 19, "user"},   // signed INTEGER with DEFAULT 0x80000000
    {23, 30, "hold"},  // TYPE=HEAP is no longer understood
    {23, 30, "configured"}, {23, 30, "globalresource"}, {23, 30, "summary"},
    {23, 30, "tally"},      {24, 30, "restriction"},
};

std::map<std::string, std::string> expectedAt(int version) {
  std::map<std::string, std::string> tables;
  for (const ExpectedTable& t : kExpected)
    if (t.version == version) tables[t.name] = t.columns;
  return tables;
}

// The refused tables at `version`: the data create them, the server has none.
void expectRefusalsAt(int version, const std::map<std::string, std::string>& catalog) {
  for (const Refusal& r : kRefused) {
    if (version < r.from || version > r.to) continue;
    KnString statement;
    EXPECT_TRUE(KnSchemaHistory::createStatement(r.table, version, &statement)) << r.table;
    EXPECT_EQ(catalog.count(r.table), 0u) << r.table;
  }
}

// The refused tables at `version`, in the order the data create them.
std::vector<std::string> refusalsAt(int version) {
  std::vector<std::string> tables;
  for (const Refusal& r : kRefused)
    if (version >= r.from && version <= r.to) tables.push_back(r.table);
  return tables;
}

std::map<std::string, std::string> catalog() {
  std::map<std::string, std::string> tables;
  for (const std::string& row : server()->rows(
           "SELECT TABLE_NAME, GROUP_CONCAT(COLUMN_NAME ORDER BY ORDINAL_POSITION SEPARATOR ' ')"
           " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'kinu' GROUP BY TABLE_NAME")) {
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
    server()->wipe();
    KnToolConfig conf(kPort, "");
    KnToolRun r = runTool("--table " + std::to_string(c.requested), conf.folder());
    // A construction the server refuses in part ends with status 4, naming
    // exactly the refused tables.
    // (and stops there: the version is not read back).
    std::vector<std::string> refused = refusalsAt(c.built);
    std::string last = "current storage version: " + std::to_string(c.built);
    if (refused.empty()) {
      ASSERT_EQ(r.status, 0) << r.out;
    } else {
      EXPECT_EQ(r.status, 4) << r.out;
      last = "ERROR: the construction of version " + std::to_string(c.built) + " left " +
             std::to_string(refused.size()) + " of *";
      for (const std::string& table : refused)
        EXPECT_TRUE(r.out.find(" " + table + ",") != std::string::npos ||
                    r.out.find("(" + table + ",") != std::string::npos ||
                    r.out.find(" " + table + ")") != std::string::npos ||
                    r.out.find("(" + table + ")") != std::string::npos)
            << table;
    }
    EXPECT_TRUE(r.hasLinesInOrder(
        {"setting table version: " + std::to_string(c.requested),
         "constructing primary storage structure - version: " + std::to_string(c.requested), last}))
        << r.out;
    EXPECT_EQ(r.out.find("upgrading:"), std::string::npos) << r.out;
    std::map<std::string, std::string> tables = catalog();
    EXPECT_EQ(tables, expectedAt(c.built));
    expectRefusalsAt(c.built, tables);
    if (c.built == 0) {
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
      // (7 to 19 are left out: a current server refuses their user table)
      {0, "kinu root"},
      {4, "Administrator kinu root"},
      {20, "Administrator kinu root system"},  // INSERT, without the running account
      {21, "Administrator kinu root system LOGIN"},
      {26, "Administrator kinu kinusupe root system LOGIN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    server()->wipe();
    KnToolConfig conf(kPort, "");
    ASSERT_TRUE(knBuiltAsFarAsTheServerLets(
        runTool("--table " + std::to_string(c.version), conf.folder())));
    std::vector<std::string> names = server()->rows("SELECT name FROM kinu.user");
    std::set<std::string> actual(names.begin(), names.end());
    std::set<std::string> expected;
    std::istringstream in(c.users);
    std::string word;
    while (in >> word) expected.insert(word == "LOGIN" ? knLoginName() : word);
    EXPECT_EQ(actual, expected);
    if (c.version >= 18) {
      EXPECT_EQ(server()->rows("SELECT id FROM kinu.jobidmax"), std::vector<std::string>{"999"});
      EXPECT_EQ(server()->rows("SELECT id FROM kinu.jobid"), std::vector<std::string>{"249"});
    }
  }
}

}  // namespace
