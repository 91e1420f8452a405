#include "KnTableDef.h"

#include <sstream>

#include "KnDebug.h"
#include "KnEnv.h"
#include "KnPasswordHash.h"
#include "KnSchemaData.h"
#include "KnSchemaHistory.h"
#include "KnUpgradeSteps.h"

namespace {

const int kAll = -1;  // every connection (execute) / first that answers (query)
const int kLatest = KnSchemaData::kLatest;
const char* const kReadOnlyUser = "kinu_readonly";

void logLine(const KnString& text) { logStream().line(text); }
void logBare(const KnString& text) { logStream().bareLine(text); }

// The first line of a statement, for messages.
KnString firstLine(const KnString& statement) {
  KnString line;
  int end = 0;
  while (end < statement.length() && statement.charAt(end) != '\n') ++end;
  line.assign(statement.chars(), end);
  return line;
}

}  // namespace

KnTableDef::KnTableDef() {
  storageName_ = databaseName();
  setDatabaseName("");
}

KnTableDef::~KnTableDef() = default;

KnString KnTableDef::settingsProblem() const {
  return KnDatabaseConfig::prefixProblem(settings().prefix());
}

KnStorageManager* newTableDef() { return new KnTableDef; }

// ---------------------------------------------------------------- helpers

KnString KnTableDef::quoteIdentifier(const KnString& name) {
  KnString quoted("`");
  for (int i = 0; i < name.length(); ++i) {
    char c = name.charAt(i);
    if (c == '`') quoted.append('`');
    quoted.append(c);
  }
  quoted.append('`');
  return quoted;
}

bool KnTableDef::belongsToStorage(const KnString& name, const KnString& storage) {
  if (name == storage) return true;
  int digits = 0;
  while (digits < name.length() && name.charAt(digits) >= '0' && name.charAt(digits) <= '9')
    ++digits;
  if (digits == 0) return false;
  KnString rest;
  rest.assign(name.chars() + digits, name.length() - digits);
  return rest == storage;
}

void KnTableDef::halt(const char* what, const KnString& statement) {
  if (halted_) return;
  halted_ = true;
  KnString text("ERROR: no database server could be reached while ");
  text.append(what);
  text.append(" [");
  text.append(firstLine(statement));
  text.append("]: ");
  text.append(errorText().empty() ? KnString("no server answered") : errorText());
  text.append(". Stopping; nothing more was sent.");
  logLine(text);
  KnEnv::current()->flushOut();
}

bool KnTableDef::mustQuery(const KnString& statement, const char* what) {
  if (halted_) return false;
  if (query(statement, kAll)) return true;
  release(kAll);
  halt(what, statement);
  return false;
}

bool KnTableDef::mustExecute(const KnString& statement, const char* what) {
  if (halted_) return false;
  if (execute(statement, kAll)) return true;
  halt(what, statement);
  return false;
}

// ---------------------------------------------------------------- step procedures

bool KnTableDef::runReported(const KnString& text) {
  statement_.clear();
  statement_.append(text);
  return runOrFail(statement_, "running an upgrade statement");
}

bool KnTableDef::runOrFail(const KnString& statement, const char* what) {
  if (halted_) return false;
  if (execute(statement, kAll)) return true;
  KnEnv::current()->print("FAILED: " + errorText() + "\n", true);
  halt(what, statement);
  return false;
}

bool KnTableDef::runSilent(const KnString& text) {
  if (halted_) return false;
  statement_.clear();
  statement_.append(text);
  return mustExecute(statement_, "running an upgrade statement");
}

bool KnTableDef::gatherJobIds(KnJobIdList* ids) {
  if (!mustQuery("SELECT id FROM job", "reading the job ids")) return false;
  while (fetchRow(row_, kAll)) ids->append(new KnJobId(row_.integer(0)));
  release(kAll);
  return true;
}

bool KnTableDef::gatherJobIdsAscending(KnIntList* ids) {
  return queryIntegers("SELECT id FROM job ORDER BY id", "reading the job ids", ids);
}

bool KnTableDef::queryIntegers(const char* sql, const char* what, KnIntList* values) {
  if (!mustQuery(sql, what)) return false;
  KnRecord record;
  while (fetchRow(record, kAll)) values->append(record.integer(0));
  release(kAll);
  return true;
}

bool KnTableDef::markJobIdHigh(const KnJobIdList& ids, bool withJobIdRow) {
  int highest = 0;
  for (jobIndex_ = 0; jobIndex_ < ids.count(); ++jobIndex_) {
    int id = ids.at(jobIndex_)->id();
    if (id > highest) highest = id;
  }
  return writeJobIdHigh(highest, withJobIdRow);
}

bool KnTableDef::writeJobIdHigh(int highest, bool withJobIdRow) {
  if (highest <= 0) return !halted_;
  if (!runSilent("DELETE FROM jobidmax")) return false;
  if (!runSilent("INSERT INTO jobidmax (id) VALUES (" + KnString(highest) + ")")) return false;
  if (withJobIdRow && !runSilent("INSERT INTO jobid (id) VALUES (" + KnString(highest) + ")"))
    return false;
  return true;
}

void KnTableDef::logUpgradingJob(int jobId) { logBare("upgrading job: " + KnString(jobId)); }

KnString KnTableDef::bucketDatabase(int jobId) {
  return quoteIdentifier(KnString(jobId >> 7) + storageName_);
}

KnString KnTableDef::jobTable(int jobId, const char* suffix) {
  return bucketDatabase(jobId) + "." + quoteIdentifier(KnString(jobId) + suffix);
}

// ---------------------------------------------------------------- detection

bool KnTableDef::detectStorage(int /*targetVersion*/) {
  if (halted_) return false;
  logLine("detecting current storage state...");
  if (!mustQuery("SHOW DATABASES", "listing the databases")) return false;
  KnRecord record;
  bool found = false;
  while (!found && fetchRow(record, kAll)) found = record.text(0) == storageName_;
  release(kAll);
  KnString use = "use " + quoteIdentifier(storageName_);
  if (found) {
    setDatabaseName(storageName_);
    return mustExecute(use, "selecting the storage database");
  }
  logLine("kinu's primary storage doesn't exist...  creating.");
  version_ = -2;
  // The storage takes the server's default character set, so the
  // supervisor's texts keep every character; the one memory table whose row
  // is too long for a multi-byte set names latin1 itself.
  KnString create = "CREATE DATABASE " + quoteIdentifier(storageName_);
  if (!mustExecute(create, "creating the storage database")) return false;
  setDatabaseName(storageName_);
  return mustExecute(use, "selecting the storage database");
}

// ---------------------------------------------------------------- construction

void KnTableDef::constructStorage(int requested) {
  if (halted_ || version_ != -2) return;
  version_ = -1;
  logLine("constructing primary storage structure - version: " + KnString(requested));
  if (requested < 0 || requested > kLatest) {
    logLine("ERROR: couldn't identify default storage version.");
    return;
  }
  KnString login;
  bool known = KnEnv::current()->userName(&login);
  KnString escaped;
  if (known) escaped = escape(login);
  KnStringList statements;
  KnSchemaHistory::constructionStatements(requested, known ? &escaped : nullptr, &statements);
  for (int i = 0; i < statements.count(); ++i)
    if (!runOrFail(*statements.at(i), "building the storage")) return;
}

// ---------------------------------------------------------------- upgrade chain

void KnTableDef::upgradeStorage(int target) {
  if (halted_) return;
  version_ = 0;
  if (!mustQuery("SELECT version FROM tableversion", "reading the storage version")) return;
  KnRecord record;
  if (fetchRow(record, kAll)) version_ = record.integer(0);
  release(kAll);
  logLine("current storage version: " + KnString(version_));
  if (version_ >= target) return;

  int first = -1;
  if (version_ == -1 || version_ == 0) first = 0;
  if (version_ >= 1 && version_ < kLatest) first = version_;
  if (first >= 0) {
    for (int step = first; step < kLatest; ++step) {
      if (step > first && version_ >= target) break;
      if (!runUpgradeStep(step)) return;
      version_ = step + 1;
    }
  }
  version_ = target;
}

bool KnTableDef::runUpgradeStep(int from) {
  if (halted_) return false;
  int to = from + 1;
  KnEnv::current()->print("upgrading: " + KnString(from) + " to " + KnString(to) + "\n", true);
  if (from == 0 && !runReported("CREATE TABLE tableversion\n(\n\tversion INTEGER\n)\n"))
    return false;
  if (!KnUpgradeSteps::runStep(from, *this)) return false;
  // The version is recorded after the step's work, new row first, so an
  // interrupted step is redone and the storage never stands without a row.
  if (!runReported("INSERT INTO tableversion (version) VALUES (" + KnString(to) + ")\n"))
    return false;
  return runReported("DELETE FROM tableversion WHERE version <> " + KnString(to) + "\n");
}

// ---------------------------------------------------------------- per-job conversion

void KnTableDef::convertJobTables() {
  if (halted_) return;
  KnIntList ids;
  KnString unconverted = "SELECT id FROM job WHERE dbversion < " + KnString(kLatest) +
                         " OR dbversion IS NULL ORDER BY id";
  if (!queryIntegers(unconverted.chars(), "looking for jobs to convert", &ids)) return;
  for (int i = 0; i < ids.count(); ++i) {
    int id = ids.at(i);
    int n = ids.count();
    float percent = static_cast<float>(static_cast<double>(i + 1) / n * 100.0);
    std::ostringstream progress;
    progress << "processing job[" << id << "] (" << (i + 1) << "/" << n << ", " << percent
             << "%)\n";
    KnEnv::current()->print(progress.str().c_str());
    if (!runSilent("ALTER TABLE " + jobTable(id, "subjob") +
                   " ADD COLUMN (allocations LONGTEXT, slots INTEGER, timecumulative INTEGER)"))
      return;
    if (!runSilent("ALTER TABLE " + jobTable(id, "work") + " ADD COLUMN (timecumulative INTEGER)"))
      return;
    if (!runSilent("UPDATE job SET dbversion = " + KnString(kLatest) +
                   " WHERE id = " + KnString(id)))
      return;
  }
}

// ---------------------------------------------------------------- read-only account

void KnTableDef::createReadOnlyAccount(const KnString& host) {
  // Current servers no longer create an account through GRANT.
  KnString create = "CREATE USER IF NOT EXISTS '" + KnString(kReadOnlyUser) + "'@'" + host + "'";
  const KnString& password = settings().readonlyPassword();
  if (!password.empty()) {
    // Only the password's hash travels, so no log line can show it.
    create.append(" IDENTIFIED BY PASSWORD '");
    create.append(KnPasswordHash::nativeHash(password));
    create.append("'");
  }
  mustExecute(create, "creating the read-only account");
}

KnString KnTableDef::likeEscaped(const KnString& name) {
  KnString escaped;
  for (int i = 0; i < name.length(); ++i) {
    char c = name.charAt(i);
    if (c == '_' || c == '%' || c == '\\') escaped.append('\\');
    escaped.append(c);
  }
  return escaped;
}

void KnTableDef::readOnlyObjects(KnStringList* objects) const {
  // A grant cannot say "digits only": one pattern per leading digit keeps
  // out every name that does not start with one (other storages, mysql).
  KnString storage = likeEscaped(storageName_);
  objects->append(new KnString(quoteIdentifier(storage) + ".*"));
  for (char digit = '0'; digit <= '9'; ++digit) {
    KnString buckets;
    buckets.append(digit);
    buckets.append('%');
    buckets.append(storage);
    objects->append(new KnString(quoteIdentifier(buckets) + ".*"));
  }
}

KnString KnTableDef::readOnlyGrant(const KnString& object, const KnString& host) {
  return "GRANT SELECT ON " + object + " TO '" + KnString(kReadOnlyUser) + "'@'" + host + "'";
}

void KnTableDef::grantReadOnly(const KnString& host, bool announce) {
  createReadOnlyAccount(host);
  KnStringList objects;
  readOnlyObjects(&objects);
  for (int i = 0; i < objects.count() && !halted_; ++i) {
    const KnString& object = *objects.at(i);
    if (announce)
      logLine("adding GRANT SELECT ON " + object + " on '" + host + "' to the read-only user[" +
              kReadOnlyUser + "]");
    KnString grant = readOnlyGrant(object, host);
    logLine("query[" + grant + "]");
    mustExecute(grant, "granting the read-only account");
  }
}

bool KnTableDef::grantReadOnlyOnServerHost(KnString* host) {
  if (!mustQuery("SELECT @@hostname", "reading the server's host name")) return false;
  KnRecord record;
  if (fetchRow(record, kAll)) *host = record.text(0);
  release(kAll);
  if (!host->empty()) *host = escape(*host);
  if (!host->empty()) {
    grantReadOnly(*host, true);
    return !halted_;
  }
  KnStringList objects;
  readOnlyObjects(&objects);
  for (int i = 0; i < objects.count(); ++i)
    logLine("WARNING: cannot determine hostname-- cannot add [" +
            readOnlyGrant(*objects.at(i), "") + "]");
  return true;
}

void KnTableDef::revokeBroadReadOnlyGrants(const KnStringList& grantedHosts) {
  // Earlier runs granted SELECT on every database; such hosts get the
  // narrow grants first, so they never stand without read access.
  KnString broad = "SELECT Host FROM mysql.user WHERE User='" + KnString(kReadOnlyUser) +
                   "' AND Select_priv='Y'";
  if (!mustQuery(broad, "looking for broad grants of the read-only account")) return;
  KnStringList hosts;
  KnRecord record;
  while (fetchRow(record, kAll)) hosts.append(new KnString(record.text(0)));
  release(kAll);
  for (int i = 0; i < hosts.count() && !halted_; ++i) {
    KnString host = escape(*hosts.at(i));
    bool granted = false;
    for (int g = 0; g < grantedHosts.count(); ++g) granted = granted || *grantedHosts.at(g) == host;
    if (!granted) grantReadOnly(host, true);
    if (halted_) return;
    logLine("revoking GRANT SELECT ON *.* on '" + host + "' from the read-only user[" +
            kReadOnlyUser + "]");
    mustExecute("REVOKE SELECT ON *.* FROM '" + KnString(kReadOnlyUser) + "'@'" + host + "'",
                "revoking the read-only account's broad grant");
  }
}

void KnTableDef::ensureReadOnlyUser() {
  convertJobTables();
  if (halted_) return;
  KnString user(kReadOnlyUser);
  KnString exists = "SELECT User FROM mysql.user where User='" + user + "' LIMIT 1";
  if (!mustQuery(exists, "looking for the read-only account")) return;
  KnRecord record;
  bool found = fetchRow(record, kAll);
  release(kAll);
  KnStringList granted;
  if (found) {
    logLine("read-only user[" + user + "] already exits... skipping creation");
  } else {
    logLine("creating read-only user[" + user + "]");
    grantReadOnly("%", false);
    granted.append(new KnString("%"));
  }
  if (halted_) return;
  grantReadOnly("localhost", true);
  granted.append(new KnString("localhost"));
  if (halted_) return;
  KnString host;
  if (!grantReadOnlyOnServerHost(&host)) return;
  if (!host.empty()) granted.append(new KnString(host));
  revokeBroadReadOnlyGrants(granted);
  if (halted_ || !settings().readonlyPassword().empty()) return;
  logLine("WARNING: read-only user[" + user +
          "] has no password: anyone who can reach the server can log in as it and read the "
          "storage. Set database_readonly_password in kn.conf (given to the account when it is "
          "created; an existing account needs SET PASSWORD FOR each of its hosts too)");
}

// ---------------------------------------------------------------- erase

void KnTableDef::erase() {
  if (halted_) return;
  if (!mustQuery("SHOW DATABASES", "listing the databases to erase")) return;
  KnStringList drops;
  KnRecord record;
  while (fetchRow(record, kAll)) {
    const KnString& name = record.text(0);
    if (name == KnString("mysql")) continue;
    if (belongsToStorage(name, storageName_)) drops.append(new KnString(name));
  }
  release(kAll);
  logLine("INFO: removing all data from database.");
  for (int i = 0; i < drops.count(); ++i) {
    const KnString& name = *drops.at(i);
    KnString drop = "DROP DATABASE " + quoteIdentifier(name);
    logLine("dropping database: " + name);
    if (!mustExecute(drop, "dropping a database")) return;
  }
}

// ---------------------------------------------------------------- repair

bool KnTableDef::probeJobHasSubjobs(int jobId, bool* hasRows) {
  KnString probe = "SELECT id FROM " + jobTable(jobId, "subjob");
  if (!mustQuery(probe, "probing a job's subjob table")) return false;
  KnRecord record;
  *hasRows = fetchRow(record, kAll);
  release(kAll);
  return true;
}

void KnTableDef::repair() {
  if (halted_) return;
  KnStringList tables;
  if (!mustQuery("SHOW TABLES", "listing the tables")) return;
  KnRecord record;
  while (fetchRow(record, kAll)) tables.append(new KnString(record.text(0)));
  release(kAll);
  for (int i = 0; i < tables.count(); ++i) {
    logBare("fixing table: " + *tables.at(i));
    if (!mustQuery("REPAIR TABLE " + quoteIdentifier(*tables.at(i)), "repairing a table")) return;
    release(kAll);
  }
  KnJobIdList jobs;
  if (!gatherJobIds(&jobs)) return;
  static const char* const suffixes[] = {"subjob", "work", "callback", "event", "variable"};
  for (int i = 0; i < jobs.count(); ++i) {
    int id = jobs.at(i)->id();
    KnString number(id);
    logBare("fixing job: " + number);
    bool hasRows = false;
    if (!probeJobHasSubjobs(id, &hasRows)) return;
    if (!hasRows) {
      logBare("job contains errors, and will be removed: " + number);
      if (!mustExecute("DELETE FROM job WHERE id = " + number, "removing a broken job")) return;
      if (!mustExecute("DELETE FROM duty WHERE jobid = " + number, "removing a broken job")) return;
      if (!mustExecute("DELETE FROM assignment WHERE jobid = " + number, "removing a broken job"))
        return;
    }
    for (const char* suffix : suffixes) {
      if (!mustQuery("REPAIR TABLE " + jobTable(id, suffix), "repairing a job's table")) return;
      release(kAll);
    }
  }
}
