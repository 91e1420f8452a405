#include "KnDriver.h"

#include <cstdlib>
#include <memory>

#include "KnDebug.h"
#include "KnEnv.h"
#include "KnParam.h"
#include "KnPaths.h"
#include "KnSchemaData.h"
#include "KnString.h"

namespace {

// Exit status when the schema manager could reach no database server.
const int kHaltedStatus = 2;

const char* const kUsageLines[] = {
    "[--repair] [--erase] [--reset] [--table [table version]]\n",
    "Note: you must be careful with '--reset' it deletes all current data.\n",
};

// The flags in declaration order; "table" (a text option) follows them. The
// order decides abbreviations and the order of ambiguity candidates.
const char* const kFlags[] = {"reset", "repair", "plow", "erase"};

// One schema-manager operation of the fixed order, given the target.
typedef void (*Operation)(KnStorageManager& manager, int target);

// Bringing the storage up: after detection the construction and upgrade
// steps need the target; the read-only account comes last.
const Operation kBringUp[] = {
    [](KnStorageManager& m, int target) { m.detectStorage(target); },
    [](KnStorageManager& m, int target) { m.constructStorage(target); },
    [](KnStorageManager& m, int target) { m.upgradeStorage(target); },
    [](KnStorageManager& m, int) { m.ensureReadOnlyUser(); },
};

// The help callback: usage text, then the process ends with status 1 (before
// the parser's own exit with 0).
void printUsage() {
  for (const char* line : kUsageLines) KnEnv::current()->print(line, true);
  std::exit(1);
}

// The version callback: the tool has nothing to print.
void ignoreVersion() {}

void declareOptions(KnParam& param) {
  param.setHelpCallback(&printUsage);
  param.setVersionCallback(&ignoreVersion);
  for (const char* name : kFlags) param.addFlag(name);
  param.addText("table");
}

bool flagGiven(const KnParam& param, const char* name) {
  bool given = false;
  return param.flag(name, given) && given;
}

// The current version, or the leading number of a non-empty "table" value (logged verbatim).
int targetVersion(const KnParam& param) {
  KnString table;
  param.text("table", table);
  if (table.empty()) return KnSchemaData::kLatest;
  logStream().line("setting table version: " + table);
  return table.toInt();
}

// Runs one operation; false when the manager has halted since.
bool runStep(KnStorageManager& manager, Operation operation, int target) {
  operation(manager, target);
  return !manager.halted();
}

void erase(KnStorageManager& m, int) { m.erase(); }
void repair(KnStorageManager& m, int) { m.repair(); }

// The operations a parsed command line asks for, in their fixed order.
int drive(const KnParam& param, KnStorageManager& manager, int target) {
  if (flagGiven(param, "plow") || flagGiven(param, "erase")) {
    // Erase stops the run whatever else was asked for.
    return runStep(manager, &erase, target) ? 0 : kHaltedStatus;
  }
  if (flagGiven(param, "reset")) {
    logStream().line("resetting the database.");
    if (!runStep(manager, &erase, target)) return kHaltedStatus;
  }
  for (Operation operation : kBringUp)
    if (!runStep(manager, operation, target)) return kHaltedStatus;
  if (flagGiven(param, "repair")) {
    logStream().line("repairing the database.");
    if (!runStep(manager, &repair, target)) return kHaltedStatus;
  }
  return 0;
}

}  // namespace

int knDriverMain(int argc, char** argv, KnStorageManager* (*makeManager)()) {
  // The start-up folder query: a failing one ends the process with status 1
  // before the command line is read.
  KnPaths::installFolder();
  KnParam param;
  declareOptions(param);
  if (!param.parse(argc, argv)) {
    KnEnv::current()->print(param.errorText(), true);
    return 1;
  }
  int target = targetVersion(param);
  std::unique_ptr<KnStorageManager> manager(makeManager != nullptr ? makeManager() : nullptr);
  if (manager == nullptr) return kHaltedStatus;  // no schema manager: nothing can be reached
  KnString problem = manager->settingsProblem();
  if (!problem.empty()) {
    logStream().line(problem);
    return 1;
  }
  return drive(param, *manager, target);
}
