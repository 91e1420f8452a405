#include "daemon/KnDriver.h"

#include <memory>

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "core/config/KnDatabaseConfig.h"
#include "core/config/KnPaths.h"
#include "core/db/KnDryRun.h"
#include "core/param/KnParam.h"
#include "daemon/KnSchemaData.h"

namespace {

const char* const kUsageLines[] = {
    "[--repair] [--erase] [--reset] [--table [table version]]\n",
    "Note: you must be careful with '--reset' it deletes all current data.\n",
    "[--status]  show where the storage stands; changes nothing\n",
    "[--check]   compare the storage with the schema of its version; changes nothing\n",
    "[--dry-run] print what a run would change, as an SQL script; changes nothing\n",
    "[--jobs N]  convert the per-job tables on N workers (N more connections; default 1)\n",
    "Exit status: 0 done, 1 bad command line, 2 no server reachable, 3 another run holds the "
    "storage, 4 --check found differences.\n",
};

// The flags in declaration order; "table" (a text option) follows them, and
// the inspection flags, "dry-run" and "jobs" follow it, so that no earlier
// abbreviation changes.
// The order decides abbreviations and the order of ambiguity candidates.
const char* const kFlags[] = {"reset", "repair", "plow", "erase"};
const char* const kInspectionFlags[] = {"status", "check"};
// The debug-mask bit of the database layer's information lines.
const int kInformationBit = 0x100000;

// One schema-manager operation of the fixed order, given the target.
typedef KnOutcome (*Operation)(KnStorageManager& manager, int target);

// Bringing the storage up: after detection the construction and upgrade
// steps need the target; the read-only account comes last.
const Operation kBringUp[] = {
    [](KnStorageManager& m, int target) { return m.detectStorage(target); },
    [](KnStorageManager& m, int target) { return m.constructStorage(target); },
    [](KnStorageManager& m, int target) { return m.upgradeStorage(target); },
    [](KnStorageManager& m, int) { return m.ensureReadOnlyUser(); },
};

// The help callback: the usage text (the run then ends with status 1).
void printUsage() {
  for (const char* line : kUsageLines) KnEnv::current()->print(line, true);
}

// The version callback: the tool has nothing to print.
void ignoreVersion() {}

void declareOptions(KnParam& param) {
  param.setHelpCallback(&printUsage);
  param.setVersionCallback(&ignoreVersion);
  for (const char* name : kFlags) param.addFlag(name);
  param.addText("table");
  for (const char* name : kInspectionFlags) param.addFlag(name);
  param.addFlag("dry-run");
  param.addText("jobs");
}

// The --jobs count into `jobs` (0 when not given); false after printing why
// it is unusable.
bool jobsOption(const KnParam& param, int* jobs) {
  *jobs = 0;
  KnString text;
  if (!param.text("jobs", text)) return true;
  KnString problem = KnDatabaseConfig::parseJobs(text, "--jobs", jobs);
  if (problem.empty()) return true;
  KnEnv::current()->print(problem + "\n", true);
  return false;
}

bool flagGiven(const KnParam& param, const char* name) {
  bool given = false;
  return param.flag(name, given) && given;
}

// The current version, or the leading number of a non-empty "table" value
// (logged verbatim, unless the run only inspects: its lines are the report).
int targetVersion(const KnParam& param, bool announce) {
  KnString table;
  param.text("table", table);
  if (table.empty()) return KnSchemaData::kLatest;
  if (announce) logStream().line("setting table version: " + table);
  return table.toInt();
}

// The exit status of a run that ended with `outcome`: a stop's own, else 0.
int exitStatus(const KnOutcome& outcome) { return outcome.isStop() ? outcome.status() : 0; }

KnOutcome erase(KnStorageManager& m, int) { return m.erase(); }
KnOutcome repair(KnStorageManager& m, int) { return m.repair(); }

bool inspecting(const KnParam& param) {
  return flagGiven(param, "status") || flagGiven(param, "check");
}

// The operations a parsed command line asks for, in their fixed order; a
// stop ends the run at once.
KnOutcome drive(const KnParam& param, KnStorageManager& manager, int target) {
  // Inspection only reads: whatever else was asked for, nothing changes.
  if (inspecting(param)) {
    KnOutcome outcome = KnOutcome::ok();
    if (flagGiven(param, "status")) outcome = manager.reportStatus(target);
    if (!outcome.isStop() && flagGiven(param, "check")) outcome = manager.checkDrift();
    return outcome;
  }
  // One run at a time changes a storage: the lock comes before anything.
  KnOutcome outcome = manager.lockStorage();
  if (outcome.isStop()) return outcome;
  if (flagGiven(param, "plow") || flagGiven(param, "erase")) {
    // Erase stops the run whatever else was asked for.
    return erase(manager, target);
  }
  if (flagGiven(param, "reset")) {
    logStream().line("resetting the database.");
    outcome = erase(manager, target);
  }
  for (Operation operation : kBringUp)
    if (!outcome.isStop()) outcome = operation(manager, target);
  if (!outcome.isStop() && flagGiven(param, "repair")) {
    logStream().line("repairing the database.");
    outcome = repair(manager, target);
  }
  return outcome;
}

}  // namespace

int knDriverMain(int argc, char** argv, KnStorageManager* (*makeManager)()) {
  // The start-up folder query: a failing one ends the run with status 1
  // before the command line is read.
  KnString installFolder;
  if (!KnPaths::installFolder(&installFolder)) {
    KnEnv::current()->print(KnPaths::kFolderError, true);
    return KnOutcome::kNotStarted;
  }
  KnParam param;
  declareOptions(param);
  if (!param.parse(argc, argv)) {
    KnEnv::current()->print(param.errorText(), true);
    return KnOutcome::kNotStarted;
  }
  if (param.request() == KnParam::kHelp) return KnOutcome::kNotStarted;
  if (param.request() == KnParam::kVersion) return 0;
  int jobs = 0;
  if (!jobsOption(param, &jobs)) return KnOutcome::kNotStarted;
  // A dry run sends only reads: the changing statements become a script on
  // standard output, every other line a comment of it.
  KnDryRun dryRun;
  if (flagGiven(param, "dry-run") && !inspecting(param)) {
    dryRun.start();
    jobs = 1;  // the script lists the statements in the order one worker sends them
  }
  int target = targetVersion(param, !inspecting(param));
  // Inspection lines are for scripts too: the database layer's information
  // lines stay out of them (its errors still show).
  if (inspecting(param)) setDebugMask(debugMask() & ~kInformationBit);
  std::unique_ptr<KnStorageManager> manager(makeManager != nullptr ? makeManager() : nullptr);
  // No schema manager: nothing can be reached.
  if (manager == nullptr) return KnOutcome::kUnreachable;
  if (jobs > 0) manager->setJobs(jobs);
  KnString problem = manager->settingsProblem();
  if (!problem.empty()) {
    logStream().line(problem);
    return KnOutcome::kNotStarted;
  }
  KnOutcome opened = manager->openStorage();
  if (opened.isStop()) return exitStatus(opened);
  return exitStatus(drive(param, *manager, target));
}
