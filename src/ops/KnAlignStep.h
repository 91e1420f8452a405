#ifndef KN_ALIGN_STEP_H
#define KN_ALIGN_STEP_H

#include "core/base/KnOutcome.h"
#include "run/KnStorageSession.h"

// What a run does after the upgrade and the conversion about the storage's
// distance from a fresh build: with --align (or an alignment cut short) it
// aligns (see KnAlignment); otherwise, after upgrade steps, one line says
// how far the storage is from a fresh build.
class KnAlignStep {
 public:
  explicit KnAlignStep(KnStorageSession& session);
  // `asked`: --align was given. A stop with KnOutcome::kDrift when
  // differences are left.
  KnOutcome run(bool asked);

 private:
  KnOutcome align(bool resumed);
  // The summary line after upgrade steps.
  KnOutcome reportDistance();

  KnStorageSession& session_;
};

#endif
