#include "inspect/KnAlignPlan.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "core/base/KnString.h"
#include "schema/KnSchemaHistory.h"

namespace {

using Column = KnCatalog::Column;
using Mend = KnAlignPlan::Mend;
using Kind = KnAlignPlan::Kind;
using Table = KnCatalog::Table;

std::string q(const std::string& name) { return KnAlignPlan::quoted(name); }

bool startsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The most characters (text types) a type holds, or -1 for a number.
long long capacity(const std::string& type) {
  if (startsWith(type, "char(") || startsWith(type, "varchar("))
    return std::atoll(type.c_str() + type.find('(') + 1);
  if (type == "tinytext") return 255;
  if (type == "text") return 65535;
  if (type == "mediumtext") return 16777215;
  if (type == "longtext") return 4294967295LL;
  return -1;
}

bool isInteger(const std::string& type) {
  return startsWith(type, "int(") || startsWith(type, "bigint(") || startsWith(type, "smallint(") ||
         startsWith(type, "tinyint(");
}

bool isUnsigned(const std::string& type) { return type.find("unsigned") != std::string::npos; }

bool isChar(const std::string& type) { return startsWith(type, "char("); }

// How a change of type from `from` to `to` stands with the values a column
// holds: false when the tool makes no such change; otherwise `guards`
// receives what proves that every value survives it unchanged (counts of
// the values that would not fit, or lose their trailing blanks, or their
// sign), none when the types alone prove it.
bool survives(const std::string& from, const std::string& to, const std::string& table,
              const std::string& column, const std::string& shown,
              std::vector<KnAlignPlan::Guard>* guards) {
  guards->clear();
  if (from == to) return true;
  long long source = capacity(from), target = capacity(to);
  std::string where = " FROM " + q(table) + " WHERE " + q(column);
  std::string kept = shown + ": column " + column + " kept as " + from + ": N values ";
  if (target >= 0 && source >= 0) {
    if (target < source)
      guards->push_back({"SELECT COUNT(*)" + where + " IS NOT NULL AND CHAR_LENGTH(" + q(column) +
                             ") > " + std::to_string(target),
                         kept + "would not fit " + to});
    // A CHAR keeps no trailing blanks.
    if (isChar(to) && !isChar(from))
      guards->push_back({"SELECT COUNT(*)" + where + " LIKE '% '",
                         kept + "end in blanks that " + to + " would drop"});
    return true;
  }
  // A number of at most 11 characters fits every text type wide enough.
  if (target >= 20 && isInteger(from)) return true;
  if (isInteger(from) && isInteger(to) && isUnsigned(to) && !isUnsigned(from)) {
    guards->push_back({"SELECT COUNT(*)" + where + " < 0", kept + "would not fit " + to});
    return true;
  }
  return false;
}

// A mend on an existing table: "ALTER TABLE `t`" and what follows.
Mend alter(Kind kind, const std::string& table, const std::string& alteration,
           const std::string& announce) {
  Mend mend;
  mend.kind = kind;
  mend.table = table;
  mend.alteration = alteration;
  mend.statement = "ALTER TABLE " + q(table) + alteration;
  mend.announce = announce;
  mend.probe = true;
  return mend;
}

// The columns of an index signature "KIND (a,b(10))" as "`a`, `b`(10)".
std::string indexColumns(const std::string& signature) {
  size_t open = signature.find('('), close = signature.rfind(')');
  std::string inner = signature.substr(open + 1, close - open - 1);
  std::string out, item;
  auto flush = [&]() {
    if (item.empty()) return;
    size_t part = item.find('(');
    if (!out.empty()) out += ", ";
    out += q(item.substr(0, part)) + (part == std::string::npos ? "" : item.substr(part));
    item.clear();
  };
  for (char c : inner) {
    if (c == ',') {
      flush();
    } else {
      item += c;
    }
  }
  flush();
  return out;
}

// The first column an index signature names.
std::string firstIndexColumn(const std::string& signature) {
  size_t open = signature.find('(');
  size_t end = signature.find_first_of(",()", open + 1);
  return signature.substr(open + 1, end - open - 1);
}

// The column list of a signature, as written between its parentheses.
std::string columnList(const std::string& signature) {
  size_t open = signature.find('('), close = signature.rfind(')');
  return signature.substr(open + 1, close - open - 1);
}

typedef std::multimap<std::string, std::string> Indexes;

// The indexes of a table, without their type when the engine is to change
// (the new engine gives each index its own type).
Indexes comparable(const Indexes& indexes, bool engineChanges) {
  if (!engineChanges) return indexes;
  Indexes out;
  for (const auto& index : indexes)
    out.emplace(KnAlignPlan::withoutType(index.first), index.second);
  return out;
}

// Rows of the memory engine take every column at its widest, plus a little.
long long memoryRowBytes(const Table& table) {
  long long bytes = 16;
  for (const auto& column : table.columns)
    bytes += column.second.octets > 0 ? column.second.octets + 2 : 8;
  return bytes;
}

// Plans the mends of one table both catalogs have.
class TablePlan {
 public:
  TablePlan(const std::string& storage, const std::string& name, const Table& expected,
            const Table& actual, std::vector<Mend>* out)
      : name_(name),
        shown_(storage + "." + name),
        expected_(expected),
        actual_(actual),
        out_(out) {}

  void plan() {
    engineChanges_ = expected_.engine != actual_.engine;
    addColumns();
    Indexes want = comparable(expected_.indexes, engineChanges_);
    Indexes have = comparable(actual_.indexes, engineChanges_);
    renameIndexes(want, have);
    addIndexes(want, have);
    dropCoveredKey(want, have);
    modifyColumns();
    orderColumns();
    changeEngine();
  }

 private:
  void addColumns() {
    std::vector<std::string> order = expected_.order();
    std::string previous;
    for (const std::string& column : order) {
      if (actual_.columns.count(column) == 0) {
        const Column& c = expected_.columns.at(column);
        std::string place = previous.empty() ? " FIRST" : " AFTER " + q(previous);
        out_->push_back(
            alter(Kind::kAddColumn, name_,
                  " ADD COLUMN " + q(column) + " " + KnAlignPlan::definition(c, c.charset) + place,
                  "adding column " + column + " to " + shown_ +
                      (previous.empty() ? " as its first column" : " after " + previous)));
        added_.push_back(column);
      }
      previous = column;
    }
  }

  bool added(const std::string& column) const {
    return std::find(added_.begin(), added_.end(), column) != added_.end();
  }

  // An index the fresh build names otherwise gets its name, unless an index
  // of the table holds that name already (it is then left, as --check says).
  void renameIndexes(const Indexes& want, const Indexes& have) {
    Table wanted, had;
    wanted.indexes = want;
    had.indexes = have;
    std::set<std::string> names;
    for (const auto& index : have) names.insert(index.second);
    for (auto it = want.begin(); it != want.end(); it = want.upper_bound(it->first)) {
      for (const auto& renamed : KnCatalog::renamedIndexes(wanted, had, it->first)) {
        if (names.count(renamed.second) > 0) continue;
        names.erase(renamed.first);
        names.insert(renamed.second);
        Mend mend = alter(Kind::kRenameIndex, name_,
                          " RENAME INDEX " + q(renamed.first) + " TO " + q(renamed.second),
                          "renaming index " + renamed.first + " of " + shown_ + " to " +
                              renamed.second + ", as a fresh build names it");
        // A name is not worth a copy of the table.
        mend.onlyWithoutCopy = true;
        out_->push_back(mend);
      }
    }
  }

  void addIndexes(const Indexes& want, const Indexes& have) {
    for (auto it = want.begin(); it != want.end(); it = want.upper_bound(it->first)) {
      size_t missing =
          want.count(it->first) - std::min(want.count(it->first), have.count(it->first));
      for (size_t i = 0; i < missing; ++i) addIndex(it->first, it->second);
    }
  }

  void addIndex(const std::string& signature, const std::string& indexName) {
    std::string columns = indexColumns(signature);
    std::string plain = KnAlignPlan::withoutType(signature);
    std::string clause;
    if (startsWith(signature, "PRIMARY KEY")) {
      clause = " ADD PRIMARY KEY (" + columns + ")";
    } else if (startsWith(signature, "UNIQUE")) {
      clause = " ADD UNIQUE " + q(indexName) + " (" + columns + ")";
    } else {
      clause = " ADD INDEX " + q(indexName) + " (" + columns + ")";
    }
    Mend mend = alter(Kind::kAddIndex, name_, clause,
                      "adding index " + indexName + " " + plain + " to " + shown_);
    if (!startsWith(signature, "INDEX")) keyCondition(signature, &mend);
    out_->push_back(mend);
  }

  // A key the rows would break is left, with how many rows share a value.
  void keyCondition(const std::string& signature, Mend* mend) {
    std::string list = indexColumns(signature);
    std::string first = firstIndexColumn(signature);
    bool fresh = added(first);
    // A column this plan adds holds the same value in every row.
    mend->guards.push_back(
        {fresh ? "SELECT IF(COUNT(*) > 1, COUNT(*), 0) FROM " + q(name_)
               : "SELECT COALESCE(SUM(n), 0) FROM (SELECT COUNT(*) AS n FROM " + q(name_) +
                     " GROUP BY " + list + " HAVING COUNT(*) > 1) AS shared",
         shown_ + ": " + KnAlignPlan::withoutType(signature) + " not added: N rows share a " +
             columnList(signature) + " value" +
             (fresh ? " (the column is new, so every row holds the same one)" : "") +
             "; give each row its own " + columnList(signature) +
             ", then run kntabledef --align again"});
  }

  // A primary key the fresh build has not goes only when an index of the
  // fresh build covers its columns (so every lookup it served stays fast).
  void dropCoveredKey(const Indexes& want, const Indexes& have) {
    for (const auto& index : have) {
      if (!startsWith(index.first, "PRIMARY KEY") || want.count(index.first) > 0) continue;
      std::string key = columnList(index.first);
      bool covered = false;
      for (const auto& w : want)
        covered = covered || columnList(w.first).compare(0, key.size(), key) == 0;
      if (!covered) continue;
      out_->push_back(alter(Kind::kDropPrimaryKey, name_, " DROP PRIMARY KEY",
                            "dropping the primary key (" + key + ") of " + shown_ +
                                ", which the fresh build's index on it covers"));
    }
  }

  void modifyColumns() {
    for (const auto& entry : expected_.columns) {
      auto found = actual_.columns.find(entry.first);
      if (found == actual_.columns.end() || found->second == entry.second) continue;
      modifyColumn(entry.first, found->second, entry.second);
    }
  }

  void modifyColumn(const std::string& column, const Column& have, const Column& want) {
    std::vector<KnAlignPlan::Guard> guards;
    if (!survives(have.type, want.type, name_, column, shown_, &guards))
      return;  // no change the tool makes: left as a difference
    std::string charset = have.charset != "NULL" ? have.charset : want.charset;
    std::vector<std::string> what;
    if (have.type != want.type) what.push_back(have.type + " to " + want.type);
    if (!have.nullable && want.nullable) what.push_back("NULL allowed");
    if (have.binary() != want.binary()) what.push_back(want.binary() ? "BINARY" : "not BINARY");
    if (have.defaultValue != want.defaultValue) what.push_back("default " + want.defaultValue);
    std::string text;
    for (const std::string& w : what) text += (text.empty() ? "" : ", ") + w;
    Mend mend = alter(Kind::kModifyColumn, name_,
                      " MODIFY COLUMN " + q(column) + " " + KnAlignPlan::definition(want, charset),
                      "changing column " + column + " of " + shown_ + ": " + text);
    mend.guards = guards;
    if (guards.empty() && want.binary() && !have.binary() && uniqueOn(column)) {
      // Values equal but for letter case would then differ: a key on the
      // column cannot break, but it is checked as the rows stand.
      mend.guards.push_back(
          {"SELECT COUNT(*) FROM (SELECT 1 FROM " + q(name_) + " GROUP BY " + q(column) +
               " COLLATE " + charset + "_bin HAVING COUNT(*) > 1) AS shared",
           shown_ + ": column " + column + " not made BINARY: N values would share its key"});
    }
    out_->push_back(mend);
    planned_[column] = want;
    plannedCharset_[column] = charset;
  }

  bool uniqueOn(const std::string& column) const {
    for (const Indexes* indexes : {&expected_.indexes, &actual_.indexes})
      for (const auto& index : *indexes)
        if (!startsWith(index.first, "INDEX") && firstIndexColumn(index.first) == column)
          return true;
    return false;
  }

  // The columns in the order they stand once the columns are added.
  std::vector<std::string> orderAfterAdding() const {
    std::vector<std::string> order = actual_.order();
    std::vector<std::string> expected = expected_.order();
    for (const std::string& column : added_) {
      auto at = std::find(expected.begin(), expected.end(), column);
      if (at == expected.begin()) {
        order.insert(order.begin(), column);
        continue;
      }
      auto previous = std::find(order.begin(), order.end(), *(at - 1));
      order.insert(previous + 1, column);
    }
    return order;
  }

  // The definition a column has once the earlier mends are made.
  std::string plannedDefinition(const std::string& column) const {
    auto planned = planned_.find(column);
    if (planned != planned_.end())
      return KnAlignPlan::definition(planned->second, plannedCharset_.at(column));
    auto have = actual_.columns.find(column);
    if (have != actual_.columns.end())
      return KnAlignPlan::definition(have->second, have->second.charset);
    const Column& want = expected_.columns.at(column);
    return KnAlignPlan::definition(want, want.charset);
  }

  // The fresh build's columns in its order, then the leftovers in theirs.
  void orderColumns() {
    std::vector<std::string> now = orderAfterAdding();
    std::vector<std::string> target = expected_.order();
    for (const std::string& column : now)
      if (expected_.columns.count(column) == 0) target.push_back(column);
    if (now == target) return;
    size_t first = 0;
    while (first < now.size() && now[first] == target[first]) ++first;
    std::string alteration;
    for (size_t i = first; i < target.size(); ++i) {
      alteration += std::string(alteration.empty() ? " " : ", ") + "MODIFY COLUMN " + q(target[i]) +
                    " " + plannedDefinition(target[i]) +
                    (i == 0 ? " FIRST" : " AFTER " + q(target[i - 1]));
    }
    Mend mend = alter(
        Kind::kOrderColumns, name_, alteration,
        "ordering the columns of " + shown_ + " as a fresh build does, from " + target[first]);
    mend.onlyWithoutCopy = true;
    out_->push_back(mend);
  }

  void changeEngine() {
    if (!engineChanges_ || expected_.engine != "MEMORY") return;
    Mend mend = alter(Kind::kEngine, name_, " ENGINE=MEMORY",
                      "moving " + shown_ + " to the memory engine, as a fresh build has it");
    mend.probe = false;
    mend.guards.push_back({"SELECT IF(COUNT(*) * " + std::to_string(memoryRowBytes(expected_)) +
                               " > @@max_heap_table_size, COUNT(*), 0) FROM " + q(name_),
                           shown_ + ": kept on " + actual_.engine +
                               ": its N rows would not fit a memory table (max_heap_table_size)"});
    out_->push_back(mend);
  }

  std::string name_;
  std::string shown_;  // as the lines name it
  const Table& expected_;
  const Table& actual_;
  std::vector<Mend>* out_;
  bool engineChanges_ = false;
  std::vector<std::string> added_;
  std::map<std::string, Column> planned_;
  std::map<std::string, std::string> plannedCharset_;
};

}  // namespace

std::string KnAlignPlan::quoted(const std::string& name) {
  std::string text = "`";
  for (char c : name) text += c == '`' ? std::string("``") : std::string(1, c);
  return text + "`";
}

std::string KnAlignPlan::withoutType(const std::string& signature) {
  size_t using_ = signature.find(" USING ");
  return using_ == std::string::npos ? signature : signature.substr(0, using_);
}

std::string KnAlignPlan::definition(const Column& column, const std::string& charset) {
  std::string text = column.type;
  bool hasCharset = column.collation != "NULL" && !column.collation.empty();
  if (hasCharset && column.binary()) {
    text += " CHARACTER SET " + charset + " COLLATE " + charset + "_bin";
  } else if (hasCharset && charset == column.charset) {
    text += " CHARACTER SET " + charset + " COLLATE " + column.collation;
  } else if (hasCharset && charset != "NULL" && !charset.empty()) {
    text += " CHARACTER SET " + charset;
  }
  text += column.nullable ? " NULL" : " NOT NULL";
  if (column.nullable || column.defaultValue != "NULL") text += " DEFAULT " + column.defaultValue;
  if (column.extra.find("auto_increment") != std::string::npos) text += " AUTO_INCREMENT";
  return text;
}

std::vector<Mend> KnAlignPlan::compute(const std::string& storage, int version,
                                       const KnCatalog& expected, const KnCatalog& actual) {
  std::vector<Mend> mends;
  for (const auto& table : expected.tables) {
    auto found = actual.tables.find(table.first);
    if (found != actual.tables.end()) {
      TablePlan(storage, table.first, table.second, found->second, &mends).plan();
      continue;
    }
    KnString create;
    if (!KnSchemaHistory::createStatement(table.first.c_str(), version, &create)) continue;
    Mend mend;
    mend.kind = Kind::kCreateTable;
    mend.table = table.first;
    mend.statement = create.chars();
    mend.announce = "creating table " + storage + "." + table.first + " as a fresh build does";
    mends.push_back(mend);
  }
  return mends;
}
