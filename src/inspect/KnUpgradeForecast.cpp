/*
 * Forecasts what upgrading a storage from its current version to a target version would discard,
 * and which statements the server would refuse given the rows as they stand now.
 * KnUpgradeForecast::read checks the storage's state and then drives a Walk: start reads the live
 * columns and the highest job id, and step is called once per version in ascending order. For each
 * step, the Walk replays its statements against an in-memory model of the tables. That model
 * records whether each table still holds the storage's own rows, which column each current name
 * holds the values of, and which key values the walk has written. The server is asked only for
 * counts, and those answers become Discard and Refusal entries in the Forecast, each tagged with
 * its step. The other functions turn a Forecast into text lines or JSON, grouping discards by step
 * and kind and merging refusals that are alike.
 */
#include "inspect/KnUpgradeForecast.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <set>

#include "inspect/KnAlignPlan.h"
#include "inspect/KnHostState.h"
#include "schema/KnSchemaData.h"
#include "schema/KnStorageNames.h"
#include "schema/KnUpgradeData.h"

namespace {

using Data = KnUpgradeData;
using Discard = KnUpgradeForecast::Discard;
using Forecast = KnUpgradeForecast::Forecast;
using Loss = KnUpgradeForecast::Loss;
using Refusal = KnUpgradeForecast::Refusal;
typedef std::vector<std::string> Tokens;

std::string q(const std::string& name) { return KnAlignPlan::quoted(name); }

std::string upper(std::string text) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative char
  // values, which non-ASCII bytes produce.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The words of a statement; "(", ")" and "," are tokens of their own, and a
// quoted string is one token, quotes included.
Tokens tokens(const std::string& text) {
  // For example, "INSERT INTO t (a, b) VALUES ('x y', 2)" gives INSERT, INTO, t, (, a, ",", b, ),
  // VALUES, (, 'x y', ",", 2, ). A quote with no closing partner swallows the rest of the text
  // into one token.
  Tokens out;
  std::string word;
  auto flush = [&]() {
    if (!word.empty()) out.push_back(word);
    word.clear();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'' || c == '"') {
      flush();
      size_t end = text.find(c, i + 1);
      if (end == std::string::npos) end = text.size() - 1;
      out.push_back(text.substr(i, end - i + 1));
      i = end;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      flush();
    } else if (c == '(' || c == ')' || c == ',') {
      flush();
      out.push_back(std::string(1, c));
    } else {
      word += c;
    }
  }
  flush();
  return out;
}

bool is(const Tokens& t, size_t at, const char* word) {
  // A position past the end gives false, so callers can probe several tokens ahead without
  // checking the size first.
  return at < t.size() && upper(t[at]) == word;
}

// The items of a parenthesised list starting at `open`, split at its
// top-level commas; `end` receives the index after the closing one.
std::vector<Tokens> items(const Tokens& t, size_t open, size_t* end = nullptr) {
  // Starts with one empty item, so "()" yields a single empty item; callers skip such items or map
  // them to "". Nested parentheses stay inside their item as tokens. For example, ( a , b ( 3 ) )
  // from index 0 gives [a] and [b ( 3 )], with end set to 8.
  std::vector<Tokens> out(1);
  int depth = 0;
  size_t i = open;
  for (; i < t.size(); ++i) {
    // depth is incremented only when the token is "(", because && skips the right side otherwise;
    // only the outermost "(" is left out of the items.
    if (t[i] == "(" && depth++ == 0) continue;
    if (t[i] == ")" && --depth == 0) break;
    if (t[i] == "," && depth == 1) {
      out.push_back(Tokens());
      continue;
    }
    out.back().push_back(t[i]);
  }
  if (end != nullptr) *end = i + 1;
  return out;
}

// The statement as one line: first line, "(", column lines, closing.
std::string oneLine(const Data::Statement& statement) {
  // Each column line is appended after a space, so the text the tokenizer receives matches the
  // statement as it would run.
  std::string text = statement.first;
  if (statement.columns.empty()) return text;
  text += " (";
  for (const char* column : statement.columns) text += std::string(" ") + column;
  return text + " " + statement.closing;
}

// A string literal of the steps ("Administrator", 'x') as SQL writes it.
std::string literal(const std::string& token) {
  // A value quoted in the step data, with either quote sign, is requoted as an SQL string literal
  // so it can be compared in a WHERE clause; numbers and other bare tokens pass through unchanged.
  if (token.size() >= 2 && (token[0] == '"' || token[0] == '\''))
    return KnCatalog::literal(token.substr(1, token.size() - 2));
  return token;
}

// How people read a key value: a name without its quotes.
std::string shown(const std::string& token) {
  if (token.size() >= 2 && (token[0] == '"' || token[0] == '\''))
    return token.substr(1, token.size() - 2);
  return token;
}

// The key column of `table` in a fresh build of `version` (empty: none).
std::string keyColumn(const std::string& table, int version) {
  // Tables marked as derived from another report no key. Unknown tables, and tables with no
  // PRIMARY KEY definition at `version`, also give an empty name. The first column whose live
  // range and definition span both hold the version wins.
  const KnSchemaData::Table* t = KnSchemaData::findTable(table.c_str());
  if (t != nullptr && t->derivedFrom != nullptr) return std::string();
  for (int i = 0; t != nullptr && i < t->columnCount; ++i) {
    const KnSchemaData::Column& c = t->columns[i];
    if (version < c.from || version > c.to) continue;
    for (const KnSchemaData::Span& d : c.definitions)
      if (d.holds(version) && std::string(d.text).find("PRIMARY KEY") != std::string::npos)
        return c.name;
  }
  return std::string();
}

// A column of the storage as the server has it.
struct LiveColumn {
  std::string type;          // DATA_TYPE: "char", "text", "int", ...
  // The column query COALESCEs a NULL length to 0, so textual() treats any positive value as a
  // character type.
  long long characters = 0;  // CHARACTER_MAXIMUM_LENGTH; 0 for numbers
  bool nullable = true;
};

bool textual(const LiveColumn& column) { return column.characters > 0; }

// The walk over the steps with the storage as each statement leaves it.
class Walk {
 public:
  // Keeps a reference to `source` and a pointer to `out`, so both must outlive the walk. start
  // must succeed before step is called.
  Walk(KnRowSource& source, const std::string& storage, Forecast* out)
      : source_(source), storage_(storage), out_(out) {}

  bool start() {
    std::vector<KnRowSource::Row> rows;
    std::string schema = KnCatalog::literal(storage_);
    // Every table found here is marked as existing and as still holding the storage's rows. Each
    // column first maps to itself, and its live type is kept under "table.column" for later
    // narrowing checks.
    if (!source_.rows("SELECT TABLE_NAME, COLUMN_NAME, DATA_TYPE, "
                      "COALESCE(CHARACTER_MAXIMUM_LENGTH, 0), IS_NULLABLE FROM "
                      "information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                          schema,
                      &rows))
      return false;
    for (const auto& row : rows) {
      // Rows that do not have the five selected cells are passed over rather than misread.
      if (row.size() != 5) continue;
      Table& table = tables_[row[0]];
      table.exists = table.original = true;
      table.columns[row[1]] = row[1];
      LiveColumn& live = live_[row[0] + "." + row[1]];
      live.type = row[2];
      live.characters = std::atoll(row[3].c_str());
      live.nullable = row[4] == "YES";
    }
    // With no job table, highest_ stays 0, so the job-id marking actions add nothing.
    if (!tables_["job"].exists) return true;
    rows.clear();
    if (!source_.rows("SELECT COALESCE(MAX(id), 0) FROM " + q(storage_) + ".job", &rows))
      return false;
    // An empty result or an empty job table gives 0 here, because MAX(id) is COALESCEd.
    highest_ = rows.empty() || rows[0].empty() ? 0 : std::atoll(rows[0][0].c_str());
    return true;
  }

  bool step(const Data::Step& step) {
    // step_ is the version the step starts from, and every discard and refusal is stamped with it.
    // updates_ is cleared so an UPDATE expression pairs only with keys and drops in the same step.
    step_ = step.from;
    updates_.clear();
    // Stops at the first action whose read fails. A refusal is only recorded, and never stops the
    // walk.
    for (const Data::Action& action : step.actions)
      if (!act(action)) return false;
    return true;
  }

 private:
  struct Table {
    bool exists = false;
    bool original = false;  // still holds the storage's own rows
    // Cached by storageRows, so each table is counted at most once per walk.
    long long rows = -1;    // how many (read when first needed)
    long long written = 0;  // rows the walk's statements wrote
    // Column now -> the storage's column whose values it holds.
    std::map<std::string, std::string> columns;
    std::set<std::string> keys;  // key values the walk wrote
  };

  bool act(const Data::Action& action) {
    switch (action.op) {
      case Data::Op::Run:
        return statement(action.statement.first, oneLine(action.statement));
      case Data::Op::EachJob:
        return eachJob(action);
      case Data::Op::MarkJobIdHigh:
      // Both marking actions are modelled as a plain INSERT of the highest job id into jobid. If a
      // jobid row with that id already exists, a refusal is recorded. Operations not listed here
      // leave the forecast untouched.
      case Data::Op::WriteJobIdHighWithRow:
        if (highest_ <= 0) return true;
        return insert("jobid", {"id"}, {std::to_string(highest_)}, false,
                      "INSERT INTO jobid (id) VALUES (" + std::to_string(highest_) + ")");
      default:
        return true;
    }
  }

  // The per-job passes write jobid rows by REPLACE: a key, never refused.
  bool eachJob(const Data::Action& action) {
    // Per-job ALTERs are checked for narrowed columns. JobIdQuarter and JobIdPair add one jobid
    // key per job id, with the id divided by 4 for the quarter form. For example, ids 8, 9 and 12
    // give keys 2, 2 and 3, so written grows by 2, since only new keys count.
    for (const Data::JobStatement& statement : action.perJob) {
      if (statement.kind == Data::JobKind::Alter && !narrowJobTables(statement)) return false;
      if (statement.kind != Data::JobKind::JobIdQuarter &&
          statement.kind != Data::JobKind::JobIdPair)
        continue;
      std::vector<std::string> ids;
      if (!jobIds(&ids)) return false;
      Table& jobid = tables_["jobid"];
      for (const std::string& id : ids) {
        long long value = std::atoll(id.c_str());
        if (statement.kind == Data::JobKind::JobIdQuarter) value /= 4;
        if (jobid.keys.insert(std::to_string(value)).second) ++jobid.written;
      }
    }
    return true;
  }

  bool jobIds(std::vector<std::string>* ids) {
    // Once the job table was dropped or emptied earlier in the walk, no job's id remains to be
    // written.
    if (!tables_["job"].original) return true;
    std::vector<KnRowSource::Row> rows;
    if (!source_.rows("SELECT id FROM " + q(storage_) + ".job", &rows)) return false;
    for (const auto& row : rows)
      if (!row.empty()) ids->push_back(row[0]);
    return true;
  }

  bool statement(const std::string& first, const std::string& text) {
    Tokens t = tokens(text);
    // Only the statement forms below change the model; any other statement is taken as neither
    // losing rows nor being refused.
    if (is(t, 0, "DROP") && is(t, 1, "TABLE") && t.size() > 2) return dropTable(t[2]);
    if (is(t, 0, "CREATE") && is(t, 1, "TABLE") && t.size() > 2) return createTable(t[2], first);
    if (is(t, 0, "DELETE") && is(t, 1, "FROM") && t.size() > 2) return emptyTable(t[2]);
    if (is(t, 0, "UPDATE") && t.size() > 4 && is(t, 2, "SET")) {
      // Records the text after the first " = " as the new value of that table's column, for use by
      // addKey and dropColumn later in the same step.
      size_t equals = text.find(" = ");
      if (equals != std::string::npos) updates_[t[1] + "." + t[3]] = text.substr(equals + 3);
      return true;
    }
    if ((is(t, 0, "INSERT") || is(t, 0, "REPLACE")) && is(t, 1, "INTO") && t.size() > 3) {
      size_t end = 0;
      std::vector<Tokens> columns = items(t, 3, &end);
      // An INSERT without a VALUES list right after its column list (for example INSERT ...
      // SELECT) is passed over.
      if (!is(t, end, "VALUES")) return true;
      std::vector<Tokens> values = items(t, end + 1);
      std::vector<std::string> names, literals;
      // Only the first token of each column and value item is kept; a value made of several
      // tokens, such as a function call, is reduced to its first word.
      for (const Tokens& c : columns) names.push_back(c.empty() ? "" : c[0]);
      for (const Tokens& v : values) literals.push_back(v.empty() ? "" : v[0]);
      return insert(t[2], names, literals, is(t, 0, "REPLACE"), first);
    }
    if (is(t, 0, "ALTER") && is(t, 1, "TABLE") && t.size() > 3) return alter(t[2], t, first);
    return true;
  }

  // The storage's rows of `name` still there (0 when none are).
  bool storageRows(const std::string& name, long long* rows) {
    // Reports 0 for a table that no longer holds the storage's rows, because it was dropped,
    // emptied or created by the walk, or never existed.
    Table& table = tables_[name];
    *rows = 0;
    if (!table.original) return true;
    if (table.rows < 0) {
      std::string value;
      if (!first("SELECT COUNT(*) FROM " + q(storage_) + "." + q(name), &value)) return false;
      table.rows = std::atoll(value.c_str());
    }
    *rows = table.rows;
    return true;
  }

  bool first(const std::string& sql, std::string* value) {
    std::vector<KnRowSource::Row> rows;
    if (!source_.rows(sql, &rows)) return false;
    *value = rows.empty() || rows[0].empty() ? "0" : rows[0][0];
    if (*value == "NULL") *value = "0";
    return true;
  }

  bool count(const std::string& sql, long long* value) {
    std::string text;
    if (!first(sql, &text)) return false;
    *value = std::atoll(text.c_str());
    return true;
  }

  void discard(Loss loss, const std::string& table, const std::string& column, long long count,
               const std::string& detail = "") {
    // Counts of zero or less are not recorded, so dropping an empty table produces no discard.
    if (count <= 0) return;
    Discard d;
    d.step = step_;
    d.loss = loss;
    d.table = table;
    d.column = column;
    d.count = count;
    d.detail = detail;
    out_->discards.push_back(d);
  }

  void refuse(const std::string& statement, const std::string& what, const std::string& why) {
    out_->refusals.push_back(Refusal{step_, statement, what, why});
  }

  void forget(Table& table) {
    // The cached row count is left in place. Once original is false, storageRows no longer uses
    // it.
    table.original = false;
    table.written = 0;
    table.keys.clear();
  }

  bool dropTable(const std::string& name) {
    long long rows = 0;
    // Counted before forgetting, because the count only reaches the server while the table still
    // holds the storage's rows.
    if (!storageRows(name, &rows)) return false;
    discard(Loss::kDropped, name, "", rows);
    Table& table = tables_[name];
    forget(table);
    table.exists = false;
    table.columns.clear();
    return true;
  }

  bool createTable(const std::string& name, const std::string& first) {
    Table& table = tables_[name];
    // The refused CREATE leaves the existing table's model unchanged.
    if (table.exists) {
      refuse(first, "creating " + name, "the table exists already");
      return true;
    }
    // A newly created table holds no storage rows, so later counts against it are 0.
    table = Table();
    table.exists = true;
    // A table the same step dropped is created anew.
    for (Discard& d : out_->discards)
      if (d.step == step_ && d.table == name && d.loss == Loss::kDropped) d.loss = Loss::kAnew;
    return true;
  }

  bool emptyTable(const std::string& name) {
    // The whole table's row count is taken as lost, and the table then holds none of the storage's
    // rows.
    long long rows = 0;
    if (!storageRows(name, &rows)) return false;
    discard(Loss::kEmptied, name, "", rows);
    forget(tables_[name]);
    return true;
  }

  bool insert(const std::string& name, const std::vector<std::string>& columns,
              const std::vector<std::string>& values, bool replace, const std::string& first) {
    Table& table = tables_[name];
    // The key is looked up in the version this step builds (step_ + 1), as the table will stand
    // after the step.
    std::string key = keyColumn(name, step_ + 1);
    size_t at = 0;
    while (at < columns.size() && columns[at] != key) ++at;
    // Without a key column, or without a value for it, the row is just counted as written, and
    // nothing can be refused.
    if (key.empty() || at >= values.size()) {
      ++table.written;
      return true;
    }
    std::string value = shown(values[at]);
    bool there = table.keys.count(value) > 0;
    long long stored = 0;
    // Only when the walk has not written this key already, and the storage's rows are still there,
    // is the server asked how many stored rows carry it.
    if (!there && table.original &&
        !count("SELECT COUNT(*) FROM " + q(storage_) + "." + q(name) + " WHERE " + q(key) + " = " +
                   literal(values[at]),
               &stored))
      return false;
    // For example, inserting id 5 into jobid while the storage holds id 5 records "id 5 is there
    // already". A REPLACE instead records the stored rows it overwrites as replaced.
    if (!replace && (there || stored > 0)) {
      refuse(first, name + " primary key", key + " " + value + " is there already");
      return true;
    }
    if (replace) discard(Loss::kReplaced, name, key, stored, value);
    // written grows only for a key that is new to both the walk and the storage.
    if (table.keys.insert(value).second && stored == 0) ++table.written;
    return true;
  }

  bool alter(const std::string& name, const Tokens& t, const std::string& first) {
    // Recognised forms are ADD COLUMN, ADD PRIMARY KEY (...) or ADD UNIQUE (...), DROP COLUMN,
    // CHANGE or MODIFY, and an ENGINE=HEAP or ENGINE=MEMORY clause standing alone.
    Table& table = tables_[name];
    if (is(t, 3, "ADD") && is(t, 4, "COLUMN")) return addColumns(name, t, first);
    if (is(t, 3, "ADD") && (is(t, 4, "PRIMARY") || is(t, 4, "UNIQUE"))) {
      // In ALTER TABLE t ADD PRIMARY KEY (, the list opens at token 6; in ADD UNIQUE (, it opens
      // at token 5.
      size_t open = is(t, 4, "PRIMARY") ? 6 : 5;
      std::vector<std::string> columns;
      for (const Tokens& item : items(t, open))
        if (!item.empty()) columns.push_back(item[0]);
      return addKey(name, columns, is(t, 4, "PRIMARY"), first);
    }
    if (is(t, 3, "DROP") && is(t, 4, "COLUMN") && t.size() > 5) return dropColumn(name, t[5]);
    if (is(t, 3, "CHANGE") || is(t, 3, "MODIFY")) {
      size_t at = is(t, 4, "COLUMN") ? 5 : 4;
      if (at >= t.size()) return true;
      std::string before = t[at];
      // CHANGE gives a new name followed by the type; MODIFY keeps the name and gives the type
      // directly.
      std::string after = is(t, 3, "CHANGE") && at + 1 < t.size() ? t[at + 1] : before;
      size_t type = is(t, 3, "CHANGE") ? at + 2 : at + 1;
      auto found = table.columns.find(before);
      // A column unknown to the model, for example one added by the walk, holds no storage values
      // to narrow.
      if (found == table.columns.end()) return true;
      std::string original = found->second;
      table.columns.erase(found);
      // The renamed column still points at the storage's original column, so later checks read the
      // right values.
      table.columns[after] = original;
      // std::min keeps the slice valid when the statement ends before a type; the empty token list
      // then makes narrow do nothing.
      return narrow(name, original, Tokens(t.begin() + std::min(type, t.size()), t.end()));
    }
    if (t.size() == 4 && (upper(t[3]) == "ENGINE=HEAP" || upper(t[3]) == "ENGINE=MEMORY")) {
      long long rows = 0;
      if (!storageRows(name, &rows)) return false;
      // The rows the table holds are recorded as lost at the server's next restart.
      discard(Loss::kMemory, name, "", rows);
    }
    return true;
  }

  // ADD COLUMN with a key on a new column: every row holds the same value.
  bool addColumns(const std::string& name, const Tokens& t, const std::string& first) {
    // Accepts both ADD COLUMN (a ..., b ...) and ADD COLUMN a ... as a single definition. In each
    // item, token 0 is the name and token 1 is the type.
    std::vector<Tokens> defined =
        is(t, 5, "(") ? items(t, 5) : std::vector<Tokens>{Tokens(t.begin() + 5, t.end())};
    for (const Tokens& item : defined) {
      if (item.size() < 2 || is(item, 0, "INDEX")) continue;
      bool keyed = false, numbered = false;
      for (size_t i = 1; i < item.size(); ++i) {
        keyed = keyed || is(item, i, "PRIMARY") || is(item, i, "UNIQUE");
        numbered = numbered || is(item, i, "AUTO_INCREMENT");
      }
      // An AUTO_INCREMENT key numbers each row, so it does not collide; a plain keyed column gives
      // every row the same default value.
      if (!keyed || numbered) continue;
      long long rows = 0;
      if (!storageRows(name, &rows)) return false;
      // Rows the walk itself wrote into this table also take the shared value.
      rows += tables_[name].written;
      if (rows < 2) continue;
      bool text = upper(item[1]).find("CHAR") != std::string::npos;
      // For example, 3 rows and a new UNIQUE CHAR column mac give "3 rows share mac ''"; a
      // non-character type shows 0 instead.
      refuse(first, name + " primary key",
             std::to_string(rows) + " rows share " + item[0] + (text ? " ''" : " 0"));
      return true;  // the statement adds none of its columns
    }
    return true;
  }

  bool addKey(const std::string& name, const std::vector<std::string>& columns, bool primary,
              const std::string& first) {
    Table& table = tables_[name];
    // A table without the storage's rows has nothing the server could report as duplicates.
    if (!table.original || columns.empty()) return true;
    std::string group, list, present;
    for (const std::string& column : columns) {
      auto update = updates_.find(name + "." + column);
      auto original = table.columns.find(column);
      // The value grouped on is the step's own UPDATE expression for the column if there is one,
      // otherwise the storage's original column (following renames), otherwise NULL for a column
      // the walk added.
      std::string value = update != updates_.end()          ? update->second
                          : original != table.columns.end() ? q(original->second)
                                                            : "NULL";
      // A primary key's column is NOT NULL: NULL stands as the empty value.
      if (primary) value = "IFNULL(" + value + ", '')";
      group += (group.empty() ? "" : ", ") + value;
      list += (list.empty() ? "" : ", ") + column;
      // For a unique key, rows with a NULL in any key column are excluded, since NULLs do not
      // collide in a MySQL unique index.
      present += (present.empty() ? " WHERE " : " AND ") + value + " IS NOT NULL";
    }
    long long shared = 0;
    // Sums the sizes of the groups that repeat. For example, values a, a, b, c, c, c give groups
    // of 2 and 3, so 5 rows share a value.
    if (!count("SELECT COALESCE(SUM(n), 0) FROM (SELECT COUNT(*) AS n FROM " + q(storage_) + "." +
                   q(name) + (primary ? "" : present) + " GROUP BY " + group +
                   " HAVING COUNT(*) > 1) AS shared",
               &shared))
      return false;
    if (shared > 0)
      refuse(first, name + (primary ? " primary key" : " unique key (" + list + ")"),
             std::to_string(shared) + " rows share a " + list + " value");
    return true;
  }

  bool dropColumn(const std::string& name, const std::string& column) {
    Table& table = tables_[name];
    auto found = table.columns.find(column);
    // Unknown columns, such as ones added by the walk, hold no storage values.
    if (found == table.columns.end()) return true;
    std::string original = found->second;
    table.columns.erase(found);
    // A column copied into another one by the same step keeps its values.
    for (const auto& update : updates_)
      if (update.first.compare(0, name.size() + 1, name + ".") == 0 && update.second == column)
        return true;
    long long values = 0;
    // COUNT(column) counts only non-NULL values, so only values that are actually present are
    // reported as lost.
    if (table.original &&
        !count("SELECT COUNT(" + q(original) + ") FROM " + q(storage_) + "." + q(name), &values))
      return false;
    discard(Loss::kColumn, name, column, values);
    return true;
  }

  // The type a CHANGE or MODIFY gives a column.
  struct NewType {
    std::string word;      // "CHAR", "VARCHAR", "INTEGER", ...
    long long length = 0;  // its characters; 0: none given
    bool notNull = false;
    std::string shown;  // "CHAR(255)"
  };
  static NewType newType(const Tokens& type) {
    NewType out;
    if (type.empty()) return out;
    out.word = upper(type[0]);
    // For VARCHAR ( 64 ) NOT NULL, this gives the word VARCHAR, length 64, notNull true and shown
    // VARCHAR(64); a type without parentheses gets length 0.
    out.length = is(type, 1, "(") && type.size() > 2 ? std::atoll(type[2].c_str()) : 0;
    out.shown = out.word + (out.length > 0 ? "(" + std::to_string(out.length) + ")" : "");
    for (size_t i = 0; i + 1 < type.size(); ++i)
      out.notNull = out.notNull || (is(type, i, "NOT") && is(type, i + 1, "NULL"));
    return out;
  }

  // What the new type does to the values of a column.
  struct Narrowed {
    // These fields accumulate, so narrowJobTables can sum over many tables into one Narrowed.
    long long cut = 0;     // longer than the type
    long long blanks = 0;  // ending in blanks a CHAR drops
    long long nulls = 0;   // NULL under NOT NULL
  };
  // Adds what `type` does to `column` (as `live` has it) of the table
  // `qualified` to `out`.
  bool narrowed(const std::string& qualified, const std::string& column, const LiveColumn& live,
                const NewType& type, Narrowed* out) {
    std::string from = " FROM " + qualified, c = q(column), length = std::to_string(type.length);
    long long value = 0;
    // The cut check applies only to CHAR or VARCHAR with a given length, on a character column
    // whose maximum length exceeds the new one. For example, going from VARCHAR(300) to CHAR(255)
    // counts the values longer than 255.
    bool text = (type.word == "CHAR" || type.word == "VARCHAR") && textual(live) && type.length > 0;
    if (text && live.characters > type.length) {
      if (!count("SELECT COUNT(*)" + from + " WHERE CHAR_LENGTH(" + c + ") > " + length, &value))
        return false;
      out->cut += value;
    }
    if (text && type.word == "CHAR" && live.type != "char") {
      // The blanks check counts only values that fit within the new length, so values already
      // counted as cut are not counted twice.
      if (!count("SELECT COUNT(*)" + from + " WHERE " + c + " LIKE '% ' AND CHAR_LENGTH(" + c +
                     ") <= " + length,
                 &value))
        return false;
      out->blanks += value;
    }
    if (type.notNull && live.nullable) {
      if (!count("SELECT COUNT(*)" + from + " WHERE " + c + " IS NULL", &value)) return false;
      out->nulls += value;
    }
    return true;
  }

  void discard(const std::string& table, const std::string& column, const Narrowed& n,
               const NewType& type) {
    // Each of the three losses is dropped by discard when its count is zero.
    discard(Loss::kCut, table, column, n.cut, type.shown);
    discard(Loss::kBlanks, table, column, n.blanks, type.shown);
    discard(Loss::kNullToZero, table, column, n.nulls, type.shown + " NOT NULL");
  }

  // A new type for a column holding the storage's values: what it cuts.
  bool narrow(const std::string& name, const std::string& column, const Tokens& type) {
    auto found = live_.find(name + "." + column);
    // Applies only while the table holds the storage's rows and the original column has a known
    // live type.
    if (!tables_[name].original || found == live_.end() || type.empty()) return true;
    Narrowed n;
    NewType to = newType(type);
    if (!narrowed(q(storage_) + "." + q(name), column, found->second, to, &n)) return false;
    discard(name, column, n, to);
    return true;
  }

  // A per-job CHANGE or MODIFY to a narrower text type: the per-job tables
  // whose column is wider (or, for CHAR, not a CHAR) are read, each on its
  // own.
  bool narrowJobTables(const Data::JobStatement& statement) {
    Tokens t = tokens(statement.rest);
    if (!is(t, 0, "CHANGE") && !is(t, 0, "MODIFY")) return true;
    size_t at = is(t, 1, "COLUMN") ? 2 : 1;
    size_t type = is(t, 0, "CHANGE") ? at + 2 : at + 1;
    if (type >= t.size()) return true;
    NewType to = newType(Tokens(t.begin() + type, t.end()));
    if ((to.word != "CHAR" && to.word != "VARCHAR") || to.length <= 0) return true;
    std::vector<KnRowSource::Row> rows;
    // Schemas are matched by a LIKE ending in the storage's name, and tables by a REGEXP of digits
    // followed by the suffix. Only columns that are wider, or not a char type when the target is
    // CHAR, are returned.
    if (!source_.rows("SELECT TABLE_SCHEMA, TABLE_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, "
                      "IS_NULLABLE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA LIKE " +
                          KnCatalog::literal("%" + storage_) + " AND TABLE_NAME REGEXP " +
                          KnCatalog::literal(std::string("^[0-9]+") + statement.suffix + "$") +
                          " AND COLUMN_NAME = " + KnCatalog::literal(t[at]) +
                          " AND CHARACTER_MAXIMUM_LENGTH > 0 AND (CHARACTER_MAXIMUM_LENGTH > " +
                          std::to_string(to.length) +
                          (to.word == "CHAR" ? " OR DATA_TYPE <> 'char'" : "") + ")",
                      &rows))
      return false;
    Narrowed n;
    for (const auto& row : rows) {
      // The LIKE pattern can also match other schemas, or treat _ and % in the storage name as
      // wildcards, so each row is kept only for the storage itself or a schema KnStorageNames
      // assigns to it.
      if (row.size() != 5 || !(row[0] == storage_ ||
                               KnStorageNames::belongsToStorage(row[0].c_str(), storage_.c_str())))
        continue;
      LiveColumn live{row[2], std::atoll(row[3].c_str()), row[4] == "YES"};
      if (!narrowed(q(row[0]) + "." + q(row[1]), t[at], live, to, &n)) return false;
    }
    // All matching per-job tables are reported as one discard under the table "per-job <suffix>".
    discard(std::string("per-job ") + statement.suffix, t[at], n, to);
    return true;
  }

  KnRowSource& source_;
  std::string storage_;
  Forecast* out_;
  std::map<std::string, Table> tables_;
  // Keyed by the storage's original column names, which is how renamed columns are traced back
  // through Table::columns.
  std::map<std::string, LiveColumn> live_;      // "table.column"
  std::map<std::string, std::string> updates_;  // "table.column" -> the step's expression
  // The largest job id when the walk started; 0 when there is no job table or no job rows.
  long long highest_ = 0;
  int step_ = 0;
};

// ---------------------------------------------------------------- texts

std::string plural(long long count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// For example, step 23 gives "23 to 24".
std::string stepName(int step) { return std::to_string(step) + " to " + std::to_string(step + 1); }

// What a kind of loss is, after the step's name: for one thing, for several.
struct LossText {
  Loss loss;
  const char* key;  // in the JSON document
  const char* one;
  const char* many;
};
// The order of this table is the order in which discard groups appear within a step's text.
const LossText kLosses[] = {
    {Loss::kAnew, "anew", "creates this table anew", "creates these tables anew"},
    {Loss::kDropped, "dropped", "drops the table", "drops these tables"},
    {Loss::kEmptied, "emptied", "empties the table", "empties these tables"},
    {Loss::kMemory, "memory",
     "moves the table to the memory engine, which the server's next restart empties",
     "moves these tables to the memory engine, which the server's next restart empties"},
    {Loss::kReplaced, "replaced", "writes the row anew with the columns it names alone",
     "writes these rows anew with the columns they name alone"},
    {Loss::kColumn, "column", "drops the column", "drops these columns"},
    {Loss::kCut, "cut", "narrows the column", "narrows these columns"},
    {Loss::kBlanks, "blanks", "makes the column a CHAR, which keeps no trailing blanks",
     "makes these columns CHARs, which keep no trailing blanks"},
    {Loss::kNullToZero, "null_to_zero", "makes the column NOT NULL, which turns NULL into 0 or ''",
     "makes these columns NOT NULL, which turns NULL into 0 or ''"},
};

const LossText& lossText(Loss loss) {
  for (const LossText& text : kLosses)
    if (text.loss == loss) return text;
  // A loss missing from the table falls back to the first entry.
  return kLosses[0];
}

// "passwd 52 rows", "user.passwd 3 values", "user 1 row (kinusupe)",
// "job.name 2 values longer than CHAR(255)".
std::string item(const Discard& d) {
  // Column losses read as "table.column N values" and row losses as "table N rows". For a replaced
  // row, the column is the key, so a count of 1 with column id and detail 5 on jobid reads "jobid
  // 1 row (id 5)".
  bool values = !d.column.empty() && d.loss != Loss::kReplaced;
  std::string text = (values ? d.table + "." + d.column : d.table) + " " +
                     (values ? plural(d.count, "value", "values") : plural(d.count, "row", "rows"));
  if (d.loss == Loss::kReplaced) text += " (" + d.column + " " + d.detail + ")";
  if (d.loss == Loss::kCut) text += " longer than " + d.detail;
  if (d.loss == Loss::kBlanks) text += " ending in blanks";
  if (d.loss == Loss::kNullToZero) text += " NULL";
  return text;
}

// The discards of `step` (every step when -1), grouped by kind: "a, b
// (creates these tables anew), c (drops the column)"; with `named`, each
// group's text begins with "step N to N+1".
std::string discardsText(const Forecast& forecast, int step, bool named) {
  std::string text;
  // Steps run from forecast.from up to, but not including, forecast.to; a negative from yields
  // empty text. For example, two drops in step 3 read "a 4 rows, b 2 rows (step 3 to 4 drops these
  // tables)".
  for (int s = forecast.from; s >= 0 && s < forecast.to; ++s) {
    if (step >= 0 && s != step) continue;
    for (const LossText& kind : kLosses) {
      std::string group;
      int count = 0;
      for (const Discard& d : forecast.discards) {
        if (d.step != s || d.loss != kind.loss) continue;
        group += (group.empty() ? "" : ", ") + item(d);
        ++count;
      }
      if (count == 0) continue;
      text += (text.empty() ? "" : ", ") + group + " (" +
              (named ? "step " + stepName(s) + " " : "") + (count == 1 ? kind.one : kind.many) +
              ")";
    }
  }
  return text;
}

// The refusals, those alike across steps told once: "host primary key (2
// rows share macaddress ''), jobid primary key (id 5 is there already; 9
// statements, steps 23 to 24 through 31 to 32)".
std::string refusalsText(const Forecast& forecast) {
  std::string text;
  std::set<size_t> told;
  for (size_t i = 0; i < forecast.refusals.size(); ++i) {
    if (told.count(i) > 0) continue;
    const Refusal& r = forecast.refusals[i];
    int statements = 0, last = r.step;
    // Refusals are alike when both what and why match, whatever their statement text. Because why
    // includes the key value, different ids stay separate. The step range runs from the first
    // alike refusal to the last.
    for (size_t j = i; j < forecast.refusals.size(); ++j) {
      const Refusal& o = forecast.refusals[j];
      if (o.what != r.what || o.why != r.why) continue;
      told.insert(j);
      ++statements;
      last = o.step;
    }
    std::string where = statements == 1 ? "step " + stepName(r.step)
                                        : std::to_string(statements) + " statements, steps " +
                                              stepName(r.step) + " through " + stepName(last);
    text += (text.empty() ? "" : ", ") + r.what + " (" + r.why + "; " + where + ")";
  }
  return text;
}

}  // namespace

bool KnUpgradeForecast::read(KnRowSource& source, const std::string& storage, int target,
                             Forecast* out) {
  *out = Forecast();
  KnHostState state(source, storage);
  KnHostState::Storage where;
  if (!state.readStorage(&where)) return false;
  // A storage still to be built holds no rows to lose.
  bool buildDue = !where.exists || where.tables == 0 ||
                  (where.interrupted && where.place.kind == KnProgressTable::Kind::kBuild);
  // An unversioned storage, or one at version 0, is walked from 0.
  int from = where.versioned && where.version > 0 ? where.version : 0;
  // Nothing is walked when a build is due or the storage is already at or above the target; the
  // empty forecast is still a success.
  if (buildDue || from >= target) return true;
  out->from = from;
  out->to = target;
  Walk walk(source, storage, out);
  if (!walk.start()) return false;
  for (int step = from; step < target; ++step) {
    const KnUpgradeData::Step* data = KnUpgradeData::step(step);
    // A step with no data is passed over; a failed read returns false with the forecast only
    // partly filled.
    if (data != nullptr && !walk.step(*data)) return false;
  }
  return true;
}

std::string KnUpgradeForecast::describe(const Forecast& forecast) {
  std::string discards = discardsText(forecast, -1, true);
  // "nothing" describes the discards alone, so refusals can still follow it as "nothing; refused:
  // ...".
  std::string text = discards.empty() ? "nothing" : discards;
  if (!forecast.refusals.empty()) text += "; refused: " + refusalsText(forecast);
  return text;
}

std::string KnUpgradeForecast::stepDiscards(const Forecast& forecast, int step) {
  return discardsText(forecast, step, false);
}

std::vector<std::string> KnUpgradeForecast::stepLines(const Forecast& forecast) {
  std::vector<std::string> lines;
  for (int step = forecast.from; step >= 0 && step < forecast.to; ++step) {
    // Each step's line omits the step name inside its groups, because the WARNING prefix already
    // names the step.
    std::string discards = stepDiscards(forecast, step);
    if (!discards.empty())
      lines.push_back("WARNING: step " + stepName(step) + " discards " + discards);
  }
  if (!forecast.refusals.empty())
    lines.push_back(
        "the server will refuse " +
        plural(static_cast<long long>(forecast.refusals.size()), "statement", "statements") +
        " of these steps, as the rows stand: " + refusalsText(forecast));
  return lines;
}

void KnUpgradeForecast::writeJson(KnJson& json, const Forecast& forecast) {
  json.openObject().key("from").numberOrNull(forecast.from).key("to").numberOrNull(forecast.to);
  json.key("discards").openArray();
  for (const Discard& d : forecast.discards) {
    json.openObject().key("step_from").number(d.step).key("step_to").number(d.step + 1);
    json.key("loss").string(lossText(d.loss).key).key("table").string(d.table);
    // A replaced row's column is its key column, which detail already shows with its value, so the
    // column is passed as empty.
    json.key("column").stringOrNull(d.loss == Loss::kReplaced ? "" : d.column);
    json.key("count").number(d.count).key("detail").stringOrNull(d.detail).closeObject();
  }
  json.closeArray().key("refusals").openArray();
  for (const Refusal& r : forecast.refusals) {
    json.openObject().key("step_from").number(r.step).key("step_to").number(r.step + 1);
    json.key("statement").string(r.statement).key("what").string(r.what);
    json.key("why").string(r.why).closeObject();
  }
  // refused_statements counts each refusal, not the merged groups the text shows.
  json.closeArray()
      .key("refused_statements")
      .number(static_cast<long long>(forecast.refusals.size()));
  json.closeObject();
}
