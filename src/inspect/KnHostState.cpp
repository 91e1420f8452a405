/*
 * Reads, through one row source, where a storage stands on a single server. That covers whether
 * its schema exists, its recorded version, an interrupted step, the jobs still to convert, the
 * read-only account, the run lock's holder, the last run, and the storage's databases and tables.
 * Each reader answers false only when a query fails, possibly leaving its output half filled. It
 * answers true with defaults when a table it looks at is absent. The *Reading methods turn a read
 * into a Reading: a `text` for the log and a `key` that KnHostScopes compares across hosts to
 * decide whether they read alike.
 */
#include "inspect/KnHostState.h"

#include <algorithm>
#include <cstdlib>

#include "core/db/link/KnDatabaseHost.h"
#include "core/db/link/KnRefusal.h"
#include "schema/KnJobLayout.h"
#include "schema/KnSchemaData.h"
#include "schema/KnStorageNames.h"

namespace {

std::string quoted(const std::string& name) {
  return KnStorageNames::quoteIdentifier(name.c_str()).chars();
}

std::string joined(const std::vector<std::string>& values) {
  std::string text;
  // Joins with commas and no spaces; an empty vector gives an empty string.
  for (const std::string& value : values) text += (text.empty() ? "" : ",") + value;
  return text;
}

std::string jobsText(size_t count, const char* what) {
  // For example, with "to convert": 0 gives "no job to convert", 1 gives "1 job to convert", 3
  // gives "3 jobs to convert".
  if (count == 0) return std::string("no job ") + what;
  return std::to_string(count) + (count == 1 ? " job " : " jobs ") + what;
}

}  // namespace

KnHostState::KnHostState(KnRowSource& source, const std::string& storage)
    : source_(source), storage_(storage) {}

bool KnHostState::first(const std::string& sql, std::string* value, const std::string& none) {
  std::vector<KnRowSource::Row> rows;
  if (!source_.rows(sql, &rows)) return false;
  *value = rows.empty() || rows[0].empty() ? none : rows[0][0];
  return true;
}

bool KnHostState::count(const std::string& sql, int* value) {
  std::string text;
  // atoi turns any non-numeric text into 0.
  if (!first(sql, &text)) return false;
  *value = std::atoi(text.c_str());
  return true;
}

bool KnHostState::readColumn(const std::string& sql, std::vector<std::string>* values) {
  std::vector<KnRowSource::Row> rows;
  if (!source_.rows(sql, &rows)) return false;
  for (const auto& row : rows)
    if (!row.empty()) values->push_back(row[0]);
  return true;
}

bool KnHostState::readStorage(Storage* out) {
  *out = Storage();
  std::string storage = KnCatalog::literal(storage_);
  int schemas = 0;
  if (!count("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " + storage,
             &schemas))
    return false;
  out->exists = schemas > 0;
  if (!out->exists) return true;
  std::vector<KnRowSource::Row> rows;
  // The progress table tablestep is left out of the count, so a storage holding only tablestep
  // counts no tables. The SUM is 1 exactly when tableversion exists.
  if (!source_.rows("SELECT COUNT(*), COALESCE(SUM(TABLE_NAME = 'tableversion'), 0) FROM "
                    "information_schema.TABLES WHERE TABLE_SCHEMA = " +
                        storage + " AND TABLE_NAME <> 'tablestep'",
                    &rows))
    return false;
  // A result of any other shape leaves tables at 0 and versioned false.
  if (!rows.empty() && rows[0].size() == 2) {
    out->tables = std::atoi(rows[0][0].c_str());
    out->versioned = rows[0][1] != "0";
  }
  if (out->versioned) {
    std::vector<std::string> versions;
    if (!readColumn("SELECT version FROM " + quoted(storage_) + ".tableversion", &versions))
      return false;
    // Two rows stand only between a step's version record and the removal
    // of the older one: the newer is the version reached (as a run reads it).
    for (size_t i = 0; i < versions.size(); ++i) {
      int version = std::atoi(versions[i].c_str());
      // The highest version wins, e.g. rows 7 and 8 give 8; the first row is always taken. An
      // empty tableversion leaves the default version.
      if (i == 0 || version > out->version) out->version = version;
    }
  }
  return readPlace(out);
}

bool KnHostState::readPlace(Storage* out) {
  std::vector<KnRowSource::Row> rows;
  std::string storage = KnCatalog::literal(storage_);
  // One query answers three things: how many columns tablestep has, how many of the five named
  // columns are among them, and whether tablestep_jobs exists.
  if (!source_.rows("SELECT COUNT(*), COALESCE(SUM(COLUMN_NAME IN ('kind', 'version', "
                    "'positions', 'jobs', 'job')), 0), (SELECT COUNT(*) FROM "
                    "information_schema.TABLES WHERE TABLE_SCHEMA = " +
                        storage +
                        " AND TABLE_NAME = 'tablestep_jobs') FROM information_schema.COLUMNS "
                        "WHERE TABLE_SCHEMA = " +
                        storage + " AND TABLE_NAME = 'tablestep'",
                    &rows))
    return false;
  // No columns for tablestep means it does not exist, so the storage is not interrupted.
  if (rows.empty() || rows[0].size() != 3 || rows[0][0] == "0") return true;
  bool apart = rows[0][2] != "0";
  out->interrupted = true;
  // A table without its row (or its columns): work just begun, as a run
  // reads it.
  out->place.kind = KnProgressTable::Kind::kUpgrade;
  out->place.version = -1;
  // Unless all five expected columns exist, the work stays read as just begun.
  if (rows[0][1] != "5") return true;
  rows.clear();
  if (!source_.rows(KnProgressTable::rowQuery(quoted(storage_) + ".tablestep"), &rows))
    return false;
  // A missing row, or a row without five values, is likewise read as just begun.
  if (rows.empty() || rows[0].size() != 5) return true;
  KnProgressTable::fromRow(rows[0], &out->place);
  out->place.apartTable = apart;
  if (!apart) return true;
  // The jobs the workers of a pass cut short recorded done.
  std::vector<std::string> jobs;
  if (!readColumn(
          KnProgressTable::apartQuery(quoted(storage_) + ".tablestep_jobs", out->place.positions),
          &jobs))
    return false;
  // Each done job id is converted with atoi.
  for (const std::string& job : jobs) out->place.doneApart.push_back(std::atoi(job.c_str()));
  return true;
}

bool KnHostState::readUnconverted(bool* converting, std::vector<int>* ids) {
  int columns = 0;
  *converting = false;
  // The conversion is under way only once the job table has a dbversion column. Without that
  // column, `ids` is left untouched and the read succeeds.
  if (!count("SELECT COUNT(*) FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = " +
                 KnCatalog::literal(storage_) +
                 " AND TABLE_NAME = 'job' AND COLUMN_NAME = 'dbversion'",
             &columns))
    return false;
  *converting = columns > 0;
  if (!*converting) return true;
  std::string latest = std::to_string(KnJobLayout::current());
  std::vector<std::string> values;
  // A NULL dbversion counts as unconverted. Ordering by id keeps the list, and so the key,
  // comparable between hosts.
  if (!readColumn("SELECT id FROM " + quoted(storage_) + ".job WHERE dbversion < " + latest +
                      " OR dbversion IS NULL ORDER BY id",
                  &values))
    return false;
  for (const std::string& value : values) ids->push_back(std::atoi(value.c_str()));
  return true;
}

bool KnHostState::countJobs(int* jobs) {
  int tables = 0;
  *jobs = 0;
  if (!count("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                 KnCatalog::literal(storage_) + " AND TABLE_NAME = 'job'",
             &tables))
    return false;
  // Without a job table the count stays 0 and the read succeeds.
  return tables == 0 || count("SELECT COUNT(*) FROM " + quoted(storage_) + ".job", jobs);
}

bool KnHostState::readMemoryTables(std::vector<std::string>* names) {
  return readColumn("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                        KnCatalog::literal(storage_) + " AND ENGINE = 'MEMORY' ORDER BY TABLE_NAME",
                    names);
}

bool KnHostState::readBuckets(std::vector<std::string>* names) {
  std::vector<std::string> databases;
  if (!readColumn("SHOW DATABASES", &databases)) return false;
  for (const std::string& name : databases)
    if (name != storage_ && KnStorageNames::belongsToStorage(name.c_str(), storage_.c_str()))
      names->push_back(name);
  return true;
}

bool KnHostState::readAccount(Account* account) {
  *account = Account();
  std::vector<KnRowSource::Row> rows;
  // Refusals are made quiet for this one query only, and the earlier setting is put back before
  // anything else is read.
  bool quiet = KnDatabaseHost::quietRefusals();
  KnDatabaseHost::setQuietRefusals(true);
  bool reached = source_.rows(
      "SELECT Host, IF(authentication_string = '' AND Password = '', 'no', 'yes') "
      "FROM mysql.user WHERE User = 'kinu_readonly' ORDER BY Host",
      &rows);
  KnDatabaseHost::setQuietRefusals(quiet);
  if (!reached) return false;
  // An account that may not read the accounts knows nothing of this one.
  if (KnRefusal::kindOf(source_.refusal()) == KnRefusal::Kind::kPrivilege)
    account->unknown = "needs SELECT on mysql.user";
  for (const auto& row : rows) {
    if (row.size() != 2) continue;
    account->hosts.push_back(row[0]);
    // The flag is combined with AND across rows, so a single row without a password makes it
    // false.
    account->passwords = account->passwords && row[1] == "yes";
  }
  return true;
}

bool KnHostState::readAccount(std::string* account) {
  Account read;
  if (!readAccount(&read)) return false;
  *account = describe(read);
  return true;
}

std::string KnHostState::describe(const Account& account) {
  // An unknown account is reported before its hosts are looked at.
  if (!account.unknown.empty()) return "unknown (" + account.unknown + ")";
  if (account.hosts.empty()) return "missing";
  std::string hosts;
  // For example, hosts "%" and "localhost", all with passwords, give "%, localhost (password
  // set)".
  for (const std::string& host : account.hosts) hosts += (hosts.empty() ? "" : ", ") + host;
  return hosts + (account.passwords ? " (password set)" : " (no password)");
}

bool KnHostState::readLockHolder(bool cluster, std::string* holder) {
  holder->clear();
  std::string name = KnCatalog::literal(KnStorageNames::lockName(storage_.c_str()).chars());
  // On a cluster the lock is a row of the lock table (when it exists yet);
  // elsewhere a server lock, whose holder the process list names.
  if (cluster) {
    int tables = 0;
    if (!count("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
               "'kntabledef_lock' AND TABLE_NAME = 'run_lock'",
               &tables))
      return false;
    // On a cluster whose lock table does not exist yet, there is no holder and the read succeeds.
    if (tables == 0) return true;
  }
  // When the server lock is free, IS_USED_LOCK gives NULL, which makes the whole CONCAT NULL.
  std::string sql =
      cluster ? "SELECT owner FROM kntabledef_lock.run_lock WHERE name = " + name
              : "SELECT CONCAT('connection ', IS_USED_LOCK(" + name +
                    "), ' from ', (SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = "
                    "IS_USED_LOCK(" +
                    name + ")))";
  std::string found;
  // "NULL" stands for no row. Either that or a NULL value leaves `holder` empty.
  if (!first(sql, &found, "NULL")) return false;
  if (found != "NULL") *holder = found;
  return true;
}

bool KnHostState::readLastRun(bool* any, KnRunHistory::Run* run, std::string* unknown) {
  std::vector<KnRunHistory::Run> runs;
  // At most one run is asked for: the latest, as readRuns orders them.
  if (!KnRunHistory::readRuns(source_, storage_, 1, &runs, unknown)) return false;
  *any = !runs.empty();
  if (*any) *run = runs[0];
  return true;
}

std::string KnHostState::describe(const Storage& storage) {
  // Checked in this order: no schema, then a tableversion table, then no tables at all; otherwise
  // tables without tableversion read as version 0.
  std::string text = !storage.exists       ? "no storage"
                     : storage.versioned   ? "version " + std::to_string(storage.version)
                     : storage.tables == 0 ? "an empty storage"
                                           : "version 0 (no tableversion)";
  if (storage.interrupted)
    text += std::string(", cut in ") + KnProgressTable::describe(storage.place).chars();
  return text;
}

bool KnHostState::storageReading(Reading* out) {
  Storage storage;
  if (!readStorage(&storage)) return false;
  out->text = describe(storage);
  // The text tells everything the work depends on but a cut's jobs.
  std::vector<std::string> apart;
  for (int job : storage.place.doneApart) apart.push_back(std::to_string(job));
  // The key adds what the text leaves out: whether tables exist, the cut's jobs and job fields,
  // and the jobs done apart. So two hosts with the same description but different cut progress do
  // not read alike.
  out->key = out->text + "/" + std::to_string(storage.tables > 0) + "/" +
             std::to_string(storage.place.jobs) + "/" + std::to_string(storage.place.job) + "/" +
             joined(apart);
  return true;
}

bool KnHostState::conversionReading(Reading* out) {
  bool converting = false;
  std::vector<int> ids;
  if (!readUnconverted(&converting, &ids)) return false;
  std::vector<std::string> texts;
  for (int id : ids) texts.push_back(std::to_string(id));
  // "-" when no conversion has begun, unlike an empty list (converting, with nothing left), so
  // those two states do not read alike.
  out->key = converting ? joined(texts) : "-";
  out->text = converting ? jobsText(ids.size(), "to convert") : "no job conversion yet";
  return true;
}

bool KnHostState::accountReading(Reading* out) {
  std::string account, hostName;
  // Both the account and the server's host name must be read, or the whole reading fails.
  if (!readAccount(&account) || !first("SELECT @@hostname", &hostName, "")) return false;
  out->key = account + "/" + hostName;
  out->text = "read-only account " + account + ", server host name " + hostName;
  return true;
}

bool KnHostState::databasesReading(Reading* out) {
  std::vector<std::string> databases, names;
  if (!readColumn("SHOW DATABASES", &databases)) return false;
  // The mysql database is left out, but unlike readBuckets the storage's own database is kept.
  // Sorting makes the key independent of the order SHOW DATABASES lists them in.
  for (const std::string& name : databases)
    if (name != "mysql" && KnStorageNames::belongsToStorage(name.c_str(), storage_.c_str()))
      names.push_back(name);
  std::sort(names.begin(), names.end());
  out->key = joined(names);
  out->text = std::to_string(names.size()) + " databases of the storage";
  return true;
}

bool KnHostState::repairReading(Reading* out) {
  std::vector<std::string> tables, jobs;
  int jobTables = 0;
  std::string storage = KnCatalog::literal(storage_);
  if (!readColumn("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                      storage + " ORDER BY TABLE_NAME",
                  &tables) ||
      !count("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " + storage +
                 " AND TABLE_NAME = 'job'",
             &jobTables))
    return false;
  // The job ids are read only when the job table exists; otherwise the job list stays empty.
  if (jobTables > 0 &&
      !readColumn("SELECT id FROM " + quoted(storage_) + ".job ORDER BY id", &jobs))
    return false;
  // The key lists every table name and job id, so a difference in either makes hosts differ; the
  // text gives only the counts.
  out->key = joined(tables) + "/" + joined(jobs);
  out->text = std::to_string(tables.size()) + " tables, " + std::to_string(jobs.size()) + " jobs";
  return true;
}
