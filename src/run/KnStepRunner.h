#ifndef KN_STEP_RUNNER_H
#define KN_STEP_RUNNER_H

#include <functional>

#include "core/base/KnIntList.h"
#include "core/base/KnJobIdList.h"
#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"

class KnProgressMeter;

// What an upgrade step needs from the schema manager. Every operation
// answers a stop when no server could be reached: the caller must then stop
// at once, sending nothing more.
class KnStepRunner {
 public:
  virtual ~KnStepRunner() = default;
  // Executes the statement; prints "FAILED: " and the error text when no
  // server took it (then stops). A refused statement counts as done.
  virtual KnOutcome runReported(const KnString& statement) = 0;
  // Executes the statement and ignores a refusal; stops only when no server
  // could be reached.
  virtual KnOutcome runSilent(const KnString& statement) = 0;
  // "SELECT id FROM job": ids in server order; a refused query gives none.
  virtual KnOutcome gatherJobIds(KnJobIdList* ids) = 0;
  // "SELECT id FROM job ORDER BY id": ids in ascending order.
  virtual KnOutcome gatherJobIdsAscending(KnIntList* ids) = 0;
  // High-water mark of the ids: when the highest is above 0, rewrites
  // jobidmax and, when `withJobIdRow`, inserts it into jobid (all silent).
  virtual KnOutcome markJobIdHigh(const KnJobIdList& ids, bool withJobIdRow) = 0;
  // Writes the marks for a highest id already found (silent statements).
  virtual KnOutcome writeJobIdHigh(int highest, bool withJobIdRow) = 0;
  // Log line "upgrading job: " + id, without the line prefix.
  virtual void logUpgradingJob(int jobId) = 0;
  // The job's bucket database, quoted as an identifier: `2kinu`.
  virtual KnString bucketDatabase(int jobId) = 0;
  // A per-job table in its bucket, both parts quoted: `2kinu`.`300subjob`.
  virtual KnString jobTable(int jobId, const char* suffix) = 0;

  // Progress, so that a cut run resumes where it stopped. A step's work is
  // numbered in positions: each fixed statement, each per-job pass and each
  // high-water mark is one. Records that the positions before `next` are done.
  virtual KnOutcome positionsDone(int next) = 0;
  // Records that `jobsDone` jobs of the per-job pass at `position` are done,
  // the last of them `jobId`.
  virtual KnOutcome jobDone(int position, int jobsDone, int jobId) = 0;
  // On a resumed run, whether the statement that was in flight when the run
  // was cut already took effect (for the statements that would leave a
  // second row or index when sent again); false for every other statement.
  virtual KnOutcome tookEffect(const KnString& statement, bool* took) = 0;
  // Before a statement that numbers its row anew each time it is sent:
  // records what lets tookEffect answer for it after a cut.
  virtual KnOutcome markBefore(const KnString& statement) = 0;

  // The statements of one job of a per-job pass, in order.
  typedef std::function<void(int jobId, KnStringList* statements)> JobStatements;
  // Workers a per-job pass may run on; 1: its jobs run here, in order.
  virtual int passWorkers() = 0;
  // Runs the jobs `ids` of the per-job pass at `position` on passWorkers()
  // workers: each job's statements in order, then the record of the job as
  // done apart (jobs on different workers interleave). Returns once every
  // job is done, or with the first stop. `logJobs`: the "upgrading job: "
  // line for each job taken; `meter` counts the jobs (may be null).
  virtual KnOutcome runJobsApart(int position, const KnIntList& ids,
                                 const JobStatements& statements, bool logJobs,
                                 KnProgressMeter* meter) = 0;
};

#endif
