#ifndef KN_CHANGE_GATE_H
#define KN_CHANGE_GATE_H

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"

// Told before each change a run makes to a storage, and of the jobs it
// converts: the run's journal (a backup before the first change, the history
// of runs) listens here. A stop it answers ends the run before the change.
class KnChangeGate {
 public:
  virtual ~KnChangeGate() = default;
  // Before a change; `storageAtStake` when the storage existed before the
  // run and may hold rows.
  virtual KnOutcome beforeChange(bool storageAtStake) = 0;
  // After `count` jobs' tables were converted.
  virtual void addJobsConverted(long long count) = 0;
  // What the run changed so far, said when it stops early ("412 statements
  // sent, 178 jobs converted, the backup ... written"); empty when it
  // changed nothing.
  virtual KnString doneSoFar() const = 0;
};

#endif
