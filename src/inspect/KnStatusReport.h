#ifndef KN_STATUS_REPORT_H
#define KN_STATUS_REPORT_H

#include <string>
#include <vector>

#include "core/base/KnOutcome.h"
#include "inspect/KnCatalog.h"
#include "inspect/KnHostProbe.h"

// Where a storage stands, as plain "name: value" lines for people and
// scripts. Only reads are sent.
//
// The facts are read from each target of the host list (an independent
// server, a Galera cluster through its writer, a read-only host or replica
// on its own). With one target they print under their own names, as for a
// single server; with several, each under the target's address, followed by
// "hosts: agree" or "hosts: differ (...)".
class KnStatusReport {
 public:
  // What one target holds; "unknown" where it did not answer.
  struct Facts {
    std::string version = "unknown";
    std::string pending = "unknown";
    std::string interrupted = "unknown";
    std::string jobs = "unknown";
    std::string buckets = "unknown";
    std::string account = "unknown";
    std::string lock = "unknown";
  };
  struct Target {
    std::string address;  // of the host the facts are read from (or that did not answer)
    int host = -1;        // that host's index in the list
    bool answered = false;
    Facts facts;
  };

  // Asks the probe's hosts (all at once), prints the lines and, when a
  // host that must answer did not, one ERROR line naming it: a stop with
  // status 2. Read-only hosts, replicas and Galera nodes beside a writer
  // that answers need not answer (as a run does not need them).
  static KnOutcome report(KnHostProbe& probe, const std::string& storage, int target);

  // Reads one target's facts through `source` (which reaches that target
  // alone), for a run to `target`; `cluster`: the lock is the Galera lock
  // row. False when it stopped answering.
  static bool read(KnRowSource& source, const std::string& storage, int target, bool cluster,
                   Facts* out);
  // The report's lines: the storage, a server line per listed host, the
  // cluster line when `cluster` is not empty, the target and the facts of
  // every target.
  static std::vector<std::string> lines(const std::string& storage, int target,
                                        const std::vector<KnHostProbe::Host>& hosts,
                                        const std::string& cluster,
                                        const std::vector<Target>& targets);
};

#endif
