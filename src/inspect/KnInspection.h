#ifndef KN_INSPECTION_H
#define KN_INSPECTION_H

#include <functional>
#include <string>

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "core/db/KnDatabase.h"
#include "inspect/KnReportOutput.h"

// The commands that only read: --status, --check and --runs. Each puts its
// report to the output: lines on standard output, without the log prefix,
// or a member of the JSON document.
class KnInspection {
 public:
  // Answers the stop for a server that could not be reached.
  typedef std::function<KnOutcome(const char* what, const KnString& statement)> Unreached;

  // `database` reaches the storage `storage`; `scratchSuffix` keeps the
  // scratch databases of two checks apart.
  KnInspection(KnDatabase& database, const KnString& storage, const std::string& scratchSuffix,
               Unreached unreached);

  // Where the storage stands on each host, for a run to `target`.
  KnOutcome status(int target, KnReportOutput& output);
  // Each difference from a fresh build of the recorded version, on each
  // host; a stop with KnOutcome::kDrift when there is any.
  KnOutcome check(KnReportOutput& output);
  // The last `count` runs that changed the storage.
  KnOutcome runs(int count, KnReportOutput& output);

 private:
  // WARNING lines about listed replicas: one stopped on an error, and the
  // storage's MEMORY tables when replicas are about.
  void warnOfReplicas();

  KnDatabase& database_;
  KnString storage_;
  std::string scratchSuffix_;
  Unreached unreached_;
};

#endif
