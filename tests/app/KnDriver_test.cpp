#include "app/KnDriver.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/KnEnv.h"
#include "core/config/KnPaths.h"
#include "support/KnFakeEnv.h"
#include "support/KnTestDatabase.h"

namespace {

// What the recording manager does, shared with the factory function (a
// plain function pointer cannot carry state).
struct Recording {
  std::string haltAfter;  // operation that answers a stop
  int haltStatus = KnOutcome::kUnreachable;
  std::string refuseAt;  // operation that answers refused
  int made = 0;
  int destroyed = 0;
};
Recording recording;

// A schema manager that writes "@<operation> [target]" lines to standard
// output, so that its calls and the driver's log lines show in one order.
class RecordingManager : public KnStorageManager {
 public:
  ~RecordingManager() override { ++recording.destroyed; }
  KnOutcome lockStorage() override { return record("lock"); }
  KnOutcome erase() override { return record("erase"); }
  KnOutcome detectStorage(int target) override { return record("detect", target); }
  KnOutcome constructStorage(int requested) override { return record("construct", requested); }
  KnOutcome upgradeStorage(int target) override { return record("upgrade", target); }
  KnOutcome convertJobTables() override { return record("convert"); }
  KnOutcome ensureReadOnlyUser() override { return record("readonly"); }
  KnOutcome repair() override { return record("repair"); }
  KnOutcome alignStorage(bool asked) override { return record("align", asked ? 1 : 0); }
  // A report is a line of text, or its member of the JSON document.
  KnOutcome reportStatus(int target, KnReportOutput& output) override {
    return report(output, "status", target);
  }
  KnOutcome checkDrift(KnReportOutput& output) override { return report(output, "check"); }
  KnOutcome reportRuns(int count, KnReportOutput& output) override {
    return report(output, "runs", count);
  }
  void setJobs(int jobs) override { record("jobs", jobs); }
  KnString lockName() const override { return "kntabledef:kinu"; }

 private:
  KnOutcome report(KnReportOutput& output, const std::string& operation, int target = -999) {
    if (output.json())
      output.member(operation).string("@" + operation +
                                      (target == -999 ? "" : " " + std::to_string(target)));
    return record(operation, target);
  }
  KnOutcome record(const std::string& operation, int target = -999) {
    std::string line =
        "@" + operation + (target == -999 ? "" : " " + std::to_string(target)) + "\n";
    KnEnv::current()->writeOut(line.data(), static_cast<int>(line.size()));
    if (operation == recording.haltAfter) return KnOutcome::stop(recording.haltStatus, "halted");
    if (operation == recording.refuseAt) return KnOutcome::refused("refused");
    return KnOutcome::ok();
  }
};

KnStorageManager* makeRecording(std::shared_ptr<const KnDatabaseConfig>, KnConnectionFactory&) {
  ++recording.made;
  return new RecordingManager;
}

// Runs the driver with a kn.conf in place (an empty one unless the test
// wrote its own).
int runDriver(const std::vector<std::string>& args) {
  KnString conf = KnPaths::pathFor(KnPaths::kConfigFile);
  if (!conf.empty() && !KnEnv::current()->fileExists(conf)) KnEnv::current()->appendFile(conf, "");
  std::vector<std::string> storage = {"kntabledef"};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : storage) argv.push_back(&s[0]);
  argv.push_back(nullptr);
  return knDriverMain(static_cast<int>(storage.size()), argv.data(), KnTestDatabase::mysql(),
                      &makeRecording);
}

const std::string kPrefix = "[Mar 7, 2008 9:05:01] testhost[2412]: ";  // the fake's log prefix

// `out` of a run that reached the schema manager: the storage lock comes
// first, after the log line of a --table value.
// The arguments of a case, for its failure messages: "[-s][--table][20]".
std::string labelOf(const std::vector<std::string>& args) {
  std::string label;
  for (const std::string& a : args) label += "[" + a + "]";
  return label;
}

std::string locked(const std::string& out) {
  // Inspection (@status, @check) only reads and takes no lock.
  for (const char* report : {"@status", "@check", "@runs"})
    if (out.find(report) != std::string::npos) return out;
  size_t at = 0;
  if (out.rfind(kPrefix + "setting table version: ", 0) == 0) at = out.find('\n') + 1;
  return out.substr(0, at) + "@lock\n" + out.substr(at);
}

std::string bringUp(int target, bool align = false) {
  std::string t = std::to_string(target);
  return "@detect " + t + "\n@construct " + t + "\n@upgrade " + t +
         "\n@convert\n@readonly\n@align " + (align ? "1" : "0") + "\n";
}

// The refusal of a --table value.
std::string badTable(const std::string& value) {
  return "ERROR: --table takes a schema version from 0 to 32; \"" + value + "\" is not one.\n";
}

// The refusal of a word that is no option's value.
std::string unexpected(const std::string& word) {
  return "ERROR: unexpected argument \"" + word +
         "\": the tool takes options (beginning with a dash, such as --check) and the values of "
         "--table, --jobs, --backup, --runs and --format only; nothing was done.\n";
}

// The refusal of a --runs count.
std::string badRuns(const std::string& value) {
  return "ERROR: --runs takes a whole number of runs, 1 or more; \"" + value + "\" is not one.\n";
}

TEST(KnDriver, CommandLines) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{}, bringUp(32), 0},
      {{"--table", "28"}, kPrefix + "setting table version: 28\n" + bringUp(28), 0},
      {{"--table", "0"}, kPrefix + "setting table version: 0\n" + bringUp(0), 0},
      {{"--table", "32"}, kPrefix + "setting table version: 32\n" + bringUp(32), 0},
      {{"--table", "07"}, kPrefix + "setting table version: 07\n" + bringUp(7), 0},
      {{"--table", ""}, bringUp(32), 0},
      {{"--table", "5", "--table", "7"}, kPrefix + "setting table version: 7\n" + bringUp(7), 0},
      // A version the tool does not build, or no whole number: refused.
      {{"--table", "99"}, badTable("99"), 1},
      {{"--table", "33"}, badTable("33"), 1},
      {{"--table", "-1"}, badTable("-1"), 1},
      {{"--table", "abc"}, badTable("abc"), 1},
      {{"--table", "12abc"}, badTable("12abc"), 1},
      {{"-t", " -7"}, badTable(" -7"), 1},
      {{"--table", "99999999999"}, badTable("99999999999"), 1},
      {{"--table", "--reset"}, badTable("--reset"), 1},
      {{"--status", "--table", "40"}, badTable("40"), 1},
      {{"--erase", "--reset", "--repair"}, "@erase\n", 0},
      {{"--plow"}, "@erase\n", 0},
      {{"-p", "--repair"}, "@erase\n", 0},
      {{"-e", "--table", "9"}, kPrefix + "setting table version: 9\n@erase\n", 0},
      {{"--reset"}, kPrefix + "resetting the database.\n@erase\n" + bringUp(32), 0},
      {{"--res", "--rep"},
       kPrefix + "resetting the database.\n@erase\n" + bringUp(32) + kPrefix +
           "repairing the database.\n@repair\n",
       0},
      {{"--repair", "--table", "20"},
       kPrefix + "setting table version: 20\n" + bringUp(20) + kPrefix +
           "repairing the database.\n@repair\n",
       0},
      // A word that is no option's value ends the options: refused, with all after it.
      {{"word", "--reset"}, unexpected("word"), 1},
      {{"check"}, unexpected("check"), 1},
      {{"--erase", "now"}, unexpected("now"), 1},
      {{"-5"}, unexpected("-5"), 1},
      {{"-5", "--erase"}, unexpected("-5"), 1},
      {{"--table", "20", "status"}, unexpected("status"), 1},
      {{"--table"}, "ERROR: parameter '--table' missing input\n", 1},
      {{"-r"},
       "ERROR: ambiguous option '-r'\n\tcould be:\n\t\t-reset\n\t\t-repair\n\t\t-runs\n",
       1},
      {{"--re", "--erase"},
       "ERROR: ambiguous option '--re'\n\tcould be:\n\t\t-reset\n\t\t-repair\n",
       1},
      {{"--"}, "ERROR: unknown option --\n", 1},
      {{"--table=5"}, "ERROR: unknown option --table=5\n", 1},
      {{"--help", "--bogus"}, "ERROR: unknown option --bogus\n", 1},
      {{"--erase", "--table"}, "ERROR: parameter '--table' missing input\n", 1},
      // Inspection reads only, whatever else is asked for.
      {{"--status"}, "@status 32\n", 0},
      // Inspection prints its report alone: no log line before it.
      {{"-s", "--table", "20"}, "@status 20\n", 0},
      {{"--check", "--erase", "--reset"}, "@check\n", 0},
      {{"-c", "-s", "--repair"}, "@status 32\n@check\n", 0},
      // The alignment follows the read-only account and comes before repair.
      {{"--align"}, bringUp(32, true), 0},
      {{"-a", "--table", "25"}, kPrefix + "setting table version: 25\n" + bringUp(25, true), 0},
      {{"--repair", "-a"}, bringUp(32, true) + kPrefix + "repairing the database.\n@repair\n", 0},
      {{"--check", "--align"}, "@check\n", 0},
      {{"--erase", "--align"}, "@erase\n", 0},
      // --runs lists 1 or more; 0 would list nothing and read as "no run yet".
      {{"--runs"}, "@runs 10\n", 0},
      {{"--runs", "3"}, "@runs 3\n", 0},
      {{"--runs", "0"}, badRuns("0"), 1},
      {{"--runs", "00"}, badRuns("00"), 1},
      {{"--runs", "-1"}, badRuns("-1"), 1},
      {{"-s", "--runs", "-5", "--check"}, badRuns("-5"), 1},
      {{"--runs", "abc"}, unexpected("abc"), 1},
      // An empty --backup names no folder: refused, whatever else is asked.
      {{"--backup", ""},
       "ERROR: --backup takes the folder a backup goes to; \"\" names none (leave --backup out "
       "to use database_backup_dir), so nothing was done.\n",
       1},
      {{"--status", "--backup", ""},
       "ERROR: --backup takes the folder a backup goes to; \"\" names none (leave --backup out "
       "to use database_backup_dir), so nothing was done.\n",
       1},
      // Only a run that may change the storage backs it up: a report or a
      // dry run needs no backup folder.
      {{"--status", "--backup", "/kn-no-such-folder"}, "@status 32\n", 0},
  };
  for (const auto& c : cases) {
    std::string label = labelOf(c.args);
    KnFakeEnv env;
    recording = Recording();
    EXPECT_EQ(c.status, runDriver(c.args)) << label;
    EXPECT_EQ(c.status == 1 ? c.out : locked(c.out), env.out()) << label;
    int made = c.status == 1 ? 0 : 1;
    EXPECT_EQ(made, recording.made) << "a bad command line builds no schema manager: " << label;
    EXPECT_EQ(made, recording.destroyed) << label;
  }
}

// `out` with the one worker a dry run converts on set before the lock.
std::string oneWorker(const std::string& out) {
  size_t at = out.find("@lock\n");
  return out.substr(0, at) + "@jobs 1\n" + out.substr(at);
}

// A dry run takes no lock: its note stands where the lock would be taken.
std::string unlocked(const std::string& out) {
  size_t at = out.find("@lock\n");
  return out.substr(0, at) + kPrefix +
         "dry run: the lock kntabledef:kinu is neither taken nor waited for\n" + out.substr(at + 6);
}

// Every line of `out` begun with "-- ".
std::string commented(const std::string& out) {
  std::string text;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    end = end == std::string::npos ? out.size() : end + 1;
    text += "-- " + out.substr(start, end - start);
    start = end;
  }
  return text;
}

// A dry run drives the same operations in the same order; every line it
// prints is a comment of its script. Inspection wins over it.
TEST(KnDriver, DryRunDrivesTheSameOperationsAndCommentsEveryLine) {
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"--dry-run"}, commented(unlocked(oneWorker(locked(bringUp(32)))))},
      {{"-d", "--reset", "--table", "20"},
       commented(unlocked(oneWorker(locked(kPrefix + "setting table version: 20\n" + kPrefix +
                                           "resetting the database.\n@erase\n" + bringUp(20)))))},
      {{"--erase", "--dry", "--jobs", "4"}, commented(unlocked(oneWorker(locked("@erase\n"))))},
      {{"--dry-run", "--repair"},
       commented(unlocked(
           oneWorker(locked(bringUp(32) + kPrefix + "repairing the database.\n@repair\n"))))},
      {{"--dry-run", "--status"}, "@status 32\n"},
  };
  for (const auto& c : cases) {
    std::string label = labelOf(c.args);
    KnFakeEnv env;
    recording = Recording();
    EXPECT_EQ(0, runDriver(c.args)) << label;
    EXPECT_EQ(c.out, env.out()) << label;
    // The dry run ends with the driver: output is plain again.
    EXPECT_EQ(KnEnv::current(), &env) << label;
  }
}

// --jobs reaches the schema manager before any operation (it wins over
// database_jobs); a count that is not a
// whole number of at least 1 ends the run before a manager is built, and a
// count past the most a run uses is taken as that most.
TEST(KnDriver, JobsOption) {
  const std::string jobsError =
      "ERROR: --jobs takes a whole number of workers, 1 or more (at "
      "most 64 are used); ";
  const struct {
    std::vector<std::string> args;
    std::string out;
    int status;
  } cases[] = {
      {{"--jobs", "4"}, "@jobs 4\n@lock\n" + bringUp(32), 0},
      {{"-j", "1"}, "@jobs 1\n@lock\n" + bringUp(32), 0},
      {{"-jo", "08", "--table", "31"},
       "" + kPrefix + "setting table version: 31\n@jobs 8\n@lock\n" + bringUp(31),
       0},
      {{"--jobs", "64"}, "@jobs 64\n@lock\n" + bringUp(32), 0},
      {{"--jobs", "65"}, "@jobs 64\n@lock\n" + bringUp(32), 0},
      {{"--jobs", "99999999999999999999"}, "@jobs 64\n@lock\n" + bringUp(32), 0},
      {{"--jobs", "0"}, jobsError + "\"0\" is not one.\n", 1},
      {{"--jobs", "-3"}, jobsError + "\"-3\" is not one.\n", 1},
      {{"--jobs", "abc"}, jobsError + "\"abc\" is not one.\n", 1},
      {{"--jobs", "4x"}, jobsError + "\"4x\" is not one.\n", 1},
      {{"--jobs", ""}, jobsError + "\"\" is not one.\n", 1},
      {{"--jobs", "2.5", "--erase"}, jobsError + "\"2.5\" is not one.\n", 1},
      {{"--jobs"}, "ERROR: parameter '--jobs' missing input\n", 1},
  };
  for (const auto& c : cases) {
    std::string label = labelOf(c.args);
    KnFakeEnv env;
    recording = Recording();
    EXPECT_EQ(c.status, runDriver(c.args)) << label;
    EXPECT_EQ(c.out, env.out()) << label;
    EXPECT_EQ(c.status == 1 ? 0 : 1, recording.made) << label;
  }
}

TEST(KnDriver, HaltedManagerStopsTheRunWithStatusTwo) {
  const struct {
    std::vector<std::string> args;
    const char* haltAfter;
    std::string out;
  } cases[] = {
      {{"--erase"}, "erase", "@erase\n"},
      {{"--reset"}, "erase", kPrefix + "resetting the database.\n@erase\n"},
      {{}, "detect", "@detect 32\n"},
      {{}, "construct", "@detect 32\n@construct 32\n"},
      {{"--repair"}, "upgrade", "@detect 32\n@construct 32\n@upgrade 32\n"},
      {{"--repair"}, "readonly", "@detect 32\n@construct 32\n@upgrade 32\n@convert\n@readonly\n"},
      {{"--repair", "--align"}, "align", bringUp(32, true)},
      {{"--repair"}, "repair", bringUp(32) + kPrefix + "repairing the database.\n@repair\n"},
      {{"--status", "--check"}, "status", "@status 32\n"},
  };
  for (const auto& c : cases) {
    KnFakeEnv env;
    recording = Recording();
    recording.haltAfter = c.haltAfter;
    EXPECT_EQ(2, runDriver(c.args)) << c.haltAfter;
    EXPECT_EQ(locked(c.out), env.out()) << c.haltAfter;
    EXPECT_EQ(1, recording.destroyed) << c.haltAfter;
  }
}

// Unusable settings in kn.conf end the run with status 1 before the schema
// manager is built (building it makes the connections; on a data folder it
// starts the engine). A dry run refuses what a real run refuses: an
// unusable database_jobs unless --jobs replaces it (the one worker a dry
// run prints for does not).
TEST(KnDriver, UnusableSettingsStopTheRunBeforeTheManagerIsBuilt) {
  const std::string jobs =
      "ERROR: database_jobs takes a whole number of workers, 1 or more (at most 64 are used); "
      "\"0\" is not one.\n";
  const std::string prefix =
      "ERROR: database_prefix \"9x\" must not begin with a digit: bucket databases are named by "
      "digits followed by the storage name.\n";
  const struct {
    std::vector<std::string> args;
    std::string conf;
    int status;
    std::string out;
  } cases[] = {
      {{}, "database_prefix = 9x\n", 1, kPrefix + prefix},
      {{"--erase"}, "database_prefix = 9x\n", 1, kPrefix + prefix},
      {{"--status"},
       "database_port = 0\n",
       1,
       kPrefix + "ERROR: database_port takes a port number from 1 to 65535; \"0\" is not one.\n"},
      {{}, "database_jobs = 0\n", 1, kPrefix + jobs},
      {{"--dry-run"}, "database_jobs = 0\n", 1, commented(kPrefix + jobs)},
      {{"--jobs", "2"}, "database_jobs = 0\n", 0, "@jobs 2\n@lock\n" + bringUp(32)},
      {{"--dry-run", "--jobs", "2"},
       "database_jobs = 0\n",
       0,
       commented(unlocked("@jobs 1\n@lock\n" + bringUp(32)))},
  };
  for (const auto& c : cases) {
    std::string label = labelOf(c.args) + " " + c.conf;
    KnFakeEnv env;
    env.setFile(env.configPath(), c.conf);
    recording = Recording();
    EXPECT_EQ(c.status, runDriver(c.args)) << label;
    EXPECT_EQ(c.out, env.out()) << label;
    EXPECT_EQ(c.status == 0 ? 1 : 0, recording.made) << label;
  }
}

// A refused operation lets the run go on; a stop ends it with its own status.
TEST(KnDriver, RefusedGoesOnAndAStopGivesItsStatus) {
  const struct {
    std::vector<std::string> args;
    const char* refuseAt;
    const char* haltAfter;
    int haltStatus;
    std::string out;
    int status;
  } cases[] = {
      {{}, "construct", "", 2, bringUp(32), 0},
      {{"--reset"}, "erase", "", 2, kPrefix + "resetting the database.\n@erase\n" + bringUp(32), 0},
      {{"--repair"},
       "repair",
       "",
       2,
       bringUp(32) + kPrefix + "repairing the database.\n@repair\n",
       0},
      {{}, "", "detect", 1, "@detect 32\n", 1},
      {{"--erase"}, "", "erase", 5, "@erase\n", 5},
      {{"--status", "--check"}, "", "status", 2, "@status 32\n", 2},
      {{"--status", "--check"}, "", "check", 4, "@status 32\n@check\n", 4},
      {{"--reset", "--repair"}, "", "lock", 3, "", 3},
      // Differences left by --align end the run before repair.
      {{"--align", "--repair"}, "", "align", 4, bringUp(32, true), 4},
  };
  for (const auto& c : cases) {
    KnFakeEnv env;
    recording = Recording();
    recording.refuseAt = c.refuseAt;
    recording.haltAfter = c.haltAfter;
    recording.haltStatus = c.haltStatus;
    EXPECT_EQ(c.status, runDriver(c.args)) << c.refuseAt << c.haltAfter;
    EXPECT_EQ(locked(c.out), env.out()) << c.refuseAt << c.haltAfter;
  }
}

// --format json: the report is one JSON document on standard output (here
// each report's member holds its recording line) and everything else goes
// to standard error, also when the run stops; any other format than text
// or json, or json for a run that prints no report, is refused before a
// manager is built.
// The document of a run that ended with `status` and the ERROR line `line`
// (its line end dropped).
std::string document(int status, std::string line) {
  if (!line.empty() && line.back() == '\n') line.pop_back();
  std::string quoted;
  for (char c : line) {
    if (c == '"' || c == '\\') quoted += '\\';
    if (c == '\n') {
      quoted += "\\n";
    } else if (c == '\t') {
      quoted += "\\t";
    } else {
      quoted += c;
    }
  }
  return "{\"exit_status\":" + std::to_string(status) + ",\"error\":\"" + quoted + "\"}\n";
}

const std::string kAmbiguousR =
    "ERROR: ambiguous option '-r'\n\tcould be:\n\t\t-reset\n\t\t-repair\n\t\t-runs";

TEST(KnDriver, FormatJsonPrintsOneDocumentAndTheRestOnStandardError) {
  const std::string refusedJson =
      "ERROR: --format json is for --status, --check and --runs, which print a report; this run "
      "prints none, so nothing was done.\n";
  const struct {
    std::vector<std::string> args;
    const char* haltAfter;
    int haltStatus;
    std::string out;
    std::string err;
    int status;
  } cases[] = {
      {{"--status", "--format", "json"},
       "",
       0,
       "{\"status\":\"@status 32\",\"exit_status\":0,\"error\":null}\n",
       "@status 32\n",
       0},
      {{"-s", "-c", "--runs", "-f", "json"},
       "",
       0,
       "{\"status\":\"@status 32\",\"check\":\"@check\",\"runs\":\"@runs 10\",\"exit_status\":0,"
       "\"error\":null}\n",
       "@status 32\n@check\n@runs 10\n",
       0},
      // A stop: the document says what was reported and why the run ended.
      {{"--status", "--check", "--format", "json"},
       "status",
       2,
       "{\"status\":\"@status 32\",\"exit_status\":2,\"error\":\"halted\"}\n",
       "@status 32\n",
       2},
      // Differences are the check's finding, not an error.
      {{"--check", "--format", "json"},
       "check",
       4,
       "{\"check\":\"@check\",\"exit_status\":4,\"error\":null}\n",
       "@check\n",
       4},
      {{"--status", "--table", "40", "--format", "json"},
       "",
       0,
       "{\"exit_status\":1,\"error\":\"ERROR: --table takes a schema version from 0 to 32; "
       "\\\"40\\\" is not one.\"}\n",
       badTable("40"),
       1},
      {{"--status", "--format", "text"}, "", 0, "@status 32\n", "", 0},
      {{"--format", "text"}, "", 0, locked(bringUp(32)), "", 0},
      {{"--status", "--format", "xml"},
       "",
       0,
       "ERROR: --format takes text or json; \"xml\" is not one.\n",
       "",
       1},
      {{"--status", "--format", "JSON"},
       "",
       0,
       "ERROR: --format takes text or json; \"JSON\" is not one.\n",
       "",
       1},
      {{"--format"}, "", 0, "ERROR: parameter '--format' missing input\n", "", 1},
      // With "--format json" anywhere on the line, standard output holds
      // one document whatever goes wrong; what was said goes to standard
      // error.
      {{"--format", "json"}, "", 0, document(1, refusedJson), refusedJson, 1},
      {{"--reset", "-f", "json", "--dry-run"}, "", 0, document(1, refusedJson), refusedJson, 1},
      {{"--bogus", "-f", "json"},
       "",
       0,
       document(1, "ERROR: unknown option --bogus"),
       "ERROR: unknown option --bogus\n",
       1},
      {{"-s", "-r", "--format", "json"}, "", 0, document(1, kAmbiguousR), kAmbiguousR + "\n", 1},
      {{"--table=5", "--fo", "json"},
       "",
       0,
       document(1, "ERROR: unknown option --table=5"),
       "ERROR: unknown option --table=5\n",
       1},
      {{"status", "-f", "json"}, "", 0, document(1, unexpected("status")), unexpected("status"), 1},
      {{"--runs", "0", "-f", "json"}, "", 0, document(1, badRuns("0")), badRuns("0"), 1},
      {{"--status", "--format", "json", "--format", "xml"},
       "",
       0,
       document(1, "ERROR: --format takes text or json; \"xml\" is not one.\n"),
       "ERROR: --format takes text or json; \"xml\" is not one.\n",
       1},
      // The usage text is no error: null, with its status.
      {{"--help", "-f", "json"}, "", 0, "{\"exit_status\":1,\"error\":null}\n", "<usage>", 1},
  };
  for (const auto& c : cases) {
    std::string label = labelOf(c.args);
    KnFakeEnv env;
    recording = Recording();
    recording.haltAfter = c.haltAfter;
    recording.haltStatus = c.haltStatus;
    EXPECT_EQ(c.status, runDriver(c.args)) << label;
    EXPECT_EQ(c.out, env.out()) << label;
    if (c.err == "<usage>") {
      EXPECT_EQ(0u, env.err().find("[--repair] [--erase] [--reset]")) << label << env.err();
    } else {
      EXPECT_EQ(c.err, env.err()) << label;
    }
    EXPECT_EQ(KnEnv::current(), &env) << "standard output is plain again: " << label;
    bool refusedBeforeManager = c.status == 1;
    EXPECT_EQ(refusedBeforeManager ? 0 : 1, recording.made) << label;
  }
}

// Runs the driver in a death-test child with standard output copied to
// standard error, where EXPECT_EXIT can match it.
void runEchoed(const std::vector<std::string>& args, bool failFolder) {
  KnFakeEnv env;
  env.setEchoToStderr(true);
  if (failFolder) env.failDataFolder();
  recording = Recording();
  int status = runDriver(args);
  fprintf(stderr, "made %d\n", recording.made);
  std::exit(status);
}

const char* const kUsage =
    "^\\[--repair\\] \\[--erase\\] \\[--reset\\] \\[--table \\[table version\\]\\]\n"
    "Note: you must be careful with '--reset' it deletes all current data\\.\n"
    "\\[--status\\]  show where the storage stands; changes nothing\n"
    "\\[--check\\]   compare the storage with the schema of its version; changes nothing\n"
    "\\[--dry-run\\] print what a run would change, as an SQL script; changes nothing\n"
    "\\[--jobs N\\]  run the per-job passes on N workers \\(N more connections; default "
    "1\\)\n"
    "\\[--align\\]   then mend every difference from a fresh build of the version \\(keeps every "
    "row\\)\n"
    "\\[--backup DIR\\] dump the storage into DIR before the first change "
    "\\(database_backup_dir\\)\n"
    "\\[--runs \\[N\\]\\] list the last N runs that changed the storage \\(default 10\\); "
    "changes nothing\n"
    "\\[--format text\\|json\\] how --status, --check and --runs print: lines \\(default\\) or "
    "one JSON document \\(other lines go to standard error\\)\n"
    "Exit status: 0 done, 1 bad command line or settings, 2 a server could not be reached or "
    "refused the login, or the storage \\(or --check's comparison\\) could not be built, 3 "
    "another run holds the storage, 4 the "
    "storage differs from its schema \\(--check found differences, a construction left tables "
    "missing, or --align left some\\)\\.\nmade 0\n$";

TEST(KnDriverDeathTest, HelpVersionAndTheFolderQuery) {
  // A fresh process per child: the once-only folder query runs in each.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runEchoed({"--help", "--reset"}, false), ::testing::ExitedWithCode(1), kUsage);
  EXPECT_EXIT(runEchoed({"-h"}, false), ::testing::ExitedWithCode(1), kUsage);
  EXPECT_EXIT(runEchoed({"--version", "--help"}, false), ::testing::ExitedWithCode(1), kUsage);
  const char* const version = "^kntabledef [0-9.]+ \\(builds schema version 32\\)\nmade 0\n$";
  EXPECT_EXIT(runEchoed({"--version"}, false), ::testing::ExitedWithCode(0), version);
  EXPECT_EXIT(runEchoed({"-v", "--erase"}, false), ::testing::ExitedWithCode(0), version);
  EXPECT_EXIT(runEchoed({"--bogus"}, true), ::testing::ExitedWithCode(1),
              "^ERROR: unable to query for common data folder\\.  Exiting\\.\nmade 0\n$")
      << "the folder query comes before the command line";
  EXPECT_EXIT(runEchoed({"--bogus"}, false), ::testing::ExitedWithCode(1),
              "^ERROR: unknown option --bogus\nmade 0\n$");
}

}  // namespace
