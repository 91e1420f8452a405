/*
 * Compares a storage database with the schema its recorded version should have. run reads the
 * version from tableversion and builds the expected catalog by replaying that version's
 * construction statements into a scratch database and reading it back. It then reads the actual
 * catalog, compares the two, and from version 32 on checks each job's own tables and added
 * columns. Differences are appended to the caller's vector; false means a query went unanswered or
 * the expected catalog could not be built. version_ and leftovers_ keep the last run's results.
 */
#include "daemon/KnDriftCheck.h"

#include <map>
#include <set>

#include "daemon/KnBuildCheck.h"
#include "daemon/KnLeftovers.h"
#include "daemon/KnSchemaHistory.h"
#include "daemon/KnScratchDatabase.h"
#include "daemon/KnTableDef.h"

namespace {

std::string quoted(const std::string& name) {
  return KnTableDef::quoteIdentifier(name.c_str()).chars();
}

// The statement with its "CREATE TABLE name" line aimed at `database`.
bool qualifiedCreate(const KnString& statement, const std::string& database, std::string* out) {
  // For example, "CREATE TABLE job\n(...)" becomes "CREATE TABLE " plus the quoted database, ".",
  // the quoted "job", then the rest from the line end on. Any other statement gives false and is
  // not sent.
  static const std::string kCreate = "CREATE TABLE ";
  std::string text(statement.chars(), static_cast<size_t>(statement.length()));
  if (text.compare(0, kCreate.size(), kCreate) != 0) return false;
  size_t end = text.find('\n');
  std::string table = text.substr(kCreate.size(), end - kCreate.size());
  *out = kCreate + quoted(database) + "." + quoted(table) + text.substr(end);
  return true;
}

}  // namespace

KnDriftCheck::KnDriftCheck(KnRowSource& source, const std::string& storage,
                           const std::string& scratchSuffix)
    : source_(source), storage_(storage), scratchSuffix_(scratchSuffix) {}

typedef KnCatalog::Difference Difference;

bool KnDriftCheck::recordedVersion(int* version, std::vector<Difference>* out) {
  std::vector<KnRowSource::Row> rows;
  // The schema's existence is checked first, so a missing storage gives one kStorageMissing
  // difference instead of a query on tables that are not there.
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
  // Zero or several rows give a kVersionRows difference carrying the row count, and *version is
  // left as the caller set it.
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
  KnScratchDatabase scratch(source_, storage_, scratchSuffix_);
  if (!scratch.create()) {
    problem_ = scratch.problem();
    return false;
  }
  bool reached = true;
  // The loop stops at the first statement no server took. A refused statement still counts as
  // reached, which is why KnBuildCheck reads the tables afterwards.
  for (int i = 0; i < statements.count() && reached; ++i) {
    std::string create;
    if (qualifiedCreate(*statements.at(i), scratch.name(), &create)) reached = source_.run(create);
  }
  // A table the server refused would read as a difference of the storage.
  KnBuildCheck built(statements);
  reached = reached && built.readTables(source_, scratch.name());
  if (reached && !built.missing().empty())
    problem_ = "the scratch build of version " + std::to_string(version) + " in " + scratch.name() +
               " left " + built.missingText() + ": the server refused them";
  reached = reached && problem_.empty() && KnCatalog::read(source_, scratch.name(), expected);
  // The scratch database goes whatever happened.
  bool dropped = scratch.drop();
  return reached && dropped;
}

bool KnDriftCheck::checkJobTables(std::vector<Difference>* out) {
  std::vector<KnRowSource::Row> jobs, tables, columns;
  if (!source_.rows("SELECT id, dbversion FROM " + quoted(storage_) + ".job ORDER BY id", &jobs))
    return false;
  // With no jobs, there is nothing to check and no further query is sent.
  if (jobs.empty()) return true;
  // Every table and added column of the bucket databases, read at once.
  std::string buckets = "TABLE_SCHEMA LIKE " + KnCatalog::literal("%" + storage_);
  if (!source_.rows(
          "SELECT TABLE_SCHEMA, TABLE_NAME FROM information_schema.TABLES WHERE " + buckets,
          &tables) ||
      !source_.rows("SELECT TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME FROM "
                    "information_schema.COLUMNS WHERE " +
                        buckets + " AND COLUMN_NAME IN ('allocations', 'slots', 'timecumulative')",
                    &columns))
    return false;
  // The keys are "schema.table" for each table and "schema.table.column" for each added column
  // found, so one set answers both lookups.
  std::set<std::string> present;
  for (const auto& row : tables)
    if (row.size() == 2) present.insert(row[0] + "." + row[1]);
  for (const auto& row : columns)
    if (row.size() == 3) present.insert(row[0] + "." + row[1] + "." + row[2]);
  static const struct {
    const char* suffix;
    std::vector<const char*> added;
  } kJobTables[] = {{"subjob", {"allocations", "slots", "timecumulative"}},
                    {"work", {"timecumulative"}}};
  for (const auto& job : jobs) {
    if (job.size() != 2) continue;
    int id = std::atoi(job[0].c_str());
    // Only jobs whose dbversion is not NULL and is at least 32 must have the added columns; the
    // others need only their tables.
    bool converted = job[1] != "NULL" && std::atoi(job[1].c_str()) >= 32;
    // Each bucket groups 128 job ids. For example, job 300 gives 300 >> 7 = 2, so its tables are
    // "2<storage>.300subjob" and "2<storage>.300work".
    std::string bucket = std::to_string(id >> 7) + storage_;
    for (const auto& t : kJobTables) {
      std::string table = bucket + "." + job[0] + t.suffix;
      // A missing table is reported once, and its columns are not checked.
      if (present.count(table) == 0) {
        out->push_back(
            Difference(Difference::Kind::kJobTableMissing, table, "", "job " + job[0], ""));
        continue;
      }
      if (!converted) continue;
      for (const char* column : t.added)
        if (present.count(table + "." + column) == 0)
          out->push_back(Difference(Difference::Kind::kJobColumnMissing, table, column,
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
  // A new difference here means the storage or its version row is missing, so no expected schema
  // can be built.
  if (problems->size() > before) {
    *version = -1;
    return true;  // nothing to compare with
  }
  return buildExpected(*version, expected) && KnCatalog::read(source_, storage_, actual);
}

bool KnDriftCheck::run(std::vector<Difference>* out) {
  int version = -1;
  // Reset on every run, so the count covers only this run's differences.
  leftovers_ = 0;
  KnCatalog expected, actual;
  if (!catalogs(&version, &expected, &actual, out)) return false;
  version_ = version;
  if (version < 0) return true;
  for (const Difference& difference :
       KnCatalog::compare(storage_, expected, actual, KnLeftovers::at(version))) {
    out->push_back(difference);
    if (difference.leftover()) ++leftovers_;
  }
  // Before 32 the jobs carry no layout version: their tables are the
  // supervisor's own.
  if (version < 32) return true;
  return checkJobTables(out);
}
