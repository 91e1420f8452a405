#ifndef KN_TABLE_DEF_H
#define KN_TABLE_DEF_H

#include "KnDatabase.h"
#include "KnIntList.h"
#include "KnJobIdList.h"
#include "KnRecord.h"
#include "KnStepRunner.h"
#include "KnStorageManager.h"
#include "KnString.h"
#include "KnStringList.h"

// The schema manager: finds or creates the storage database, builds it at a
// requested version, upgrades it step by step, converts the per-job tables,
// keeps the read-only account, and erases or repairs the storage.
//
// When a statement or query cannot reach any server, the manager logs an
// ERROR line, sends nothing more and reports halted(); every later operation
// then returns at once.
class KnTableDef : public KnDatabase, public KnStorageManager, public KnStepRunner {
 public:
  // Reads the settings, remembers the storage name and leaves the
  // connections with no database selected.
  KnTableDef();
  ~KnTableDef() override;
  const char* className() const override { return "KnTableDef"; }

  // A database_prefix that cannot name a storage.
  KnString settingsProblem() const override;
  // Drops the storage database and every bucket database of it.
  void erase() override;
  // Finds the storage database (creating it when missing) and selects it;
  // true when it was found or created and selected.
  bool detectStorage(int targetVersion) override;
  // Builds the storage at `requested` when detection has just created it.
  void constructStorage(int requested) override;
  // Reads the stored version and runs the upgrade steps up to `target`.
  void upgradeStorage(int target) override;
  // Converts the per-job tables, then makes sure the read-only account
  // exists with its grants.
  void ensureReadOnlyUser() override;
  // Repairs every table and removes jobs whose subjob table is broken.
  void repair() override;
  bool halted() const override { return halted_; }

  // Brings the tables of every job not yet converted to the version-32
  // layout and marks the job.
  void convertJobTables();
  // Runs the step `from` to from+1 inside its frame; false when halted.
  bool runUpgradeStep(int from);

  // The in-memory version marker (-1, -2, the stored or reached version).
  int version() const { return version_; }
  const KnString& storageName() const { return storageName_; }

  // KnStepRunner: the procedures every upgrade step shares.
  bool runReported(const KnString& statement) override;
  bool runSilent(const KnString& statement) override;
  bool gatherJobIds(KnJobIdList* ids) override;
  bool gatherJobIdsAscending(KnIntList* ids) override;
  bool markJobIdHigh(const KnJobIdList& ids, bool withJobIdRow) override;
  bool writeJobIdHigh(int highest, bool withJobIdRow) override;
  void logUpgradingJob(int jobId) override;
  KnString bucketDatabase(int jobId) override;
  KnString jobTable(int jobId, const char* suffix) override;

  // `name` quoted as an identifier: backticks, inner backticks doubled.
  static KnString quoteIdentifier(const KnString& name);
  // True when `name` is the storage name or one or more digits followed by it.
  static bool belongsToStorage(const KnString& name, const KnString& storage);
  // `name` with the grant-pattern wildcards '_' and '%' and the backslash escaped
  // by a backslash, so a database-level grant matches it literally.
  static KnString likeEscaped(const KnString& name);

 private:
  // Marks the manager halted and logs what could not be done.
  void halt(const char* what, const KnString& statement);
  // Query that must reach a server; halts when none answers.
  bool mustQuery(const KnString& statement, const char* what);
  // Execute that must reach a server; halts when none takes it.
  bool mustExecute(const KnString& statement, const char* what);
  // Executes a statement; when no server takes it, prints FAILED and the
  // error text, then halts.
  bool runOrFail(const KnString& statement, const char* what);
  // Column 0 of every row of `sql`, as integers; halts when no server answers.
  bool queryIntegers(const char* sql, const char* what, KnIntList* values);
  // The databases the read-only account reads, as grant objects: the
  // storage, and its bucket databases present and future.
  void readOnlyObjects(KnStringList* objects) const;
  static KnString readOnlyGrant(const KnString& object, const KnString& host);
  // Creates the account for `host` and grants it every read-only object;
  // `announce` logs an "adding" line before each grant.
  void grantReadOnly(const KnString& host, bool announce);
  void createReadOnlyAccount(const KnString& host);
  // Grants the account on the server's own host name (into `host`); false
  // when halted.
  bool grantReadOnlyOnServerHost(KnString* host);
  // Revokes SELECT on every database from the account's hosts that still
  // hold it, granting the narrow objects first where this run did not.
  void revokeBroadReadOnlyGrants(const KnStringList& grantedHosts);
  bool probeJobHasSubjobs(int jobId, bool* hasRows);

  int version_ = -1;
  KnRecord row_;
  int jobIndex_ = 0;
  KnString statement_;
  KnString storageName_;
  bool halted_ = false;
};

// Makes the one schema manager of the process (for the driver).
KnStorageManager* newTableDef();

#endif
