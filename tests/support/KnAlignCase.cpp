/*
 * Builds the --align scenario for a storage made at a given schema version and checks what --align
 * leaves behind. knAddAlignRows fills the fresh "kinu" storage, asking information_schema which
 * columns and collations that version has. knColumnChecksums reduces each column to a count and a
 * hash of its values. knExpectAlignedFrom runs the tool in order: build with --table, add rows,
 * plain run, take checksums, --align, --check, take checksums again, then test letter case in user
 * names. The first checksums must be taken before --align, since they stand for what the storage
 * held.
 */
#include "support/KnAlignCase.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/KnTestShell.h"
#include "support/KnTestStorage.h"

namespace {

// True when kinu lists the column in that table with a collation matching the LIKE pattern. IFNULL
// turns the null collation of non-text columns into '', which the default "%" still matches. The
// arguments are pasted into the SQL as they are, so they must contain no quote.
bool hasColumn(const KnToolServer& server, const std::string& table, const std::string& column,
               const std::string& collationLike = "%") {
  return !server
              .rows(
                  "SELECT 1 FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'kinu' AND "
                  "TABLE_NAME = '" +
                  table + "' AND COLUMN_NAME = '" + column +
                  "' AND IFNULL(COLLATION_NAME, '') "
                  "LIKE '" +
                  collationLike + "'")
              .empty();
}

// On failure, error gets the statement followed by the client's output.
bool run(const KnToolServer& server, const std::string& sql, std::string* error) {
  std::string out;
  if (server.sql(sql, &out)) return true;
  *error = sql + ": " + out;
  return false;
}

// Job 5 is the one the UPDATE below gives a long package.
const std::vector<int> kJobs = {5, 130, 300};

}  // namespace

bool knAddAlignRows(const KnToolServer& server, int version, std::string* error) {
  if (!knAddJobs(server, version, kJobs, error)) return false;
  // 60000 characters fit the TEXT of older versions and the LONGTEXT of newer.
  std::string sql = "UPDATE kinu.job SET package = REPEAT('p', 60000), user = 'zed' WHERE id = 5;";
  // Where the version has macaddress, the two hosts get distinct values; otherwise only name and
  // address are set.
  if (hasColumn(server, "host", "macaddress"))
    sql +=
        "INSERT INTO kinu.host (name, address, macaddress) VALUES ('h1', 1, "
        "'00:00:00:00:00:01'), ('h2', 2, '00:00:00:00:00:02');";
  else
    sql += "INSERT INTO kinu.host (name, address) VALUES ('h1', 1), ('h2', 2);";
  sql += "INSERT INTO kinu.user (name) VALUES ('zed');";
  // In LIKE, "\_" is a literal underscore, so this matches collations ending in _bin. 'Zed' is
  // added only where names compare byte-wise, where it is a different name from 'zed'.
  if (hasColumn(server, "user", "name", "%\\_bin"))
    sql += "INSERT INTO kinu.user (name) VALUES ('Zed');";
  if (hasColumn(server, "saved", "id"))
    sql +=
        "INSERT INTO kinu.saved (id, name, package, data) VALUES (1, 'done', REPEAT('s', "
        "70000), REPEAT('d', 70000));";
  // Every statement goes in one client call, so an error reports the whole batch.
  return run(server, sql, error);
}

std::map<std::string, std::string> knColumnChecksums(const KnToolServer& server) {
  std::map<std::string, std::vector<std::string>> columns;
  // Each row is "table<TAB>column". std::map iterates tables by name and columns arrive sorted, so
  // keys are pushed in the same order the SELECT outputs appear.
  for (const std::string& row : server.rows(
           "SELECT TABLE_NAME, COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
           "'kinu' ORDER BY TABLE_NAME, COLUMN_NAME")) {
    size_t tab = row.find('\t');
    columns[row.substr(0, tab)].push_back(row.substr(tab + 1));
  }
  // One statement per table, one client for all.
  std::string sql = "SET SESSION group_concat_max_len = 1073741824;";
  std::vector<std::string> keys;
  for (const auto& table : columns) {
    sql += "SELECT CONCAT_WS(' '";
    for (const std::string& column : table.second) {
      // The 'v' prefix keeps a NULL ("null") apart from the text 'null' ("vnull"). CAST AS CHAR
      // makes the integer 1 and the text '1' both "v1", so a type change keeps the sum.
      std::string value = "IFNULL(CONCAT('v', CAST(`" + column + "` AS CHAR)), 'null')";
      // Sorting as binary makes the order independent of collation. A table with no rows gives a
      // NULL GROUP_CONCAT, shown as '-'.
      sql += ", COUNT(*), IFNULL(MD5(GROUP_CONCAT(" + value + " ORDER BY CAST(" + value +
             " AS BINARY) SEPARATOR '|')), '-')";
      keys.push_back(table.first + "." + column);
    }
    sql += ") FROM kinu.`" + table.first + "`;";
  }
  std::string out;
  std::map<std::string, std::string> sums;
  if (!server.sql(sql, &out)) {
    ADD_FAILURE() << out;
    return sums;
  }
  // Each line holds one table as "count hash count hash ...". Each pair ends at the second space:
  // "3 ab 3 cd" gives "3 ab", then at = 5 gives "3 cd". The key index carries over from line to
  // line.
  std::vector<std::string> lines = knLines(out);
  size_t key = 0;
  for (const std::string& line : lines) {
    size_t at = 0;
    while (at < line.size() && key < keys.size()) {
      size_t count = line.find(' ', at);
      size_t end = line.find(' ', count + 1);
      if (end == std::string::npos) end = line.size();
      sums[keys[key++]] = line.substr(at, end - at);
      at = end + 1;
    }
  }
  return sums;
}

void knExpectAlignedFrom(KnToolServer& server, int port, int version) {
  SCOPED_TRACE("from version " + std::to_string(version));
  server.wipe();
  KnToolConfig conf(port, "");
  // The storage is built at the given version, not the current one.
  ASSERT_EQ(runTool("--table " + std::to_string(version), conf.folder()).status, 0);
  std::string error;
  ASSERT_TRUE(knAddAlignRows(server, version, &error)) << error;
  KnToolRun plain = runTool("", conf.folder());
  ASSERT_EQ(plain.status, 0) << plain.out;
  EXPECT_TRUE(plain.hasLine("the storage differs from a fresh build at 32 in *")) << plain.out;
  // These sums are taken before --align, so they describe the storage as the rows left it.
  std::map<std::string, std::string> before = knColumnChecksums(server);

  // Before 18 the hosts are keyed by address: the hardware address the
  // upgrade gives them is the same empty one, so its key cannot be added.
  bool hostKeyLeft = version < 18;
  const std::string hostKeyLine =
      "kinu.host: index PRIMARY KEY (macaddress) missing; expected as PRIMARY";
  KnToolRun align = runTool("--align", conf.folder());
  // Status 4 is what --align and --check return when something is left undone.
  EXPECT_EQ(align.status, hostKeyLeft ? 4 : 0) << align.out;
  if (hostKeyLeft) {
    EXPECT_TRUE(
        align.hasLine("align: left: kinu.host: PRIMARY KEY (macaddress) not added: 2 rows "
                      "share a macaddress value *"))
        << align.out;
  }
  KnToolRun check = runTool("--check", conf.folder());
  EXPECT_EQ(check.status, hostKeyLeft ? 4 : 0) << check.out;
  std::vector<std::string> lines = knLines(check.out);
  ASSERT_FALSE(lines.empty());
  // The last line is the summary, so it is skipped here. Every other line must be a leftover or
  // the one host-key line.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    bool kept = lines[i].find(" kept from an older version") != std::string::npos;
    EXPECT_TRUE(kept || (hostKeyLeft && lines[i] == hostKeyLine)) << lines[i];
  }
  // rfind(prefix, 0) == 0 tests that the line starts with the prefix.
  EXPECT_EQ(lines.back().rfind(hostKeyLeft ? "check: 1 differences" : "check: no differences", 0),
            0u)
      << lines.back();

  // Every value of every column the storage had is as it was.
  std::map<std::string, std::string> after = knColumnChecksums(server);
  // Only columns present before --align are compared, so columns it added are not checked.
  for (const auto& sum : before) {
    auto found = after.find(sum.first);
    if (found == after.end()) {
      ADD_FAILURE() << sum.first << " dropped";
      continue;
    }
    EXPECT_EQ(found->second, sum.second) << sum.first;
  }
  // Names that differ only in letter case are two users, as in a fresh build.
  std::string out;
  // INSERT IGNORE skips rows that already exist. A count of 2 shows both spellings are now
  // distinct, whichever rows were there before.
  EXPECT_TRUE(server.sql("INSERT IGNORE INTO kinu.user (name) VALUES ('Zed'), ('zed')", &out))
      << out;
  EXPECT_EQ(server.rows("SELECT COUNT(*) FROM kinu.user WHERE name IN ('Zed', 'zed')"),
            std::vector<std::string>{"2"});
}
