// Bad input given to the built tool, as an administrator (or an attacker)
// would type it: each is refused with one ERROR line naming the argument or
// setting and status 1, before any server is contacted. kn.conf names a
// port where nothing listens, so a run that tried to reach a server would
// print its connection errors and end with status 2 instead.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/KnTestText.h"
#include "support/KnToolHarness.h"

namespace {

const int kDeadPort = 3549;  // nothing listens here

// The printed lines without a dry run's "-- " and the log prefix.
std::vector<std::string> plainLines(const KnToolRun& run) {
  std::vector<std::string> lines;
  for (std::string line : run.messages()) {
    if (line.rfind("-- ", 0) == 0) line = knWithoutLogPrefix(line.substr(3));
    lines.push_back(line);
  }
  return lines;
}

const std::string kTable = "ERROR: --table takes a schema version from 0 to 32; ";
const std::string kPort = "ERROR: database_port takes a port number from 1 to 65535; ";
const std::string kWait =
    "ERROR: database_lock_wait takes a whole number of seconds, 0 or more (0: do not wait); ";
const std::string kRuns = "ERROR: --runs takes a whole number of runs, 1 or more; ";

// (The whole text of this refusal is checked by the driver's tests.)
std::string unexpected(const std::string& word) {
  return "ERROR: unexpected argument \"" + word + "\": *";
}

TEST(KnArgumentsEndToEnd, BadInputIsRefusedByNameBeforeAnyServerIsContacted) {
  const struct {
    std::string args;
    std::string conf;  // lines after the host and the dead port
    std::string line;  // with "<conf>" for the path of kn.conf
  } cases[] = {
      // A version the tool does not build: a fresh build through the chain
      // to 99 would lack tables.
      {"--table 99", "", kTable + "\"99\" is not one."},
      {"--reset --table 33", "", kTable + "\"33\" is not one."},
      {"--table -1", "", kTable + "\"-1\" is not one."},
      {"--table 3l", "", kTable + "\"3l\" is not one."},
      {"--status --table 40", "", kTable + "\"40\" is not one."},
      // A word is no option: "check" is not --check.
      {"check", "", unexpected("check")},
      {"--dry-run reset", "", unexpected("reset")},
      {"-5 --erase", "", unexpected("-5")},
      // A port the client library would wrap round (68915 reaches 3379).
      {"", "database_port = 0\n", kPort + "\"0\" is not one."},
      {"", "database_port = abc\n", kPort + "\"abc\" is not one."},
      {"", "database_port = -1\n", kPort + "\"-1\" is not one."},
      {"--status", "database_port = 99999\n", kPort + "\"99999\" is not one."},
      {"--check", "database_port = 68915\n", kPort + "\"68915\" is not one."},
      // A NUL byte: the prefix the C library sees is not the one checked.
      {"", std::string("database_prefix = victim\0x\n", 27),
       "ERROR: <conf> holds a NUL byte on line 3; remove it (nothing was read or changed)."},
      // Output for scripts: a format the tool does not write, or JSON for a
      // run that prints no report.
      {"--status --format xml", "", "ERROR: --format takes text or json; \"xml\" is not one."},
      {"--runs -f ''", "", "ERROR: --format takes text or json; \"\" is not one."},
      // A dry run checks what a real run checks.
      {"--dry-run", "database_jobs = 0\n",
       "ERROR: database_jobs takes a whole number of workers, 1 or more (at most 64 are used); "
       "\"0\" is not one."},
      {"", "database_jobs = 0\n",
       "ERROR: database_jobs takes a whole number of workers, 1 or more (at most 64 are used); "
       "\"0\" is not one."},
      // Settings taken silently before: refused by name.
      {"", "database_lock_wait = -5\n", kWait + "\"-5\" is not one."},
      {"--status", "database_lock_wait = abc\n", kWait + "\"abc\" is not one."},
      {"", "database_flags = bogus\n",
       "ERROR: database_flags takes a number or the words lazy and log_times, separated by "
       "commas; \"bogus\" is neither."},
      {"", "database_prefix = 'farm\xff'\n",
       "ERROR: database_prefix holds bytes that are not UTF-8 text; a database name is text, so "
       "write the prefix in UTF-8."},
      {"--check", "database_prefix = caf\xc3\xa9_\n",
       "ERROR: database_prefix in <conf> holds a byte of 128 or above in a value written without "
       "quotes, which ends the value there (it reads \"caf\"); put the value in quotes."},
      // --runs lists one run or more.
      {"--runs 0", "", kRuns + "\"0\" is not one."},
      {"--runs -1", "", kRuns + "\"-1\" is not one."},
      {"--backup ''", "",
       "ERROR: --backup takes the folder a backup goes to; \"\" names none (leave --backup out "
       "to use database_backup_dir), so nothing was done."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("args [" + c.args + "] conf [" + c.conf + "]");
    KnToolConfig conf(kDeadPort, c.conf);
    KnToolRun run = runTool(c.args, conf.folder());
    std::string line = c.line;
    size_t at = line.find("<conf>");
    if (at != std::string::npos) line.replace(at, 6, conf.path());
    EXPECT_EQ(run.status, 1) << run.out;
    std::vector<std::string> lines = plainLines(run);
    ASSERT_EQ(lines.size(), 1u) << run.out;
    // A trailing '*' stands for any rest.
    if (line.back() == '*') lines[0] = lines[0].substr(0, line.size() - 1) + "*";
    EXPECT_EQ(lines[0], line);
  }
}

// With "--format json" anywhere on the line, standard output holds one JSON
// document whatever goes wrong (the parser's refusals included); what the
// run says goes to standard error.
TEST(KnArgumentsEndToEnd, JsonAskedForGivesADocumentOnEveryError) {
  const struct {
    std::string args;
    std::string error;
  } cases[] = {
      {"--status --bogus -f json", "ERROR: unknown option --bogus"},
      {"-r --format json",
       "ERROR: ambiguous option '-r'\\n\\tcould be:\\n\\t\\t-reset\\n"
       "\\t\\t-repair\\n\\t\\t-runs"},
      {"--table=5 -f json", "ERROR: unknown option --table=5"},
      {"stray -f json", "ERROR: unexpected argument \\\"stray\\\": *"},
      {"--runs 0 -f json", kRuns + "\\\"0\\\" is not one."},
      {"--reset -f json", "ERROR: --format json is for --status, --check and --runs, *"},
  };
  KnToolConfig conf(kDeadPort, "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    KnToolRun run = runToolApart(c.args, conf.folder());
    EXPECT_EQ(run.status, 1);
    std::string expected = "{\"exit_status\":1,\"error\":\"" + c.error;
    if (expected.back() == '*') {
      expected.pop_back();
      EXPECT_EQ(run.out.substr(0, expected.size()), expected) << run.out;
      EXPECT_EQ(run.out.substr(run.out.size() - 3), "\"}\n") << run.out;
    } else {
      EXPECT_EQ(run.out, expected + "\"}\n");
    }
    EXPECT_EQ(run.err.rfind("ERROR: ", 0), 0u) << run.err;
  }
}

// A read-only command needs no backup folder: one that is missing or not
// writable is checked only for a run that would back up.
TEST(KnArgumentsEndToEnd, OnlyARunThatBacksUpNeedsTheBackupFolder) {
  KnToolConfig conf(kDeadPort, "database_backup_dir = /kn-no-such-folder\n");
  for (const char* args : {"--status", "--dry-run"}) {
    SCOPED_TRACE(args);
    KnToolRun run = runTool(args, conf.folder());
    EXPECT_EQ(run.status, 2) << "the dead server, not the folder, ends it: " << run.out;
    EXPECT_EQ(run.out.find("database_backup_dir"), std::string::npos) << run.out;
  }
  KnToolRun run = runTool("", conf.folder());
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_EQ(
      plainLines(run),
      std::vector<std::string>{"ERROR: database_backup_dir names /kn-no-such-folder, which is "
                               "not a folder the tool can write to; nothing was read or changed."});
}

// Without a kn.conf the tool goes to localhost:3300 as root with the
// built-in password: one WARNING line says so. The configuration folder is
// made only by a run that goes on, never by a refused one.
TEST(KnArgumentsEndToEnd, NoConfigurationFileIsSaidAndARefusedRunMakesNoFolder) {
  std::string folder = std::filesystem::current_path().string() + "/kn-no-sysconf";
  std::filesystem::remove_all(folder);
  KnToolRun refused = runTool("--table 99", folder);
  EXPECT_EQ(refused.status, 1) << refused.out;
  EXPECT_FALSE(std::filesystem::exists(folder)) << "a refused run made the folder";
  KnToolRun status = runTool("--status", folder);
  EXPECT_EQ(status.status, 2) << status.out;  // nothing listens on localhost:3300 here
  EXPECT_EQ(plainLines(status)[0], "WARNING: the configuration file " + folder +
                                       "/Tzo/Kinu/kn.conf is missing: the tool goes to "
                                       "localhost:3300 as root with the built-in password (see "
                                       "kn.conf(5))")
      << status.out;
  EXPECT_EQ(knCountOf(status.out, "WARNING: the configuration file"), 1) << status.out;
  EXPECT_TRUE(std::filesystem::is_directory(folder)) << "a run that went on makes the folder";
  std::filesystem::remove_all(folder);
}

TEST(KnArgumentsEndToEnd, VersionNamesTheReleaseAndTheSchemaItBuilds) {
  KnToolConfig conf(kDeadPort, "");
  KnToolRun run = runTool("--version", conf.folder());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "kntabledef 1.0.0 (builds schema version 32)\n");
}

// A run that changes nothing makes no data folder: a missing one is said
// to be missing, and nothing is made, neither the folder (a relative one
// taken against the folder the tool runs in) nor the engine's private
// folder.
TEST(KnArgumentsEndToEnd, InspectionAndDryRunOnAMissingDataFolderMakeNothing) {
  std::string here = std::filesystem::current_path().string();
  std::filesystem::remove_all(here + "/kn missing");
  std::string temp = here + "/kn-arguments-tmp";
  std::filesystem::remove_all(temp);
  std::filesystem::create_directories(temp);
  setenv("TMPDIR", temp.c_str(), 1);
  for (const char* args : {"--status", "--check", "--dry-run", "--dry-run --reset"}) {
    SCOPED_TRACE(args);
    KnToolConfig conf(kDeadPort, "database_file = 'kn missing/data'\n");
    KnToolRun run = runTool(args, conf.folder());
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(plainLines(run), std::vector<std::string>{"ERROR: no storage folder " + here +
                                                        "/kn missing/data; nothing was read "
                                                        "or changed."})
        << run.out;
    EXPECT_FALSE(std::filesystem::exists(here + "/kn missing"));
    for (const auto& entry : std::filesystem::directory_iterator(temp))
      EXPECT_NE(entry.path().filename().string().rfind("kn-engine-", 0), 0u)
          << "a private folder for the engine was made";
  }
  unsetenv("TMPDIR");
  std::filesystem::remove_all(temp);
}

}  // namespace
