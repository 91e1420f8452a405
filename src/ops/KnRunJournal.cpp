/*
 * Keeps what a changing run leaves behind. The first beforeChange reads the stored version, dumps
 * each target host's storage databases into a file of its own when a backup folder is set, and
 * then writes the history table and a start row on every target under one server-made UUID. record
 * sends each history statement to each recording host alone, with refusal reporting and statement
 * counting turned off, and drops every host that refuses it or cannot be reached. finish writes
 * the end row (statement counts taken relative to the start snapshot, and the version after the
 * run) on the hosts left, less the host the run lost. Reads go through readRecorded, which
 * restores the database focus afterwards.
 */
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

// 1,572,864 bytes gives "1.5 MiB"; 512,000 bytes gives "500.0 KiB".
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

// The leftovers are removed at once, before any change by the run.
void KnRunJournal::setBackupFolder(const KnString& folder) {
  backupFolder_ = folder;
  KnStringList removed;
  KnBackup::removeAbandoned(folder, &removed);
  for (int i = 0; i < removed.count(); ++i)
    logStream().line("removed " + *removed.at(i) + ", which a backup killed outright left");
}

// Hosts are tried in order until one answers. Before beforeChange fills recording_, the statement
// is asked once on the current focus. The focus is restored either way.
bool KnRunJournal::readRecorded(const KnString& statement, const KnDatabase::RowCallback& onRow) {
  int before = database_.focus();
  bool answered = false;
  for (size_t i = 0; !answered && i < (recording_.empty() ? 1 : recording_.size()); ++i) {
    if (!recording_.empty()) database_.focusOn(recording_[i]);
    answered = database_.queryRows(statement, kAll, onRow);
  }
  database_.focusOn(before);
  return answered;
}

// A failed or empty SCHEMATA count leaves -1, and a missing tableversion table leaves 0.
int KnRunJournal::storedVersion() {
  // No storage database (an erased storage, or none built yet): no version.
  int version = -1;
  readRecorded("SELECT COUNT(*) FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = " +
                   KnString(quote(storage_.chars()).c_str()),
               [&](KnRecord& row) {
                 if (row.integer(0) > 0) version = 0;
                 return false;
               });
  if (version < 0) return version;
  // A storage without the table reads as version 0; its refusal is no error.
  KnDatabaseHost::setQuietRefusals(true);
  readRecorded(
      "SELECT MAX(version) FROM " + KnStorageNames::quoteIdentifier(storage_) + ".tableversion",
      [&](KnRecord& row) {
        version = row.integer(0);
        return false;
      });
  KnDatabaseHost::setQuietRefusals(false);
  return version;
}

// The storage itself is always first, even when SHOW DATABASES fails. Its bucket databases follow
// in the order the server lists them.
bool KnRunJournal::storageDatabases(std::vector<KnString>* names) {
  names->push_back(storage_);
  return database_.queryRows("SHOW DATABASES", kAll, [&](KnRecord& row) {
    KnString name = row.text(0);
    if (!(name == storage_) && KnStorageNames::belongsToStorage(name, storage_))
      names->push_back(name);
    return true;
  });
}

KnOutcome KnRunJournal::backUp(std::string* files) {
  // Every target holds its own copy: each is dumped into a file of its own
  // (named after its address when there are several), so the backup of a
  // set is a backup of every host.
  std::vector<int> targets = database_.targets();
  bool several = targets.size() > 1;
  int focus = database_.focus();
  KnOutcome outcome = KnOutcome::ok();
  for (size_t i = 0; i < targets.size() && outcome.isOk(); ++i) {
    int host = targets[i];
    database_.focusOn(host);
    KnClientTarget target;
    std::vector<KnString> databases;
    // This runs before recording_ is filled, so readRecorded asks the focused host: each file is
    // named with that host's own version.
    int version = storedVersion();
    if (!database_.clientTargetAt(host, &target) || !storageDatabases(&databases)) {
      outcome = KnOutcome::stop(KnOutcome::kUnreachable,
                                "ERROR: " + database_.hostAddress(host) +
                                    " could not be reached to back up the storage " + storage_ +
                                    "; nothing was changed.");
      break;
    }
    KnString name = KnBackup::fileName(storage_, version, KnEnv::current()->nowSeconds(),
                                       several ? database_.hostAddress(host) : KnString());
    KnString on = several ? " on " + database_.hostAddress(host) : KnString();
    logStream().line("backing up the storage " + storage_ + on + " (version " + KnString(version) +
                     ", " + KnString(static_cast<int>(databases.size())) + " databases) to " +
                     backupFolder_ + "/" + name);
    KnBackup::Made made;
    outcome = KnBackup::make(target, databases, backupFolder_, name, &made);
    if (!outcome.isOk()) break;
    // Milliseconds are truncated to tenths: 12,345 ms gives 123, so the line shows "12.3 s".
    logStream().line("backup written: " + made.path + " (" + sizeText(made.bytes).c_str() + " in " +
                     KnString(static_cast<int>(made.milliseconds / 100) / 10) + "." +
                     KnString(static_cast<int>(made.milliseconds / 100) % 10) + " s)");
    if (!files->empty()) *files += ", ";
    *files += made.path.chars();
  }
  // Restored after a break too, so a failed backup leaves the caller's focus as it was.
  database_.focusOn(focus);
  return outcome;
}

// begun_ is set first, so only the first call does this work, even when its backup stops the run.
KnOutcome KnRunJournal::beforeChange(bool storageAtStake) {
  if (begun_) return KnOutcome::ok();
  begun_ = true;
  KnEnv* env = KnEnv::current();
  start_ = KnRunHistory::Start();
  start_.storage = storage_.chars();
  start_.started = KnRunHistory::utcText(env->nowSeconds());
  // -1 tells the history that no storage version was read.
  start_.versionBefore = storageAtStake ? storedVersion() : -1;
  if (storageAtStake && !backupFolder_.empty()) {
    KnOutcome outcome = backUp(&start_.backupFile);
    if (!outcome.isOk()) {
      logStream().line(outcome.message());
      env->flushOut();
      return outcome;
    }
  }
  // One row on every host that takes the run: the same id and values.
  recording_ = database_.targets();
  readRecorded("SELECT UUID()", [&](KnRecord& row) {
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
  for (const std::string& create : KnRunHistory::createStatements()) record(create);
  record(KnRunHistory::startStatement(start_, &quote));
  // The counts are taken after the history's statements, so the run's counts start from here.
  KnDatabase::statementCounts(&sentBefore_, &refusedBefore_);
  return KnOutcome::ok();
}

void KnRunJournal::record(const std::string& statement) {
  std::vector<int> kept;
  for (int host : recording_) {
    // A refusal is said once, below, not for every statement; the
    // history's statements are not the run's.
    KnDatabaseHost::setQuietRefusals(true);
    KnDatabase::setCounting(false);
    bool reached = database_.executeOn(statement.c_str(), host);
    KnDatabase::setCounting(true);
    KnDatabaseHost::setQuietRefusals(false);
    // The refusal is read only when the host was reached; otherwise its connection error is
    // reported.
    unsigned refusal = reached ? database_.refusalNumber(host) : 0;
    if (reached && refusal == 0) {
      kept.push_back(host);
      continue;
    }
    KnString why = reached ? "the server refused to write " + KnString(KnRunHistory::kTable) +
                                 ": " + database_.refusalText(host) +
                                 " (the account needs CREATE, INSERT and UPDATE on " +
                                 KnRunHistory::kDatabase + ")"
                           : "the server could not be reached (" + database_.hostError(host) + ")";
    logStream().line("WARNING: this run is not recorded in the history of runs on " +
                     database_.hostAddress(host) + ": " + why);
  }
  // Only hosts that took the statement stay, so each failing host is warned about once.
  recording_ = kept;
}

void KnRunJournal::finish(int exitStatus, const KnString& message) {
  if (!begun_ || recording_.empty()) return;
  // A host the run lost is not tried again (it would take its whole
  // patience once more); the others get the end.
  int lost = database_.failedHost();
  // Only the lost host is removed; the loop is skipped when failedHost is negative.
  for (size_t i = 0; lost >= 0 && i < recording_.size(); ++i) {
    if (recording_[i] != lost) continue;
    logStream().line("WARNING: the end of this run is not recorded in the history of runs on " +
                     database_.hostAddress(lost) + ": the run lost that host");
    recording_.erase(recording_.begin() + static_cast<long>(i));
    break;
  }
  if (recording_.empty()) return;
  KnRunHistory::End end;
  long long sent = 0, refused = 0;
  KnDatabase::statementCounts(&sent, &refused);
  end.statementsSent = sent - sentBefore_;
  end.statementsRefused = refused - refusedBefore_;
  end.jobsConverted = jobsConverted_;
  end.exitStatus = exitStatus;
  end.message = message.chars();
  // Read through the remaining recording hosts, after the lost one was removed.
  end.versionAfter = storedVersion();
  end.ended = KnRunHistory::utcText(KnEnv::current()->nowSeconds());
  record(KnRunHistory::endStatement(start_.run, end, &quote));
}

// Example: "the backup b.sql written, 12 statements sent, 3 jobs converted".
KnString KnRunJournal::doneSoFar() const {
  if (!begun_) return KnString();
  long long sent = 0, refused = 0;
  KnDatabase::statementCounts(&sent, &refused);
  std::string said;
  if (!start_.backupFile.empty()) said += "the backup " + start_.backupFile + " written, ";
  said += std::to_string(sent - sentBefore_) + " statements sent";
  if (jobsConverted_ > 0) said += ", " + std::to_string(jobsConverted_) + " jobs converted";
  return KnString(said.c_str());
}
