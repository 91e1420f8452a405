#include "ops/KnRunJournal.h"

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/base/KnToolVersion.h"
#include "inspect/KnCatalog.h"
#include "inspect/KnDatabaseRows.h"
#include "ops/KnBackup.h"
#include "schema/KnStorageNames.h"

namespace {

const int kAll = KnDatabase::kEvery;

std::string quote(const std::string& text) { return KnCatalog::literal(text); }

std::string sizeText(long long bytes) {
  char text[32];
  if (bytes >= 1024 * 1024)
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
  else
    std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  return text;
}

}  // namespace

KnRunJournal::KnRunJournal(KnDatabase& database, const KnString& storage)
    : database_(database), storage_(storage) {}

int KnRunJournal::storedVersion() {
  // No storage database (an erased storage, or none built yet): no version.
  int version = -1;
  database_.queryRows("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                          KnString(quote(storage_.chars()).c_str()),
                      kAll, [&](KnRecord& row) {
                        if (row.integer(0) > 0) version = 0;
                        return false;
                      });
  if (version < 0) return version;
  // A storage without the table reads as version 0; its refusal is no error.
  KnDatabaseHost::setQuietRefusals(true);
  database_.queryRows(
      "SELECT MAX(version) FROM " + KnStorageNames::quoteIdentifier(storage_) + ".tableversion",
      kAll, [&](KnRecord& row) {
        version = row.integer(0);
        return false;
      });
  KnDatabaseHost::setQuietRefusals(false);
  return version;
}

bool KnRunJournal::storageDatabases(std::vector<KnString>* names) {
  names->push_back(storage_);
  return database_.queryRows("SHOW DATABASES", kAll, [&](KnRecord& row) {
    KnString name = row.text(0);
    if (!(name == storage_) && KnStorageNames::belongsToStorage(name, storage_))
      names->push_back(name);
    return true;
  });
}

KnOutcome KnRunJournal::backUp(int version, std::string* file) {
  KnClientTarget target;
  std::vector<KnString> databases;
  if (!database_.clientTarget(&target) || !storageDatabases(&databases))
    return KnOutcome::stop(KnOutcome::kUnreachable,
                           "ERROR: no database server could be reached to back up the storage " +
                               storage_ + "; nothing was changed.");
  KnString name = KnBackup::fileName(storage_, version, KnEnv::current()->nowSeconds());
  logStream().line("backing up the storage " + storage_ + " (version " + KnString(version) + ", " +
                   KnString(static_cast<int>(databases.size())) + " databases) to " +
                   backupFolder_ + "/" + name);
  KnBackup::Made made;
  KnOutcome outcome = KnBackup::make(target, databases, backupFolder_, name, &made);
  if (!outcome.isOk()) return outcome;
  logStream().line("backup written: " + made.path + " (" + sizeText(made.bytes).c_str() + " in " +
                   KnString(static_cast<int>(made.milliseconds / 100) / 10) + "." +
                   KnString(static_cast<int>(made.milliseconds / 100) % 10) + " s)");
  *file = made.path.chars();
  return outcome;
}

KnOutcome KnRunJournal::beforeChange(bool storageAtStake) {
  if (begun_) return KnOutcome::ok();
  begun_ = true;
  KnEnv* env = KnEnv::current();
  start_ = KnRunHistory::Start();
  start_.storage = storage_.chars();
  start_.started = KnRunHistory::utcText(env->nowSeconds());
  start_.versionBefore = storageAtStake ? storedVersion() : -1;
  if (storageAtStake && !backupFolder_.empty()) {
    KnOutcome outcome = backUp(start_.versionBefore, &start_.backupFile);
    if (!outcome.isOk()) {
      logStream().line(outcome.message());
      env->flushOut();
      return outcome;
    }
  }
  database_.queryRows("SELECT UUID()", kAll, [&](KnRecord& row) {
    start_.run = row.text(0).chars();
    return false;
  });
  start_.toolVersion = knToolVersion();
  KnString user;
  start_.systemUser = env->userName(&user) ? user.chars() : "unknown";
  start_.systemHost = env->hostName().chars();
  start_.options = options_;
  // The history is the tool's own record: it never stops the run, and its
  // statements are not counted among the run's.
  for (const std::string& create : KnRunHistory::createStatements())
    if (recording_) recording_ = record(create);
  if (recording_) recording_ = record(KnRunHistory::startStatement(start_, &quote));
  KnDatabase::statementCounts(&sentBefore_, &refusedBefore_);
  return KnOutcome::ok();
}

bool KnRunJournal::record(const std::string& statement) {
  long long sent = 0, refused = 0, refusedAfter = 0;
  KnDatabase::statementCounts(&sent, &refused);
  // A refusal is said once, below, not for every statement.
  KnDatabaseHost::setQuietRefusals(true);
  bool taken = database_.execute(statement.c_str(), kAll);
  KnDatabaseHost::setQuietRefusals(false);
  KnDatabase::statementCounts(&sent, &refusedAfter);
  if (taken && refusedAfter == refused) return true;
  logStream().line(KnString("WARNING: this run is not recorded in the history of runs: the "
                            "server refused to write ") +
                   KnRunHistory::kTable + " (the account needs CREATE, INSERT and UPDATE on " +
                   KnRunHistory::kDatabase + ")");
  return false;
}

void KnRunJournal::finish(int exitStatus, const KnString& message) {
  if (!begun_ || !recording_) return;
  KnRunHistory::End end;
  long long sent = 0, refused = 0;
  KnDatabase::statementCounts(&sent, &refused);
  end.statementsSent = sent - sentBefore_;
  end.statementsRefused = refused - refusedBefore_;
  end.jobsConverted = jobsConverted_;
  end.exitStatus = exitStatus;
  end.message = message.chars();
  end.versionAfter = storedVersion();
  end.ended = KnRunHistory::utcText(KnEnv::current()->nowSeconds());
  if (recording_) record(KnRunHistory::endStatement(start_.run, end, &quote));
}
