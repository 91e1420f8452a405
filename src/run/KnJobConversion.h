#ifndef KN_JOB_CONVERSION_H
#define KN_JOB_CONVERSION_H

#include "core/base/KnIntList.h"
#include "core/base/KnOutcome.h"
#include "core/base/KnStringList.h"
#include "run/KnStorageSession.h"

class KnProgressMeter;

// The per-job conversion: brings the tables of every job below the current
// job layout (see KnJobLayout) to it and marks the job, in ascending id
// order on the session's connections, or on session.jobs() worker threads
// of their own when that is more than 1 (see KnJobWorkers). A
// progress line per job, or, on a terminal, one line redrawn in place.
class KnJobConversion {
 public:
  explicit KnJobConversion(KnStorageSession& session);

  KnOutcome run();
  // The statements that convert job `id`'s tables, its mark last.
  void statements(int id, KnStringList* out) const;

 private:
  // Converts the jobs `ids`, serially or on workers.
  KnOutcome convert(const KnIntList& ids);
  KnOutcome inParallel(const KnIntList& ids, KnProgressMeter* meter);

  KnStorageSession& session_;
};

#endif
