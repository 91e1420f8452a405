#ifndef KN_TABLE_DEF_H
#define KN_TABLE_DEF_H

#include <memory>

#include "app/KnStorageManager.h"
#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "run/KnStorageLock.h"
#include "run/KnStorageSession.h"

class KnInspection;
class KnRunJournal;

// The schema manager: the operations the driver calls, in its fixed order,
// each handed to the part of the tool that does it: the storage lock,
// detection and construction, the upgrade chain, the per-job conversion,
// the read-only account, the alignment, erase, repair and the read-only
// commands. It is the run's storage session (a database object). On a
// replicated set whose hosts stand at different places, each phase runs on
// each host alone from where it stands (see KnHostScopes).
class KnTableDef : public KnStorageSession, public KnStorageManager {
 public:
  // Works with these settings and connections; the connections open with no
  // database selected.
  KnTableDef(std::shared_ptr<const KnDatabaseConfig> settings, KnConnectionFactory& factory);
  ~KnTableDef() override;
  const char* className() const override { return "KnTableDef"; }

  void setJobs(int jobs) override { KnStorageSession::setJobs(jobs); }
  void setDryRun(bool dryRun) override { state().dryRun = dryRun; }
  void recordRun(const KnString& options, const KnString& backupFolder) override;
  void finishRun(int status, const KnString& message) override;
  // With database_file: the engine on the folder answers, or the run stops
  // with its reason (status 2). Nothing to do without one.
  KnOutcome openStorage() override;
  KnOutcome checkWriteTargets(bool dryRun) override;
  KnString lockName() const override { return lock_.name(); }
  KnOutcome lockStorage() override { return lock_.take(); }
  KnOutcome erase() override;
  KnOutcome foreseeUpgrade(int target) override;
  KnOutcome detectStorage(int targetVersion) override;
  KnOutcome constructStorage(int requested) override;
  KnOutcome upgradeStorage(int target) override;
  KnOutcome convertJobTables() override;
  KnOutcome ensureReadOnlyUser() override;
  KnOutcome alignStorage(bool asked) override;
  KnOutcome repair() override;
  void waitForReplicas() override;
  KnOutcome verifyHostsAgree() override;
  KnOutcome reportStatus(int target, KnReportOutput& output) override;
  KnOutcome checkDrift(KnReportOutput& output) override;
  KnOutcome reportRuns(int count, KnReportOutput& output) override;

 private:
  // The stop when no listed host answered the question who it is.
  KnOutcome noHostAnswered(const KnString& nothing);
  // The read-only commands over this session.
  KnInspection inspection();

  KnStorageLock lock_;
  // The run's backup and history; null when the run is not recorded.
  std::unique_ptr<KnRunJournal> journal_;
  // A backup folder is set: the run takes a backup before its first change.
  bool backedUp_ = false;
};

// Makes the one schema manager of a run (for the driver).
KnStorageManager* newTableDef(std::shared_ptr<const KnDatabaseConfig> settings,
                              KnConnectionFactory& factory);

#endif
