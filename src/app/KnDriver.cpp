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

// One schema-manager operation of the fixed order, given the target.
typedef KnOutcome (*Operation)(KnStorageManager& manager, int target);

// Bringing the storage up: what the upgrade will discard is said before
// anything changes; after detection the construction and upgrade steps need
// the target; the per-job conversion follows them, the
// read-only account comes last.
const Operation kBringUp[] = {
    [](KnStorageManager& m, int target) { return m.foreseeUpgrade(target); },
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

// The backup folder of a run that may change the storage: --backup, else
// database_backup_dir (empty: none), as an absolute path (the history keeps
// it). Why a folder named cannot take a backup (empty when it can).
KnString backupProblem(const KnParam& param, const KnDatabaseConfig& settings, KnString* folder) {
  folder->clear();
  KnString source("--backup");
  if (param.text("backup", *folder)) {
    *folder = KnPaths::absolutePath(*folder);
  } else {
    *folder = settings.backupDir();
    source = "database_backup_dir";
  }
  if (folder->empty() || KnProcess::current()->isWritableFolder(*folder)) return KnString();
  return "ERROR: " + source + " names " + *folder +
         ", which is not a folder the tool can write to; nothing was read or changed.";
}

// Says, in one WARNING line, where a run without a configuration file goes.
void warnWithoutConfiguration(const KnDatabaseConfig& settings) {
  if (settings.fileRead()) return;
  const char* why =
      KnEnv::current()->fileExists(settings.filePath()) ? "cannot be read" : "is missing";
  logStream().line("WARNING: the configuration file " + settings.filePath() + " " + why +
                   ": the tool goes to " + KnPaths::pathFor(KnPaths::kDefaultHost) + ":" +
                   KnString(KnPaths::defaultFor(KnPaths::kDefaultPort)) + " as " +
                   KnPaths::pathFor(KnPaths::kDefaultUser) +
                   " with the built-in password (see kn.conf(5))");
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

// True when --runs was given; its count (checked before) into `count`.
bool runsAsked(const KnParam& param, int* count) {
  KnString text;
  if (!param.text("runs", text)) return false;
  KnArguments::runsCount(param, count);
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
  // No change goes to a replica or a read-only host: who the hosts are is
  // asked first. One run at a time changes a storage: the lock comes next.
  KnOutcome outcome = manager.checkWriteTargets(dry);
  if (outcome.isStop()) return outcome;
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
  // A replicated set ends alike on every host, or the run says it does not.
  if (!outcome.isStop() && !dry) outcome = manager.verifyHostsAgree();
  return outcome;
}

// The end of a changing run's hold on signals. A signal that stopped the
// run stays held: the process ends with it once everything is closed (see
// main). One that came after the run's last statement (or after another
// stop) found nothing left to stop: it is said and forgotten, and the run
// ends with its own status.
void endHold(const KnOutcome& outcome) {
  KnProcess* process = KnProcess::current();
  int held = process->heldSignal();
  bool stoppedByIt = outcome.isStop() && outcome.status() == KnOutcome::kSignalled + held;
  if (held != 0 && stoppedByIt) return;
  if (held != 0) {
    logStream().line("WARNING: " + KnProcess::signalName(held) +
                     " came after the run's last statement; the run ends as it came to");
    process->forgetHeldSignal();
  }
  process->releaseSignals();
}

// The run of a parsed command line; a stop carries its exit status and
// what was said.
KnOutcome runParsed(int argc, char** argv, const KnParam& param, KnConnectionFactory& servers,
                    ManagerMaker makeManager, KnReportOutput& output) {
  int jobs = 0;
  int runs = 0;
  int target = KnSchemaData::kLatest;
  KnString problem = KnArguments::unexpectedWord(param);
  if (problem.empty()) problem = KnArguments::targetVersion(param, &target);
  if (problem.empty()) problem = jobsProblem(param, &jobs);
  if (problem.empty()) problem = KnArguments::runsCount(param, &runs);
  if (problem.empty()) problem = KnArguments::backupValue(param);
  if (!problem.empty()) return notStarted(problem);
  std::shared_ptr<const KnDatabaseConfig> settings = std::make_shared<const KnDatabaseConfig>();
  // A dry run sends only reads through the servers' connections: the
  // changing statements become a script on standard output, every other
  // line a comment of it.
  bool dry = flagGiven(param, "dry-run") && !inspecting(param);
  // A run that may change the storage keeps a record of itself and takes a
  // backup before its first change: only such a run needs the backup folder
  // (a dry run changes nothing).
  bool recorded = !inspecting(param) && !dry;
  KnString backup;
  if (recorded) problem = backupProblem(param, *settings, &backup);
  if (!problem.empty()) return notStarted(problem, true);
  KnDryRun dryRun(servers, {KnDatabaseMysql::sessionDialect()});
  if (dry) dryRun.start();
  KnConnectionFactory& factory = dry ? dryRun.factory() : servers;
  // A run that changes nothing does not make a data folder either.
  servers.setMayInitialise(recorded);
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
  warnWithoutConfiguration(*settings);
  // The configuration folder is made (when missing) by a run that goes on
  // only, never by a refused one.
  KnEnv::current()->makeCommonDataFolder();
  std::unique_ptr<KnStorageManager> manager(makeManager(settings, factory));
  // The script lists the statements in the order one worker sends them.
  if (jobs > 0 || dry) manager->setJobs(dry ? 1 : jobs);
  if (dry) manager->setDryRun(true);
  KnOutcome opened = manager->openStorage();
  if (opened.isStop()) return opened;
  // A run that changes the storage is not cut off by SIGINT, SIGTERM or
  // SIGHUP: it stops before its next statement, says what was done and what
  // was not, and records its end. A signal held stays held: the process
  // ends with it once everything is closed (see KnProcess::holdSignals).
  if (recorded) KnProcess::current()->holdSignals();
  if (recorded) manager->recordRun(typedOptions(argc, argv), backup);
  KnOutcome outcome = drive(param, *manager, target, dry, output);
  if (recorded)
    manager->finishRun(exitStatus(outcome), outcome.isStop() ? outcome.message() : KnString());
  // The run's end reaches the listed replicas before the tool says it is done.
  if (recorded && !outcome.isStop()) manager->waitForReplicas();
  if (recorded) endHold(outcome);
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

// The parser's message as the line that ended the run (without its last
// line end).
KnString parseError(const KnParam& param) {
  const KnString& text = param.errorText();
  int length = text.length();
  if (length > 0 && text.charAt(length - 1) == '\n') --length;
  KnString line;
  line.assign(text.chars(), length);
  return line;
}

// The whole command line: the start-up folder query, the parse, the format,
// then the run. A stop carries the exit status and the line that ended the
// run (empty for --help, which is no failure).
KnOutcome runCommandLine(int argc, char** argv, KnParam& param, KnConnectionFactory& servers,
                         ManagerMaker makeManager, KnReportOutput& output) {
  // The start-up folder query: a failing one ends the run with status 1
  // before the command line is read.
  KnString installFolder;
  if (!KnPaths::installFolder(&installFolder)) {
    KnString said(KnPaths::kFolderError);
    KnEnv::current()->print(said, true);
    KnString line;
    line.assign(said.chars(), said.length() - 1);  // without its line end
    return KnOutcome::stop(KnOutcome::kNotStarted, line);
  }
  if (!param.parse(argc, argv)) {
    KnEnv::current()->print(param.errorText(), true);
    return KnOutcome::stop(KnOutcome::kNotStarted, parseError(param));
  }
  if (param.request() == KnParam::kHelp) return KnOutcome::stop(KnOutcome::kNotStarted, "");
  if (param.request() == KnParam::kVersion) return KnOutcome::ok();
  KnReportOutput::Format format = KnReportOutput::Format::kText;
  KnString problem = KnArguments::reportFormat(param, inspecting(param), &format);
  if (!problem.empty()) return notStarted(problem);
  return runParsed(argc, argv, param, servers, makeManager, output);
}

// The run with its report as one JSON document: everything else the run
// says (log lines, WARNING and ERROR lines, the parser's messages, the
// usage text) goes to standard error, and the document alone to standard
// output, whatever ended the run.
KnOutcome runAsDocument(int argc, char** argv, KnParam& param, KnConnectionFactory& servers,
                        ManagerMaker makeManager, KnReportOutput& output) {
  KnEnv* below = KnEnv::current();
  KnErrorOutputEnv diverted(below);
  KnEnv::setCurrent(&diverted);
  KnOutcome outcome = runCommandLine(argc, argv, param, servers, makeManager, output);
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
  KnParam param;
  declareOptions(param);
  KnReportOutput output(KnArguments::jsonAsked(param, argc, argv) ? KnReportOutput::Format::kJson
                                                                  : KnReportOutput::Format::kText);
  if (output.json())
    return exitStatus(runAsDocument(argc, argv, param, servers, makeManager, output));
  KnOutcome outcome = runCommandLine(argc, argv, param, servers, makeManager, output);
  endEngine(servers);
  return exitStatus(outcome);
}
