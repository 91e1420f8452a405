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
  // The folder backups go to; empty: no backup.
  void setBackupFolder(const KnString& folder) { backupFolder_ = folder; }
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
  // reached any more leaves the row without an end (shown as interrupted).
  void finish(int exitStatus, const KnString& message);

 private:
  // The storage's version as recorded: 0 without a version table, -1 without
  // a storage database.
  int storedVersion();
  // The storage database and its bucket databases.
  bool storageDatabases(std::vector<KnString>* names);
  KnOutcome backUp(int version, std::string* file);
  // Sends a statement of the history; false (after one WARNING line) when
  // a server refused it.
  bool record(const std::string& statement);

  KnDatabase& database_;
  KnString storage_;
  std::string options_;
  KnString backupFolder_;
  bool begun_ = false;
  // False once the history could not be written: the run goes on without.
  bool recording_ = true;
  KnRunHistory::Start start_;
  long long sentBefore_ = 0;
  long long refusedBefore_ = 0;
  long long jobsConverted_ = 0;
};

#endif
