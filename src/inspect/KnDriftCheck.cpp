/*
 * Compares a storage database with a scratch build of the version that its tableversion row
 * records. run reads that version, then builds the expected catalog by running the version's
 * CREATE TABLE statements in a scratch database through the scratch source. It reads both catalogs
 * and compares them against the version's leftovers, then, from the first job layout on, checks
 * that each job's tables and its layout's columns exist in the bucket databases. False means no
 * server answered or the build failed; problem_ is set when the scratch database could not be made
 * or its tables were refused.
 */
#include "inspect/KnDriftCheck.h"

#include <algorithm>
#include <cstdlib>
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
  // Statements that do not begin with "CREATE TABLE " are left out of the scratch build.
  std::string text(statement.chars(), static_cast<size_t>(statement.length()));
  if (text.compare(0, kCreate.size(), kCreate) != 0) return false;
  size_t end = text.find('\n');
  // The table name is the rest of the first line as it stands, and the statement resumes from that
  // newline: "CREATE TABLE job\n(...)" becomes "CREATE TABLE ", the quoted scratch name, ".", the
  // quoted "job", then "\n(...)".
  std::string table = text.substr(kCreate.size(), end - kCreate.size());
  *out = kCreate + quoted(database) + "." + quoted(table) + text.substr(end);
  return true;
}

}  // namespace

KnDriftCheck::KnDriftCheck(KnRowSource& source, KnRowSource& scratch, const std::string& storage,
                           const std::string& scratchSuffix)
    : source_(source), scratch_(scratch), storage_(storage), scratchSuffix_(scratchSuffix) {}

// With a single source, the scratch build goes through the same source as the reads.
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
  // A storage the server lacks is one difference and still true; version stays unset, so catalogs
  // compares nothing.
  if (rows.empty()) {
    out->push_back(Difference(Difference::Kind::kStorageMissing, storage_, "", "present", ""));
    return true;
  }
  rows.clear();
  if (!source_.rows("SELECT version FROM " + quoted(storage_) + ".tableversion", &rows))
    return false;
  // Zero rows (a refused query also gives zero) or several rows are reported with the count found
  // against the expected 1.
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
  // Stops at the first statement that no server answered; refused statements still count as run
  // and are caught by the table read below.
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
  // problem_ may already hold create's reason or the missing tables, and either one stops the
  // catalog read.
  reached = reached && problem_.empty() && KnCatalog::read(scratch_, scratch.name(), expected);
  // The scratch database goes whatever happened.
  bool dropped = scratch.drop();
  return reached && dropped;
}

namespace {

// The tables of a job the layouts change ("subjob", "work"), each with the
// columns its changes add, in layout order.
struct JobTable {
  std::string suffix;
  std::vector<std::string> columns;
};

// One entry per suffix, in order of first appearance, with its columns kept once each; a column's
// place here plus one is its number in foundKey, where 0 stands for the table itself.
std::vector<JobTable> jobTables() {
  std::vector<JobTable> tables;
  for (int i = 0; i < KnJobLayout::changeCount(); ++i) {
    const KnJobLayout::Change& change = *KnJobLayout::change(i);
    auto table = std::find_if(tables.begin(), tables.end(),
                              [&](const JobTable& t) { return t.suffix == change.suffix; });
    if (table == tables.end()) table = tables.insert(tables.end(), {change.suffix, {}});
    for (const char* const* column = change.columns; *column != nullptr; ++column)
      if (std::find(table->columns.begin(), table->columns.end(), *column) == table->columns.end())
        table->columns.push_back(*column);
  }
  return tables;
}

// What was found of the job tables, as numbers (a storage of many thousand
// jobs holds as many tables): the job, its table and the column (0: the
// table itself), sorted.
long long foundKey(long long job, size_t table, size_t column) {
  // Keys order by job, then table, then column while table and column stay below 64: job 5, table
  // 1, column 2 gives (5*64+1)*64+2 = 20546.
  return (job * 64 + static_cast<long long>(table)) * 64 + static_cast<long long>(column);
}

// The job whose table `name` is (its id followed by `suffix`), when the
// table lies in that job's bucket of `storage`.
bool jobOf(const std::string& database, const std::string& name, const std::string& suffix,
           const std::string& storage, long long* job) {
  // Requires something before the suffix, so id below is never empty.
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  std::string id = name.substr(0, name.size() - suffix.size());
  size_t digits = id[0] == '-' ? 1 : 0;
  // Allows one leading minus and at most 11 characters, all of them digits apart from the minus.
  if (digits == id.size() || id.find_first_not_of("0123456789", digits) != std::string::npos ||
      id.size() > 11)
    return false;
  *job = std::atoll(id.c_str());
  // The round trip rejects leading zeros and "-0". The bucket name is the job id shifted right by
  // 7 followed by the storage name, so job 300 of storage s must lie in database "2s".
  return std::to_string(*job) == id && database == std::to_string(*job >> 7) + storage;
}

// What the bucket databases of `storage` hold of the job tables `tables`,
// as sorted numbers into `found`: per table of a job, every such table
// (names only: the server opens none), then the added columns they have,
// one row a table. False when no server answered.
bool readJobTables(KnRowSource& source, const std::string& storage,
                   const std::vector<JobTable>& tables, std::vector<long long>* found) {
  // LIKE with a leading % matches every schema whose name ends in the storage name; jobOf then
  // keeps only each job's own bucket.
  std::string buckets = "TABLE_SCHEMA LIKE " + KnCatalog::literal("%" + storage);
  for (size_t t = 0; t < tables.size(); ++t) {
    const JobTable& table = tables[t];
    std::string named = buckets + " AND TABLE_NAME LIKE " + KnCatalog::literal("%" + table.suffix);
    std::string columns;
    for (const std::string& column : table.columns)
      columns += (columns.empty() ? "" : ", ") + KnCatalog::literal(column);
    std::vector<KnRowSource::Row> rows;
    if (!source.rows(
            "SELECT TABLE_SCHEMA, TABLE_NAME FROM information_schema.TABLES WHERE " + named, &rows))
      return false;
    long long job = 0;
    for (const auto& row : rows)
      if (row.size() == 2 && jobOf(row[0], row[1], table.suffix, storage, &job))
        found->push_back(foundKey(job, t, 0));
    rows.clear();
    // One row per table, with its matching added columns joined by commas.
    if (!source.rows("SELECT TABLE_SCHEMA, TABLE_NAME, GROUP_CONCAT(COLUMN_NAME) FROM "
                     "information_schema.COLUMNS WHERE " +
                         named + " AND COLUMN_NAME IN (" + columns +
                         ") GROUP BY TABLE_SCHEMA, TABLE_NAME",
                     &rows))
      return false;
    for (const auto& row : rows) {
      if (row.size() != 3 || !jobOf(row[0], row[1], table.suffix, storage, &job)) continue;
      // Wrapping the list in commas makes each lookup match a whole name: ",a," does not match
      // inside ",ab,".
      std::string present = "," + row[2] + ",";
      for (size_t c = 0; c < table.columns.size(); ++c)
        if (present.find("," + table.columns[c] + ",") != std::string::npos)
          found->push_back(foundKey(job, t, c + 1));
    }
  }
  // Sorted so that has() below can use binary_search.
  std::sort(found->begin(), found->end());
  return true;
}

}  // namespace

bool KnDriftCheck::knownConverted(const std::vector<KnRowSource::Row>& jobs) const {
  // Without a known set, nothing is skipped.
  if (known_ == nullptr) return false;
  std::string current = std::to_string(KnJobLayout::current());
  for (const auto& job : jobs)
    if (job.size() != 2 || job[1] != current || known_->count(std::atoi(job[0].c_str())) == 0)
      return false;
  return true;
}

bool KnDriftCheck::checkJobTables(std::vector<Difference>* out) {
  std::vector<KnRowSource::Row> jobs;
  if (!source_.rows("SELECT id, dbversion FROM " + quoted(storage_) + ".job ORDER BY id", &jobs))
    return false;
  // With no jobs there is nothing to check and no query is sent.
  if (jobs.empty()) return true;
  if (knownConverted(jobs)) return true;
  std::vector<JobTable> tables = jobTables();
  std::vector<long long> found;
  if (!readJobTables(source_, storage_, tables, &found)) return false;
  auto has = [&found](long long key) {
    return std::binary_search(found.begin(), found.end(), key);
  };
  for (const auto& job : jobs) {
    if (job.size() != 2) continue;
    long long id = std::atoll(job[0].c_str());
    // A NULL layout reads as 0, so only changes of version 0 or below get their columns checked
    // for that job.
    int layout = job[1] == "NULL" ? 0 : std::atoi(job[1].c_str());
    std::string bucket = std::to_string(id >> 7) + storage_;
    std::set<size_t> missing;
    for (int i = 0; i < KnJobLayout::changeCount(); ++i) {
      const KnJobLayout::Change& change = *KnJobLayout::change(i);
      size_t t = 0;
      while (tables[t].suffix != change.suffix) ++t;
      std::string table = bucket + "." + job[0] + change.suffix;
      if (!has(foundKey(id, t, 0))) {
        // Several changes can share a suffix; the set keeps a missing table to one line per job.
        if (missing.insert(t).second)
          out->push_back(
              Difference(Difference::Kind::kJobTableMissing, table, "", "job " + job[0], ""));
        continue;
      }
      // The columns of the layouts the job's tables are marked with.
      if (change.version > layout) continue;
      for (const char* const* column = change.columns; *column != nullptr; ++column) {
        // c is the column's place in jobTables' list, so c+1 matches the key that readJobTables
        // stored.
        size_t c = std::find(tables[t].columns.begin(), tables[t].columns.end(), *column) -
                   tables[t].columns.begin();
        if (!has(foundKey(id, t, c + 1)))
          out->push_back(Difference(Difference::Kind::kJobColumnMissing, table, *column,
                                    "dbversion " + job[1] + " of job " + job[0], ""));
      }
    }
  }
  return true;
}

bool KnDriftCheck::catalogs(int* version, KnCatalog* expected, KnCatalog* actual,
                            std::vector<Difference>* problems) {
  *version = -1;
  // A problem shows up only as growth of the list, because recordedVersion returns true for
  // problems too.
  size_t before = problems->size();
  if (!recordedVersion(version, problems)) return false;
  if (problems->size() > before) {
    *version = -1;
    return true;  // nothing to compare with
  }
  // The actual catalog is read only after the scratch build succeeded.
  return buildExpected(*version, expected) && KnCatalog::read(source_, storage_, actual);
}

bool KnDriftCheck::run(std::vector<Difference>* out) {
  int version = -1;
  // The counters are reset on each run, so they describe the last run only.
  leftovers_ = 0;
  indexNames_ = 0;
  KnCatalog expected, actual;
  if (!catalogs(&version, &expected, &actual, out)) return false;
  version_ = version;
  // Negative when the storage or its single version row is missing; those differences are already
  // in out.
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
  // Job-table lines follow the catalog's in out; a failed read here returns false after the
  // catalog's lines were added.
  return checkJobTables(out);
}
