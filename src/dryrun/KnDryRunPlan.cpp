/*
 * Tracks what the printed script would have done to the server, so that reads can be answered as a
 * real run would see them. record matches each printed statement's head against a table of effects
 * and updates per-database state. That state covers whether the script created or dropped the
 * database, which of its tables were made or removed, the version rows written, and whether the
 * job layout column was added. readFor decides, for each read kind, whether the plan must answer
 * and which server read, if any, supplies the base rows; answer then merges those rows with the
 * recorded changes. selected_ follows the script's use statements and names the database that
 * unqualified effects and reads apply to.
 */
#include "dryrun/KnDryRunPlan.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>

#include "schema/KnStorageStatements.h"

namespace {

// The statement without the blanks before it.
std::string trimmed(const KnString& statement) {
  std::string text(statement.chars(), static_cast<size_t>(statement.length()));
  size_t start = text.find_first_not_of(" \t\r\n");
  // A statement made only of blanks yields empty text, which matches no head.
  return start == std::string::npos ? std::string() : text.substr(start);
}

bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// True when `text` starts with `prefix`, letters compared without case, and
// a prefix ending in a word does not end inside a longer one.
bool startsWith(const std::string& text, const char* prefix) {
  size_t length = std::strlen(prefix);
  if (text.size() < length) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) !=
        std::toupper(static_cast<unsigned char>(prefix[i])))
      return false;
  // Example: the prefix "SHOW TABLES" matches "show tables like" but not "SHOW TABLESPACES",
  // because the character after it is a name character. A prefix ending in a blank, such as "use
  // ", needs no such check.
  return length == 0 || text.size() == length || !isNameChar(prefix[length - 1]) ||
         !isNameChar(text[length]);
}

// The identifier at `*at` (in backticks, inner ones doubled, or bare up to a
// blank, '(', '.' or ';'); `*at` moves past it.
std::string identifier(const std::string& text, size_t* at) {
  std::string name;
  size_t i = *at;
  if (i < text.size() && text[i] == '`') {
    for (++i; i < text.size(); ++i) {
      // Inside backticks, a doubled backtick stands for one, so `a``b` gives a`b; a missing
      // closing backtick reads the name to the end of the text.
      if (text[i] == '`' && i + 1 < text.size() && text[i + 1] == '`') {
        name += '`';
        ++i;
      } else if (text[i] == '`') {
        ++i;
        break;
      } else {
        name += text[i];
      }
    }
  } else {
    while (i < text.size() && !std::strchr(" \t\r\n(.;", text[i])) name += text[i++];
  }
  *at = i;
  return name;
}

// A table name, with its database when it names one (else `selected`).
struct TableName {
  std::string db;
  std::string table;
};

TableName tableName(const std::string& text, size_t* at, const std::string& selected) {
  // Example: "kn.job (" gives database kn and table job, while "job (" gives the selected database
  // and job.
  TableName name{selected, identifier(text, at)};
  if (*at < text.size() && text[*at] == '.') {
    ++*at;
    name.db = name.table;
    name.table = identifier(text, at);
  }
  return name;
}

std::string toString(const KnString& text) {
  return std::string(text.chars(), static_cast<size_t>(text.length()));
}

}  // namespace

// Inserts an entry with default state when the name is new; find never inserts.
KnDryRunPlan::Database& KnDryRunPlan::database(const std::string& name) { return databases_[name]; }

const KnDryRunPlan::Database* KnDryRunPlan::find(const std::string& name) const {
  auto it = databases_.find(name);
  return it == databases_.end() ? nullptr : &it->second;
}

bool KnDryRunPlan::onServer(const KnString& name) const {
  const Database* db = find(toString(name));
  // True for a database the script has neither created nor dropped, including one with no entry at
  // all.
  return db == nullptr || db->origin == Database::Origin::kServer;
}

bool KnDryRunPlan::tableState(const std::string& dbName, const std::string& table,
                              bool* known) const {
  const Database* db = find(dbName);
  *known = db != nullptr && db->origin != Database::Origin::kServer;
  if (db == nullptr) return false;
  auto it = db->tables.find(table);
  if (it != db->tables.end()) {
    *known = true;
    return it->second;
  }
  return false;
}

void KnDryRunPlan::createDatabase(const std::string& name, bool ifNotExists) {
  Database& db = database(name);
  if (db.origin == Database::Origin::kCreated) return;  // refused: it exists
  // The server's tables and version state, if any, are left as they are.
  if (db.origin == Database::Origin::kServer && ifNotExists) {
    db.listed = true;  // there, whether the server had it or not
    return;
  }
  // The tool creates the storage only when the server lacks it.
  db = Database();
  db.origin = Database::Origin::kCreated;
}

void KnDryRunPlan::dropDatabase(const std::string& name) {
  Database& db = database(name);
  // A drop forgets every table and version row held for that database.
  db = Database();
  db.origin = Database::Origin::kDropped;
}

void KnDryRunPlan::createTable(const std::string& dbName, const std::string& table) {
  bool known = false;
  if (tableState(dbName, table, &known)) return;  // refused: the script made it already
  // The tool creates the tables a version lacks: the statement takes effect.
  Database& db = database(dbName);
  // true marks the table as present; dropTable writes false, which hides a server table from SHOW
  // TABLES.
  db.tables[table] = true;
  // A newly created version table is empty: it is marked known with no rows, so the server's rows
  // are neither read nor counted.
  if (table == KnStorageStatements::kVersionTable) {
    db.versions = Versions();
    db.versions.touched = true;
    db.versions.known = true;
  }
}

void KnDryRunPlan::dropTable(const std::string& dbName, const std::string& table) {
  Database& db = database(dbName);
  db.tables[table] = false;
  // Dropping the version table likewise leaves no rows, and known keeps the server's rows out.
  if (table == KnStorageStatements::kVersionTable) {
    db.versions = Versions();
    db.versions.touched = true;
    db.versions.known = true;
  }
}

void KnDryRunPlan::record(const KnString& statement) {
  // What each statement head does to the plan; the first match applies.
  typedef void (*Apply)(KnDryRunPlan & plan, const std::string& text, size_t at);
  struct Effect {
    const char* head;
    Apply apply;
  };
  // Longer heads come before their shorter forms. Otherwise "CREATE DATABASE IF NOT EXISTS x"
  // would match "CREATE DATABASE " and read IF as the name.
  static const Effect kEffects[] = {
      {"use ", [](KnDryRunPlan& plan, const std::string& text,
                  size_t at) { plan.selected_ = identifier(text, &at).c_str(); }},
      {"CREATE DATABASE IF NOT EXISTS ",
       [](KnDryRunPlan& plan, const std::string& text, size_t at) {
         plan.createDatabase(identifier(text, &at), true);
       }},
      {"CREATE DATABASE ", [](KnDryRunPlan& plan, const std::string& text,
                              size_t at) { plan.createDatabase(identifier(text, &at), false); }},
      {"DROP DATABASE IF EXISTS ", [](KnDryRunPlan& plan, const std::string& text,
                                      size_t at) { plan.dropDatabase(identifier(text, &at)); }},
      {"DROP DATABASE ", [](KnDryRunPlan& plan, const std::string& text,
                            size_t at) { plan.dropDatabase(identifier(text, &at)); }},
      {"CREATE TABLE IF NOT EXISTS ",
       [](KnDryRunPlan& plan, const std::string& text, size_t at) {
         TableName name = tableName(text, &at, toString(plan.selected_));
         plan.createTable(name.db, name.table);
       }},
      {"CREATE TABLE ",
       [](KnDryRunPlan& plan, const std::string& text, size_t at) {
         TableName name = tableName(text, &at, toString(plan.selected_));
         plan.createTable(name.db, name.table);
       }},
      {"DROP TABLE ",
       [](KnDryRunPlan& plan, const std::string& text, size_t at) {
         TableName name = tableName(text, &at, toString(plan.selected_));
         plan.dropTable(name.db, name.table);
       }},
      {"RENAME TABLE ",
       [](KnDryRunPlan& plan, const std::string& text, size_t at) {
         std::string selected = toString(plan.selected_);
         TableName from = tableName(text, &at, selected);
         // The rename counts as a drop of the source and a create of the target. For example,
         // "RENAME TABLE t TO b.t" removes t from the selected database and adds t to b. Without "
         // TO " (matched case-sensitively) nothing changes.
         size_t to = text.find(" TO ", at);
         if (to == std::string::npos) return;
         at = to + 4;
         TableName into = tableName(text, &at, selected);
         plan.dropTable(from.db, from.table);
         plan.createTable(into.db, into.table);
       }},
      {KnStorageStatements::kVersionRecordHead,
       [](KnDryRunPlan& plan, const std::string& text, size_t at) {
         Versions& versions = plan.database(toString(plan.selected_)).versions;
         versions.touched = true;
         // The number right after the head is added as a version row the script wrote; rows
         // accumulate, duplicates included.
         versions.rows.push_back(std::atoi(text.c_str() + at));
       }},
      {KnStorageStatements::kVersionCleanupHead,
       [](KnDryRunPlan& plan, const std::string& text, size_t at) {
         // The rows the server had are older than any version the run
         // writes (it upgrades from the newest), so only the script's own
         // row can be kept.
         Versions& versions = plan.database(toString(plan.selected_)).versions;
         // Example: with rows {7}, a cleanup keeping 7 leaves {7}, while one keeping 8 leaves
         // none. Either way known now keeps server rows out.
         int kept = std::atoi(text.c_str() + at);
         bool has = std::count(versions.rows.begin(), versions.rows.end(), kept) > 0;
         versions.touched = true;
         versions.known = true;
         versions.rows.clear();
         if (has) versions.rows.push_back(kept);
       }},
      {KnStorageStatements::kJobColumnsHead,
       [](KnDryRunPlan& plan, const std::string& text, size_t) {
         // The layout column's name anywhere in the statement counts, and from then on the plan
         // answers unconverted-job reads for that database.
         if (text.find(KnStorageStatements::kLayoutColumn) != std::string::npos)
           plan.database(toString(plan.selected_)).dbversionAdded = true;
       }},
  };
  std::string text = trimmed(statement);
  // Only the first matching head applies; a statement matching none leaves the plan unchanged.
  for (const Effect& effect : kEffects) {
    if (!startsWith(text, effect.head)) continue;
    effect.apply(*this, text, std::strlen(effect.head));
    return;
  }
}

KnDryRunPlan::ReadKind KnDryRunPlan::kindOf(const std::string& text) {
  // The reads of the tool whose answers the script's statements change.
  struct Kind {
    const char* head;
    ReadKind kind;
  };
  // Two job reads map to kJobIds and are therefore answered the same way.
  static const Kind kKinds[] = {
      {"SHOW DATABASES", ReadKind::kDatabases},
      {"SHOW TABLES", ReadKind::kTables},
      {KnStorageStatements::kVersionRead, ReadKind::kVersions},
      {KnStorageStatements::kVersionCountHead, ReadKind::kVersionCount},
      {KnStorageStatements::kUnconvertedHead, ReadKind::kUnconverted},
      {KnStorageStatements::kJobIdsRead, ReadKind::kJobIds},
      {KnStorageStatements::kHighestJobRead, ReadKind::kJobIds},
  };
  for (const Kind& kind : kKinds)
    if (startsWith(text, kind.head)) return kind.kind;
  return ReadKind::kNone;
}

bool KnDryRunPlan::planAnswers(ReadKind kind) const {
  std::string selected = toString(selected_);
  const Database* db = find(selected);
  bool known = false;
  switch (kind) {
    case ReadKind::kNone:
      return false;
    case ReadKind::kDatabases:
      // Once any database has an entry, every SHOW DATABASES goes through the plan's merge.
      return !databases_.empty();
    case ReadKind::kTables:
      // For a server database, the plan answers only once the script made or dropped a table in
      // it.
      return db != nullptr && (db->origin != Database::Origin::kServer || !db->tables.empty());
    case ReadKind::kVersions:
    case ReadKind::kVersionCount:
      return db != nullptr && (db->origin != Database::Origin::kServer || db->versions.touched);
    case ReadKind::kJobIds:
      // Job reads need the plan only when the script has decided whether the job table exists.
      tableState(selected, KnStorageStatements::kJobTable, &known);
      return known;
    case ReadKind::kUnconverted:
      tableState(selected, KnStorageStatements::kJobTable, &known);
      // An unconverted read also needs the plan when the script added the layout column to a
      // server job table.
      return known || (db != nullptr && db->dbversionAdded);
  }
  return false;
}

KnDryRunPlan::Read KnDryRunPlan::readFor(const KnString& statement) const {
  Read read;
  ReadKind kind = kindOf(trimmed(statement));
  // fromPlan stays false here, so the caller sends the read itself.
  if (!planAnswers(kind)) return read;
  read.fromPlan = true;
  std::string selected = toString(selected_);
  bool onServer = this->onServer(selected_);
  bool jobKnown = false;
  switch (kind) {
    case ReadKind::kDatabases:
      // For SHOW DATABASES the server's list is the base, and answer adds or removes the script's
      // databases.
      read.serverQuery = "SHOW DATABASES";
      break;
    case ReadKind::kTables:
      // A created or dropped database has no server tables to start from.
      if (onServer) read.serverQuery = "SHOW TABLES";
      break;
    case ReadKind::kVersions:
    case ReadKind::kVersionCount:
      // find returns an entry here, because planAnswers required one for these kinds.
      if (onServer && !find(selected)->versions.known)
        read.serverQuery = KnStorageStatements::kVersionRead;
      break;
    case ReadKind::kUnconverted:
      // The column the script added is empty in every row: every job.
      tableState(selected, KnStorageStatements::kJobTable, &jobKnown);
      // When the plan knows the job table, no server rows are read. Otherwise every job id on the
      // server is taken as unconverted.
      if (!jobKnown) read.serverQuery = KnStorageStatements::kJobIdsAscendingRead;
      break;
    case ReadKind::kJobIds:  // the script made `job`: no rows
    case ReadKind::kNone:
      break;
  }
  return read;
}

std::vector<int> KnDryRunPlan::versionRows(const std::vector<std::string>& serverRows) const {
  const Versions& versions = find(toString(selected_))->versions;
  std::vector<int> rows;
  // Server rows count only while the version table's content is not fully known, and the script's
  // own rows always follow them.
  if (!versions.known)
    for (const std::string& row : serverRows) rows.push_back(std::atoi(row.c_str()));
  rows.insert(rows.end(), versions.rows.begin(), versions.rows.end());
  return rows;
}

std::vector<std::string> KnDryRunPlan::answer(const KnString& statement,
                                              const std::vector<std::string>& serverRows) const {
  std::string text = trimmed(statement);
  ReadKind kind = kindOf(text);
  std::vector<std::string> rows;
  const Database* db = find(toString(selected_));
  switch (kind) {
    case ReadKind::kDatabases: {
      // A set, so the rows come out sorted and without duplicates.
      std::set<std::string> names(serverRows.begin(), serverRows.end());
      for (const auto& entry : databases_) {
        // Example: with server list {a, b}, where the script dropped b and created c, the answer
        // is a and c.
        if (entry.second.origin == Database::Origin::kDropped) names.erase(entry.first);
        if (entry.second.origin == Database::Origin::kCreated || entry.second.listed)
          names.insert(entry.first);
      }
      rows.assign(names.begin(), names.end());
      break;
    }
    case ReadKind::kTables: {
      std::set<std::string> names(serverRows.begin(), serverRows.end());
      if (db != nullptr)
        for (const auto& table : db->tables) {
          // Tables the script made are added and tables it dropped are removed from the server's
          // list.
          if (table.second)
            names.insert(table.first);
          else
            names.erase(table.first);
        }
      rows.assign(names.begin(), names.end());
      break;
    }
    case ReadKind::kVersions:
      for (int version : versionRows(serverRows)) rows.push_back(std::to_string(version));
      break;
    case ReadKind::kVersionCount: {
      // The version counted is the number after "version = "; the single row is how many version
      // rows equal it.
      int wanted = std::atoi(text.c_str() + text.find("version = ") + 10);
      std::vector<int> versions = versionRows(serverRows);
      rows.push_back(std::to_string(std::count(versions.begin(), versions.end(), wanted)));
      break;
    }
    case ReadKind::kUnconverted:
    case ReadKind::kJobIds:
      // Server rows pass through unchanged, so the answer is empty when no server query ran
      // because the script made the job table.
      rows = serverRows;
      break;
    case ReadKind::kNone:
      break;
  }
  return rows;
}
