#ifndef KN_JOB_WORKERS_H
#define KN_JOB_WORKERS_H

#include <functional>
#include <memory>
#include <mutex>

#include "core/base/KnIntList.h"
#include "core/base/KnOutcome.h"
#include "core/base/KnProgressMeter.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "core/config/KnDatabaseConfig.h"
#include "core/db/KnDatabase.h"
#include "core/db/link/KnConnectionFactory.h"

// A per-job pass on several worker threads: the per-job conversion, and the
// per-job passes of the upgrade steps. Each worker builds its own connection
// list (connections belong to a thread) through the run's factory and
// settings, selects the storage and takes jobs from one queue in the order
// given. A job's statements run in order, its mark last, so a run cut
// anywhere leaves each job done or not; jobs on different workers
// interleave.
//
// The first worker that reaches no server logs the one ERROR line; the
// others finish the job they are on and take no other.
class KnJobWorkers {
 public:
  // The statements of job `jobId`, its mark last.
  typedef std::function<void(int jobId, KnStringList* statements)> JobStatements;

  // Runs the jobs `ids` of the storage `storage` on at most `workers`
  // threads; `factory` must outlive the run. `focus`: the host (connection
  // index) the workers are restricted to, -1 for every host (see
  // KnDatabase::focusOn). `doing` names a job's work in the ERROR line
  // ("converting the tables of job" + id).
  KnJobWorkers(std::shared_ptr<const KnDatabaseConfig> settings, KnConnectionFactory& factory,
               const KnString& storage, const KnIntList& ids, int workers, JobStatements statements,
               int focus = -1, const char* doing = "converting the tables of job");
  KnJobWorkers(const KnJobWorkers&) = delete;
  KnJobWorkers& operator=(const KnJobWorkers&) = delete;

  // From now on a finished job advances `meter` instead of printing its
  // line, when the meter shows (not owned).
  void setMeter(KnProgressMeter* meter) { meter_ = meter; }
  // Called by each worker before it takes its next job (to pace the
  // workers, say); empty by default.
  void setBeforeEachJob(std::function<void()> hook) { beforeEachJob_ = std::move(hook); }
  // Called with a job's id when a worker takes it, unless the meter shows
  // (the steps' "upgrading job: " line); empty by default.
  void setOnJobTaken(std::function<void(int jobId)> hook) { onJobTaken_ = std::move(hook); }
  // Whether a finished job prints progressLine (the conversion's; on by
  // default).
  void setProgressLines(bool on) { progressLines_ = on; }
  // Runs the workers and waits for them: ok, or the stop of the first
  // worker that reached no server.
  KnOutcome run();
  // Jobs done so far (read after run()).
  int jobsDone() const { return done_; }
  // Workers the run starts: the count asked for, at most one per job.
  int workerCount() const;
  // "processing job[ID] (DONE/TOTAL, PERCENT%)" and a line end.
  static KnString progressLine(int jobId, int done, int total);

 private:
  // One worker's life on its own thread.
  void work();
  // The next job of the queue into `jobId`; false when none is left or the
  // run is stopping.
  bool takeJob(int* jobId);
  // Counts a finished job and tells it.
  void jobDone(int jobId);
  // Records the stop (logging it when it is the first).
  void stopWith(int jobId, KnDatabase& database, const KnString& statement);

  std::shared_ptr<const KnDatabaseConfig> settings_;
  KnConnectionFactory& factory_;
  KnString storage_;
  const KnIntList& ids_;
  int workers_;
  JobStatements statements_;
  KnProgressMeter* meter_ = nullptr;
  int focus_;
  const char* doing_;
  std::function<void()> beforeEachJob_;
  std::function<void(int)> onJobTaken_;
  bool progressLines_ = true;

  int done_ = 0;  // jobs finished; counted under the log lock

  std::mutex mutex_;  // guards the fields below
  int next_ = 0;      // index of the next job to hand out
  bool stopping_ = false;
  KnOutcome outcome_ = KnOutcome::ok();
};

#endif
