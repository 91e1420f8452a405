#ifndef KN_UPGRADER_H
#define KN_UPGRADER_H

#include <functional>
#include <string>

#include "core/base/KnOutcome.h"
#include "run/KnStepRunner.h"
#include "run/KnStorageSession.h"

// The upgrade chain: reads the stored version and runs the upgrade steps
// from it up to the target, each inside its frame (announcement, the
// version record, the progress record). It is the step runner the steps'
// data (see KnUpgradeSteps) is walked with.
class KnUpgrader : public KnStepRunner {
 public:
  explicit KnUpgrader(KnStorageSession& session);

  // Before the first change: reads on every target what the steps up to
  // `target` will discard and which of their statements the server will
  // refuse (see KnUpgradeForecast), logs one WARNING line per step that
  // discards (and, without `backedUp`, where to take a backup), and keeps
  // the expected refusals for closingLine.
  KnOutcome foresee(int target, bool backedUp);
  // "N statements refused as expected (see --status)", with those the
  // reading did not foresee; empty when the steps had none refused.
  static std::string closingLine(const KnStorageSession::State& state);

  // Reads the stored version and runs the upgrade steps up to `target`;
  // first finishes a step cut between its version record and the end of
  // its record.
  KnOutcome upgrade(int target);
  // Runs the step `from` to from+1 inside its frame.
  KnOutcome runStep(int from);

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
  int passWorkers() override;
  KnOutcome runJobsApart(int position, const KnIntList& ids, const JobStatements& statements,
                         bool logJobs, KnProgressMeter* meter) override;

 private:
  // The stored version: the highest row (two stand only between a step's
  // version record and the removal of the older one).
  KnOutcome readVersion(int* stored);

  // Sends `statement` through `send`, keeping it among the refusals when
  // a server refused it.
  KnOutcome counted(const KnString& statement, const std::function<KnOutcome()>& send);

  KnStorageSession& session_;
  int step_ = -1;  // the step being run
};

#endif
