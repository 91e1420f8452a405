/*
 * Checks the base database host. statementKind sorts a statement by its leading bytes, and the
 * base class answers each connection operation with failure or an empty result. Its host name,
 * port and database setters still keep their values.
 */
#include "KnDatabaseHost.h"

#include <gtest/gtest.h>

#include "KnDatabaseHostList.h"
#include "KnTestConfig.h"

namespace {

// From the cases: a leading 'L', or an eighth byte 'G' past 8 bytes, gives 1; "UNLOCK" or an
// eighth byte 'R' gives 2; everything else, lower case included, gives 3. "SELECT GREATEST" shows
// the kind follows bytes, not meaning.
TEST(KnDatabaseHost, StatementKindFollowsTheLeadingBytes) {
  static const struct {
    const char* statement;
    int kind;
  } cases[] = {
      {"LOCK TABLES job WRITE", 1},
      {"SELECT GET_LOCK('jobs',5)", 1},
      {"LOAD DATA INFILE 'x' INTO TABLE t", 1},  // begins with 'L'
      {"SELECT GREATEST(1,2)", 1},               // eighth byte 'G'
      {"SELECT G", 3},                           // 8 bytes: not longer than 8
      {"UNLOCK TABLES", 2},
      {"SELECT RELEASE_LOCK('jobs')", 2},
      {"SELECT ROUND(1.5)", 2},          // eighth byte 'R'
      {"select get_lock('jobs',5)", 3},  // case-sensitive
      {"lock tables job write", 3},
      {"UPDATE job SET state=1", 3},
      {"U", 3},
      {"", 3},
      {"INSERT INTO jobs VALUES (1)", 3},
  };
  KnTestConfig config("");
  KnDatabaseHost host;
  for (const auto& c : cases) EXPECT_EQ(host.statementKind(c.statement), c.kind) << c.statement;
}

TEST(KnDatabaseHost, BaseConnectionDoesNothing) {
  KnTestConfig config("");
  KnDatabaseHost host;
  KnRecord record;
  KnStringList names;
  EXPECT_FALSE(host.connect());
  EXPECT_FALSE(host.execute("SELECT 1"));
  EXPECT_FALSE(host.query("SELECT 1"));
  EXPECT_FALSE(host.lock("jobs", 1));
  EXPECT_FALSE(host.unlock("jobs"));
  EXPECT_FALSE(host.ping());
  EXPECT_FALSE(host.isLocked());
  // fetchRow and fieldNames answer true with nothing filled, so a caller sees there is no data
  // only from the empty record and list.
  EXPECT_TRUE(host.fetchRow(record));
  EXPECT_EQ(record.fieldCount(), 0);
  EXPECT_TRUE(host.fieldNames(names));
  EXPECT_EQ(names.count(), 0);
  EXPECT_TRUE(host.escape("it's").empty());
  host.setHostName("db1");
  host.setPort(3307);
  host.setDefaultDatabase("kinu");
  EXPECT_STREQ(host.hostName().chars(), "db1");
  EXPECT_EQ(host.port(), 3307);
  EXPECT_STREQ(host.defaultDatabase().chars(), "kinu");
  EXPECT_FALSE(host.isConnected());
  EXPECT_EQ(host.classNumber(), 117);
  EXPECT_STREQ(host.elementName(), "database_host");
  KnDatabaseHostList list;
  EXPECT_EQ(list.classNumber(), 118);
  EXPECT_STREQ(list.elementName(), "database_host_list");
}

}  // namespace
