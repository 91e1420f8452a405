#ifndef KN_DRIFT_CHECK_H
#define KN_DRIFT_CHECK_H

#include <set>
#include <string>
#include <vector>

#include "inspect/KnCatalog.h"

// Compares a live storage with what the tool builds for the storage's
// recorded version. The expected side is built in a scratch database on the
// same server (so the server's own normalisation of types and defaults
// applies; see KnScratchDatabase) and dropped afterwards; nothing is sent to the storage itself but
// reads. The per-job tables are checked for what the tool relies on: each
// job's subjob and work tables exist, and a converted job's carry the
// columns the conversion adds.
//
// The order of columns is not compared (ALTER TABLE appends where a fresh
// build lists in place). Indexes are matched by kind, columns and type; one
// the storage names otherwise than a fresh build (the upgrade steps named
// theirs "job_user" where a fresh build says "user") is reported apart, as
// leftovers are. Every other difference an upgrade leaves is reported: it
// is a real difference in what the tables hold or accept.
class KnDriftCheck {
 public:
  // `scratchSuffix` keeps two checks at once apart (a process id, say). The
  // expected side is built through `scratch` (see KnScratchPlace), the
  // storage read through `source`.
  KnDriftCheck(KnRowSource& source, KnRowSource& scratch, const std::string& storage,
               const std::string& scratchSuffix);
  // Both through `source`.
  KnDriftCheck(KnRowSource& source, const std::string& storage, const std::string& scratchSuffix);

  // Appends each difference to `out`; false when no server answered or the
  // expected side could not be built (see problem()). Tables and columns
  // kept from older versions are listed too (see leftovers), but are no
  // difference.
  bool run(std::vector<KnCatalog::Difference>* out);
  // Jobs whose tables are known to hold the current layout (a run just
  // converted them, the server taking every change): when every job of the
  // storage is one, their tables are not read again. Not owned; null: none.
  void setJobsKnownConverted(const std::set<int>* jobs) { known_ = jobs; }
  // Why the expected side could not be built; empty when run() failed for
  // want of a server.
  const std::string& problem() const { return problem_; }
  // How many of run's entries are leftovers of older versions, and how
  // many are indexes a fresh build names otherwise.
  int leftovers() const { return leftovers_; }
  int indexNames() const { return indexNames_; }
  // The version run compared with (-1 before run, or without one).
  int version() const { return version_; }
  // The recorded version, and what a fresh build of it and the storage hold;
  // `version` -1 (and `problems` saying why) when the storage has no single
  // version row. False when no server answered (or the expected side could
  // not be built: see problem()).
  bool catalogs(int* version, KnCatalog* expected, KnCatalog* actual,
                std::vector<KnCatalog::Difference>* problems);

 private:
  bool recordedVersion(int* version, std::vector<KnCatalog::Difference>* out);
  bool buildExpected(int version, KnCatalog* expected);
  bool checkJobTables(std::vector<KnCatalog::Difference>* out);
  // True when every job of `jobs` (id, layout rows) is at the current
  // layout and known to be converted.
  bool knownConverted(const std::vector<KnRowSource::Row>& jobs) const;

  KnRowSource& source_;
  KnRowSource& scratch_;
  std::string storage_;
  std::string scratchSuffix_;
  std::string problem_;
  int leftovers_ = 0;
  const std::set<int>* known_ = nullptr;
  int indexNames_ = 0;
  int version_ = -1;
};

#endif
