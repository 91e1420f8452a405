#ifndef KN_RUN_JOURNAL_H
#define KN_RUN_JOURNAL_H

#include <string>
#include <vector>

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "core/db/KnDatabase.h"
#include "inspect/KnRunHistory.h"
#include "run/KnChangeGate.h"

// What a run that changes a storage leaves about itself: a backup of the
// storage taken right before its first change (when a backup folder is set
// and the storage held something), and its row in the run history, begun at
// the same moment and ended with the run. A run that changes nothing leaves
// neither.
class KnRunJournal : public KnChangeGate {
 public:
  // The journal of a run on `storage`, sent through `database`.
  KnRunJournal(KnDatabase& database, const KnString& storage);

  // The run's options as typed, for the history.
  void setOptions(const std::string& options) { options_ = options; }
  // The folder backups go to; empty: no backup. The private folders that
  // runs killed outright left there are removed (each said in a line).
  void setBackupFolder(const KnString& folder);
  // Called before every change the run makes; the first call makes the
  // backup (when `storageAtStake`: the storage existed before and may hold
  // rows) and writes the history row. A stop when the backup failed: then
  // nothing was changed.
  KnOutcome beforeChange(bool storageAtStake) override;
  // True once the run began to change something.
  bool begun() const { return begun_; }
  // Counts jobs whose tables the run converted.
  void addJobsConverted(long long count) override { jobsConverted_ += count; }
  // Records how a run that began to change something ended: its exit status
  // and the message of a failed run. Best effort: a server that cannot be
  // reached any more leaves the row without an end (shown as interrupted);
  // every other host that took the run gets the same end.
  void finish(int exitStatus, const KnString& message);
  // What the run did so far, for a line that says where it stopped:
  // statements sent, jobs converted, the backup written.
  KnString doneSoFar() const override;

 private:
  // The storage's version as recorded: 0 without a version table, -1 without
  // a storage database.
  int storedVersion();
  // The storage database and its bucket databases.
  bool storageDatabases(std::vector<KnString>* names);
  // Dumps each target into a file of its own; their paths into `files`
  // (separated by ", ").
  KnOutcome backUp(std::string* files);
  // Sends a statement of the history to each host still recording (every
  // host that takes the run's changes, each alone, so that one that cannot
  // be reached keeps none of the others from it); a host that refuses it or
  // cannot be reached is said once, with its reason, and dropped.
  void record(const std::string& statement);
  // Reads through a host still recording (the first one may be the host
  // the run lost); false when none answered.
  bool readRecorded(const KnString& statement, const KnDatabase::RowCallback& onRow);

  KnDatabase& database_;
  KnString storage_;
  std::string options_;
  KnString backupFolder_;
  bool begun_ = false;
  // The hosts (connection indexes) the history is written on: every target
  // at the start, less each that refused or could not be reached (the run
  // goes on without).
  std::vector<int> recording_;
  KnRunHistory::Start start_;
  long long sentBefore_ = 0;
  long long refusedBefore_ = 0;
  long long jobsConverted_ = 0;
};

#endif
