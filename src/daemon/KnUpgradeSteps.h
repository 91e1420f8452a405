#ifndef KN_UPGRADE_STEPS_H
#define KN_UPGRADE_STEPS_H

#include "daemon/KnStepRunner.h"

// The own statements of the upgrade steps, walked
// from the tables of KnUpgradeData.
class KnUpgradeSteps {
 public:
  // Runs the own statements of the step `from` to from+1 (from 0 to the current version - 1), in
  // order, through the runner. Not the frame: the caller prints
  // "upgrading: N to M", creates tableversion first for step 0 to 1, and
  // records the version after the step. The first stop of a runner call
  // (no server reachable) is handed back at once: nothing more is sent.
  // Refused, with nothing sent, for a step that does not exist.
  static KnOutcome runStep(int from, KnStepRunner& runner);
};

#endif
