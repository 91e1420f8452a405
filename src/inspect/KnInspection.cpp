#include "inspect/KnInspection.h"

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "inspect/KnCheckReport.h"
#include "inspect/KnDatabaseRows.h"
#include "inspect/KnDriftCheck.h"
#include "inspect/KnHostProbe.h"
#include "inspect/KnHostScopes.h"
#include "inspect/KnRunHistory.h"
#include "inspect/KnRunHistoryReader.h"
#include "inspect/KnScratchPlace.h"
#include "inspect/KnStatusReport.h"

KnInspection::KnInspection(KnDatabase& database, const KnString& storage,
                           const std::string& scratchSuffix, Unreached unreached)
    : database_(database),
      storage_(storage),
      scratchSuffix_(scratchSuffix),
      unreached_(std::move(unreached)) {}

KnOutcome KnInspection::status(int target, KnReportOutput& output) {
  // Every listed host is asked at once on a connection of its own, so that
  // hosts that do not answer cost seconds, not minutes.
  KnHostProbe probe(database_.sharedSettings(), database_.factory());
  return KnStatusReport::report(probe, storage_.chars(), target, output);
}

KnOutcome KnInspection::check(KnReportOutput& output) {
  KnHostScopes hosts(database_, storage_.chars(), unreached_);
  KnOutcome outcome = hosts.requireEveryHost("nothing was compared");
  KnCheckReport report;
  if (outcome.isOk())
    outcome = hosts.eachTarget([&](int target) {
      // The fresh build to compare with leaves no trace that replicates.
      KnScratchPlace place(database_);
      KnDatabaseRows rows(database_);
      std::vector<KnCatalog::Difference> found;
      std::string problem;
      if (!place.open()) {
        problem = place.problem();
        if (problem.empty()) return unreached_("checking the storage", "information_schema reads");
      } else {
        KnDriftCheck drift(rows, place.rows(), storage_.chars(), scratchSuffix_);
        if (!drift.run(&found) && drift.problem().empty())
          return unreached_("checking the storage", "information_schema reads");
        problem = drift.problem();
      }
      if (!problem.empty()) {
        // Nothing was compared: no difference would mean anything.
        KnString text = "ERROR: the comparison could not be built: " + KnString(problem.c_str()) +
                        "; nothing was compared.";
        logStream().line(text);
        KnEnv::current()->flushOut();
        return KnOutcome::stop(KnOutcome::kUnreachable, text);
      }
      // The hosts of a replicated set are compared one by one, each
      // difference naming its host.
      report.add(target >= 0 ? std::string(database_.hostAddress(target).chars()) : "", found);
      return KnOutcome::ok();
    });
  if (!outcome.isOk()) return outcome;
  outcome = report.print(output);
  warnOfReplicas();
  return outcome;
}

void KnInspection::warnOfReplicas() {
  const std::vector<KnHostIdentity>& hosts = database_.hostIdentities();
  // The comparison says nothing of a copy that no longer follows.
  for (const KnHostIdentity& host : hosts)
    if (const KnHostIdentity::Source* failed = host.failedSource())
      logStream().line(("WARNING: " + host.address + ", a replica of " + failed->address() +
                        ", has stopped replicating on an error (" + failed->failure() +
                        "): it no longer holds what its source holds")
                           .c_str());
  KnDatabaseRows rows(database_);
  KnHostState state(rows, storage_.chars());
  std::vector<std::string> memoryTables;
  if (!state.readMemoryTables(&memoryTables)) return;
  std::string line = KnStatusReport::memoryTablesWarning(hosts, memoryTables);
  if (!line.empty()) logStream().line(line.c_str());
}

KnOutcome KnInspection::runs(int count, KnReportOutput& output) {
  // Each host of a replicated set keeps the history of the runs it took:
  // one that does not answer leaves the list in doubt, as for --status.
  KnHostScopes hosts(database_, storage_.chars(), unreached_);
  KnOutcome outcome = hosts.requireEveryHost("nothing was read");
  if (!outcome.isOk()) return outcome;
  KnRunHistoryReader history(database_, storage_);
  std::vector<KnRunHistory::Run> runs;
  bool running = false;
  std::string denied;
  if (!history.recentRuns(count, &runs, &running, &denied))
    return unreached_("reading the history of runs",
                      KnString("SELECT ... FROM ") + KnRunHistory::kTable);
  if (!denied.empty()) {
    KnString text = "ERROR: the history of runs could not be read: the account " +
                    KnString(denied.c_str()) + "; nothing is known of the runs.";
    logStream().line(text);
    KnEnv::current()->flushOut();
    return KnOutcome::stop(KnOutcome::kUnreachable, text);
  }
  KnRunHistory::report(output, storage_.chars(), runs, running);
  return KnOutcome::ok();
}
