#include "inspect/KnDriftCheck.h"

#include <map>
#include <set>

#include "inspect/KnBuildCheck.h"
#include "inspect/KnScratchDatabase.h"
#include "schema/KnJobLayout.h"
#include "schema/KnLeftovers.h"
#include "schema/KnSchemaHistory.h"
#include "schema/KnStorageNames.h"

namespace {

std::string quoted(const std::string& name) {
  return KnStorageNames::quoteIdentifier(name.c_str()).chars();
}

// The statement with its "CREATE TABLE name" line aimed at `database`.
bool qualifiedCreate(const KnString& statement, const std::string& database, std::string* out) {
  static const std::string kCreate = "CREATE TABLE ";
  std::string text(statement.chars(), static_cast<size_t>(statement.length()));
  if (text.compare(0, kCreate.size(), kCreate) != 0) return false;
  size_t end = text.find('\n');
  std::string table = text.substr(kCreate.size(), end - kCreate.size());
  *out = kCreate + quoted(database) + "." + quoted(table) + text.substr(end);
  return true;
}

}  // namespace

KnDriftCheck::KnDriftCheck(KnRowSource& source, KnRowSource& scratch, const std::string& storage,
                           const std::string& scratchSuffix)
    : source_(source), scratch_(scratch), storage_(storage), scratchSuffix_(scratchSuffix) {}

KnDriftCheck::KnDriftCheck(KnRowSource& source, const std::string& storage,
                           const std::string& scratchSuffix)
    : KnDriftCheck(source, source, storage, scratchSuffix) {}

typedef KnCatalog::Difference Difference;

bool KnDriftCheck::recordedVersion(int* version, std::vector<Difference>* out) {
  std::vector<KnRowSource::Row> rows;
  if (!source_.rows("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                        KnCatalog::literal(storage_),
                    &rows))
    return false;
  if (rows.empty()) {
    out->push_back(Difference(Difference::Kind::kStorageMissing, storage_, "", "present", ""));
    return true;
  }
  rows.clear();
  if (!source_.rows("SELECT version FROM " + quoted(storage_) + ".tableversion", &rows))
    return false;
  if (rows.size() != 1 || rows[0].empty()) {
    out->push_back(Difference(Difference::Kind::kVersionRows, storage_ + ".tableversion", "", "1",
                              std::to_string(rows.size())));
    return true;
  }
  *version = std::atoi(rows[0][0].c_str());
  return true;
}

bool KnDriftCheck::buildExpected(int version, KnCatalog* expected) {
  KnStringList statements;
  KnString login("nobody");
  if (!KnSchemaHistory::constructionStatements(version, &login, &statements)) return false;
  KnScratchDatabase scratch(scratch_, storage_, scratchSuffix_);
  if (!scratch.create()) {
    problem_ = scratch.problem();
    return false;
  }
  bool reached = true;
  for (int i = 0; i < statements.count() && reached; ++i) {
    std::string create;
    if (qualifiedCreate(*statements.at(i), scratch.name(), &create)) reached = scratch_.run(create);
  }
  // A table the server refused would read as a difference of the storage.
  KnBuildCheck built(statements);
  reached = reached && built.readTables(scratch_, scratch.name());
  if (reached && !built.missing().empty())
    problem_ = "the scratch build of version " + std::to_string(version) + " in " + scratch.name() +
               " left " + built.missingText() + ": the server refused them";
  reached = reached && problem_.empty() && KnCatalog::read(scratch_, scratch.name(), expected);
  // The scratch database goes whatever happened.
  bool dropped = scratch.drop();
  return reached && dropped;
}

bool KnDriftCheck::checkJobTables(std::vector<Difference>* out) {
  std::vector<KnRowSource::Row> jobs, tables, columns;
  if (!source_.rows("SELECT id, dbversion FROM " + quoted(storage_) + ".job ORDER BY id", &jobs))
    return false;
  if (jobs.empty()) return true;
  // Every table and added column of the bucket databases, read at once.
  std::string buckets = "TABLE_SCHEMA LIKE " + KnCatalog::literal("%" + storage_);
  std::string added;
  for (int i = 0; i < KnJobLayout::changeCount(); ++i)
    for (const char* const* column = KnJobLayout::change(i)->columns; *column != nullptr; ++column)
      added += (added.empty() ? "" : ", ") + KnCatalog::literal(*column);
  if (!source_.rows(
          "SELECT TABLE_SCHEMA, TABLE_NAME FROM information_schema.TABLES WHERE " + buckets,
          &tables) ||
      !source_.rows("SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME FROM "
                    "information_schema.COLUMNS WHERE " +
                        buckets + " AND COLUMN_NAME IN (" + added + ")",
                    &columns))
    return false;
  std::set<std::string> present;
  for (const auto& row : tables)
    if (row.size() == 2) present.insert(row[0] + "." + row[1]);
  for (const auto& row : columns)
    if (row.size() == 3) present.insert(row[0] + "." + row[1] + "." + row[2]);
  for (const auto& job : jobs) {
    if (job.size() != 2) continue;
    int id = std::atoi(job[0].c_str());
    int layout = job[1] == "NULL" ? 0 : std::atoi(job[1].c_str());
    std::string bucket = std::to_string(id >> 7) + storage_;
    std::set<std::string> missing;
    for (int i = 0; i < KnJobLayout::changeCount(); ++i) {
      const KnJobLayout::Change& change = *KnJobLayout::change(i);
      std::string table = bucket + "." + job[0] + change.suffix;
      if (present.count(table) == 0) {
        if (missing.insert(table).second)
          out->push_back(
              Difference(Difference::Kind::kJobTableMissing, table, "", "job " + job[0], ""));
        continue;
      }
      // The columns of the layouts the job's tables are marked with.
      if (change.version > layout) continue;
      for (const char* const* column = change.columns; *column != nullptr; ++column)
        if (present.count(table + "." + *column) == 0)
          out->push_back(Difference(Difference::Kind::kJobColumnMissing, table, *column,
                                    "dbversion " + job[1] + " of job " + job[0], ""));
    }
  }
  return true;
}

bool KnDriftCheck::catalogs(int* version, KnCatalog* expected, KnCatalog* actual,
                            std::vector<Difference>* problems) {
  *version = -1;
  size_t before = problems->size();
  if (!recordedVersion(version, problems)) return false;
  if (problems->size() > before) {
    *version = -1;
    return true;  // nothing to compare with
  }
  return buildExpected(*version, expected) && KnCatalog::read(source_, storage_, actual);
}

bool KnDriftCheck::run(std::vector<Difference>* out) {
  int version = -1;
  leftovers_ = 0;
  indexNames_ = 0;
  KnCatalog expected, actual;
  if (!catalogs(&version, &expected, &actual, out)) return false;
  version_ = version;
  if (version < 0) return true;
  for (const Difference& difference :
       KnCatalog::compare(storage_, expected, actual, KnLeftovers::at(version))) {
    out->push_back(difference);
    if (difference.leftover()) ++leftovers_;
    if (difference.indexName()) ++indexNames_;
  }
  // Below the first job layout the jobs carry no layout version: their
  // tables are the supervisor's own.
  if (version < KnJobLayout::first()) return true;
  return checkJobTables(out);
}
