#ifndef KN_UPGRADE_STEPS_H
#define KN_UPGRADE_STEPS_H

#include <vector>

#include "run/KnStepRunner.h"

// The own statements of the upgrade steps, walked
// from the tables of KnUpgradeData.
// Where a step resumes: positions before `position` are done, and in the
// per-job pass at `position` the first `jobs` jobs, the last being `job`,
// and the jobs `doneApart` (ascending) that workers recorded done.
struct KnStepResume {
  int position = 0;
  int jobs = 0;
  int job = 0;
  std::vector<int> doneApart;
};

class KnUpgradeSteps {
 public:
  typedef KnStepResume Resume;
  // The number of positions of the step `from` (see KnStepRunner); -1 when
  // there is no such step.
  static int positionCount(int from);
  // Runs the own statements of the step `from` to from+1 (from 0 to the current version - 1), in
  // order, through the runner. Not the frame: the caller prints
  // "upgrading: N to M", creates tableversion first for step 0 to 1, and
  // records the version after the step. The first stop of a runner call
  // (no server reachable) is handed back at once: nothing more is sent.
  // Refused, with nothing sent, for a step that does not exist.
  // `firstPosition` numbers the step's first position (the frame may have
  // positions before it); work before `resume` is skipped, and progress is
  // recorded through the runner as positions and jobs complete.
  static KnOutcome runStep(int from, KnStepRunner& runner, int firstPosition = 0,
                           const Resume& resume = Resume());
};

#endif
