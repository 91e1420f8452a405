#ifndef KN_CHECK_REPORT_H
#define KN_CHECK_REPORT_H

#include <string>
#include <vector>

#include "core/base/KnOutcome.h"
#include "inspect/KnCatalog.h"
#include "inspect/KnReportOutput.h"

// What --check found on each compared host: the differences between its
// storage and a fresh build of its recorded version, and the leftovers of
// older versions kept (listed, but no difference). Printed as one line each
// and a count line, or as the member "check" of the JSON document.
class KnCheckReport {
 public:
  // What the check of one host found; `host`: its address, empty when the
  // storage has one target (a single server or one cluster).
  void add(const std::string& host, const std::vector<KnCatalog::Difference>& found);
  int differences() const;
  int leftovers() const;
  // Indexes a fresh build names otherwise (counted apart, as leftovers are).
  int indexNames() const;
  // Each entry as it is printed (on a replicated set, after its host's
  // address), then "check: N differences" or "check: no differences",
  // with the leftovers and the index names counted.
  std::vector<std::string> lines() const;
  // The member's value: {"differences", "leftovers", "index_names",
  // "difference_count", "leftover_count", "index_name_count"}, each entry {"host", "table", "what",
  // "expected", "found"}.
  void writeJson(KnJson& json) const;
  // Puts the report to `output`: a stop with KnOutcome::kDrift when there
  // is any difference.
  KnOutcome print(KnReportOutput& output) const;

 private:
  struct Entry {
    std::string host;
    KnCatalog::Difference difference;
  };
  // The entries of one standing, as a JSON array.
  void writeEntries(KnJson& json, bool (*belongs)(const KnCatalog::Difference& d)) const;

  std::vector<Entry> entries_;
};

#endif
