/*
 * Computes, for a target version, the tables and columns a storage may still carry although the
 * construction of that version lacks them. at() first walks the schema history. A table that stood
 * at some real version below the target but not at the target is a leftover table. For a table
 * still present, each earlier column is checked against the target's construction. It then scans
 * the Run statements of every upgrade step below the target and splits CREATE TABLE and ALTER
 * TABLE … ADD COLUMN texts into words. Whatever those statements create that the target's
 * construction lacks is recorded.
 */
#include "schema/KnLeftovers.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "schema/KnSchemaData.h"
#include "schema/KnUpgradeData.h"

namespace {

using Column = KnSchemaData::Column;
using Table = KnSchemaData::Table;

// The versions a table or column row can stand in: no storage stands at 3.
bool holdsBefore(int from, int to, int version) {
  // Only versions strictly below `version` count, and 3 is skipped: a row 3..3 never counts, while
  // a row 2..5 checked against 4 counts at v=2.
  for (int v = from; v <= to && v < version; ++v)
    if (v != 3) return true;
  return false;
}

bool holdsAt(int from, int to, int version) { return from <= version && version <= to; }

// The rows of `table` (those of the table it is derived from).
const Table* columnSource(const Table& table) {
  // A derived table takes its column rows from the table it names; if that name is unknown the
  // result is null and callers treat the table as having no columns.
  return table.derivedFrom != nullptr ? KnSchemaData::findTable(table.derivedFrom) : &table;
}

bool dropped(const char* const* names, const char* name) {
  for (int i = 0; names != nullptr && names[i] != nullptr; ++i)
    if (std::string(names[i]) == name) return true;
  return false;
}

// True when `table` has the column at `version` in its construction.
bool constructed(const Table& table, const std::string& column, int version) {
  const Table* source = columnSource(table);
  // A table absent at `version` has none of its columns, whatever their own ranges say.
  if (!holdsAt(table.from, table.to, version) || source == nullptr) return false;
  for (int i = 0; i < source->columnCount; ++i) {
    const Column& c = source->columns[i];
    // A source column that the derived table drops (saved drops dbversion) is not part of the
    // construction even when its range holds.
    if (column == c.name && holdsAt(c.from, c.to, version) &&
        !dropped(table.droppedColumns, c.name))
      return true;
  }
  return false;
}

void addColumn(const std::string& table, const std::string& column, int version,
               KnLeftovers::Set* out) {
  const Table* t = KnSchemaData::findTable(table.c_str());
  // An unknown table has no construction, so every column named for it is listed as a leftover.
  if (t != nullptr && constructed(*t, column, version)) return;
  out->columns.insert(table + "." + column);
}

// The words of `text`, split at blanks, commas and parentheses.
std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    // Separators end the current word; commas and parentheses are also kept as words of their own
    // so addedColumns can track nesting.
    if (std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '(' || c == ')') {
      if (!word.empty()) out.push_back(word);
      word.clear();
      if (c == ',' || c == '(' || c == ')') out.push_back(std::string(1, c));
    } else {
      word += c;
    }
  }
  if (!word.empty()) out.push_back(word);
  return out;
}

// The column names an "ADD COLUMN" clause names: the first word of each
// comma-separated item at the outer level (index items left out).
std::vector<std::string> addedColumns(const std::vector<std::string>& w, size_t at) {
  std::vector<std::string> names;
  int depth = 0;
  bool itemStart = true;
  for (size_t i = at; i < w.size(); ++i) {
    if (w[i] == "(") {
      ++depth;
    } else if (w[i] == ")") {
      --depth;
    } else if (w[i] == ",") {
      // Only a comma at depth 0 or 1 starts a new item, so commas inside a type such as
      // DECIMAL(10,2) at depth 2 are ignored; "( a INT , b CHAR ( 5 ) )" yields a and b.
      if (depth <= 1) itemStart = true;
    } else if (itemStart) {
      itemStart = false;
      // Index and key items begin with one of these words and name no column.
      if (w[i] != "INDEX" && w[i] != "UNIQUE" && w[i] != "PRIMARY") names.push_back(w[i]);
    }
  }
  return names;
}

// What one statement of a step creates or adds.
void addStatement(const KnUpgradeData::Statement& statement, int version, KnLeftovers::Set* out) {
  std::string text = statement.first;
  // The statement's extra columns are appended as further comma items, so the same parsing picks
  // them up.
  for (const char* column : statement.columns) text += std::string(" , ") + column;
  std::vector<std::string> w = words(text);
  if (w.size() >= 3 && w[0] == "CREATE" && w[1] == "TABLE") {
    const Table* t = KnSchemaData::findTable(w[2].c_str());
    // A created table that the target's construction lacks is listed as a whole, and its columns
    // are not listed separately.
    if (t == nullptr || !holdsAt(t->from, t->to, version)) {
      out->tables.insert(w[2]);
      return;
    }
    for (const std::string& column : addedColumns(w, 3)) addColumn(w[2], column, version, out);
    return;
  }
  // w[2] is the table name, and the clause must read exactly ADD COLUMN in words 3 and 4.
  if (w.size() >= 5 && w[0] == "ALTER" && w[1] == "TABLE" && w[3] == "ADD" && w[4] == "COLUMN")
    for (const std::string& column : addedColumns(w, 5)) addColumn(w[2], column, version, out);
}

}  // namespace

KnLeftovers::Set KnLeftovers::at(int version) {
  KnLeftovers::Set out;
  for (int i = 0; i < KnSchemaData::tableCount(); ++i) {
    const Table& table = *KnSchemaData::table(i);
    // A table that never stood below the target can leave nothing behind.
    if (!holdsBefore(table.from, table.to, version)) continue;
    if (!holdsAt(table.from, table.to, version)) {
      out.tables.insert(table.name);
      continue;
    }
    const Table* source = columnSource(table);
    for (int c = 0; source != nullptr && c < source->columnCount; ++c) {
      const Column& column = source->columns[c];
      // A column cannot predate its table, so its start is raised to the table's: a column from 0
      // in a table from 18 counts from 18.
      if (holdsBefore(std::max(column.from, table.from), column.to, version))
        addColumn(table.name, column.name, version, &out);
    }
  }
  // Steps are looked up by from-version, so 0 to version-1 are the steps a storage passes through
  // to reach `version`; absent steps are skipped.
  for (int from = 0; from < version; ++from) {
    const KnUpgradeData::Step* step = KnUpgradeData::step(from);
    if (step == nullptr) continue;
    for (const KnUpgradeData::Action& action : step->actions)
      if (action.op == KnUpgradeData::Op::Run) addStatement(action.statement, version, &out);
  }
  return out;
}
