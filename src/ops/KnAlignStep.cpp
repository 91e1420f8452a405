#include "ops/KnAlignStep.h"

#include <string>
#include <vector>

#include "core/base/KnDebug.h"
#include "inspect/KnDatabaseRows.h"
#include "inspect/KnDriftCheck.h"
#include "inspect/KnScratchPlace.h"
#include "ops/KnAlignment.h"

KnAlignStep::KnAlignStep(KnStorageSession& session) : session_(session) {}

KnOutcome KnAlignStep::run(bool asked) {
  KnStorageSession::State& state = session_.state();
  bool resumed = state.place.kind == KnStepProgress::Kind::kAlign;
  state.place = KnStepProgress::Place();
  if (!asked && !resumed) return reportDistance();
  if (state.dryRun && (state.built || state.upgraded)) {
    logStream().line(
        "align: planned against the storage once it stands at its version: run kntabledef "
        "--dry-run --align again after the printed steps");
    return KnOutcome::ok();
  }
  return align(resumed);
}

KnOutcome KnAlignStep::align(bool resumed) {
  bool dry = session_.state().dryRun;
  // The first mend is the run's first change when nothing came before it.
  KnOutcome gate = KnOutcome::ok();
  KnAlignment alignment(session_, session_.storageName().chars(), session_.scratchSuffix(), dry,
                        [this, &gate](const std::string& statement) {
                          gate = session_.beforeChange(true);
                          return gate.isOk() &&
                                 session_.execute(statement.c_str(), KnDatabase::kEvery);
                        });
  // The backup and the history come before the alignment's progress record
  // and scratch database: a failed backup leaves nothing behind.
  alignment.setBeforeWrites([this, &gate] {
    gate = session_.beforeChange(true);
    return gate.isOk();
  });
  KnAlignment::Result result;
  if (!alignment.run(resumed, &result)) {
    if (gate.isStop()) return gate;
    if (result.problem.empty()) return session_.unreachable(result.where.c_str(), "align");
    // The servers answered: what failed is the fresh build to compare with.
    KnString text =
        "ERROR: the storage could not be aligned: the comparison with a fresh build "
        "could not be built: " +
        KnString(result.problem.c_str()) + ".";
    logStream().line(text);
    return KnOutcome::stop(KnOutcome::kUnreachable, text);
  }
  if (result.left == 0 || dry) return KnOutcome::ok();
  return KnOutcome::stop(KnOutcome::kDrift, "differences left");
}

KnOutcome KnAlignStep::reportDistance() {
  // A storage this run built is a fresh build: only upgrade steps leave it
  // otherwise.
  const KnStorageSession::State& state = session_.state();
  if (!state.upgraded || state.dryRun) return KnOutcome::ok();
  KnDatabaseRows rows(session_);
  KnScratchPlace place(session_);
  std::vector<KnCatalog::Difference> lines;
  bool opened = place.open();
  std::string problem = place.problem();
  KnDriftCheck check(rows, place.rows(), session_.storageName().chars(), session_.scratchSuffix());
  check.setJobsKnownConverted(&state.jobsConvertedWhole);
  if (opened && !check.run(&lines)) problem = check.problem();
  if (!opened || !problem.empty()) {
    if (problem.empty())
      return session_.unreachable("comparing the storage with a fresh build",
                                  "information_schema reads");
    // The storage stands at its version; only the look at how far it is
    // from a fresh build failed, and --check can try again.
    logStream().line("WARNING: the storage could not be compared with a fresh build: " +
                     KnString(problem.c_str()) + "; kntabledef --check compares it");
    return KnOutcome::ok();
  }
  size_t places = lines.size() - static_cast<size_t>(check.leftovers() + check.indexNames());
  if (places == 0 && check.indexNames() == 0) return KnOutcome::ok();
  KnString names =
      check.indexNames() > 0 ? ", " + KnString(check.indexNames()) + " index names differ" : "";
  logStream().line("the storage differs from a fresh build at " + KnString(check.version()) +
                   " in " + KnString(static_cast<int>(places)) + " places (" +
                   KnString(check.leftovers()) + " leftovers kept" + names +
                   "): kntabledef --check lists them, kntabledef --align mends them");
  return KnOutcome::ok();
}
