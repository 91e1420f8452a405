#include "app/KnDriver.h"

#include <memory>

#include "app/KnArguments.h"
#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/base/KnErrorOutputEnv.h"
#include "core/base/KnOutcome.h"
#include "core/base/KnProcess.h"
#include "core/base/KnString.h"
#include "core/config/KnDatabaseConfig.h"
#include "core/config/KnPaths.h"
#include "core/db/KnDatabase.h"
#include "core/db/mysql/KnDatabaseMysql.h"
#include "core/param/KnParam.h"
#include "dryrun/KnDryRun.h"
#include "inspect/KnReportOutput.h"
#include "schema/KnSchemaData.h"

namespace {

const char* const kUsageLines[] = {
    "[--repair] [--erase] [--reset] [--table [table version]]\n",
    "Note: you must be careful with '--reset' it deletes all current data.\n",
    "[--status]  show where the storage stands; changes nothing\n",
    "[--check]   compare the storage with the schema of its version; changes nothing\n",
    "[--dry-run] print what a run would change, as an SQL script; changes nothing\n",
    "[--jobs N]  run the per-job passes on N workers (N more connections; default 1)\n",
    "[--align]   then mend every difference from a fresh build of the version (keeps every row)\n",
    "[--backup DIR] dump the storage into DIR before the first change (database_backup_dir)\n",
    "[--runs [N]] list the last N runs that changed the storage (default 10); changes nothing\n",
    "[--format text|json] how --status, --check and --runs print: lines (default) or one JSON "
    "document (other lines go to standard error)\n",
    "Exit status: 0 done, 1 bad command line or settings, 2 a server could not be reached or "
    "refused the login, or the storage (or --check's comparison) could not be built, 3 another "
    "run holds the storage, "
    "4 the storage differs from its schema (--check found differences, a construction left "
    "tables missing, or --align left some).\n",
};

// The flags in declaration order; "table" (a text option) follows them, and
// the inspection flags, "dry-run", "jobs" and "align" follow it, so that no
// earlier abbreviation changes.
// The order decides abbreviations and the order of ambiguity candidates.
const char* const kFlags[] = {"reset", "repair", "plow", "erase"};
const char* const kInspectionFlags[] = {"status", "check"};
// Runs --runs lists when it is given no count.
const int kDefaultRuns = 10;

// One schema-manager operation of the fixed order, given the target.
typedef KnOutcome (*Operation)(KnStorageManager& manager, int target);

// Bringing the storage up: after detection the construction and upgrade
// steps need the target; the per-job conversion follows them, the
// read-only account comes last.
const Operation kBringUp[] = {
    [](KnStorageManager& m, int target) { return m.detectStorage(target); },
    [](KnStorageManager& m, int target) { return m.constructStorage(target); },
    [](KnStorageManager& m, int target) { return m.upgradeStorage(target); },
    [](KnStorageManager& m, int) { return m.convertJobTables(); },
    [](KnStorageManager& m, int) { return m.ensureReadOnlyUser(); },
};

// The help callback: the usage text (the run then ends with status 1).
void printUsage() {
  for (const char* line : kUsageLines) KnEnv::current()->print(line, true);
}

// The version callback: the tool's release and the schema version it builds.
void printVersion() { KnEnv::current()->print(KnArguments::versionLine(), true); }

void declareOptions(KnParam& param) {
  param.setHelpCallback(&printUsage);
  param.setVersionCallback(&printVersion);
  for (const char* name : kFlags) param.addFlag(name);
  param.addText("table");
  for (const char* name : kInspectionFlags) param.addFlag(name);
  param.addFlag("dry-run");
  param.addText("jobs");
  param.addFlag("align");
  param.addText("backup");
  param.addOptionalCount("runs");
  param.addText("format");
}

// A stop with status 1 after saying `problem` (as a log line when `logged`).
KnOutcome notStarted(const KnString& problem, bool logged = false) {
  if (logged)
    logStream().line(problem);
  else
    KnEnv::current()->print(problem + "\n", true);
  return KnOutcome::stop(KnOutcome::kNotStarted, problem);
}

// The backup folder: --backup, else database_backup_dir (empty: none). Why a
// folder named cannot take a backup (empty when it can).
KnString backupProblem(const KnParam& param, const KnDatabaseConfig& settings, KnString* folder) {
  folder->clear();
  KnString source("--backup");
  if (!param.text("backup", *folder)) {
    *folder = settings.backupDir();
    source = "database_backup_dir";
  }
  if (folder->empty() || KnProcess::current()->isWritableFolder(*folder)) return KnString();
  return "ERROR: " + source + " names " + *folder +
         ", which is not a folder the tool can write to; nothing was read or changed.";
}

// The options as typed, for the history of runs.
KnString typedOptions(int argc, char** argv) {
  KnString options;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) options.append(' ');
    options.append(argv[i]);
  }
  return options;
}

// The --jobs count into `jobs` (0 when not given); why it is unusable (empty
// when it is not).
KnString jobsProblem(const KnParam& param, int* jobs) {
  *jobs = 0;
  KnString text;
  if (!param.text("jobs", text)) return KnString();
  return KnDatabaseConfig::parseJobs(text, "--jobs", jobs);
}

bool flagGiven(const KnParam& param, const char* name) {
  bool given = false;
  return param.flag(name, given) && given;
}

// Logs a non-empty "table" value verbatim.
void logTableValue(const KnParam& param) {
  KnString table;
  if (param.text("table", table) && !table.empty())
    logStream().line("setting table version: " + table);
}

// The exit status of a run that ended with `outcome`: a stop's own, else 0.
int exitStatus(const KnOutcome& outcome) { return outcome.isStop() ? outcome.status() : 0; }

KnOutcome erase(KnStorageManager& m, int) { return m.erase(); }
KnOutcome repair(KnStorageManager& m, int) { return m.repair(); }

bool runsAsked(const KnParam& param, int* count) {
  KnString text;
  if (!param.text("runs", text)) return false;
  *count = text.empty() ? kDefaultRuns : text.toInt();
  return true;
}

bool inspecting(const KnParam& param) {
  int count = 0;
  return flagGiven(param, "status") || flagGiven(param, "check") || runsAsked(param, &count);
}

// The operations a parsed command line asks for, in their fixed order; a
// stop ends the run at once. A dry run changes nothing: it takes no lock.
KnOutcome drive(const KnParam& param, KnStorageManager& manager, int target, bool dry,
                KnReportOutput& output) {
  // Inspection only reads: whatever else was asked for, nothing changes.
  if (inspecting(param)) {
    KnOutcome outcome = KnOutcome::ok();
    if (flagGiven(param, "status")) outcome = manager.reportStatus(target, output);
    if (!outcome.isStop() && flagGiven(param, "check")) outcome = manager.checkDrift(output);
    int count = 0;
    if (!outcome.isStop() && runsAsked(param, &count)) outcome = manager.reportRuns(count, output);
    return outcome;
  }
  // One run at a time changes a storage: the lock comes before anything.
  KnOutcome outcome = KnOutcome::ok();
  if (dry)
    logStream().line("dry run: the lock " + manager.lockName() +
                     " is neither taken nor waited for");
  else
    outcome = manager.lockStorage();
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
  // The alignment needs the storage at its version with its jobs converted,
  // and repair works on what it leaves.
  if (!outcome.isStop()) outcome = manager.alignStorage(flagGiven(param, "align"));
  if (!outcome.isStop() && flagGiven(param, "repair")) {
    logStream().line("repairing the database.");
    outcome = repair(manager, target);
  }
  return outcome;
}

// The run of a parsed command line; a stop carries its exit status and
// what was said.
KnOutcome runParsed(int argc, char** argv, const KnParam& param, KnConnectionFactory& servers,
                    ManagerMaker makeManager, KnReportOutput& output) {
  int jobs = 0;
  int target = KnSchemaData::kLatest;
  KnString problem = KnArguments::unexpectedWord(param);
  if (problem.empty()) problem = KnArguments::targetVersion(param, &target);
  if (problem.empty()) problem = jobsProblem(param, &jobs);
  if (!problem.empty()) return notStarted(problem);
  std::shared_ptr<const KnDatabaseConfig> settings = std::make_shared<const KnDatabaseConfig>();
  KnString backup;
  problem = backupProblem(param, *settings, &backup);
  if (!problem.empty()) return notStarted(problem, true);
  // A dry run sends only reads through the servers' connections: the
  // changing statements become a script on standard output, every other
  // line a comment of it.
  bool dry = flagGiven(param, "dry-run") && !inspecting(param);
  KnDryRun dryRun(servers, {KnDatabaseMysql::sessionDialect()});
  if (dry) dryRun.start();
  KnConnectionFactory& factory = dry ? dryRun.factory() : servers;
  // A run that changes nothing does not make a data folder either.
  servers.setMayInitialise(!dry && !inspecting(param));
  // An inspection's lines are its report alone.
  if (!inspecting(param)) logTableValue(param);
  // Inspection lines are for scripts too: the database layer's information
  // lines stay out of them (its errors still show).
  if (inspecting(param)) setDebugMask(debugMask() & ~KnDebug::kInformationBit);
  // Unusable settings are refused before the schema manager is built: it
  // makes the connections (on a data folder, it starts the engine). A given
  // --jobs replaces database_jobs, as in the run itself.
  problem = settings->problem(jobs > 0);
  if (!problem.empty()) return notStarted(problem, true);
  std::unique_ptr<KnStorageManager> manager(makeManager(settings, factory));
  // The script lists the statements in the order one worker sends them.
  if (jobs > 0 || dry) manager->setJobs(dry ? 1 : jobs);
  if (dry) manager->setDryRun(true);
  KnOutcome opened = manager->openStorage();
  if (opened.isStop()) return opened;
  // A run that may change the storage keeps a record of itself (a dry run
  // changes nothing).
  bool recorded = !inspecting(param) && !dry;
  if (recorded) manager->recordRun(typedOptions(argc, argv), backup);
  KnOutcome outcome = drive(param, *manager, target, dry, output);
  if (recorded)
    manager->finishRun(exitStatus(outcome), outcome.isStop() ? outcome.message() : KnString());
  return outcome;
}

// The engine on a data folder, if the run started one, outlives every
// connection and ends with the run (a WARNING line when it did not stop
// cleanly).
void endEngine(KnConnectionFactory& servers) {
  KnDatabase::dropConnections();
  KnString stopProblem = servers.stopEngine();
  if (!stopProblem.empty()) logStream().line("WARNING: " + stopProblem);
}

// The run with its report as one JSON document: everything else the run
// says (log lines, WARNING and ERROR lines) goes to standard error, and the
// document alone to standard output, also when the run stopped.
KnOutcome runAsDocument(int argc, char** argv, const KnParam& param, KnConnectionFactory& servers,
                        ManagerMaker makeManager, KnReportOutput& output) {
  KnEnv* below = KnEnv::current();
  KnErrorOutputEnv diverted(below);
  KnEnv::setCurrent(&diverted);
  KnOutcome outcome = runParsed(argc, argv, param, servers, makeManager, output);
  // The engine ends before the document, so that what it says goes to
  // standard error too.
  endEngine(servers);
  KnEnv::setCurrent(below);
  // Differences (status 4) are the report's own finding, not a failure.
  bool failed = outcome.isStop() && outcome.status() != KnOutcome::kDrift;
  std::string document =
      output.document(exitStatus(outcome), failed ? outcome.message().chars() : "");
  below->writeOut(document.data(), static_cast<int>(document.size()));
  below->flushOut();
  return outcome;
}

}  // namespace

int knDriverMain(int argc, char** argv, KnConnectionFactory& servers, ManagerMaker makeManager) {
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
  KnReportOutput::Format format = KnReportOutput::Format::kText;
  KnString problem = KnArguments::reportFormat(param, inspecting(param), &format);
  if (!problem.empty()) return exitStatus(notStarted(problem));
  KnReportOutput output(format);
  if (output.json())
    return exitStatus(runAsDocument(argc, argv, param, servers, makeManager, output));
  KnOutcome outcome = runParsed(argc, argv, param, servers, makeManager, output);
  endEngine(servers);
  return exitStatus(outcome);
}
