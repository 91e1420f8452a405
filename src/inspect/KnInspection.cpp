#include "inspect/KnInspection.h"

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "inspect/KnDatabaseRows.h"
#include "inspect/KnDriftCheck.h"
#include "inspect/KnHostProbe.h"
#include "inspect/KnHostScopes.h"
#include "inspect/KnRunHistory.h"
#include "inspect/KnRunHistoryReader.h"
#include "inspect/KnStatusReport.h"

KnInspection::KnInspection(KnDatabase& database, const KnString& storage,
                           const std::string& scratchSuffix, Unreached unreached)
    : database_(database),
      storage_(storage),
      scratchSuffix_(scratchSuffix),
      unreached_(std::move(unreached)) {}

void KnInspection::print(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) KnEnv::current()->print((line + "\n").c_str());
  KnEnv::current()->flushOut();
}

KnOutcome KnInspection::status(int target) {
  // Every listed host is asked at once on a connection of its own, so that
  // hosts that do not answer cost seconds, not minutes.
  KnHostProbe probe(database_.sharedSettings(), database_.factory());
  return KnStatusReport::report(probe, storage_.chars(), target);
}

KnOutcome KnInspection::check() {
  KnHostScopes hosts(database_, storage_.chars(), unreached_);
  KnOutcome outcome = hosts.requireEveryHost("nothing was compared");
  std::vector<std::string> lines;
  int leftovers = 0;
  if (outcome.isOk())
    outcome = hosts.eachTarget([&](int target) {
      KnDatabaseRows rows(database_);
      KnDriftCheck drift(rows, storage_.chars(), scratchSuffix_);
      std::vector<std::string> found;
      if (!drift.run(&found) && drift.problem().empty())
        return unreached_("checking the storage", "information_schema reads");
      if (!drift.problem().empty()) {
        // Nothing was compared: no difference would mean anything.
        KnString text = "ERROR: the comparison could not be built: " +
                        KnString(drift.problem().c_str()) + "; nothing was compared.";
        logStream().line(text);
        KnEnv::current()->flushOut();
        return KnOutcome::stop(KnOutcome::kUnreachable, text);
      }
      leftovers += drift.leftovers();
      // The hosts of a replicated set are compared one by one, each line
      // naming its host.
      std::string host =
          target >= 0 ? std::string(database_.hostAddress(target).chars()) + " " : "";
      for (const std::string& line : found) lines.push_back(host + line);
      return KnOutcome::ok();
    });
  if (!outcome.isOk()) return outcome;
  size_t differences = lines.size() - static_cast<size_t>(leftovers);
  std::string kept =
      leftovers > 0 ? " (" + std::to_string(leftovers) + " leftovers kept)" : std::string();
  lines.push_back(differences == 0
                      ? "check: no differences" + kept
                      : "check: " + std::to_string(differences) + " differences" + kept);
  print(lines);
  if (differences == 0) return KnOutcome::ok();
  return KnOutcome::stop(KnOutcome::kDrift, "differences found");
}

KnOutcome KnInspection::runs(int count) {
  KnRunHistoryReader history(database_, storage_);
  std::vector<std::string> lines;
  if (!history.recentRuns(count, &lines))
    return unreached_("reading the history of runs",
                      KnString("SELECT ... FROM ") + KnRunHistory::kTable);
  if (lines.empty())
    lines.push_back("no run has changed the storage " + std::string(storage_.chars()) + " yet");
  print(lines);
  return KnOutcome::ok();
}
