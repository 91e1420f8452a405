#ifndef KN_TABLE_DEF_H
#define KN_TABLE_DEF_H

#include <memory>
#include <string>
#include <vector>

#include "core/base/KnIntList.h"
#include "core/base/KnJobIdList.h"
#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "core/db/KnConnectionFactory.h"
#include "core/db/KnDatabase.h"
#include "daemon/KnClusterLock.h"
#include "daemon/KnHostScopes.h"
#include "daemon/KnStepProgress.h"
#include "daemon/KnStepRunner.h"
#include "daemon/KnStorageManager.h"
#include "daemon/KnUpgradeSteps.h"

// The schema manager: finds or creates the storage database, builds it at a
// requested version, upgrades it step by step, converts the per-job tables,
// keeps the read-only account, and erases or repairs the storage.
//
// When a statement or query cannot reach any server, the manager logs an
// ERROR line, sends nothing more and answers a stop with status
// KnOutcome::kUnreachable, which every caller hands straight back.
class KnBuildCheck;
class KnProgressMeter;
class KnRunJournal;

class KnTableDef : public KnDatabase, public KnStorageManager, public KnStepRunner {
 public:
  // Reads the settings, remembers the storage name and leaves the
  // connections with no database selected.
  KnTableDef();
  // The same over given settings and connection factory.
  KnTableDef(std::shared_ptr<const KnDatabaseConfig> settings, KnConnectionFactory& factory);
  ~KnTableDef() override;
  const char* className() const override { return "KnTableDef"; }

  // The run's journal: backup before the first change, history of runs.
  void recordRun(const KnString& options, const KnString& backupFolder) override;
  void finishRun(int status, const KnString& message) override;
  // The last runs, one line each.
  KnOutcome reportRuns(int count, KnReportOutput& output) override;
  // With database_file: the engine on the folder answers, or the run stops
  // with its reason (status 2). Nothing to do without one.
  KnOutcome openStorage() override;
  // GET_LOCK on every host, named after the storage (see lockName).
  KnOutcome lockStorage() override;
  // Drops the storage database and every bucket database of it.
  KnOutcome erase() override;
  // Finds the storage database (creating it when missing) and selects it.
  KnOutcome detectStorage(int targetVersion) override;
  // Builds the storage at `requested` when detection has just created it;
  // refused for a version outside 0 to the current one.
  KnOutcome constructStorage(int requested) override;
  // Reads the stored version and runs the upgrade steps up to `target`.
  KnOutcome upgradeStorage(int target) override;
  // Converts the per-job tables, then makes sure the read-only account
  // exists with its grants.
  KnOutcome ensureReadOnlyUser() override;
  // Aligns with a fresh build (see KnAlignment), or says whether the storage
  // differs from one after a run that built or upgraded it.
  KnOutcome alignStorage(bool asked) override;
  void setDryRun(bool dryRun) override { dryRun_ = dryRun; }
  // Repairs every table and removes jobs whose subjob table is broken.
  KnOutcome repair() override;
  // The status lines: storage, servers, versions, pending work, account.
  KnOutcome reportStatus(int target, KnReportOutput& output) override;
  // The drift check against a scratch build of the recorded version.
  KnOutcome checkDrift(KnReportOutput& output) override;

  // Brings the tables of every job not yet converted to the current layout
  // and marks the job: in ascending id order on this thread's connections,
  // or on jobs() worker threads of their own when that is more than 1.
  KnOutcome convertJobTables();
  // Workers of the conversion from now on (the --jobs option, which wins
  // over database_jobs).
  void setJobs(int jobs) override;
  // Workers of the conversion: setJobs' count, else database_jobs.
  int jobs() const;
  // The statements that convert job `id`'s tables, its mark last.
  void jobConversionStatements(int id, KnStringList* statements);
  // Runs the step `from` to from+1 inside its frame.
  KnOutcome runUpgradeStep(int from);

  const KnString& storageName() const { return storageName_; }

  // KnStepRunner: the procedures every upgrade step shares.
  KnOutcome runReported(const KnString& statement) override;
  KnOutcome runSilent(const KnString& statement) override;
  KnOutcome gatherJobIds(KnJobIdList* ids) override;
  KnOutcome gatherJobIdsAscending(KnIntList* ids) override;
  KnOutcome markJobIdHigh(const KnJobIdList& ids, bool withJobIdRow) override;
  KnOutcome writeJobIdHigh(int highest, bool withJobIdRow) override;
  void logUpgradingJob(int jobId) override;
  KnString bucketDatabase(int jobId) override;
  KnString jobTable(int jobId, const char* suffix) override;
  KnOutcome positionsDone(int next) override;
  KnOutcome jobDone(int position, int jobsDone, int jobId) override;
  KnOutcome tookEffect(const KnString& statement, bool* took) override;
  KnOutcome markBefore(const KnString& statement) override;

  // The server lock that keeps runs on `storage` apart (at most 64
  // characters, as servers allow).
  static KnString lockName(const KnString& storage);
  // `name` quoted as an identifier: backticks, inner backticks doubled.
  static KnString quoteIdentifier(const KnString& name);
  // True when `name` is the storage name or one or more digits followed by it.
  static bool belongsToStorage(const KnString& name, const KnString& storage);
  // `name` with the grant-pattern wildcards '_' and '%' and the backslash escaped
  // by a backslash, so a database-level grant matches it literally.
  static KnString likeEscaped(const KnString& name);

 private:
  // Before a change of the run: the journal's backup (when the storage's
  // rows are at stake) and history row, the first time.
  KnOutcome beforeChange(bool storageAtStake);
  // The storage lock of a storage on a Galera cluster (see KnClusterLock).
  KnOutcome lockCluster();
  // Keeps the storage name; the connections open with no database selected.
  void leaveDatabaseUnselected();
  // Logs `text` (an ERROR line) and answers a stop with `status`.
  KnOutcome stopSaying(int status, const KnString& text);
  // Takes the storage lock (GET_LOCK, or the cluster's lock row).
  KnOutcome takeStorageLock();
  // Logs what could not be done and answers the stop for an unreachable
  // server.
  KnOutcome unreachable(const char* what, const KnString& statement);
  // Query that must reach a server: its rows go to `onRow` (see
  // KnDatabase::queryRows); stops when none answers.
  KnOutcome readRows(const KnString& statement, const char* what, const RowCallback& onRow);
  // Execute that must reach a server; stops when none takes it.
  KnOutcome mustExecute(const KnString& statement, const char* what);
  // Executes a statement; when no server takes it, prints FAILED and the
  // error text, then stops.
  KnOutcome runOrFail(const KnString& statement, const char* what);
  // Column 0 of every row of `sql`, as integers.
  KnOutcome queryIntegers(const KnString& sql, const char* what, KnIntList* values);
  // The databases the read-only account reads, as grant objects: the
  // storage, and its bucket databases present and future.
  void readOnlyObjects(KnStringList* objects) const;
  static KnString readOnlyGrant(const KnString& object, const KnString& host);
  // Creates the account for `host` and grants it every read-only object;
  // `announce` logs an "adding" line before each grant.
  KnOutcome grantReadOnly(const KnString& host, bool announce);
  KnOutcome createReadOnlyAccount(const KnString& host);
  // Grants the account on the server's own host name (into `host`).
  KnOutcome grantReadOnlyOnServerHost(KnString* host);
  // Revokes SELECT on every database from the account's hosts that still
  // hold it, granting the narrow objects first where this run did not.
  KnOutcome revokeBroadReadOnlyGrants(const KnStringList& grantedHosts);
  KnOutcome probeJobHasSubjobs(int jobId, bool* hasRows);
  KnOutcome convertJobTablesInParallel(const KnIntList& ids, KnProgressMeter* meter);
  KnOutcome repairTable(const KnString& table, const char* what);

  // After finding the storage: a build cut short (or before its first
  // table) is due again; reads the progress record into place_.
  KnOutcome detectUnfinishedBuild();
  // After the storage database's creation or selection: a stop (status 2)
  // naming the server's reason when it refused the statement ("could not be
  // <done>: <reason>; <consequence>.").
  KnOutcome stopOnRefusal(const char* done, const char* consequence);
  // Reads the selected storage's tables into `built`.
  KnOutcome readTables(KnBuildCheck* built);
  KnOutcome readPlace();
  KnStepProgress progress();
  // A stop for an unreachable server unless `reached`.
  KnOutcome progressReached(bool reached);
  KnOutcome startRecord(KnStepProgress::Kind kind, int version, KnUpgradeSteps::Resume* resume);
  KnOutcome runPositioned(int position, const KnString& statement,
                          const KnUpgradeSteps::Resume& resume, const char* what);
  KnOutcome finishRecord();
  // Takes the lock on every connection not holding it yet, waiting up to
  // `seconds`; `all` tells whether every one holds it then.
  KnOutcome takeLock(int seconds, bool* all);
  // The phases of the work on a replicated set (see KnHostScopes).
  KnHostScopes hostScopes();
  // The operations on the hosts in scope: every target together, or the
  // one the database is restricted to.
  KnOutcome eraseHere();
  KnOutcome detectHere();
  KnOutcome constructHere(int requested);
  KnOutcome upgradeHere(int target);
  KnOutcome convertHere();
  KnOutcome ensureAccountHere();
  KnOutcome repairHere();
  // Who holds the storage lock, for the log: connection id and client host.
  KnString lockHolder();
  // The one line after a run that upgraded: how far the storage is from a
  // fresh build.
  KnOutcome reportDrift();
  // Keeps two runs' scratch databases apart.
  std::string scratchSuffix() const;

  // Whether detection created the storage, so that construction is due.
  bool constructionDue_ = false;
  // Whether this run created the storage database (nothing in it is at stake).
  bool createdStorage_ = false;
  // Whether this run built the storage, or ran an upgrade step.
  bool built_ = false;
  bool upgraded_ = false;
  bool dryRun_ = false;
  // The hosts stood at different places: detection brought each to the
  // target on its own, so construction and upgrade have nothing left to do.
  bool storageByHost_ = false;
  // The progress record a cut run left, read at detection; taken up once.
  KnStepProgress::Place place_;
  KnString storageName_;
  int jobs_ = 1;
  bool jobsGiven_ = false;
  // The run's backup and history; null when the run is not recorded.
  std::unique_ptr<KnRunJournal> journal_;
  // Held for the rest of the run when the storage is on a Galera cluster.
  std::unique_ptr<KnClusterLock> clusterLock_;
};

// Makes the one schema manager of the process (for the driver).
KnStorageManager* newTableDef();

#endif
