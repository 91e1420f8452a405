// --format json run by the built tool against a private server (and a data
// folder): standard output holds one JSON document, read here with a real
// parser, and everything else the run says goes to standard error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "support/KnTestStorage.h"
#include "support/KnToolHarness.h"

namespace {

using Json = nlohmann::json;

// The shared server's port for this file; the address expected in the documents spells it out.
const int kPort = 3590;
// Configurations using this port point at a server that does not answer.
const int kDeadPort = 3599;  // nobody listens here

// The shared server is started before the first test and stopped after the last, as in the other
// inspection tests.
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

// Every test and LockHolder reach the server through this accessor.
KnToolServer* server() { return KnSharedServer::get(); }

// The columns of the history of runs, and the run's state, as every run of
// --runs and the status's last run show them.
const std::set<std::string> kRunKeys = {"run",
                                        "storage",
                                        "started",
                                        "ended",
                                        "tool_version",
                                        "system_user",
                                        "system_host",
                                        "options",
                                        "version_before",
                                        "version_after",
                                        "statements_sent",
                                        "statements_refused",
                                        "jobs_converted",
                                        "backup_file",
                                        "exit_status",
                                        "message",
                                        "state"};

// Collects the member names of a JSON object so that key sets can be compared regardless of order.
std::set<std::string> keysOf(const Json& object) {
  std::set<std::string> keys;
  for (const auto& member : object.items()) keys.insert(member.key());
  return keys;
}

// Another session holds the storage lock while the object lives.
class LockHolder {
 public:
  // Runs the command-line client on the server's socket, takes the storage lock with a zero
  // timeout, then sleeps 60 seconds to keep it; the client's error output is discarded.
  LockHolder() {
    std::string command =
        "mariadb --no-defaults -S '" + server()->socket() +
        "' -u root -pvexpa --unbuffered -N -e \"SELECT GET_LOCK('kntabledef:kinu', "
        "0); SELECT SLEEP(60)\" 2>/dev/null";
    pipe_ = popen(command.c_str(), "r");
    char granted[16] = {0};
    // held_ is true only if the pipe opened, a first line was read and it is exactly "1\n", the
    // GET_LOCK grant.
    held_ = pipe_ != nullptr && fgets(granted, sizeof granted, pipe_) != nullptr &&
            std::string(granted) == "1\n";
  }
  // Kills whichever connection holds the lock so that the client's SLEEP ends and pclose returns
  // promptly.
  ~LockHolder() {
    for (const std::string& id : server()->rows("SELECT IS_USED_LOCK('kntabledef:kinu')"))
      if (id != "NULL") server()->sql("KILL " + id);
    if (pipe_ != nullptr) pclose(pipe_);
  }
  // Tests assert this before relying on the lock being taken.
  bool held() const { return held_; }

 private:
  // The client's pipe; it stays null if popen failed.
  FILE* pipe_ = nullptr;
  // Stays false unless the constructor saw the grant.
  bool held_ = false;
};

class JsonOutputTest : public ::testing::Test {
 protected:
  // Each test starts from a wiped server; the ASSERT stops the test if the shared server is
  // missing.
  void SetUp() override {
    ASSERT_NE(server(), nullptr);
    server()->wipe();
  }
  // Text-format run against the shared server with conf_'s configuration.
  KnToolRun run(const std::string& args) { return runTool(args, conf_.folder()); }
  // Runs the tool with --format json and parses its standard output, which
  // must be one JSON document and nothing else.
  Json document(const std::string& args, int status, const std::string& folder = "") {
    // runToolApart keeps standard output and standard error apart in out and err; an empty folder
    // means conf_'s folder.
    last_ = runToolApart(args + " --format json", folder.empty() ? conf_.folder() : folder);
    // A wrong exit status prints both streams so the cause is visible.
    EXPECT_EQ(last_.status, status) << args << "\n" << last_.out << last_.err;
    try {
      // The parser rejects anything beyond one JSON value, so a stray line on standard output
      // fails here.
      return Json::parse(last_.out);
    } catch (const Json::exception& e) {
      ADD_FAILURE() << args << ": standard output is no JSON document (" << e.what() << "):\n"
                    << last_.out;
      // An empty object lets the calling test carry on; its lookups then find nothing and fail
      // their own expectations.
      return Json::object();
    }
  }
  // The one target's facts of a --status document.
  Json facts(const std::string& args = "--status") {
    // A --status document must come with exit status 0.
    Json doc = document(args, 0);
    // One server was given, so the status lists exactly one host.
    EXPECT_EQ(doc["status"]["hosts"].size(), 1u) << doc.dump();
    return doc["status"]["hosts"][0];
  }
  // Port kPort and no extra configuration text.
  KnToolConfig conf_{kPort, ""};
  // Kept so tests can examine the standard error of the last document's run.
  KnToolRun last_;  // the last document's run
};

TEST_F(JsonOutputTest, StatusOfAnEmptyServerAStorageAt31AndItsUpgrade) {
  Json doc = document("--status", 0);
  // With a reachable server, a --status run writes nothing to standard error.
  EXPECT_EQ(last_.err, "") << "nothing else was said";
  const Json& status = doc["status"];
  EXPECT_EQ(status["storage"], "kinu");
  ASSERT_EQ(status["servers"].size(), 1u);
  EXPECT_EQ(status["servers"][0]["address"], "127.0.0.1:3590");
  // Only the first three characters are compared, since the full server version varies.
  EXPECT_EQ(status["servers"][0]["server_version"].get<std::string>().substr(0, 3), "10.");
  EXPECT_TRUE(status["cluster"].is_null());
  EXPECT_EQ(status["target"], 32);
  // hosts_agree is null, not true, when only one host is listed.
  EXPECT_TRUE(status["hosts_agree"].is_null()) << "one target agrees with nobody";
  EXPECT_EQ(doc["exit_status"], 0);
  EXPECT_TRUE(doc["error"].is_null());
  const Json& empty = status["hosts"][0];
  EXPECT_EQ(empty["address"], "127.0.0.1:3590");
  EXPECT_EQ(empty["answered"], true);
  EXPECT_TRUE(empty["version"].is_null());
  // With no storage, pending_steps names a build to 32, with from and to null.
  EXPECT_EQ(empty["pending_steps"], Json::parse(R"({"build": 32, "from": null, "to": null})"));
  // Each of these is null on an empty server rather than an empty object or string.
  for (const char* none : {"interrupted_step", "read_only_account", "lock", "last_run"})
    EXPECT_TRUE(empty[none].is_null()) << none;
  EXPECT_EQ(empty["jobs_to_convert"], 0);
  EXPECT_EQ(empty["bucket_databases"], 0);

  ASSERT_EQ(run("--table 31").status, 0);
  std::string error;
  // Adds jobs 1, 200 and 300 at version 31; the counts that follow expect three jobs to convert
  // and three bucket databases.
  ASSERT_TRUE(knAddJobs(*server(), 31, {1, 200, 300}, &error)) << error;
  Json at31 = facts();
  EXPECT_EQ(at31["version"], 31);
  EXPECT_EQ(at31["pending_steps"], Json::parse(R"({"build": null, "from": 31, "to": 32})"));
  EXPECT_EQ(at31["jobs_to_convert"], 3);
  EXPECT_EQ(at31["bucket_databases"], 3);
  EXPECT_TRUE(at31["interrupted_step"].is_null());
  // The account was created without a password, and % is its first host.
  EXPECT_EQ(at31["read_only_account"]["password_set"], false);
  EXPECT_EQ(at31["read_only_account"]["hosts"][0], "%");
  // The last run is the newest of --runs, and the text line its --runs line.
  Json runs = document("--runs", 0)["runs"];
  ASSERT_EQ(runs.size(), 1u);
  // The status's last_run is the same object as the newest --runs entry.
  EXPECT_EQ(at31["last_run"], runs[0]);
  EXPECT_EQ(runs[0]["options"], "--table 31");
  // In text form the status's last run line repeats the first --runs line verbatim.
  EXPECT_TRUE(run("--status").hasLine("last run: " + run("--runs").messages().at(0)));

  // A step cut short: where it stopped.
  ASSERT_TRUE(server()->sql(
      "CREATE TABLE kinu.tablestep (kind CHAR(8), version INTEGER, positions INTEGER, jobs "
      "INTEGER, job INTEGER, mark INTEGER);"
      "INSERT INTO kinu.tablestep VALUES ('upgrade', 31, 4, 2, 200, NULL)"));
  // The same row values as the text test: version 31, position 4, job 200, 2 jobs done, with the
  // text line as the description.
  Json where = Json::parse(R"j({"kind": "upgrade", "version": 31,
      "position": 4, "jobs_done": 2, "last_job": 200,
      "description": "step 31 to 32 at position 4, after job 200 (2 jobs of the pass done)"})j");
  EXPECT_EQ(facts()["interrupted_step"], where);
  // Dropping the row returns the storage to a plain version 31 before the upgrade run below.
  ASSERT_TRUE(server()->sql("DROP TABLE kinu.tablestep"));

  // The default run upgrades the version-31 storage to 32, converting its three jobs.
  ASSERT_EQ(run("").status, 0);
  Json at32 = facts();
  EXPECT_EQ(at32["version"], 32);
  EXPECT_TRUE(at32["pending_steps"].is_null());
  EXPECT_EQ(at32["jobs_to_convert"], 0);
  const Json& upgrade = at32["last_run"];
  EXPECT_EQ(upgrade["version_before"], 31);
  EXPECT_EQ(upgrade["version_after"], 32);
  EXPECT_EQ(upgrade["jobs_converted"], 3);
  EXPECT_EQ(upgrade["exit_status"], 0);
  // get<long long> reads the count so that only a positive number is required.
  EXPECT_GT(upgrade["statements_sent"].get<long long>(), 0);
  EXPECT_EQ(upgrade["state"], "finished");
}

// Every column of the history; a run cut short has no end, and while the
// storage lock is held it is the run still running.
TEST_F(JsonOutputTest, RunsListEveryColumnAndTheState) {
  // Before any run, --runs gives an empty array, not null.
  EXPECT_EQ(document("--runs", 0)["runs"], Json::array()) << "no history yet";
  ASSERT_EQ(run("--table 31").status, 0);
  // runToolCut kills the run; 137 is 128 plus 9, the exit status of a process ended by SIGKILL.
  ASSERT_EQ(runToolCut("", conf_.folder(), 8).status, 137);
  Json runs = document("--runs", 0)["runs"];
  ASSERT_EQ(runs.size(), 2u) << runs.dump();
  // Every entry, finished or cut, carries exactly the keys of kRunKeys.
  for (const Json& each : runs) EXPECT_EQ(keysOf(each), kRunKeys) << each.dump();
  // The newest run comes first, so entry 0 is the cut run.
  const Json& cut = runs[0];
  EXPECT_EQ(cut["state"], "interrupted");
  // The cut run was started with no arguments, so its options are an empty string.
  EXPECT_EQ(cut["options"], "");
  EXPECT_EQ(cut["version_before"], 31);
  // A run with no end has only its start-side columns; everything written at the end stays null.
  for (const char* none : {"ended", "version_after", "statements_sent", "statements_refused",
                           "jobs_converted", "exit_status", "message", "backup_file"})
    EXPECT_TRUE(cut[none].is_null()) << none;
  const Json& built = runs[1];
  EXPECT_EQ(built["state"], "finished");
  // The --table 31 build started with no storage, so it has no version before.
  EXPECT_TRUE(built["version_before"].is_null()) << "there was no storage";
  EXPECT_EQ(built["version_after"], 31);
  EXPECT_EQ(built["statements_refused"], 0);
  EXPECT_EQ(built["exit_status"], 0);
  // 19 characters, the length of "YYYY-MM-DD HH:MM:SS".
  EXPECT_EQ(built["started"].get<std::string>().size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ(built["storage"], "kinu");
  // --runs 1 limits the list to the newest entry.
  EXPECT_EQ(document("--runs 1", 0)["runs"], Json::array({cut}));

  LockHolder holder;
  ASSERT_TRUE(holder.held());
  // While another session holds the storage lock, the newest run is reported as running rather
  // than interrupted.
  EXPECT_EQ(document("--runs 1", 0)["runs"][0]["state"], "running");
  Json status = facts();
  EXPECT_EQ(status["last_run"]["state"], "running");
  // The lock fact starts with "connection " while the lock is held.
  EXPECT_EQ(status["lock"].get<std::string>().rfind("connection ", 0), 0u) << status["lock"];
  KnToolRun text = run("--status");
  // The text status line for a running run shows its state, its starting version and who started
  // it.
  EXPECT_NE(text.out.find(" UTC, running, from version 31, by "), std::string::npos) << text.out;
}

TEST_F(JsonOutputTest, CheckListsEachDifferenceAndLeftoverAsInItsLines) {
  // With no storage, --check exits with 4 and lists one difference.
  Json missing = document("--check", 4)["check"];
  Json storageMissing = Json::parse(R"([{"host": null, "table": "kinu",
      "what": "storage database", "expected": "present", "found": null}])");
  EXPECT_EQ(missing["differences"], storageMissing);
  EXPECT_EQ(missing["difference_count"], 1);

  ASSERT_EQ(run("").status, 0);
  Json clean = document("--check", 0);
  // A clean check still gives every list and count, each empty or zero.
  Json nothing = Json::parse(R"({"differences": [], "leftovers": [], "index_names": [],
      "difference_count": 0, "leftover_count": 0, "index_name_count": 0})");
  EXPECT_EQ(clean["check"], nothing);
  EXPECT_TRUE(clean["error"].is_null());

  // Each change behind the tool's back, and what the check makes of it:
  // table, what, expected, found ("" for null); leftovers and index names
  // apart.
  typedef std::tuple<std::string, std::string, std::string, std::string> Entry;
  // Each change's expected entries, split into differences, leftovers and index names.
  const struct {
    const char* sql;
    std::vector<Entry> differences;
    std::vector<Entry> leftovers;
    std::vector<Entry> names;
  } changes[] = {
      {"ALTER TABLE kinu.job DROP COLUMN notes",
       {Entry{"kinu.job", "column notes", "text NULL DEFAULT NULL", ""}},
       {},
       {}},
      {"ALTER TABLE kinu.host MODIFY COLUMN name TEXT",
       {Entry{"kinu.host", "column name", "char(255) NULL DEFAULT NULL", "text NULL DEFAULT NULL"}},
       {},
       {}},
      {"ALTER TABLE kinu.log ADD COLUMN stray INT, ADD INDEX extra_idx (jobid)",
       {Entry{"kinu.log", "column stray", "", "int(11) NULL DEFAULT NULL"},
        Entry{"kinu.log", "index INDEX (jobid)", "", "extra_idx"}},
       {},
       {}},
      {"ALTER TABLE kinu.supervisor DROP PRIMARY KEY",
       {Entry{"kinu.supervisor", "index PRIMARY KEY (id)", "PRIMARY", ""}},
       {},
       {}},
      {"DROP TABLE kinu.mailqueue",
       {Entry{"kinu.mailqueue", "table", "ENGINE=InnoDB", ""}},
       {},
       {}},
      {"CREATE TABLE kinu.stray (id INT) ENGINE=InnoDB",
       {Entry{"kinu.stray", "table", "", "ENGINE=InnoDB"}},
       {},
       {}},
      {"ALTER TABLE kinu.mode ENGINE=MyISAM",
       {Entry{"kinu.mode", "engine", "InnoDB", "MyISAM"}},
       {},
       {}},
      {"INSERT INTO kinu.job (id, dbversion) VALUES (5, 32); CREATE DATABASE `0kinu`;"
       "CREATE TABLE `0kinu`.`5subjob` (id INT, allocations LONGTEXT, slots INT)",
       {Entry{"0kinu.5subjob", "column timecumulative", "dbversion 32 of job 5", ""},
        Entry{"0kinu.5work", "table", "job 5", ""}},
       {},
       {}},
      {"ALTER TABLE kinu.job ADD COLUMN reasonlevel INT; CREATE TABLE kinu.master_database (id "
       "INT) ENGINE=InnoDB",
       {},
       {Entry{"kinu.job", "column reasonlevel", "", "int(11) NULL DEFAULT NULL"},
        Entry{"kinu.master_database", "table", "", "ENGINE=InnoDB"}},
       {}},
      {"ALTER TABLE kinu.job RENAME INDEX user TO job_user",
       {},
       {},
       {Entry{"kinu.job", "index INDEX (user)", "user", "job_user"}}},
  };
  // All changes are applied before a single check, so the expected sets accumulate; the sets also
  // drop duplicates and ignore order.
  std::set<Entry> differences, leftovers, names;
  for (const auto& change : changes) {
    std::string out;
    ASSERT_TRUE(server()->sql(change.sql, &out)) << change.sql << ": " << out;
    differences.insert(change.differences.begin(), change.differences.end());
    leftovers.insert(change.leftovers.begin(), change.leftovers.end());
    names.insert(change.names.begin(), change.names.end());
  }
  // Turns a JSON list into the same set form, with null fields read as "", the convention of the
  // table above.
  auto entries = [](const Json& list) {
    std::set<Entry> found;
    for (const Json& e : list) {
      EXPECT_EQ(keysOf(e), (std::set<std::string>{"host", "table", "what", "expected", "found"}));
      // With one server, every entry's host is null.
      EXPECT_TRUE(e["host"].is_null()) << "one server: no host named";
      auto text = [&](const char* key) {
        return e[key].is_null() ? "" : e[key].get<std::string>();
      };
      found.insert(Entry{text("table"), text("what"), text("expected"), text("found")});
    }
    return found;
  };
  Json doc = document("--check", 4);
  const Json& check = doc["check"];
  EXPECT_EQ(entries(check["differences"]), differences);
  EXPECT_EQ(entries(check["leftovers"]), leftovers);
  // The counts must equal the number of distinct expected entries of each kind.
  EXPECT_EQ(check["difference_count"], differences.size());
  EXPECT_EQ(check["leftover_count"], leftovers.size());
  EXPECT_EQ(entries(check["index_names"]), names);
  EXPECT_EQ(check["index_name_count"], names.size());
  // A check that finds differences still leaves error null even though the exit status is 4.
  EXPECT_TRUE(doc["error"].is_null()) << "differences are a finding, not an error";

  // The lines tell the same entries in the same order.
  KnToolRun text = run("--check");
  EXPECT_EQ(text.status, 4);
  std::vector<std::string> lines = text.messages();
  // One line per entry plus the summary line.
  ASSERT_EQ(lines.size(), differences.size() + leftovers.size() + names.size() + 1) << text.out;
  // The summary counts match the table above: two leftovers and one renamed index.
  EXPECT_EQ(lines.back(), "check: " + std::to_string(differences.size()) +
                              " differences (2 leftovers kept, 1 index names differ)");
  // Each line is sorted by its marker text and takes the next unread entry of its kind, so the
  // JSON lists must be in the same order as the lines.
  size_t nextDifference = 0, nextLeftover = 0, nextName = 0;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    bool kept = lines[i].find("kept from an older version") != std::string::npos;
    bool named = lines[i].find("; a fresh build names it ") != std::string::npos;
    const Json& entry = kept    ? check["leftovers"][nextLeftover++]
                        : named ? check["index_names"][nextName++]
                                : check["differences"][nextDifference++];
    // Each line must begin with the table of the entry it was paired with.
    EXPECT_EQ(lines[i].rfind(entry["table"].get<std::string>() + ": ", 0), 0u)
        << lines[i] << " / " << entry.dump();
  }
}

// One document for all three; a server that does not answer still gives
// one (status 2), what the run said going to standard error; --format text
// is the lines as they always were.
TEST_F(JsonOutputTest, AllThreeAtOnceAServerDownAndTheTextFormat) {
  // Builds the storage so that the status, check and history all have content.
  ASSERT_EQ(run("").status, 0);
  Json all = document("--status --check --runs", 0);
  // The combined document holds one member per request plus exit_status and error.
  EXPECT_EQ(keysOf(all),
            (std::set<std::string>{"status", "check", "runs", "exit_status", "error"}));
  EXPECT_EQ(all["status"]["hosts"][0]["version"], 32);
  EXPECT_EQ(all["check"]["difference_count"], 0);
  EXPECT_EQ(all["runs"].size(), 1u);

  std::string inspect = "--status --check --runs";
  KnToolRun plain = run(inspect);
  // --format text prints the same output as giving no --format.
  EXPECT_EQ(run(inspect + " --format text").out, plain.out);
  EXPECT_EQ(plain.out.rfind("storage: kinu\nserver: 127.0.0.1:3590 ", 0), 0u) << plain.out;

  KnToolConfig dead(kDeadPort, "");
  // With nothing listening, the run stops after the status: exit status 2, and no check or runs
  // member.
  Json down = document(inspect, 2, dead.folder());
  EXPECT_EQ(keysOf(down), (std::set<std::string>{"status", "exit_status", "error"}))
      << "the run stopped after the status";
  const Json& host = down["status"]["hosts"][0];
  EXPECT_EQ(host["answered"], false);
  for (const char* fact : {"version", "pending_steps", "interrupted_step", "jobs_to_convert",
                           "bucket_databases", "read_only_account", "lock", "last_run"})
    EXPECT_TRUE(host[fact].is_null()) << fact;
  // A server that did not answer has a null server version in the document.
  EXPECT_TRUE(down["status"]["servers"][0]["server_version"].is_null());
  std::string error = down["error"];
  EXPECT_EQ(error.rfind("ERROR: no database server could be reached while reading the storage's "
                        "status (127.0.0.1:3599 did not answer: ",
                        0),
            0u)
      << error;
  // The error in the document was also written to standard error.
  EXPECT_NE(last_.err.find(error), std::string::npos) << last_.err;
}

// A data folder's engine says what it says on standard error; the
// document alone is on standard output, also when the folder is missing.
TEST_F(JsonOutputTest, ADataFolderGivesOneDocumentToo) {
  // A folder under the server's directory, cleared first so nothing left from an earlier run is
  // read.
  std::string folder = server()->dir() + "/json-folder";
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The dead port ensures everything read comes from the data folder.
  KnToolConfig data(kDeadPort, "database_file = " + folder + "/storage\n");
  // Builds the storage in the folder before it is inspected.
  ASSERT_EQ(runTool("", data.folder()).status, 0);
  Json doc = document("--status --check --runs", 0, data.folder());
  // A data folder shows up as an address starting with "data folder ".
  EXPECT_EQ(doc["status"]["servers"][0]["address"].get<std::string>().rfind("data folder ", 0), 0u);
  EXPECT_EQ(doc["status"]["hosts"][0]["version"], 32);
  EXPECT_EQ(doc["check"]["difference_count"], 0);
  ASSERT_EQ(doc["runs"].size(), 1u);
  EXPECT_EQ(doc["runs"][0]["version_after"], 32);

  KnToolConfig gone(kDeadPort, "database_file = " + folder + "/missing\n");
  // A missing folder gives exit status 2 and a document holding only exit_status and error.
  Json none = document("--status", 2, gone.folder());
  EXPECT_EQ(keysOf(none), (std::set<std::string>{"exit_status", "error"}));
  EXPECT_EQ(none["error"],
            "ERROR: no storage folder " + folder + "/missing; nothing was read or changed.");
  EXPECT_NE(last_.err.find(none["error"].get<std::string>()), std::string::npos) << last_.err;
  // Removes the folder so it does not outlive the test.
  std::filesystem::remove_all(folder);
}

}  // namespace
