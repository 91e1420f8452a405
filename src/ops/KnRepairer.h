#ifndef KN_REPAIRER_H
#define KN_REPAIRER_H

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "run/KnStorageSession.h"

// Repair: REPAIR TABLE on every table of the storage and on every job's own
// tables; a job whose subjob table yields no row is removed (its rows in
// job, duty and assignment).
class KnRepairer {
 public:
  explicit KnRepairer(KnStorageSession& session);
  KnOutcome repair();

 private:
  KnOutcome probeJobHasSubjobs(int jobId, bool* hasRows);
  KnOutcome repairTable(const KnString& table, const char* what);
  KnOutcome repairJob(int id);

  KnStorageSession& session_;
};

#endif
