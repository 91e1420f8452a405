/*
 * Checks whether a build created every table its script creates. The constructor collects the
 * names from the CREATE TABLE statements, readTables fills the set of tables the server lists, and
 * missing, missingText and constructionVerdict compare the two, so readTables must run first.
 * refusal reads the server's last error for the report.
 */
#include "inspect/KnBuildCheck.h"

#include "schema/KnStorageNames.h"

KnBuildCheck::KnBuildCheck(const KnStringList& statements) {
  static const std::string kCreate = "CREATE TABLE ";
  for (int i = 0; i < statements.count(); ++i) {
    const KnString& statement = *statements.at(i);
    std::string text(statement.chars(), static_cast<size_t>(statement.length()));
    if (text.compare(0, kCreate.size(), kCreate) != 0) continue;
    // The name ends at the first blank, line feed or '(', so "CREATE TABLE a (id int)" gives "a".
    size_t end = text.find_first_of(" \n(", kCreate.size());
    expected_.push_back(text.substr(kCreate.size(), end - kCreate.size()));
  }
}

bool KnBuildCheck::refusal(KnRowSource& source, std::string* why) {
  why->clear();
  // Lower case on purpose: the connection counts its named locks by the
  // leading bytes of a statement, and "SHOW ERRORS" reads to it like a
  // lock release (an 'S', then an 'R' as the eighth byte).
  std::vector<KnRowSource::Row> rows;
  if (!source.rows("show errors", &rows)) return false;
  // Columns: level, code, message.
  if (!rows.empty() && rows[0].size() == 3) *why = rows[0][2] + " (" + rows[0][1] + ")";
  return true;
}

bool KnBuildCheck::readTables(KnRowSource& source, const std::string& database) {
  std::vector<KnRowSource::Row> rows;
  std::string from;
  if (!database.empty())
    from = " FROM " + std::string(KnStorageNames::quoteIdentifier(database.c_str()).chars());
  if (!source.rows("SHOW TABLES" + from, &rows)) return false;
  // Cleared only after a successful read, so a failed read keeps the previous set.
  present_.clear();
  for (const KnRowSource::Row& row : rows)
    if (!row.empty()) present_.insert(row[0]);
  return true;
}

std::vector<std::string> KnBuildCheck::missing() const {
  std::vector<std::string> absent;
  for (const std::string& table : expected_)
    if (!has(table)) absent.push_back(table);
  return absent;
}

std::string KnBuildCheck::constructionVerdict(int version, const std::string& storage) const {
  return "ERROR: the construction of version " + std::to_string(version) + " left " +
         missingText() + ": the server refused them (see above), so the storage " + storage +
         " differs from its schema (it holds nothing else yet: --reset builds it anew once the "
         "server takes them).";
}

std::string KnBuildCheck::missingText() const {
  std::vector<std::string> absent = missing();
  std::string names;
  for (const std::string& table : absent) names += (names.empty() ? "" : ", ") + table;
  // With tables a and b absent out of 5, this gives "2 of 5 tables missing (a, b)".
  return std::to_string(absent.size()) + " of " + std::to_string(expected_.size()) +
         " tables missing (" + names + ")";
}
