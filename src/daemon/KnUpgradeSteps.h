#ifndef KN_UPGRADE_STEPS_H
#define KN_UPGRADE_STEPS_H

#include "KnStepRunner.h"

// The own statements of the upgrade steps 0 to 1 through 31 to 32, walked
// from the tables of KnUpgradeData.
class KnUpgradeSteps {
 public:
  // Runs the own statements of the step `from` to from+1 (from = 0..31), in
  // order, through the runner. Not the frame: the caller prints
  // "upgrading: N to M", creates tableversion first for step 0 to 1, and
  // records the version after the step. False as soon as a runner call
  // returns false (no server reachable): nothing more is sent. False, with
  // nothing sent, for a step that does not exist.
  static bool runStep(int from, KnStepRunner& runner);
};

#endif
