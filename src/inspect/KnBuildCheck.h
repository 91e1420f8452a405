#ifndef KN_BUILD_CHECK_H
#define KN_BUILD_CHECK_H

#include <set>
#include <string>
#include <vector>

#include "core/base/KnStringList.h"
#include "inspect/KnCatalog.h"

// Reads back what the server made of a database's creation or a
// construction. The database layer counts a statement the server refuses
// as done (it logs it and goes on), so work whose every later statement
// depends on it (the storage database, the tables of a construction, the
// scratch build of --check) asks the server afterwards instead of taking
// its success for granted.
class KnBuildCheck {
 public:
  // The tables `statements` create ("CREATE TABLE <name>" first lines), in
  // their order.
  explicit KnBuildCheck(const KnStringList& statements);

  // The server's reason for refusing the statement sent last through
  // `source` ("<message> (<code>)"), empty when it took it; false when no
  // server answered.
  static bool refusal(KnRowSource& source, std::string* why);

  // Reads the tables of `database` (empty: the selected one); false when no
  // server answered.
  bool readTables(KnRowSource& source, const std::string& database);
  // Whether the last read found `table`.
  bool has(const std::string& table) const { return present_.count(table) > 0; }
  // The created tables the last read did not find, in statement order.
  std::vector<std::string> missing() const;
  // How many tables the statements create.
  size_t expectedCount() const { return expected_.size(); }
  // "<k> of <n> tables missing (a, b, ...)" for the last read.
  std::string missingText() const;
  // The ERROR line of a construction of `version` of `storage` that left
  // tables missing (the last read).
  std::string constructionVerdict(int version, const std::string& storage) const;

 private:
  std::vector<std::string> expected_;
  std::set<std::string> present_;
};

#endif
