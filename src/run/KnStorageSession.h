#ifndef KN_STORAGE_SESSION_H
#define KN_STORAGE_SESSION_H

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/KnIntList.h"
#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "core/db/KnDatabase.h"
#include "inspect/KnHostScopes.h"
#include "run/KnChangeGate.h"
#include "run/KnJobWorkers.h"
#include "run/KnReplicaPacer.h"
#include "run/KnStepProgress.h"
#include "run/KnUpgradeSteps.h"

// One run's work on one storage: the database object (connections with the
// storage selected once detection found it), what the run has done so far,
// and the procedures every part of the run shares: statements that must
// reach a server (a stop with an ERROR line when none does), the progress
// record that lets a run cut short be finished by the next, and the gate a
// change passes first.
//
// When a statement or query cannot reach any server, the session logs an
// ERROR line, sends nothing more and answers a stop with status
// KnOutcome::kUnreachable, which every caller hands straight back.
class KnStorageSession : public KnDatabase {
 public:
  // The storage the settings' prefix names; the connections open with no
  // database selected.
  KnStorageSession(std::shared_ptr<const KnDatabaseConfig> settings, KnConnectionFactory& factory);

  const KnString& storageName() const { return storageName_; }

  // What the run has done or found so far.
  struct State {
    bool constructionDue = false;  // detection found no storage (or an unfinished build)
    bool createdStorage = false;   // this run created the storage database
    bool built = false;            // this run built the storage
    bool upgraded = false;         // this run ran an upgrade step
    bool byHost = false;           // the hosts differed: detection brought each to the target
    bool dryRun = false;           // changing statements are printed, not sent
    KnStepProgress::Place place;   // the record a cut run left (read at detection), taken up once
    // Statements of the upgrade steps (the step they belong to, their
    // first line): those the reading before the run expects the server to
    // refuse, and those it refused.
    std::vector<std::pair<int, std::string>> expectedRefusals;
    std::vector<std::pair<int, std::string>> refusals;
    // The jobs this run converted with no statement refused: their tables
    // hold the current layout, as the server took every change of them.
    std::set<int> jobsConvertedWhole;
  };
  State& state() { return state_; }
  const State& state() const { return state_; }

  // Workers of the conversion: setJobs' count, else database_jobs.
  void setJobs(int jobs);
  int jobs() const;
  // The workers of a per-job pass (the conversion's, a step's) over `ids`:
  // jobs() of them, on the run's settings and connection factory, kept to
  // the host the session is focused on. Every pass makes its workers here.
  std::unique_ptr<KnJobWorkers> jobWorkers(const KnIntList& ids,
                                           KnJobWorkers::JobStatements statements,
                                           const char* doing);

  // The pace the listed replicas of the run's primary set (see
  // KnReplicaPacer); asked who they are at the first call. A dry run paces
  // nothing.
  KnReplicaPacer& pacer();
  // The gate every change passes first (not owned; null: none).
  void setChangeGate(KnChangeGate* gate) { gate_ = gate; }
  KnOutcome beforeChange(bool storageAtStake);
  // A stop when SIGINT, SIGTERM or SIGHUP came while the run held them
  // (KnProcess::holdSignals), with one line saying what was done and what
  // was not; `what` is the work the run was about to do. Ok otherwise.
  // Every statement the session sends asks first, so a run stops between
  // two statements, never inside one.
  KnOutcome interruption(const char* what);
  // While one lives, interruption() lets the statements through: work that
  // is best done whole (one job's tables) is not stopped in the middle.
  class Whole {
   public:
    explicit Whole(KnStorageSession& session) : session_(session) { ++session_.whole_; }
    ~Whole() { --session_.whole_; }
    Whole(const Whole&) = delete;
    Whole& operator=(const Whole&) = delete;

   private:
    KnStorageSession& session_;
  };
  void addJobsConverted(long long count);

  // Logs `text`, flushes and answers a stop with `status`.
  KnOutcome stopSaying(int status, const KnString& text);
  // The stop for a server that could not be reached while doing `what`.
  KnOutcome unreachable(const char* what, const KnString& statement);
  // Query that must reach a server: its rows go to `onRow`.
  KnOutcome readRows(const KnString& statement, const char* what, const RowCallback& onRow);
  // Column 0 of every row of `sql`, as integers.
  KnOutcome queryIntegers(const KnString& sql, const char* what, KnIntList* values);
  // Execute that must reach a server (a refusal counts as done).
  KnOutcome mustExecute(const KnString& statement, const char* what);
  // The same, printing "FAILED: " and the error text when no server took it.
  KnOutcome runOrFail(const KnString& statement, const char* what);
  // The server's refusal of the last execute where it went (the focus, or
  // every target): the first refusing host's error number, its message into
  // `text`; 0 when every host took it.
  unsigned lastExecuteRefusal(KnString* text) const;
  // The hosts of the run's connections (see KnHostScopes).
  KnHostScopes hostScopes();
  // Keeps the scratch databases of two runs apart.
  std::string scratchSuffix() const;

  // The progress record.
  KnStepProgress progress();
  KnOutcome progressReached(bool reached);
  // Reads the record a cut run left into the state.
  KnOutcome readPlace();
  // Takes up the record a cut run left for `kind` on `version`, or starts a
  // new one; `resume` receives where the work goes on.
  KnOutcome startRecord(KnStepProgress::Kind kind, int version, KnUpgradeSteps::Resume* resume);
  // Runs the statement at `position` of recorded work, unless the resumed
  // record has it done (or, for the one in flight at the cut, it took effect).
  KnOutcome runPositioned(int position, const KnString& statement,
                          const KnUpgradeSteps::Resume& resume, const char* what);
  KnOutcome finishRecord();
  // Makes the table of jobs done apart (see KnProgressTable) unless it
  // stands; the record's end drops it.
  KnOutcome beginApart();
  KnOutcome positionsDone(int next);
  KnOutcome jobDone(int jobsDone, int jobId);
  // Whether the statement in flight at a cut already took effect; on a
  // replicated set it is sent now to the hosts it did not reach (and then
  // counts as taken).
  KnOutcome tookEffect(const KnString& statement, bool* took);
  // Before a statement that numbers its row anew (see KnStatementTraits).
  KnOutcome markBefore(const KnString& statement);

 private:
  // Drops the table of jobs done apart when it stands, then the record.
  bool finishTables();

  KnString storageName_;
  bool apartStands_ = false;  // tablestep_jobs stands
  State state_;
  int jobs_ = 1;
  bool jobsGiven_ = false;
  KnChangeGate* gate_ = nullptr;
  std::unique_ptr<KnReplicaPacer> pacer_;
  int whole_ = 0;  // live Whole scopes
};

#endif
