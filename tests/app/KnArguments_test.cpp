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
      {"--reset --format json", "",
       "ERROR: --format json is for --status, --check and --runs, which print a report; this "
       "run prints none, so nothing was done."},
      // A dry run checks what a real run checks.
      {"--dry-run", "database_jobs = 0\n",
       "ERROR: database_jobs takes a whole number of workers, 1 or more (at most 64 are used); "
       "\"0\" is not one."},
      {"", "database_jobs = 0\n",
       "ERROR: database_jobs takes a whole number of workers, 1 or more (at most 64 are used); "
       "\"0\" is not one."},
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
