#ifndef KN_STORAGE_MANAGER_H
#define KN_STORAGE_MANAGER_H

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "inspect/KnReportOutput.h"

// The schema manager's operations as the driver calls them, in its fixed
// order. KnTableDef is the real one; tests substitute a recording double.
// Each operation tells what it came to; after a stop the driver calls no
// other operation and ends the process with the stop's status.
class KnStorageManager {
 public:
  virtual ~KnStorageManager() = default;
  // Workers of the per-job conversion, as --jobs gives them (1 or more);
  // called before any operation. Without a call the settings decide.
  virtual void setJobs(int /*jobs*/) {}
  // Keeps a record of this run: the options as typed, for the history of
  // runs, and the folder a backup goes to before the first change (empty:
  // none). Called before the first operation of a run that may change the
  // storage; without a call nothing is recorded.
  virtual void recordRun(const KnString& /*options*/, const KnString& /*backupFolder*/) {}
  // The end of a recorded run that changed something: its exit status and
  // the message of a failed run.
  virtual void finishRun(int /*status*/, const KnString& /*message*/) {}
  // Puts the last `count` runs that changed the storage, newest first, to
  // `output`; sends only reads.
  virtual KnOutcome reportRuns(int /*count*/, KnReportOutput& /*output*/) {
    return KnOutcome::ok();
  }
  // Makes sure the storage's server can be reached at all before anything
  // else is asked: a stop with KnOutcome::kUnreachable, its reason said, when
  // the engine on a data folder did not start (or the folder is in use).
  // Nothing to do when the storage is on servers.
  virtual KnOutcome openStorage() { return KnOutcome::ok(); }
  // Asks every listed host who it is before a run that may change the
  // storage: a stop with KnOutcome::kUnreachable, its ERROR line said, when
  // none answered, none may take changes (a replica, a read-only host) or a
  // listed replica's replication stopped on an error. A dry run says that a
  // real run would stop. Nothing to do by default.
  virtual KnOutcome checkWriteTargets(bool /*dryRun*/) { return KnOutcome::ok(); }
  // The name of the storage's lock (for the dry run's note that it takes none).
  virtual KnString lockName() const { return KnString(); }
  // Takes the storage's lock for the rest of the run, so that one run at a
  // time changes it; a stop with KnOutcome::kLocked when another run keeps
  // it past the configured wait. Called before any changing operation.
  virtual KnOutcome lockStorage() = 0;
  // Drops the storage database and its bucket databases.
  virtual KnOutcome erase() = 0;
  // Before the first change of a run that may upgrade: says what the steps
  // up to `target` will discard of the rows and which of their statements
  // the server will refuse (reads only; the run goes on).
  virtual KnOutcome foreseeUpgrade(int /*target*/) { return KnOutcome::ok(); }
  // Finds or creates the storage database and selects it.
  virtual KnOutcome detectStorage(int targetVersion) = 0;
  // Builds the schema at `requested` when detection has just created it.
  virtual KnOutcome constructStorage(int requested) = 0;
  // Runs the upgrade steps from the recorded version to `target`.
  virtual KnOutcome upgradeStorage(int target) = 0;
  // Brings the tables of every job not yet converted to the current layout.
  virtual KnOutcome convertJobTables() = 0;
  // Makes sure the read-only account exists with its grants.
  virtual KnOutcome ensureReadOnlyUser() = 0;
  // After the chain and the conversion. With `asked` (--align): brings the
  // storage to what a fresh build of its version holds, and a stop with
  // KnOutcome::kDrift when differences are left. Without: after a run that
  // built or upgraded, one line when the storage differs from a fresh
  // build. An alignment cut short is finished either way.
  virtual KnOutcome alignStorage(bool /*asked*/) { return KnOutcome::ok(); }
  // A dry run: changing statements are printed, not sent (called before
  // any operation).
  virtual void setDryRun(bool /*dryRun*/) {}
  // At the end of a run on a replicated set: a stop with KnOutcome::kDrift,
  // its ERROR line said, when the hosts' tables, columns and indexes do not
  // agree. Nothing to do by default, and with one target.
  virtual KnOutcome verifyHostsAgree() { return KnOutcome::ok(); }
  // At the end of a run that changed the storage: waits, within the
  // settings' bound, until the listed replicas have applied it (a WARNING
  // for one that has not). Nothing to do by default.
  virtual void waitForReplicas() {}
  // Repairs tables and removes broken jobs.
  virtual KnOutcome repair() = 0;
  // Puts where the storage stands ("name: value" lines) to `output`, for a
  // run to `target`; sends only reads.
  virtual KnOutcome reportStatus(int target, KnReportOutput& output) = 0;
  // Puts each difference between the storage and a fresh build of its
  // recorded version to `output`; a stop with KnOutcome::kDrift when there
  // is any. Sends nothing to the storage but reads.
  virtual KnOutcome checkDrift(KnReportOutput& output) = 0;
};

#endif
