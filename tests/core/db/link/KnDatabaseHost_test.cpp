/*
 * Checks the base database connection class: how statementKind sorts statements into lock-taking,
 * lock-releasing and other by their leading bytes, and that the base connection reaches nothing
 * while its host, port and default database settings are still stored and read back. Both tests
 * run inside a KnTestConfig scope.
 */
#include "core/db/link/KnDatabaseHost.h"

#include <gtest/gtest.h>

#include "core/db/link/KnDatabaseHostList.h"
#include "support/KnTestConfig.h"

namespace {

// The kind comes from a few fixed byte positions, case-sensitively, so unrelated SQL can match. A
// leading 'L', or an eighth byte 'G' in a statement longer than eight bytes, takes a lock: "SELECT
// GREATEST(1,2)" has 'G' at index 7. "UNLOCK…" or an eighth byte 'R' releases one. "SELECT G" is
// exactly eight bytes, so it stays kOther.
TEST(KnDatabaseHost, StatementKindFollowsTheLeadingBytes) {
  static const struct {
    const char* statement;
    KnDatabaseHost::StatementKind kind;
  } cases[] = {
      {"LOCK TABLES job WRITE", KnDatabaseHost::kTakesLock},
      {"SELECT GET_LOCK('jobs',5)", KnDatabaseHost::kTakesLock},
      {"LOAD DATA INFILE 'x' INTO TABLE t", KnDatabaseHost::kTakesLock},  // begins with 'L'
      {"SELECT GREATEST(1,2)", KnDatabaseHost::kTakesLock},               // eighth byte 'G'
      {"SELECT G", KnDatabaseHost::kOther},  // 8 bytes: not longer than 8
      {"UNLOCK TABLES", KnDatabaseHost::kReleasesLock},
      {"SELECT RELEASE_LOCK('jobs')", KnDatabaseHost::kReleasesLock},
      {"SELECT ROUND(1.5)", KnDatabaseHost::kReleasesLock},   // eighth byte 'R'
      {"select get_lock('jobs',5)", KnDatabaseHost::kOther},  // case-sensitive
      {"lock tables job write", KnDatabaseHost::kOther},
      {"UPDATE job SET state=1", KnDatabaseHost::kOther},
      {"U", KnDatabaseHost::kOther},
      {"", KnDatabaseHost::kOther},
      {"INSERT INTO jobs VALUES (1)", KnDatabaseHost::kOther},
  };
  KnTestConfig config("");
  KnDatabaseHost host;
  // The statement is streamed on failure so the failing case can be told apart.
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
  // With no result to read, fetchRow and fieldNames still report success but leave the record and
  // the list empty.
  EXPECT_TRUE(host.fetchRow(record));
  EXPECT_EQ(record.fieldCount(), 0);
  EXPECT_TRUE(host.fieldNames(names));
  EXPECT_EQ(names.count(), 0);
  // The base escape returns an empty string, even for input that holds a quote.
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
  // The list type carries its own class number and element name, distinct from a single host's.
  KnDatabaseHostList list;
  EXPECT_EQ(list.classNumber(), 118);
  EXPECT_STREQ(list.elementName(), "database_host_list");
}

}  // namespace
