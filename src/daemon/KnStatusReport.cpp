/*
 * Builds the status lines of a storage from read-only queries. lines writes fixed "name: value"
 * lines in order: storage, servers, cluster when set, recorded version, target, pending steps,
 * interrupted step, jobs to convert, bucket databases, read-only account and lock. Each helper
 * fills one value and returns false only when no server answered; lines then stops with the lines
 * written so far. cluster_ decides how the lock holder is found.
 */
#include "daemon/KnStatusReport.h"

#include <cstdlib>

#include "daemon/KnTableDef.h"

namespace {

std::string quoted(const std::string& name) {
  return KnTableDef::quoteIdentifier(name.c_str()).chars();
}

// The first column of the first row, or `none`.
std::string firstOr(const std::vector<KnRowSource::Row>& rows, const std::string& none) {
  return rows.empty() || rows[0].empty() ? none : rows[0][0];
}

}  // namespace

KnStatusReport::KnStatusReport(KnRowSource& source, const std::string& storage, int target)
    : source_(source), storage_(storage), target_(target) {}

bool KnStatusReport::storageVersion(std::string* version) {
  std::vector<KnRowSource::Row> rows;
  // tableversion's existence is checked first, so a storage without it reads "none" rather than
  // querying a table that is not there.
  if (!source_.rows("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                        KnCatalog::literal(storage_) + " AND TABLE_NAME = 'tableversion'",
                    &rows))
    return false;
  if (firstOr(rows, "0") == "0") {
    *version = "none";
    return true;
  }
  rows.clear();
  if (!source_.rows("SELECT version FROM " + quoted(storage_) + ".tableversion", &rows))
    return false;
  *version = firstOr(rows, "none");
  return true;
}

bool KnStatusReport::countJobsToConvert(int version, std::string* count) {
  std::vector<KnRowSource::Row> rows;
  // Before 32 every job will need converting once the upgrade is done.
  std::string where = version >= 32 ? " WHERE dbversion < 32 OR dbversion IS NULL" : "";
  if (!source_.rows("SELECT COUNT(*) FROM " + quoted(storage_) + ".job" + where, &rows))
    return false;
  *count = firstOr(rows, "0");
  return true;
}

bool KnStatusReport::countBuckets(std::string* count) {
  std::vector<KnRowSource::Row> rows;
  if (!source_.rows("SHOW DATABASES", &rows)) return false;
  int buckets = 0;
  for (const auto& row : rows) {
    // The storage database itself is never counted as a bucket.
    if (row.empty() || row[0] == storage_) continue;
    if (KnTableDef::belongsToStorage(row[0].c_str(), storage_.c_str())) ++buckets;
  }
  *count = std::to_string(buckets);
  return true;
}

bool KnStatusReport::readOnlyAccount(std::string* account) {
  std::vector<KnRowSource::Row> rows;
  // A host reads "yes" unless both of its password columns are empty.
  if (!source_.rows("SELECT Host, IF(authentication_string = '' AND Password = '', 'no', 'yes') "
                    "FROM mysql.user WHERE User = 'kinu_readonly' ORDER BY Host",
                    &rows))
    return false;
  if (rows.empty()) {
    *account = "missing";
    return true;
  }
  std::string hosts;
  // One host without a password marks the whole account. For example, rows ("h1","yes") and
  // ("h2","no") give "h1, h2 (no password)".
  bool allHavePasswords = true;
  for (const auto& row : rows) {
    if (row.size() != 2) continue;
    hosts += (hosts.empty() ? "" : ", ") + row[0];
    allHavePasswords = allHavePasswords && row[1] == "yes";
  }
  *account = hosts + (allHavePasswords ? " (password set)" : " (no password)");
  return true;
}

bool KnStatusReport::interruptedStep(std::string* step) {
  std::vector<KnRowSource::Row> rows;
  if (!source_.rows("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
                        KnCatalog::literal(storage_) + " AND TABLE_NAME = 'tablestep'",
                    &rows))
    return false;
  *step = firstOr(rows, "0") == "0" ? "none" : "recorded in " + storage_ + ".tablestep";
  return true;
}

bool KnStatusReport::lockHolder(std::string* holder) {
  std::vector<KnRowSource::Row> rows;
  std::string name = KnCatalog::literal(KnTableDef::lockName(storage_.c_str()).chars());
  // On a cluster the lock is a row of the lock table (when it exists yet);
  // elsewhere a server lock, whose holder the process list names.
  std::string sql =
      cluster_.empty()
          ? "SELECT CONCAT('connection ', IS_USED_LOCK(" + name +
                "), ' from ', (SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = "
                "IS_USED_LOCK(" + name + ")))"
          : "SELECT owner FROM kntabledef_lock.run_lock WHERE name = " + name;
  if (!cluster_.empty()) {
    // On a cluster, a lock table that does not exist yet means nothing holds the lock.
    if (!source_.rows("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                      "'kntabledef_lock' AND TABLE_NAME = 'run_lock'",
                      &rows))
      return false;
    if (firstOr(rows, "0") == "0") {
      *holder = "free";
      return true;
    }
    rows.clear();
  }
  if (!source_.rows(sql, &rows)) return false;
  std::string found = firstOr(rows, "NULL");
  *holder = found == "NULL" ? "free" : "held by " + found;
  return true;
}

bool KnStatusReport::lines(const std::vector<Server>& servers, std::vector<std::string>* out) {
  out->push_back("storage: " + storage_);
  for (const Server& server : servers)
    out->push_back("server: " + server.address + " " +
                   (server.version.empty() ? std::string("unreachable") : server.version));
  if (!cluster_.empty()) out->push_back("cluster: " + cluster_);
  std::string version;
  if (!storageVersion(&version)) return false;
  out->push_back("version: " + version);
  out->push_back("target: " + std::to_string(target_));
  int at = version == "none" ? -1 : std::atoi(version.c_str());
  // For example, version 30 with target 34 gives "pending steps: 30 to 34". A version at or past
  // the target, or no version, gives "none".
  bool pending = at >= 0 && at < target_;
  out->push_back("pending steps: " +
                 (pending ? std::to_string(at) + " to " + std::to_string(target_) : "none"));
  std::string step = "none", jobs = "0", buckets;
  // Without a recorded version, the step and job queries are skipped and their lines keep "none"
  // and "0". Buckets, the account and the lock are read in every case.
  if (at >= 0 && !interruptedStep(&step)) return false;
  out->push_back("interrupted step: " + step);
  if (at >= 0 && !countJobsToConvert(at, &jobs)) return false;
  out->push_back("jobs to convert: " + jobs);
  if (!countBuckets(&buckets)) return false;
  out->push_back("bucket databases: " + buckets);
  std::string account;
  if (!readOnlyAccount(&account)) return false;
  out->push_back("read-only account: " + account);
  std::string holder;
  if (!lockHolder(&holder)) return false;
  out->push_back("lock: " + holder);
  return true;
}
