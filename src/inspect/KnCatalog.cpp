/*
 * Reads a database's catalog from information_schema through a KnRowSource and compares two
 * catalogs into Difference entries. read fills the tables in three passes: engines, then columns,
 * then index rows that IndexBuilder folds into signatures. compare walks the expected tables, then
 * the extra ones found, and hands columns and indexes to helpers. Indexes match by signature and
 * count rather than by name, and renamedIndexes pairs names apart so that a renamed index is
 * reported as kIndexName instead of as one missing and one extra. Each Difference takes its text
 * from the kKinds row of its kind, which line fills in.
 */
#include "inspect/KnCatalog.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace {

// Builds the index signatures of one table from its STATISTICS rows, which
// arrive ordered by index name and position.
struct IndexBuilder {
  std::string name;
  std::string kind;
  std::string columns;
  std::string type;

  // For example, kind "UNIQUE", columns "a,b(10)" and type "HASH" give "UNIQUE (a,b(10)) USING
  // HASH"; BTREE is left out, so a plain index reads "INDEX (name)".
  std::string signature() const {
    std::string text = kind + " (" + columns + ")";
    if (type != "BTREE") text += " USING " + type;
    return text;
  }
};

void flushIndex(const std::string& table, IndexBuilder* index, KnCatalog* out) {
  // The builder starts with an empty name, so the flush before the first row adds nothing.
  if (index->name.empty()) return;
  // Keyed by signature, so two indexes on the same columns both stay in the multimap; the reset
  // after it keeps the next index from inheriting this one's column list.
  out->tables[table].indexes.emplace(index->signature(), index->name);
  *index = IndexBuilder();
}

std::string qualified(const std::string& database, const std::string& table) {
  return database + "." + table;
}

typedef KnCatalog::Difference Difference;
typedef Difference::Kind Kind;
typedef std::vector<Difference> Differences;

// Per kind of difference: the object it is about and its line, where %t is
// the table, %n the name, %e what is expected and %f what was found.
struct KindRow {
  Kind kind;
  const char* object;
  const char* line;
  // Marks the kinds that are listed but are no difference; Difference::leftover reads it.
  bool leftover;
};
// Every Kind has exactly one row here; the line templates name fields with %t, %n, %e and %f,
// which Difference::line fills in.
const KindRow kKinds[] = {
    {Kind::kStorageMissing, "storage database", "%t: storage database missing", false},
    {Kind::kVersionRows, "version rows", "%t: expected one version row, found %f", false},
    {Kind::kTableMissing, "table", "%t: table missing; expected %e", false},
    {Kind::kTableNotExpected, "table", "%t: table not expected", false},
    {Kind::kTableKept, "table", "%t: table kept from an older version", true},
    {Kind::kEngine, "engine", "%t: engine %f; expected %e", false},
    {Kind::kColumnMissing, "column", "%t: column %n missing; expected %e", false},
    {Kind::kColumnDiffers, "column", "%t: column %n is %f; expected %e", false},
    {Kind::kColumnNotExpected, "column", "%t: column %n not expected (%f)", false},
    {Kind::kColumnKept, "column", "%t: column %n kept from an older version (%f)", true},
    {Kind::kIndexMissing, "index", "%t: index %n missing; expected as %e", false},
    {Kind::kIndexNotExpected, "index", "%t: index %f %n not expected", false},
    {Kind::kJobTableMissing, "table", "%t: table missing (%e)", false},
    {Kind::kJobColumnMissing, "column", "%t: column %n missing; expected by %e", false},
    {Kind::kIndexName, "index", "%t: index %n named %f; a fresh build names it %e", false},
};

const KindRow& kindOf(Kind kind) {
  for (const auto& k : kKinds)
    if (k.kind == kind) return k;
  // Reached only for a kind without a row, which none of the declared kinds is; such a kind would
  // read as a missing storage.
  return kKinds[0];
}

void add(Differences* lines, Kind kind, const std::string& table, const std::string& name,
         const std::string& expected, const std::string& found) {
  lines->push_back(Difference(kind, table, name, expected, found));
}

void compareColumns(const std::string& table, const std::string& where,
                    const KnCatalog::Table& expected, const KnCatalog::Table& actual,
                    const KnCatalog::Leftovers& leftovers, Differences* lines) {
  // Columns compare with Column::operator==, so type, nullability, default and byte-wise
  // comparison count, while position, charset, octet length and extra do not.
  for (const auto& column : expected.columns) {
    auto found = actual.columns.find(column.first);
    if (found == actual.columns.end()) {
      add(lines, Kind::kColumnMissing, where, column.first, KnCatalog::describe(column.second), "");
    } else if (!(found->second == column.second)) {
      add(lines, Kind::kColumnDiffers, where, column.first, KnCatalog::describe(column.second),
          KnCatalog::describe(found->second));
    }
  }
  for (const auto& column : actual.columns) {
    if (expected.columns.count(column.first) != 0) continue;
    // Leftovers are looked up by the bare table name, while the line names the qualified `where`.
    add(lines,
        leftovers.hasColumn(table, column.first) ? Kind::kColumnKept : Kind::kColumnNotExpected,
        where, column.first, "", KnCatalog::describe(column.second));
  }
}

}  // namespace

// The names of `signature` found and not expected are paired, in name
// order, with those expected and not found.
std::vector<std::pair<std::string, std::string>> KnCatalog::renamedIndexes(
    const KnCatalog::Table& expected, const KnCatalog::Table& actual,
    const std::string& signature) {
  // want starts with every expected name of the signature. Each name that is also found is struck
  // once (a multiset, so duplicates count), which leaves in want the expected names not found and
  // in have the found names not expected. Example: expected {a, idx_a} and found {a, a_2} leave
  // want {idx_a} and have {a_2}, and give the pair (a_2, idx_a).
  std::multiset<std::string> want, have;
  for (auto it = expected.indexes.equal_range(signature); it.first != it.second; ++it.first)
    want.insert(it.first->second);
  for (auto it = actual.indexes.equal_range(signature); it.first != it.second; ++it.first) {
    auto same = want.find(it.first->second);
    if (same != want.end())
      want.erase(same);
    else
      have.insert(it.first->second);
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  // Both sets iterate in name order and pairing stops at the shorter one, so surplus names stay
  // unpaired and are left to compareIndexes' counts.
  for (auto w = want.begin(), h = have.begin(); w != want.end() && h != have.end(); ++w, ++h)
    pairs.push_back({*h, *w});
  return pairs;
}

namespace {

// Indexes compare by signature and count; a name otherwise than a fresh
// build's is reported apart.
void compareIndexes(const std::string& where, const KnCatalog::Table& expected,
                    const KnCatalog::Table& actual, Differences* lines) {
  // Steps once per distinct signature, because upper_bound skips the rest of its equal range.
  for (auto it = expected.indexes.begin(); it != expected.indexes.end();
       it = expected.indexes.upper_bound(it->first))
    for (const auto& renamed : KnCatalog::renamedIndexes(expected, actual, it->first))
      add(lines, Kind::kIndexName, where, it->first, renamed.second, renamed.first);
  for (auto it = expected.indexes.begin(); it != expected.indexes.end();
       it = expected.indexes.upper_bound(it->first)) {
    size_t want = expected.indexes.count(it->first);
    size_t have = actual.indexes.count(it->first);
    // A renamed index leaves the counts equal, so it yields only its kIndexName line; with 2
    // expected and 1 found, one kIndexMissing line names the first expected name of that
    // signature.
    for (size_t i = have; i < want; ++i)
      add(lines, Kind::kIndexMissing, where, it->first, it->second, "");
  }
  for (auto it = actual.indexes.begin(); it != actual.indexes.end();
       it = actual.indexes.upper_bound(it->first)) {
    size_t want = expected.indexes.count(it->first);
    size_t have = actual.indexes.count(it->first);
    auto named = actual.indexes.equal_range(it->first).first;
    // One line per index beyond the expected count, naming the first names of the found range in
    // multimap order.
    for (size_t i = want; i < have; ++i, ++named)
      add(lines, Kind::kIndexNotExpected, where, it->first, "", named->second);
  }
}

std::string engineText(const KnCatalog::Table& table) { return "ENGINE=" + table.engine; }

}  // namespace

// Backslash-escapes quotes and backslashes, so it's becomes 'it\'s'; this is how database names
// enter the information_schema queries.
std::string KnCatalog::literal(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

bool KnCatalog::Column::binary() const {
  // The collation needs more than the suffix: "utf8_bin" is binary, while "_bin" alone or "NULL"
  // (no collation) is not.
  return collation.size() > 4 && collation.compare(collation.size() - 4, 4, "_bin") == 0;
}

std::vector<std::string> KnCatalog::Table::order() const {
  std::vector<std::pair<int, std::string>> places;
  for (const auto& column : columns) places.push_back({column.second.position, column.first});
  // Pairs sort by position first, so columns that share a position fall back to name order.
  std::sort(places.begin(), places.end());
  std::vector<std::string> names;
  for (const auto& place : places) names.push_back(place.second);
  return names;
}

std::string KnCatalog::describe(const Column& column) {
  // For example, a nullable char(64) with a _bin collation and default "NULL" gives "char(64)
  // BINARY NULL DEFAULT NULL".
  return column.type + (column.binary() ? " BINARY" : "") +
         (column.nullable ? " NULL" : " NOT NULL") + " DEFAULT " + column.defaultValue;
}

bool KnCatalog::read(KnRowSource& source, const std::string& database, KnCatalog* out) {
  // Cleared first, so a failed pass leaves only what the earlier passes added.
  out->tables.clear();
  std::string schema = literal(database);
  std::vector<KnRowSource::Row> rows;
  // A database the server lacks matches no rows, and a refused query also gives true with no rows;
  // either way the catalog stays empty and read returns true.
  if (!source.rows("SELECT TABLE_NAME, ENGINE FROM information_schema.TABLES WHERE "
                   "TABLE_SCHEMA = " +
                       schema,
                   &rows))
    return false;
  for (const auto& row : rows)
    if (row.size() == 2) out->tables[row[0]].engine = row[1];
  rows.clear();
  if (!source.rows("SELECT TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COLUMN_DEFAULT, "
                   "ORDINAL_POSITION, CHARACTER_SET_NAME, COLLATION_NAME, "
                   "CHARACTER_OCTET_LENGTH, EXTRA FROM information_schema.COLUMNS WHERE "
                   "TABLE_SCHEMA = " +
                       schema,
                   &rows))
    return false;
  for (const auto& row : rows) {
    // Rows of any other width are skipped rather than failing the read.
    if (row.size() != 10) continue;
    // A column row creates its table when the TABLES pass did not list it; that table's engine
    // then stays empty.
    Column& column = out->tables[row[0]].columns[row[1]];
    column.type = row[2];
    column.nullable = row[3] == "YES";
    column.defaultValue = row[4];
    column.position = std::atoi(row[5].c_str());
    column.charset = row[6];
    column.collation = row[7];
    // SQL NULL arrives as the text "NULL"; numeric columns have no octet length and get 0.
    column.octets = row[8] == "NULL" ? 0 : std::atoll(row[8].c_str());
    column.extra = row[9];
  }
  rows.clear();
  if (!source.rows("SELECT TABLE_NAME, INDEX_NAME, NON_UNIQUE, COLUMN_NAME, SUB_PART, INDEX_TYPE "
                   "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = " +
                       schema + " ORDER BY TABLE_NAME, INDEX_NAME, SEQ_IN_INDEX",
                   &rows))
    return false;
  // The ORDER BY keeps each index's rows together and in column order, which this fold relies on:
  // a change of table or index name closes the previous index.
  IndexBuilder index;
  std::string table;
  for (const auto& row : rows) {
    if (row.size() != 6) continue;
    if (row[0] != table || row[1] != index.name) {
      flushIndex(table, &index, out);
      table = row[0];
      index.name = row[1];
      // Kind and type come from the index's first row; "PRIMARY" takes precedence over NON_UNIQUE,
      // and NON_UNIQUE "0" marks a unique index.
      index.kind = row[1] == "PRIMARY" ? "PRIMARY KEY" : row[2] == "0" ? "UNIQUE" : "INDEX";
      index.type = row[5];
    }
    if (!index.columns.empty()) index.columns += ",";
    // A prefix length stays on its column: rows (a, NULL) and (b, 10) build "a,b(10)".
    index.columns += row[3] + (row[4] == "NULL" ? "" : "(" + row[4] + ")");
  }
  // Closes the last index, which no following row would flush.
  flushIndex(table, &index, out);
  return true;
}

std::vector<KnCatalog::Difference> KnCatalog::compare(const std::string& database,
                                                      const KnCatalog& expected,
                                                      const KnCatalog& actual,
                                                      const Leftovers& leftovers) {
  Differences lines;
  // Expected tables go in name order; a missing one gets one line, and its columns and indexes are
  // not compared.
  for (const auto& table : expected.tables) {
    std::string where = qualified(database, table.first);
    auto found = actual.tables.find(table.first);
    if (found == actual.tables.end()) {
      add(&lines, Kind::kTableMissing, where, "", engineText(table.second), "");
      continue;
    }
    if (found->second.engine != table.second.engine)
      add(&lines, Kind::kEngine, where, "", table.second.engine, found->second.engine);
    compareColumns(table.first, where, table.second, found->second, leftovers, &lines);
    compareIndexes(where, table.second, found->second, &lines);
  }
  // A table only the server has is kept when the version's leftovers name it and not expected
  // otherwise; found carries its engine.
  for (const auto& table : actual.tables) {
    if (expected.tables.count(table.first) != 0) continue;
    add(&lines, leftovers.hasTable(table.first) ? Kind::kTableKept : Kind::kTableNotExpected,
        qualified(database, table.first), "", "", engineText(table.second));
  }
  return lines;
}

KnCatalog::Difference::Difference(Kind kind, const std::string& table, const std::string& name,
                                  const std::string& expected, const std::string& found)
    : kind(kind), table(table), name(name), expected(expected), found(found) {}

bool KnCatalog::Difference::leftover() const { return kindOf(kind).leftover; }

std::string KnCatalog::Difference::what() const {
  std::string object = kindOf(kind).object;
  // For example "column notes", or just "table" when the difference has no name.
  return name.empty() ? object : object + " " + name;
}

std::string KnCatalog::Difference::line() const {
  std::string out;
  // Each "%" followed by t, n, e or f is replaced by that field and the letter is skipped; any
  // other character is copied, including a "%" before another letter or at the end. "%t: column %n
  // missing; expected %e" with table "db.t", name "c" and expected "int(11)" gives "db.t: column c
  // missing; expected int(11)".
  for (const char* at = kindOf(kind).line; *at != 0; ++at) {
    char field = at[0] == '%' ? at[1] : 0;
    const std::string* value = field == 't'   ? &table
                               : field == 'n' ? &name
                               : field == 'e' ? &expected
                               : field == 'f' ? &found
                                              : nullptr;
    if (value == nullptr) {
      out += *at;
      continue;
    }
    out += *value;
    ++at;
  }
  return out;
}
