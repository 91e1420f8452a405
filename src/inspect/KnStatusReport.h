#ifndef KN_STATUS_REPORT_H
#define KN_STATUS_REPORT_H

#include <string>
#include <vector>

#include "core/base/KnJson.h"
#include "core/base/KnOutcome.h"
#include "inspect/KnCatalog.h"
#include "inspect/KnHostProbe.h"
#include "inspect/KnHostState.h"
#include "inspect/KnReportOutput.h"
#include "inspect/KnRunHistory.h"
#include "inspect/KnSchemaFingerprint.h"
#include "inspect/KnUpgradeForecast.h"
#include "schema/KnProgressTable.h"

// Where a storage stands, as plain "name: value" lines for people and
// scripts, or as the member "status" of the JSON document. Only reads are
// sent.
//
// The facts are read from each target of the host list (an independent
// server, a Galera cluster through its writer, a read-only host or replica
// on its own). With one target they print under their own names, as for a
// single server; with several, each under the target's address, followed by
// "hosts: agree" or "hosts: differ (...)". The JSON document lists every
// target in "hosts", one or several.
class KnStatusReport {
 public:
  // What one target holds.
  struct Facts {
    int version = -1;      // -1: no storage built yet
    int build = -1;        // the version a run would build; -1: none
    int upgradeFrom = -1;  // the steps a run would take to reach the target; -1: none
    int upgradeTo = -1;
    // What those steps discard and will have refused, as the rows stand;
    // not known when its reads did not end within the report's patience.
    KnUpgradeForecast::Forecast forecast;
    bool forecastKnown = true;
    bool interrupted = false;  // a progress record stands, at `place`
    KnProgressTable::Place place;
    int jobs = 0;  // jobs to convert
    int buckets = 0;
    KnHostState::Account account;
    std::string lockHolder;  // empty: the lock is free
    bool hasLastRun = false;
    KnRunHistory::Run lastRun;
    std::string lastRunUnknown;  // what an account that may not read the history needs
    // The storage's MEMORY tables (their rows go when a server restarts).
    std::vector<std::string> memoryTables;
    // Read for a replicated set only: what its tables, columns and indexes are.
    bool hasSchema = false;
    KnSchemaFingerprint schema;
    // A replica of a listed host: still applying what its source has.
    bool catchingUp = false;
    int secondsBehind = -1;
  };
  struct Target {
    std::string address;    // of the host the facts are read from (or that did not answer)
    int host = -1;          // that host's index in the list
    bool answered = false;  // false: every fact is unknown
    int replicaOf = -1;     // a replica of this listed host (index); -1: none
    Facts facts;
  };
  // What the report shows: the listed hosts, the routing line of several
  // hosts (empty for one), the target version and each target's facts.
  struct Report {
    std::string storage;
    int target = 0;
    std::vector<KnHostProbe::Host> hosts;
    std::string cluster;
    std::vector<Target> targets;
  };

  // Asks the probe's hosts (all at once), puts the report to `output` and,
  // when a host that must answer did not, logs one ERROR line naming it: a
  // stop with status 2. Read-only hosts, replicas and Galera nodes beside a
  // writer that answers need not answer (as a run does not need them).
  static KnOutcome report(KnHostProbe& probe, const std::string& storage, int target,
                          KnReportOutput& output);

  // Reads one target's facts through `source` (which reaches that target
  // alone), for a run to `target`; `cluster`: the lock is the Galera lock
  // row. False when it stopped answering.
  static bool read(KnRowSource& source, const std::string& storage, int target, bool cluster,
                   Facts* out);
  // Reads whether the replica `source` reaches has applied all that its
  // source `primary` has, into `out` (its `catchingUp`); false when it
  // stopped answering.
  static bool readCatchingUp(KnRowSource& source, const KnHostIdentity& replica,
                             const KnHostIdentity& primary, Facts* out);
  // The report's lines: the storage, a server line per listed host, the
  // cluster line when there is one, the target and the facts of every
  // target.
  static std::vector<std::string> lines(const Report& report);
  // The member's value: {"storage", "servers", "cluster", "target", "hosts",
  // "hosts_agree", "hosts_differ_in"}.
  static void writeJson(KnJson& json, const Report& report);
  // The WARNING line about MEMORY tables when the storage has them and a
  // replica is listed or attached to a listed host; empty otherwise.
  static std::string memoryTablesWarning(const std::vector<KnHostIdentity>& hosts,
                                         const std::vector<std::string>& memoryTables);

 private:
  static void warnOfMemoryTables(const Report& report);
};

#endif
