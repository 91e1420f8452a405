/*
 * Manages one storage database and its numbered bucket databases on the configured servers: it
 * detects, builds and upgrades the schema, converts per-job tables, keeps the read-only account,
 * erases, repairs, and reports status, drift, alignment and past runs. Detection must come first:
 * it selects the storage name held aside at construction and reads the progress record into
 * place_, which construction, the upgrade chain and alignment each take up once. Each changing
 * step calls beforeChange so the run journal, if recordRun made one, sees the first change. Every
 * failure to reach a server goes through unreachable, which logs one line and returns a stop
 * outcome.
 */
#include "daemon/KnTableDef.h"

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/base/KnProgressMeter.h"
#include "core/base/KnStringList.h"
#include "core/db/KnRecord.h"
#include "daemon/KnAlignment.h"
#include "daemon/KnBuildCheck.h"
#include "daemon/KnCheckReport.h"
#include "daemon/KnDatabaseRows.h"
#include "daemon/KnDriftCheck.h"
#include "daemon/KnHostFailure.h"
#include "daemon/KnHostProbe.h"
#include "daemon/KnHostScopes.h"
#include "daemon/KnHostState.h"
#include "daemon/KnJobConversion.h"
#include "daemon/KnPasswordHash.h"
#include "daemon/KnRunJournal.h"
#include "daemon/KnSchemaData.h"
#include "daemon/KnSchemaHistory.h"
#include "daemon/KnScratchDatabase.h"
#include "daemon/KnStatusReport.h"
#include "daemon/KnStepProgress.h"
#include "daemon/KnUpgradeSteps.h"

namespace {

const int kAll = KnDatabase::kEvery;  // every connection (execute) / first that answers (query)
const int kLatest = KnSchemaData::kLatest;
// The one account that every create, grant and revoke in this file names, always spliced in as
// 'user'@'host'.
const char* const kReadOnlyUser = "kinu_readonly";

void logLine(const KnString& text) { logStream().line(text); }
void logBare(const KnString& text) { logStream().bareLine(text); }

}  // namespace

// Both constructors set the configured database name aside, so connections open without selecting
// a database that may not exist yet; detectHere selects it once it is found or created.
KnTableDef::KnTableDef() { leaveDatabaseUnselected(); }

KnTableDef::KnTableDef(std::shared_ptr<const KnDatabaseConfig> settings,
                       KnConnectionFactory& factory)
    : KnDatabase(std::move(settings), factory) {
  leaveDatabaseUnselected();
}

// storageName_ keeps the configured name for the whole run; every storage, bucket, lock and
// journal name below is built from it rather than from databaseName().
void KnTableDef::leaveDatabaseUnselected() {
  storageName_ = databaseName();
  setDatabaseName("");
}

KnTableDef::~KnTableDef() = default;

// Only a run on a data folder (a non-empty file setting) probes here; for a server nothing is
// sent. The callback returns true, so every row of the probe is read.
KnOutcome KnTableDef::openStorage() {
  if (settings().file().empty()) return KnOutcome::ok();
  // The engine's connection is the only one: it answers, or it carries the
  // reason the engine did not start.
  if (queryRows("SELECT 1", kAll, [](KnRecord&) { return true; })) return KnOutcome::ok();
  return stopSaying(KnOutcome::kUnreachable,
                    "ERROR: " + errorText() + "; nothing was read or changed.");
}

// jobsGiven_ lets an explicit count, even 1 or 0, win over the settings: setJobs(1) keeps the
// conversion serial when the settings ask for 4 workers.
void KnTableDef::setJobs(int jobs) {
  jobs_ = jobs;
  jobsGiven_ = true;
}

int KnTableDef::jobs() const { return jobsGiven_ ? jobs_ : settings().jobs(); }

// A new manager with default settings; nothing here deletes it, so it belongs to the caller.
KnStorageManager* newTableDef() { return new KnTableDef; }

// ---------------------------------------------------------------- journal

void KnTableDef::recordRun(const KnString& options, const KnString& backupFolder) {
  // Until this runs journal_ is null, and beforeChange and finishRun do nothing.
  journal_.reset(new KnRunJournal(*this, storageName_));
  journal_->setOptions(options.chars());
  journal_->setBackupFolder(backupFolder);
}

KnOutcome KnTableDef::beforeChange(bool storageAtStake) {
  // With no journal any change goes ahead; otherwise the journal decides, and its stop outcome is
  // passed back unchanged.
  return journal_ == nullptr ? KnOutcome::ok() : journal_->beforeChange(storageAtStake);
}

void KnTableDef::finishRun(int status, const KnString& message) {
  if (journal_ != nullptr) journal_->finish(status, message);
}

KnOutcome KnTableDef::reportRuns(int count, KnReportOutput& output) {
  // A local journal, separate from journal_, so the history can be read in a run that never called
  // recordRun.
  KnRunJournal journal(*this, storageName_);
  std::vector<KnRunHistory::Run> runs;
  bool running = false;
  if (!journal.recentRuns(count, &runs, &running))
    return unreachable("reading the history of runs",
                       KnString("SELECT ... FROM ") + KnRunHistory::kTable);
  KnRunHistory::report(output, storageName_.chars(), runs, running);
  return KnOutcome::ok();
}

// ---------------------------------------------------------------- helpers

KnString KnTableDef::quoteIdentifier(const KnString& name) {
  // Backticks inside the name are doubled: a`b becomes `a``b`.
  KnString quoted("`");
  for (int i = 0; i < name.length(); ++i) {
    char c = name.charAt(i);
    if (c == '`') quoted.append('`');
    quoted.append(c);
  }
  quoted.append('`');
  return quoted;
}

// A database belongs to the storage when it is the storage itself or one or more leading digits
// followed by exactly the storage name. For the storage kinu: kinu and 12kinu belong; kinu2,
// x12kinu and 12kinux do not.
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

// The line is logged and output flushed before the stop is returned, so it is shown even when the
// process ends right after.
KnOutcome KnTableDef::stopSaying(int status, const KnString& text) {
  logLine(text);
  KnEnv::current()->flushOut();
  return KnOutcome::stop(status, text);
}

KnOutcome KnTableDef::unreachable(const char* what, const KnString& statement) {
  // A lost lock is reported before any host failure: another run may now be changing the storage,
  // so this run stops with kLocked, not kUnreachable.
  if (lockLost()) {
    KnString text("ERROR: another run took the storage " + storageName_ +
                  " while the link was down; stopping (a later run resumes where this one "
                  "stopped).");
    logLine(text);
    KnEnv::current()->flushOut();
    return KnOutcome::stop(KnOutcome::kLocked, text);
  }
  KnString text = KnHostFailure::line(*this, what, statement, "Stopping; nothing more was sent.");
  logLine(text);
  KnEnv::current()->flushOut();
  return KnOutcome::stop(KnOutcome::kUnreachable, text);
}

KnOutcome KnTableDef::readRows(const KnString& statement, const char* what,
                               const RowCallback& onRow) {
  // Per kAll, a read is answered by the first connection that answers; a connection that fails is
  // reported through unreachable.
  if (queryRows(statement, kAll, onRow)) return KnOutcome::ok();
  return unreachable(what, statement);
}

KnOutcome KnTableDef::mustExecute(const KnString& statement, const char* what) {
  if (execute(statement, kAll)) return KnOutcome::ok();
  return unreachable(what, statement);
}

// ---------------------------------------------------------------- step procedures

KnOutcome KnTableDef::runReported(const KnString& statement) {
  return runOrFail(statement, "running an upgrade statement");
}

KnOutcome KnTableDef::runOrFail(const KnString& statement, const char* what) {
  if (execute(statement, kAll)) return KnOutcome::ok();
  // The server's error text goes to the output first, then unreachable logs and returns the stop.
  KnEnv::current()->print("FAILED: " + errorText() + "\n", true);
  return unreachable(what, statement);
}

KnOutcome KnTableDef::runSilent(const KnString& statement) {
  // Same stop as runOrFail but without the FAILED line on the output.
  return mustExecute(statement, "running an upgrade statement");
}

KnOutcome KnTableDef::gatherJobIds(KnJobIdList* ids) {
  return readRows("SELECT id FROM job", "reading the job ids", [&](KnRecord& row) {
    ids->append(new KnJobId(row.integer(0)));
    return true;
  });
}

// Ordered by id, so the list runs from the lowest job up.
KnOutcome KnTableDef::gatherJobIdsAscending(KnIntList* ids) {
  return queryIntegers("SELECT id FROM job ORDER BY id", "reading the job ids", ids);
}

KnOutcome KnTableDef::queryIntegers(const KnString& sql, const char* what, KnIntList* values) {
  return readRows(sql, what, [&](KnRecord& row) {
    values->append(row.integer(0));
    return true;
  });
}

// Takes the highest id of the list; an empty list, or one with no id above 0, leaves highest at 0
// and writeJobIdHigh sends nothing.
KnOutcome KnTableDef::markJobIdHigh(const KnJobIdList& ids, bool withJobIdRow) {
  int highest = 0;
  for (int i = 0; i < ids.count(); ++i) {
    int id = ids.at(i)->id();
    if (id > highest) highest = id;
  }
  return writeJobIdHigh(highest, withJobIdRow);
}

KnOutcome KnTableDef::writeJobIdHigh(int highest, bool withJobIdRow) {
  // Example for highest 57: jobidmax is emptied and given the one row 57, and with withJobIdRow
  // jobid also gets a row 57. The DELETE comes first so jobidmax never holds two rows.
  if (highest <= 0) return KnOutcome::ok();
  KnString number(highest);
  KnOutcome outcome = runSilent("DELETE FROM jobidmax");
  if (outcome.isOk()) outcome = runSilent("INSERT INTO jobidmax (id) VALUES (" + number + ")");
  if (outcome.isOk() && withJobIdRow)
    outcome = runSilent("INSERT INTO jobid (id) VALUES (" + number + ")");
  return outcome;
}

void KnTableDef::logUpgradingJob(int jobId) { logBare("upgrading job: " + KnString(jobId)); }

// 128 jobs share a bucket database, named by the job id shifted right by 7 followed by the storage
// name: job 300 gives 300 >> 7 = 2, so `2kinu` for the storage kinu; jobs 0 to 127 all go to
// `0kinu`.
KnString KnTableDef::bucketDatabase(int jobId) {
  return quoteIdentifier(KnString(jobId >> 7) + storageName_);
}

// Job 300 with the suffix work gives `2kinu`.`300work` for the storage kinu.
KnString KnTableDef::jobTable(int jobId, const char* suffix) {
  return bucketDatabase(jobId) + "." + quoteIdentifier(KnString(jobId) + suffix);
}

// ---------------------------------------------------------------- storage lock

KnString KnTableDef::lockName(const KnString& storage) {
  // Servers refuse longer names; two storages alike in their first 53
  // characters would only wait for each other.
  KnString name = "kntabledef:" + storage;
  // The prefix takes 11 of the 64 characters: a storage name of 60 characters makes 71, cut to the
  // first 64.
  if (name.length() > 64) name.assign(name.chars(), 64);
  return name;
}

// *all starts true and turns false when a connection that receives changes is still without the
// lock after asking; a lock call that fails outright is an unreachable host. Connections that
// already hold the lock are not asked again, so a second call only asks where the first did not
// succeed. seconds 0 asks without waiting.
KnOutcome KnTableDef::takeLock(int seconds, bool* all) {
  *all = true;
  KnString name = lockName(storageName_);
  for (int i = 0; hasConnection(i); ++i) {
    // A cluster is locked through the member it is written through.
    if (!receivesChanges(i) || isLocked(i)) continue;
    if (!lock(name, seconds, i))
      return unreachable("taking the storage lock", "SELECT GET_LOCK('" + name + "')");
    *all = *all && isLocked(i);
  }
  return KnOutcome::ok();
}

// Falls back to "another session" when the read fails or the lock is free again (a NULL first
// column); the read's own failure is not reported.
KnString KnTableDef::lockHolder() {
  KnString holder("another session");
  KnString name = escape(lockName(storageName_));
  queryRows("SELECT IS_USED_LOCK('" + name +
                "'), (SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = IS_USED_LOCK('" +
                name + "'))",
            kAll, [&](KnRecord& row) {
              // text() answers one buffer per record: each column is copied first.
              KnString id = row.text(0);
              KnString host = row.text(1);
              if (row.column(0) != nullptr) holder = "connection " + id + " from " + host;
              return false;
            });
  return holder;
}

KnHostScopes KnTableDef::hostScopes() {
  // The scopes report a host they cannot reach through this object's unreachable, so lost locks
  // and host failures read the same everywhere.
  return KnHostScopes(*this, storageName_.chars(),
                      [this](const char* what, const KnString& s) { return unreachable(what, s); });
}

KnOutcome KnTableDef::lockStorage() {
  // A replicated set is changed on all of its hosts or on none: each must
  // answer before the first change.
  KnOutcome ready = hostScopes().requireEveryHost("nothing was changed on any host");
  // The order is fixed: every host answers, then the lock is taken, and only while it is held are
  // the abandoned scratch databases dropped.
  if (!ready.isOk()) return ready;
  KnOutcome outcome = takeStorageLock();
  if (!outcome.isOk()) return outcome;
  // What killed checks left: a changing run clears it away.
  KnDatabaseRows rows(*this);
  std::vector<std::string> dropped;
  if (!KnScratchDatabase::dropAbandoned(rows, storageName_.chars(), &dropped))
    return unreachable("dropping abandoned scratch databases", "information_schema.SCHEMATA");
  for (const std::string& name : dropped)
    logLine("dropped the abandoned scratch database " + KnString(name.c_str()));
  return outcome;
}

// A first try does not wait; only when some connection is left without the lock is its holder
// logged and the lock asked again for lockWait seconds. With lockWait 0 the second try is skipped
// and the run stops with kLocked.
KnOutcome KnTableDef::takeStorageLock() {
  // GET_LOCK holds on one node of a cluster only.
  if (writesToCluster()) return lockCluster();
  bool all = false;
  KnOutcome outcome = takeLock(0, &all);
  if (!outcome.isOk() || all) return outcome;
  int wait = settings().lockWait();
  logLine("the storage " + storageName_ + " is in use by another run (" + lockHolder() +
          "); waiting up to " + KnString(wait) + " seconds");
  if (wait > 0) outcome = takeLock(wait, &all);
  if (!outcome.isOk() || all) return outcome;
  KnString text = "ERROR: another run holds the storage " + storageName_ + "; nothing was changed.";
  logLine(text);
  return KnOutcome::stop(KnOutcome::kLocked, text);
}

// The cluster lock is kept in clusterLock_, so it lasts past this call; sibling() gives the lock
// another member of the cluster to work through. The holder callback logs while it waits up to
// lockWait seconds.
KnOutcome KnTableDef::lockCluster() {
  int wait = settings().lockWait();
  clusterLock_.reset(
      new KnClusterLock(*this, lockName(storageName_), [this] { return sibling(); }));
  KnClusterLock::Result result = clusterLock_->take(wait, [&](const KnString& holder) {
    logLine("the storage " + storageName_ + " is in use by another run (" + holder +
            "); waiting up to " + KnString(wait) + " seconds");
  });
  if (result == KnClusterLock::kTaken) return KnOutcome::ok();
  if (result == KnClusterLock::kUnreachable)
    return unreachable("taking the storage lock", KnString("INSERT INTO ") + KnClusterLock::kTable);
  KnString text = "ERROR: another run holds the storage " + storageName_ + "; nothing was changed.";
  logLine(text);
  return KnOutcome::stop(KnOutcome::kLocked, text);
}

// ---------------------------------------------------------------- detection

KnOutcome KnTableDef::detectStorage(int targetVersion) {
  KnHostScopes hosts = hostScopes();
  KnOutcome outcome = hosts.compare("where the storage stands", &KnHostState::storageReading);
  if (!outcome.isOk() || hosts.alike()) return outcome.isOk() ? detectHere() : outcome;
  // Hosts at different places: each is brought to the target on its own,
  // from where it stands, before the conversion (which compares again).
  storageByHost_ = true;
  return hosts.run([&] {
    KnOutcome done = detectHere();
    // Each later part runs unless the one before returned a stop; an outcome that is not ok but
    // not a stop still lets it go on.
    if (!done.isStop()) done = constructHere(targetVersion);
    if (!done.isStop()) done = upgradeHere(targetVersion);
    return done;
  });
}

KnOutcome KnTableDef::detectHere() {
  logLine("detecting current storage state...");
  bool found = false;
  KnOutcome outcome = readRows("SHOW DATABASES", "listing the databases", [&](KnRecord& row) {
    found = row.text(0) == storageName_;
    // Reading stops at the first database whose name equals the storage name exactly.
    return !found;
  });
  if (!outcome.isOk()) return outcome;
  KnString use = "use " + quoteIdentifier(storageName_);
  if (!found) {
    logLine("kinu's primary storage doesn't exist...  creating.");
    constructionDue_ = true;
    createdStorage_ = true;
    // false: nothing of the storage exists yet, so nothing already there is at stake.
    outcome = beforeChange(false);
    if (!outcome.isOk()) return outcome;
    // The storage takes the server's default character set, so the
    // supervisor's texts keep every character; the one memory table whose row
    // is too long for a multi-byte set names latin1 itself.
    outcome = mustExecute("CREATE DATABASE " + quoteIdentifier(storageName_),
                          "creating the storage database");
    // The CREATE may answer without reaching the statement's effect; the server's error list is
    // read to tell a refusal from success.
    if (outcome.isOk()) outcome = stopOnRefusal("created", "nothing was built");
    if (!outcome.isOk()) return outcome;
  }
  // Restores the name set aside at construction before the use statement selects it.
  setDatabaseName(storageName_);
  outcome = mustExecute(use, "selecting the storage database");
  if (outcome.isOk()) outcome = stopOnRefusal("selected", "nothing was changed");
  // A storage just created needs no look for a cut build: construction is already due and place_
  // stays empty.
  if (!outcome.isOk() || constructionDue_) return outcome;
  return detectUnfinishedBuild();
}

KnOutcome KnTableDef::stopOnRefusal(const char* done, const char* consequence) {
  // Every later statement needs the storage database: once it cannot be
  // had, nothing more is sent.
  KnDatabaseRows rows(*this);
  std::string why;
  // A read that fails is an unreachable host; an empty reason means the last statement was not
  // refused.
  if (!KnBuildCheck::refusal(rows, &why))
    return unreachable("reading the server's answer", "show errors");
  if (why.empty()) return KnOutcome::ok();
  return stopSaying(KnOutcome::kUnreachable, "ERROR: the storage database " + storageName_ +
                                                 " could not be " + done + ": " + why.c_str() +
                                                 "; " + consequence + ".");
}

KnOutcome KnTableDef::detectUnfinishedBuild() {
  // A build cut before its first table left the storage empty (or holding
  // only the progress table): it is built as if it were missing.
  int tables = 0;
  // tablestep is left out of the count: a storage holding only the progress record counts as
  // empty.
  KnOutcome outcome = readRows(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME <> 'tablestep'",
      "reading the storage's tables", [&](KnRecord& row) {
        tables = row.integer(0);
        return false;
      });
  if (outcome.isOk()) outcome = readPlace();
  if (!outcome.isOk()) return outcome;
  // Either an empty storage or a build record makes construction due, so a cut build is finished
  // at its recorded version.
  if (tables == 0 || place_.kind == KnStepProgress::Kind::kBuild) constructionDue_ = true;
  return outcome;
}

KnOutcome KnTableDef::readPlace() {
  KnStepProgress::Place place;
  // place_ is only replaced when the read succeeds; a table without its row arrives with version
  // -1.
  if (!progress().read(&place)) return unreachable("reading the progress record", "tablestep");
  place_ = place;
  return KnOutcome::ok();
}

// A fresh object per call, holding only a reference to this database: the record lives in the
// table, not in the object.
KnStepProgress KnTableDef::progress() { return KnStepProgress(*this); }

KnOutcome KnTableDef::progressReached(bool reached) {
  return reached ? KnOutcome::ok() : unreachable("recording progress", "tablestep");
}

KnOutcome KnTableDef::positionsDone(int next) {
  return progressReached(progress().positionsDone(next));
}

// The position is not recorded: the jobs done and the last job are kept against the positions
// already recorded.
KnOutcome KnTableDef::jobDone(int /*position*/, int jobsDone, int jobId) {
  return progressReached(progress().jobDone(jobsDone, jobId));
}

KnOutcome KnTableDef::tookEffect(const KnString& statement, bool* took) {
  *took = false;
  // An empty query means the statement either cannot leave a second row or index or is not
  // recognised; *took stays false and the caller sends it.
  KnString query = KnStepProgress::effectQuery(statement);
  if (query.empty()) return KnOutcome::ok();
  // The statement in flight at a cut may have reached some hosts of a
  // replicated set and not others: each is asked, and where it did not take
  // effect it is sent now (the caller then sends it nowhere).
  std::vector<int> missing;
  int asked = 0;
  KnHostScopes hosts = hostScopes();
  KnOutcome outcome = hosts.eachTarget([&](int target) {
    bool here = false;
    ++asked;
    KnOutcome done = readRows(query, "checking a statement cut short", [&](KnRecord& row) {
      here = row.integer(0) > 0;
      return false;
    });
    if (done.isOk() && here)
      logLine("already done before the cut: " + KnHostFailure::firstLine(statement));
    if (!here) missing.push_back(target);
    return done;
  });
  *took = missing.empty();
  // All hosts took it: the caller skips it. None did: *took stays false and the caller sends it
  // everywhere. Example with three hosts where one lacks it: it is marked and sent to that one
  // host here, and *took tells the caller to send it nowhere.
  if (!outcome.isOk() || *took || static_cast<int>(missing.size()) == asked) return outcome;
  *took = true;
  return hosts.onTargets(missing, [&](int) {
    // A statement that numbers its row anew gets its mark first, so a later cut can still tell
    // whether this send took effect.
    KnOutcome done = markBefore(statement);
    return done.isOk() ? runOrFail(statement, "running a statement cut short") : done;
  });
}

KnOutcome KnTableDef::markBefore(const KnString& statement) {
  return progressReached(progress().markBefore(statement));
}

// Takes up the record a cut run left for `kind` on `version` (read at
// detection), or starts a new one; `resume` receives where the work goes on.
KnOutcome KnTableDef::startRecord(KnStepProgress::Kind kind, int version,
                                  KnUpgradeSteps::Resume* resume) {
  *resume = KnUpgradeSteps::Resume();
  // place_ is cleared at once, so only the first record started after detection can resume; later
  // steps always start fresh.
  KnStepProgress::Place place = place_;
  place_ = KnStepProgress::Place();  // taken up once
  // Example: a record of upgrade 17 at position 3 read at detection resumes step 17 at position 3;
  // step 18 afterwards finds place_ empty and begins its own record.
  if (place.kind == kind && place.version == version) {
    resume->position = place.positions;
    resume->jobs = place.jobs;
    resume->job = place.job;
    logLine("resuming " + KnStepProgress::describe(place));
    // addMarks runs only for a table made without the column, since every record statement sets
    // mark.
    return progressReached(place.marks || progress().addMarks());
  }
  // A record of other work is left over from work that finished.
  bool fresh = place.kind == KnStepProgress::Kind::kNone || progress().finish();
  return progressReached(fresh && progress().begin(kind, version));
}

// Runs the statement at `position` of recorded work, unless the resumed
// record has it done (or, for the one in flight at the cut, it took effect).
KnOutcome KnTableDef::runPositioned(int position, const KnString& statement,
                                    const KnUpgradeSteps::Resume& resume, const char* what) {
  // Example with resume.position 3: positions 0 to 2 are skipped, 3 is checked with tookEffect,
  // and 4 onward are sent. Each position that completes records the next as the place to resume.
  if (position < resume.position) return KnOutcome::ok();
  bool took = false;
  KnOutcome outcome = KnOutcome::ok();
  if (position == resume.position) outcome = tookEffect(statement, &took);
  if (outcome.isOk() && !took) outcome = runOrFail(statement, what);
  if (outcome.isOk()) outcome = positionsDone(position + 1);
  return outcome;
}

KnOutcome KnTableDef::finishRecord() { return progressReached(progress().finish()); }

// ---------------------------------------------------------------- construction

KnOutcome KnTableDef::constructStorage(int requested) {
  // With storageByHost_, each host was already built in detectStorage.
  return storageByHost_ ? KnOutcome::ok() : constructHere(requested);
}

KnOutcome KnTableDef::constructHere(int requested) {
  // The flag is cleared before anything is sent, so a second call builds nothing even when the
  // first one stopped.
  if (!constructionDue_) return KnOutcome::ok();
  constructionDue_ = false;
  // A build cut short is finished at the version it began with.
  if (place_.kind == KnStepProgress::Kind::kBuild && place_.version >= 0)
    requested = place_.version;
  // A build into a storage found (empty, or holding a build cut short).
  if (!createdStorage_) {
    // A storage this run created already passed beforeChange(false); one found empty or holding a
    // cut build is at stake.
    KnOutcome outcome = beforeChange(true);
    if (!outcome.isOk()) return outcome;
  }
  logLine("constructing primary storage structure - version: " + KnString(requested));
  // Accepts 0 to kLatest; the version of a cut build is checked here too.
  if (requested < 0 || requested > kLatest) {
    KnString message("ERROR: couldn't identify default storage version.");
    logLine(message);
    return KnOutcome::refused(message);
  }
  KnString login;
  bool known = KnEnv::current()->userName(&login);
  KnString escaped;
  if (known) escaped = escape(login);
  KnStringList statements;
  // The login, escaped, goes into the statements when the environment knows it; null when it does
  // not.
  KnSchemaHistory::constructionStatements(requested, known ? &escaped : nullptr, &statements);
  KnUpgradeSteps::Resume resume;
  // Set before any statement is sent; alignStorage uses it to plan a dry run only after the
  // storage stands at its version.
  built_ = true;
  KnOutcome outcome = startRecord(KnStepProgress::Kind::kBuild, requested, &resume);
  KnBuildCheck built(statements);
  if (outcome.isOk()) outcome = readTables(&built);
  // A storage where not even the progress table could be made takes
  // nothing more: every statement would be refused.
  if (outcome.isOk() && built.has("tablestep")) {
    for (int i = 0; outcome.isOk() && i < statements.count(); ++i)
      outcome = runPositioned(i, *statements.at(i), resume, "building the storage");
    if (outcome.isOk()) outcome = finishRecord();
    // Read again after the build, so the verdict compares the tables that now stand with those the
    // statements make.
    if (outcome.isOk()) outcome = readTables(&built);
  }
  if (!outcome.isOk() || built.missing().empty()) return outcome;
  return stopSaying(KnOutcome::kDrift,
                    built.constructionVerdict(requested, storageName_.chars()).c_str());
}

KnOutcome KnTableDef::readTables(KnBuildCheck* built) {
  KnDatabaseRows rows(*this);
  if (built->readTables(rows, "")) return KnOutcome::ok();
  return unreachable("reading the storage's tables", "SHOW TABLES");
}

// ---------------------------------------------------------------- upgrade chain

KnOutcome KnTableDef::upgradeStorage(int target) {
  // With storageByHost_, each host was already upgraded in detectStorage.
  return storageByHost_ ? KnOutcome::ok() : upgradeHere(target);
}

KnOutcome KnTableDef::upgradeHere(int target) {
  // Two rows stand only between a step's version record and the removal of
  // the older one: the newer is the version reached.
  int stored = 0;
  bool firstRow = true;
  KnOutcome outcome = readRows("SELECT version FROM tableversion", "reading the storage version",
                               [&](KnRecord& row) {
                                 // Keeps the highest version of all rows, the first row taking
                                 // even a negative value; with no row the version reads as 0.
                                 // Example: rows 17 and 18 give 18.
                                 if (firstRow || row.integer(0) > stored) stored = row.integer(0);
                                 firstRow = false;
                                 return true;
                               });
  if (!outcome.isOk()) return outcome;
  logLine("current storage version: " + KnString(stored));
  // A record whose version differs from the stored one belongs to a step that wrote its version
  // record and was cut after: the record is dropped. Example: record of step 17, rows 17 and 18
  // stored: the row 17 is deleted first, then the record. A record equal to the stored version is
  // left for runUpgradeStep to resume.
  if (place_.kind == KnStepProgress::Kind::kUpgrade && place_.version != stored) {
    // The step wrote its version record but was cut before it removed the
    // older row or its progress record: it ends with what was left.
    outcome = beforeChange(true);
    if (outcome.isOk() && place_.version == stored - 1) {
      logLine("resuming step " + KnString(place_.version) + " to " + KnString(stored) +
              " at position " + KnString(place_.positions));
      outcome = runReported("DELETE FROM tableversion WHERE version <> " + KnString(stored) + "\n");
    }
    place_ = KnStepProgress::Place();
    if (outcome.isOk()) outcome = finishRecord();
    if (!outcome.isOk()) return outcome;
  }
  if (stored >= target) return KnOutcome::ok();
  // A stored -1 or 0 (also what a storage without a version row reads as)
  // starts at the first step.
  int first = stored == -1 ? 0 : stored;
  // A stored version at or above kLatest has no step to run, even when target is higher.
  if (first < 0 || first >= kLatest) return KnOutcome::ok();
  outcome = beforeChange(true);
  if (!outcome.isOk()) return outcome;
  // The first step always runs; each further one only while the reached version is below target.
  // Example: stored 17, target 19: steps 17 and 18 run, then step 19 finds 19 reached and the loop
  // ends.
  for (int step = first, reached = stored; step < kLatest; ++step) {
    if (step > first && reached >= target) break;
    outcome = runUpgradeStep(step);
    if (!outcome.isOk()) return outcome;
    reached = step + 1;
  }
  return KnOutcome::ok();
}

KnOutcome KnTableDef::runUpgradeStep(int from) {
  int to = from + 1;
  KnEnv::current()->print("upgrading: " + KnString(from) + " to " + KnString(to) + "\n", true);
  upgraded_ = true;
  KnUpgradeSteps::Resume resume;
  // The record is kept against the from-version, matching what upgradeHere compares with the
  // stored version.
  KnOutcome outcome = startRecord(KnStepProgress::Kind::kUpgrade, from, &resume);
  // Positions: the step's own work, framed by tableversion's creation (step
  // 0 to 1 only) and the version record.
  int position = 0;
  const char* what = "running an upgrade statement";
  if (from == 0 && outcome.isOk())
    outcome = runPositioned(position++, "CREATE TABLE tableversion\n(\n\tversion INTEGER\n)\n",
                            resume, what);
  if (outcome.isOk()) outcome = KnUpgradeSteps::runStep(from, *this, position, resume);
  // Example: step 5 with 4 positions of its own uses 0 to 3 for its work, 4 for the new version
  // row and 5 for deleting the older row; step 0 shifts all of these by one for the CREATE of
  // tableversion.
  position += KnUpgradeSteps::positionCount(from);
  // The version is recorded after the step's work, new row first, so the
  // storage never stands without a row.
  if (outcome.isOk())
    outcome = runPositioned(position++,
                            "INSERT INTO tableversion (version) VALUES (" + KnString(to) + ")\n",
                            resume, what);
  if (outcome.isOk())
    outcome = runPositioned(position++,
                            "DELETE FROM tableversion WHERE version <> " + KnString(to) + "\n",
                            resume, what);
  if (outcome.isOk()) outcome = finishRecord();
  return outcome;
}

// ---------------------------------------------------------------- per-job conversion

void KnTableDef::jobConversionStatements(int id, KnStringList* statements) {
  // The job's dbversion is set last, so the query in convertHere still lists the job until both
  // ALTERs were sent.
  statements->append(
      new KnString("ALTER TABLE " + jobTable(id, "subjob") +
                   " ADD COLUMN (allocations LONGTEXT, slots INTEGER, timecumulative INTEGER)"));
  statements->append(
      new KnString("ALTER TABLE " + jobTable(id, "work") + " ADD COLUMN (timecumulative INTEGER)"));
  statements->append(new KnString("UPDATE job SET dbversion = " + KnString(kLatest) +
                                  " WHERE id = " + KnString(id)));
}

KnOutcome KnTableDef::convertJobTables() {
  // Hosts are compared on which jobs need converting before the conversion runs.
  return hostScopes().runCompared("the jobs to convert", &KnHostState::conversionReading,
                                  [this] { return convertHere(); });
}

KnOutcome KnTableDef::convertHere() {
  KnIntList ids;
  // A NULL dbversion counts as unconverted too; ordered by id so the pass goes from the lowest job
  // up.
  KnString unconverted = "SELECT id FROM job WHERE dbversion < " + KnString(kLatest) +
                         " OR dbversion IS NULL ORDER BY id";
  KnOutcome outcome = queryIntegers(unconverted, "looking for jobs to convert", &ids);
  // With nothing to convert, beforeChange is not called and nothing is sent.
  if (!outcome.isOk() || ids.count() == 0) return outcome;
  outcome = beforeChange(true);
  if (!outcome.isOk()) return outcome;
  // On a terminal one line tells how far the pass has come, in place of a
  // line per job.
  KnProgressMeter meter("converting the tables of jobs", "jobs", ids.count());
  // With more than one worker the pass goes to the parallel conversion and the serial loop below
  // does not run.
  if (jobs() > 1) return convertJobTablesInParallel(ids, &meter);
  int converted = 0;
  for (int i = 0; outcome.isOk() && i < ids.count(); ++i) {
    int id = ids.at(i);
    // A line per job only when no meter line is shown.
    if (!meter.shown())
      KnEnv::current()->print(KnJobConversion::progressLine(id, i + 1, ids.count()));
    KnStringList statements;
    jobConversionStatements(id, &statements);
    for (int k = 0; outcome.isOk() && k < statements.count(); ++k)
      outcome = runSilent(*statements.at(k));
    // Counted only when every statement of the job succeeded; the loop ends at the first failure.
    if (outcome.isOk()) ++converted;
    meter.advance();
  }
  if (journal_ != nullptr) journal_->addJobsConverted(converted);
  return outcome;
}

KnOutcome KnTableDef::convertJobTablesInParallel(const KnIntList& ids, KnProgressMeter* meter) {
  // The workers' sessions belong to this run: its connections keep the
  // storage lock meanwhile.
  KnJobConversion conversion(
      sharedSettings(), factory(), storageName_, ids, jobs(),
      [this](int id, KnStringList* statements) { jobConversionStatements(id, statements); },
      focus());
  conversion.setMeter(meter);
  logLine("converting the tables of " + KnString(ids.count()) + " jobs on " +
          KnString(conversion.workerCount()) + " workers");
  KnOutcome outcome = conversion.run();
  // The journal gets the jobs the workers finished, even when the run stopped partway.
  if (journal_ != nullptr) journal_->addJobsConverted(conversion.jobsDone());
  return outcome;
}

// ---------------------------------------------------------------- read-only account

KnOutcome KnTableDef::createReadOnlyAccount(const KnString& host) {
  // Current servers no longer create an account through GRANT.
  KnString create = "CREATE USER IF NOT EXISTS '" + KnString(kReadOnlyUser) + "'@'" + host + "'";
  // IF NOT EXISTS leaves an existing account as it is, its password included: the password applies
  // only when the account is created at this host.
  const KnString& password = settings().readonlyPassword();
  if (!password.empty()) {
    // Only the password's hash travels, so no log line can show it.
    create.append(" IDENTIFIED BY PASSWORD '");
    create.append(KnPasswordHash::nativeHash(password));
    create.append("'");
  }
  return mustExecute(create, "creating the read-only account");
}

// Escapes the characters a grant's database pattern treats as wildcards, and the backslash:
// kinu_db becomes kinu\_db, so the _ matches only itself.
KnString KnTableDef::likeEscaped(const KnString& name) {
  KnString escaped;
  for (int i = 0; i < name.length(); ++i) {
    char c = name.charAt(i);
    if (c == '_' || c == '%' || c == '\\') escaped.append('\\');
    escaped.append(c);
  }
  return escaped;
}

// Eleven objects for storage kinu: `kinu`.*, then `0%kinu`.* through `9%kinu`.*, which match the
// bucket databases named by a digit and then anything ending in kinu.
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

KnOutcome KnTableDef::grantReadOnly(const KnString& host, bool announce) {
  // The account is made at this host first: the grants below name it as 'user'@'host'.
  KnOutcome outcome = createReadOnlyAccount(host);
  KnStringList objects;
  readOnlyObjects(&objects);
  for (int i = 0; i < objects.count() && outcome.isOk(); ++i) {
    const KnString& object = *objects.at(i);
    // The query line is logged always; announce adds a line that tells what is granted and where.
    if (announce)
      logLine("adding GRANT SELECT ON " + object + " on '" + host + "' to the read-only user[" +
              kReadOnlyUser + "]");
    KnString grant = readOnlyGrant(object, host);
    logLine("query[" + grant + "]");
    outcome = mustExecute(grant, "granting the read-only account");
  }
  return outcome;
}

KnOutcome KnTableDef::grantReadOnlyOnServerHost(KnString* host) {
  KnOutcome outcome =
      readRows("SELECT @@hostname", "reading the server's host name", [&](KnRecord& row) {
        *host = row.text(0);
        return false;
      });
  if (!outcome.isOk()) return outcome;
  // The hostname goes into statements, so it is escaped before use; *host returns the escaped
  // form, which the caller compares against other escaped hosts.
  if (!host->empty()) *host = escape(*host);
  // An empty hostname logs one warning per object that could not be granted and lets the run go
  // on.
  if (!host->empty()) return grantReadOnly(*host, true);
  KnStringList objects;
  readOnlyObjects(&objects);
  for (int i = 0; i < objects.count(); ++i)
    logLine("WARNING: cannot determine hostname-- cannot add [" +
            readOnlyGrant(*objects.at(i), "") + "]");
  return KnOutcome::ok();
}

KnOutcome KnTableDef::revokeBroadReadOnlyGrants(const KnStringList& grantedHosts) {
  // Earlier runs granted SELECT on every database; such hosts get the
  // narrow grants first, so they never stand without read access.
  KnString broad = "SELECT Host FROM mysql.user WHERE User='" + KnString(kReadOnlyUser) +
                   "' AND Select_priv='Y'";
  KnStringList hosts;
  KnOutcome outcome =
      readRows(broad, "looking for broad grants of the read-only account", [&](KnRecord& row) {
        hosts.append(new KnString(row.text(0)));
        return true;
      });
  for (int i = 0; i < hosts.count() && outcome.isOk(); ++i) {
    KnString host = escape(*hosts.at(i));
    bool granted = false;
    // The escaped host is compared with the hosts this run already granted, so they are not
    // granted twice before the revoke.
    for (int g = 0; g < grantedHosts.count(); ++g) granted = granted || *grantedHosts.at(g) == host;
    if (!granted) outcome = grantReadOnly(host, true);
    if (!outcome.isOk()) return outcome;
    logLine("revoking GRANT SELECT ON *.* on '" + host + "' from the read-only user[" +
            kReadOnlyUser + "]");
    outcome =
        mustExecute("REVOKE SELECT ON *.* FROM '" + KnString(kReadOnlyUser) + "'@'" + host + "'",
                    "revoking the read-only account's broad grant");
  }
  return outcome;
}

KnOutcome KnTableDef::ensureReadOnlyUser() {
  // The conversion runs first and a stop there skips the account.
  KnOutcome outcome = convertJobTables();
  if (!outcome.isOk()) return outcome;
  return hostScopes().runCompared("the read-only account", &KnHostState::accountReading,
                                  [this] { return ensureAccountHere(); });
}

KnOutcome KnTableDef::ensureAccountHere() {
  KnString user(kReadOnlyUser);
  // Only the user name is checked: an account at any host counts as existing.
  KnString exists = "SELECT User FROM mysql.user where User='" + user + "' LIMIT 1";
  bool found = false;
  KnOutcome outcome = readRows(exists, "looking for the read-only account", [&](KnRecord&) {
    found = true;
    return false;
  });
  if (!outcome.isOk()) return outcome;
  KnStringList granted;
  if (found) {
    logLine("read-only user[" + user + "] already exits... skipping creation");
  } else {
    logLine("creating read-only user[" + user + "]");
    // A new account first gets its grants at '%', without the announcing log lines.
    outcome = grantReadOnly("%", false);
    granted.append(new KnString("%"));
  }
  if (!outcome.isOk()) return outcome;
  outcome = grantReadOnly("localhost", true);
  granted.append(new KnString("localhost"));
  if (!outcome.isOk()) return outcome;
  KnString host;
  outcome = grantReadOnlyOnServerHost(&host);
  if (!outcome.isOk()) return outcome;
  if (!host.empty()) granted.append(new KnString(host));
  outcome = revokeBroadReadOnlyGrants(granted);
  // The warning follows only when every grant succeeded and no password is set; its text differs
  // for a data folder and a server.
  if (!outcome.isOk() || !settings().readonlyPassword().empty()) return outcome;
  // The engine on a data folder answers only on its private socket, and
  // only while a run lasts: the exposure comes with a server run on the
  // folder later.
  const char* exposure =
      settings().file().empty()
          ? "anyone who can reach the server can log in as it and read the storage"
          : "the engine the tool runs on the data folder answers only on a private socket "
            "while a run lasts, but a server that later serves the folder over the network "
            "lets anyone who can reach it log in as that user and read the storage";
  logLine("WARNING: read-only user[" + user + "] has no password: " + exposure +
          ". Set database_readonly_password in kn.conf (given to the account when it is "
          "created; an existing account needs SET PASSWORD FOR each of its hosts too)");
  return KnOutcome::ok();
}

// ---------------------------------------------------------------- erase

KnOutcome KnTableDef::erase() {
  return hostScopes().runCompared("the storage's databases", &KnHostState::databasesReading,
                                  [this] { return eraseHere(); });
}

KnOutcome KnTableDef::eraseHere() {
  KnStringList drops;
  KnOutcome outcome =
      readRows("SHOW DATABASES", "listing the databases to erase", [&](KnRecord& row) {
        const KnString& name = row.text(0);
        // mysql is kept even when it would match the storage's naming. Example for the storage
        // kinu: kinu, 0kinu and 3kinu are dropped, kinu2 is not.
        if (name != KnString("mysql") && belongsToStorage(name, storageName_))
          drops.append(new KnString(name));
        return true;
      });
  if (!outcome.isOk()) return outcome;
  // beforeChange is asked only when something will be dropped, so an erase that finds nothing is
  // not recorded as a change.
  if (drops.count() > 0) outcome = beforeChange(true);
  if (!outcome.isOk()) return outcome;
  logLine("INFO: removing all data from database.");
  for (int i = 0; outcome.isOk() && i < drops.count(); ++i) {
    const KnString& name = *drops.at(i);
    logLine("dropping database: " + name);
    outcome = mustExecute("DROP DATABASE " + quoteIdentifier(name), "dropping a database");
  }
  return outcome;
}

// ---------------------------------------------------------------- repair

KnOutcome KnTableDef::probeJobHasSubjobs(int jobId, bool* hasRows) {
  *hasRows = false;
  // Reading stops at the first row; a table with no row leaves *hasRows false.
  return readRows("SELECT id FROM " + jobTable(jobId, "subjob"), "probing a job's subjob table",
                  [&](KnRecord&) {
                    *hasRows = true;
                    return false;
                  });
}

KnOutcome KnTableDef::repairTable(const KnString& table, const char* what) {
  // The answer (one status row per table) is not read.
  return readRows("REPAIR TABLE " + table, what, RowCallback());
}

KnOutcome KnTableDef::repair() {
  return hostScopes().runCompared("the tables and jobs to repair", &KnHostState::repairReading,
                                  [this] { return repairHere(); });
}

KnOutcome KnTableDef::repairHere() {
  KnStringList tables;
  KnOutcome outcome = beforeChange(true);
  if (outcome.isOk())
    outcome = readRows("SHOW TABLES", "listing the tables", [&](KnRecord& row) {
      tables.append(new KnString(row.text(0)));
      return true;
    });
  for (int i = 0; outcome.isOk() && i < tables.count(); ++i) {
    logBare("fixing table: " + *tables.at(i));
    outcome = repairTable(quoteIdentifier(*tables.at(i)), "repairing a table");
  }
  KnJobIdList jobs;
  if (outcome.isOk()) outcome = gatherJobIds(&jobs);
  static const char* const suffixes[] = {"subjob", "work", "callback", "event", "variable"};
  for (int i = 0; outcome.isOk() && i < jobs.count(); ++i) {
    int id = jobs.at(i)->id();
    KnString number(id);
    logBare("fixing job: " + number);
    bool hasRows = false;
    outcome = probeJobHasSubjobs(id, &hasRows);
    // A job whose subjob table holds no row is removed from job, duty and assignment, in that
    // order, stopping at the first failure.
    if (outcome.isOk() && !hasRows) {
      logBare("job contains errors, and will be removed: " + number);
      static const char* const removals[] = {
          "DELETE FROM job WHERE id = ", "DELETE FROM duty WHERE jobid = ",
          "DELETE FROM assignment WHERE jobid = "};
      for (const char* removal : removals)
        if (outcome.isOk()) outcome = mustExecute(removal + number, "removing a broken job");
    }
    // Each job's five tables are repaired even when the job was just removed.
    for (const char* suffix : suffixes)
      if (outcome.isOk()) outcome = repairTable(jobTable(id, suffix), "repairing a job's table");
  }
  return outcome;
}

// ---------------------------------------------------------------- inspection

KnOutcome KnTableDef::reportStatus(int target, KnReportOutput& output) {
  // Every listed host is asked at once on a connection of its own, so that
  // hosts that do not answer cost seconds, not minutes.
  KnHostProbe probe(sharedSettings(), factory());
  return KnStatusReport::report(probe, storageName_.chars(), target, output);
}

std::string KnTableDef::scratchSuffix() const {
  // The current thread's id as text, given to drift checks and alignment as the suffix of their
  // scratch names.
  return std::to_string(KnEnv::current()->threadId());
}

KnOutcome KnTableDef::checkDrift(KnReportOutput& output) {
  KnHostScopes hosts = hostScopes();
  KnOutcome outcome = hosts.requireEveryHost("nothing was compared");
  KnCheckReport report;
  if (outcome.isOk())
    outcome = hosts.eachTarget([&](int target) {
      KnDatabaseRows rows(*this);
      KnDriftCheck check(rows, storageName_.chars(), scratchSuffix());
      std::vector<KnCatalog::Difference> found;
      // A false run with no problem text is a host that stopped answering; a problem text means
      // the comparison could not be set up.
      if (!check.run(&found) && check.problem().empty())
        return unreachable("checking the storage", "information_schema reads");
      if (!check.problem().empty()) {
        // Nothing was compared: no difference would mean anything.
        return stopSaying(KnOutcome::kUnreachable, "ERROR: the comparison could not be built: " +
                                                       KnString(check.problem().c_str()) +
                                                       "; nothing was compared.");
      }
      // The hosts of a replicated set are compared one by one, each
      // difference naming its host.
      report.add(target >= 0 ? std::string(hostAddress(target).chars()) : "", found);
      return KnOutcome::ok();
    });
  if (!outcome.isOk()) return outcome;
  return report.print(output);
}

// ---------------------------------------------------------------- alignment

KnOutcome KnTableDef::alignStorage(bool asked) {
  // An align record left by a cut run makes alignment resume even when not asked; the record is
  // cleared either way.
  bool resumed = place_.kind == KnStepProgress::Kind::kAlign;
  place_ = KnStepProgress::Place();
  if (!asked && !resumed) return reportDrift();
  // A dry run after this run built or upgraded plans nothing: the storage is not yet at its
  // version, so the plan would compare against the wrong schema.
  if (dryRun_ && (built_ || upgraded_)) {
    logLine(
        "align: planned against the storage once it stands at its version: run kntabledef "
        "--dry-run --align again after the printed steps");
    return KnOutcome::ok();
  }
  // The first mend is the run's first change when nothing came before it.
  KnOutcome gate = KnOutcome::ok();
  KnAlignment alignment(*this, storageName_.chars(), scratchSuffix(), dryRun_,
                        [this, &gate](const std::string& statement) {
                          // Asked before each statement; a stop it returns makes the callback
                          // answer false, and that stop is returned in place of an unreachable
                          // host.
                          gate = beforeChange(true);
                          return gate.isOk() && execute(statement.c_str(), kAll);
                        });
  KnAlignment::Result result;
  if (!alignment.run(resumed, &result))
    return gate.isStop() ? gate : unreachable(result.where.c_str(), "align");
  // Differences left after a real alignment stop the run with kDrift; a dry run only reports them.
  if (result.left == 0 || dryRun_) return KnOutcome::ok();
  return KnOutcome::stop(KnOutcome::kDrift, "differences left");
}

KnOutcome KnTableDef::reportDrift() {
  // A storage this run built is a fresh build: only upgrade steps leave it
  // otherwise.
  if (!upgraded_ || dryRun_) return KnOutcome::ok();
  KnDatabaseRows rows(*this, true);
  KnDriftCheck check(rows, storageName_.chars(), scratchSuffix());
  std::vector<KnCatalog::Difference> lines;
  if (!check.run(&lines))
    return unreachable("comparing the storage with a fresh build", "information_schema reads");
  // Leftovers are kept and not counted as differences: five lines with two leftovers give three
  // places.
  size_t places = lines.size() - static_cast<size_t>(check.leftovers());
  if (places == 0) return KnOutcome::ok();
  logLine("the storage differs from a fresh build at " + KnString(check.version()) + " in " +
          KnString(static_cast<int>(places)) + " places (" + KnString(check.leftovers()) +
          " leftovers kept): kntabledef --check lists them, kntabledef --align mends them");
  return KnOutcome::ok();
}
