#ifndef KN_REPAIRER_H
#define KN_REPAIRER_H

#include <vector>

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "run/KnStorageSession.h"

// Repair: REPAIR TABLE on every table of the storage and on every job's own
// tables; a job whose subjob table yields no row (empty, missing or
// damaged) is removed (its rows in job, duty and assignment).
//
// Only damage removes a job: a subjob table the server says is missing or
// damaged (no such table or database, crashed, corrupt). Any other refusal
// (the account may not read the table, a lock wait, ...) says nothing
// about the job: the run stops with one ERROR line naming the table and
// what is missing, status 2. Every job is probed before the first removal,
// so such a stop removes nothing.
class KnRepairer {
 public:
  explicit KnRepairer(KnStorageSession& session);
  KnOutcome repair();

  // What a server error number says of the table a statement read.
  enum class Refusal {
    kNone,    // the statement was taken
    kDamage,  // the table (or its database) is missing or damaged
    kOther,   // anything else: privileges, a lock wait, ...
  };
  static Refusal classify(unsigned errorNumber);

 private:
  // What the probe of a job's subjob table found.
  struct Probe {
    int id = 0;
    bool broken = false;  // no row: empty, missing or damaged
    KnString damage;      // the server's refusal, when it was one
  };
  KnOutcome probeJob(int jobId, Probe* probe);
  KnOutcome repairTable(const KnString& table, const char* what, int removed);
  KnOutcome repairJob(const Probe& probe, int* removed);
  // The stop for a statement on `table` the server refused (`number`,
  // `said`) for a reason other than damage; `removed` jobs were removed
  // before it.
  KnOutcome refusedStop(const KnString& doing, const KnString& table, const char* privilege,
                        unsigned number, const KnString& said, int removed);
  // refusedStop for the refusal of the last query.
  KnOutcome queryRefusedStop(const KnString& doing, const KnString& table, const char* privilege,
                             int removed);

  KnStorageSession& session_;
};

#endif
