#ifndef KN_CONVERSION_WORKERS_H
#define KN_CONVERSION_WORKERS_H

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

// The per-job conversion on several worker threads. Each worker builds its
// own connection list (connections belong to a thread) through the run's
// factory and settings, selects the storage and takes jobs from one queue in
// ascending id order. A job's statements run in order, its mark last, so a
// run cut anywhere leaves each job converted or not.
//
// The first worker that reaches no server logs the one ERROR line; the
// others finish the job they are on and take no other. The progress line of
// a job is written when it is done, counting the jobs done so far.
class KnConversionWorkers {
 public:
  // The statements that convert job `jobId`, its mark last.
  typedef std::function<void(int jobId, KnStringList* statements)> JobStatements;

  // Converts the jobs `ids` (ascending) of the storage `storage` on at most
  // `workers` threads; `factory` must outlive the run. `focus`: the host
  // (connection index) the workers are restricted to, -1 for every host
  // (see KnDatabase::focusOn).
  KnConversionWorkers(std::shared_ptr<const KnDatabaseConfig> settings,
                      KnConnectionFactory& factory, const KnString& storage, const KnIntList& ids,
                      int workers, JobStatements statements, int focus = -1);
  KnConversionWorkers(const KnConversionWorkers&) = delete;
  KnConversionWorkers& operator=(const KnConversionWorkers&) = delete;

  // From now on a finished job advances `meter` instead of printing its
  // progress line, when the meter shows (not owned).
  void setMeter(KnProgressMeter* meter) { meter_ = meter; }
  // Called by each worker before it takes its next job (replica pacing);
  // nothing by default.
  void setBeforeEachJob(std::function<void()> beforeEachJob) {
    beforeEachJob_ = std::move(beforeEachJob);
  }
  // Runs the workers and waits for them: ok, or the stop of the first
  // worker that reached no server.
  KnOutcome run();
  // Jobs converted so far (read after run()).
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
  // Writes the progress line of a finished job.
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
  std::function<void()> beforeEachJob_;
  int focus_;

  int done_ = 0;  // jobs finished; counted under the log lock

  std::mutex mutex_;  // guards the fields below
  int next_ = 0;      // index of the next job to hand out
  bool stopping_ = false;
  KnOutcome outcome_ = KnOutcome::ok();
};

#endif
