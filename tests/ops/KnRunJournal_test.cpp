// What a run leaves about itself, run by the built tool against private
// servers: the backup taken before the first change (and its restore), the
// history of runs with --runs, and the progress line on a terminal.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ops/KnBackup.h"
#include "support/KnTestStorage.h"
#include "support/KnTestText.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3560;         // the storage's server
const int kRestorePort = 3561;  // an empty server a backup is restored into
const int kDeadPort = 3569;     // nobody listens here

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

KnToolServer* server() { return KnSharedServer::get(); }

// A fresh temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    char name[] = "/tmp/kn-journal-XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }
  // The names in the folder, hidden ones included.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename().string());
    return names;
  }

 private:
  std::string path_;
};

// The storage's structure and the checksum of every table of it and of its
// buckets: equal text means equal tables holding equal rows.
std::string contents(const KnTestServer& s) {
  std::string text = knStorageSnapshot(s);
  for (const std::string& table :
       s.rows("SELECT CONCAT('`', TABLE_SCHEMA, '`.`', TABLE_NAME, '`') FROM "
              "information_schema.TABLES WHERE TABLE_SCHEMA REGEXP '^[0-9]*kinu$' ORDER BY 1"))
    for (const std::string& row : s.rows("CHECKSUM TABLE " + table)) text += row + "\n";
  return text;
}

std::string storedVersion() {
  std::vector<std::string> rows = server()->rows("SELECT version FROM kinu.tableversion");
  return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
}

class RunJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(server(), nullptr);
    server()->wipe();
  }
  KnToolRun run(const std::string& args) { return runTool(args, conf_.folder()); }
  // A storage at 31 holding jobs with their per-job tables in three buckets.
  void storageAt31() {
    ASSERT_EQ(0, run("--table 31").status);
    std::string error;
    ASSERT_TRUE(knAddJobs(*server(), 31, {1, 200, 300}, &error)) << error;
  }
  KnToolConfig conf_{kPort, ""};
};

const std::regex kBackupName("kinu-v31-[0-9]{8}T[0-9]{6}Z\\.sql\\.gz");

TEST_F(RunJournalTest, BackupBeforeTheFirstChangeRestoresTheStorageAsItWas) {
  storageAt31();
  std::string before = contents(*server());
  TempFolder folder;
  KnToolRun r = run("--backup " + folder.path());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(folder.entries().size(), 1u) << "no temporary folder is left";
  std::string name = folder.entries()[0];
  EXPECT_TRUE(std::regex_match(name, kBackupName)) << name;
  std::string file = folder.path() + "/" + name;
  EXPECT_TRUE(r.hasLinesInOrder({"backing up the storage kinu (version 31, 4 databases) to " + file,
                                 "backup written: " + file + " *", "upgrading: 31 to 32"}))
      << r.out;
  struct stat info;
  ASSERT_EQ(0, stat(file.c_str(), &info));
  EXPECT_EQ(0600u, info.st_mode & 0777) << "the dump holds the storage's rows";
  EXPECT_EQ("32", storedVersion());

  // Nothing left to change: no dump.
  KnToolRun again = run("--backup " + folder.path());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(folder.entries().size(), 1u);
  EXPECT_FALSE(again.hasLine("backing up*")) << again.out;

  // The restore the README shows, into an empty server.
  KnToolServer restore("127.0.0.1", kRestorePort);
  ASSERT_TRUE(restore.start()) << restore.lastOutput();
  KnToolRun restored = knRunCaptured("zcat '" + file + "' | mariadb --no-defaults -S '" +
                                     restore.socket() + "' -uroot -pvexpa");
  ASSERT_EQ(restored.status, 0) << restored.out;
  EXPECT_EQ(before, contents(restore));
  EXPECT_NE(before, contents(*server())) << "the upgrade changed the storage";
}

TEST_F(RunJournalTest, AFailedDumpStopsTheRunBeforeAnythingChanged) {
  storageAt31();
  // A view whose table is gone: the stock dump refuses the storage.
  ASSERT_TRUE(server()->sql(
      "CREATE TABLE kinu.gone (id INT); CREATE VIEW kinu.broken AS SELECT id FROM kinu.gone; "
      "DROP TABLE kinu.gone;"));
  std::string before = contents(*server());
  TempFolder folder;
  KnToolRun r = run("--backup " + folder.path());
  EXPECT_EQ(r.status, 2) << r.out;
  std::vector<std::string> errors;
  for (const std::string& line : r.messages())
    if (line.rfind("ERROR:", 0) == 0) errors.push_back(line);
  ASSERT_EQ(errors.size(), 1u) << r.out;
  EXPECT_NE(errors[0].find("could not be made: "), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("broken"), std::string::npos) << "the dump's own message";
  EXPECT_NE(errors[0].find("; nothing was changed."), std::string::npos) << errors[0];
  EXPECT_TRUE(folder.entries().empty()) << "nothing is left behind";
  EXPECT_EQ(before, contents(*server()));
  EXPECT_EQ("31", storedVersion());
}

// Runs `statements` as root in a client of its own, in the background,
// until stop() (by its pid): a session that holds a lock meanwhile.
class BackgroundSession {
 public:
  BackgroundSession(const KnTestServer& server, const std::string& statements) {
    pid_ = fork();
    if (pid_ == 0) {
      execlp("mariadb", "mariadb", "--no-defaults", "-S", server.socket().c_str(), "-uroot",
             "-pvexpa", "-e", statements.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~BackgroundSession() { stop(); }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The private folders a backup works in, in `folder`.
std::vector<std::string> privateFolders(const std::string& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().rfind(".kntabledef-backup-", 0) == 0)
      found.push_back(entry.path().string());
  return found;
}

// True when a file under `folder` holds `text`.
bool anyFileHolds(const std::string& folder, const std::string& text) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() &&
        knReadFile(entry.path().string()).find(text) != std::string::npos)
      return true;
  return false;
}

// A dump held up by a lock: the tool killed outright leaves its private
// folder (the password never was in it: the option file lives in memory),
// and the next run removes it; SIGTERM or SIGINT stop the dump, remove the
// folder and end the run with one line, nothing changed.
TEST_F(RunJournalTest, ADumpCutShortLeavesNoPasswordAndNoFolder) {
  storageAt31();
  // An account whose password is easy to look for.
  ASSERT_TRUE(
      server()->sql("CREATE USER dumper@'%' IDENTIFIED BY 'kn-secret-pw'; GRANT ALL ON *.* "
                    "TO dumper@'%' WITH GRANT OPTION"));
  struct Drop {
    ~Drop() { server()->sql("DROP USER dumper@'%'"); }
  } drop;
  KnToolConfig conf(kPort, "database_user = dumper\ndatabase_password = kn-secret-pw\n");
  std::string before = contents(*server());
  for (int signalNumber : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(strsignal(signalNumber));
    TempFolder folder;
    // A table the dump reads and the reading before the upgrade does not.
    BackgroundSession holder(*server(), "LOCK TABLES kinu.user WRITE; SELECT SLEEP(60)");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    KnToolProcess tool("--backup " + folder.path(), conf.folder());
    ASSERT_TRUE(tool.started());
    std::string line, out;
    while (tool.readLine(&line) && line.find("backing up the storage") == std::string::npos)
      out += line + "\n";
    ASSERT_NE(line.find("backing up the storage"), std::string::npos) << out;
    std::vector<std::string> working;
    for (int i = 0; i < 100 && working.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      working = privateFolders(folder.path());
    }
    ASSERT_EQ(working.size(), 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the dump waits for the lock
    EXPECT_FALSE(anyFileHolds(folder.path(), "kn-secret-pw")) << "the password is on disk";
    ASSERT_EQ(kill(tool.pid(), signalNumber), 0);
    std::string rest;
    while (tool.readLine(&line)) rest += line + "\n";
    int status = tool.wait();
    holder.stop();
    EXPECT_EQ(status, 128 + signalNumber) << rest;
    EXPECT_FALSE(anyFileHolds(folder.path(), "kn-secret-pw"));
    if (signalNumber == SIGKILL) {
      EXPECT_EQ(privateFolders(folder.path()).size(), 1u) << "a killed run cannot clean up";
      // The next run that backs up into the folder removes it.
      KnToolRun next = runTool("--backup " + folder.path(), conf.folder());
      EXPECT_EQ(next.status, 0) << next.out;
      EXPECT_TRUE(next.hasLine("removed " + working[0] + ", which a backup killed outright left"))
          << next.out;
      EXPECT_TRUE(privateFolders(folder.path()).empty());
      continue;
    }
    std::string name = strsignal(signalNumber) == std::string("Interrupt") ? "SIGINT" : "SIGTERM";
    EXPECT_NE(rest.find("ERROR: stopped by " + name + " while backing up the storage to " +
                        folder.path() + "/kinu-v31-"),
              std::string::npos)
        << rest;
    EXPECT_NE(rest.find(": the partial dump was removed; nothing was changed."), std::string::npos)
        << rest;
    EXPECT_EQ(knCountOf(rest, "ERROR:"), 1) << rest;
    EXPECT_TRUE(folder.entries().empty()) << "no private folder, no partial file";
    EXPECT_EQ(contents(*server()), before);
  }
}

// SIGTERM or SIGINT in the middle of a run: it stops between two jobs
// (never inside one), says in one line what was done and what was not,
// records its end with the signal's status, and ends as that signal does;
// the next run converts the rest.
TEST_F(RunJournalTest, ASignalStopsTheRunBetweenTwoJobsAndSaysSo) {
  std::vector<int> jobs;
  for (int job = 1; job <= 150; ++job) jobs.push_back(job);
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    server()->wipe();
    ASSERT_EQ(0, run("--table 31").status);
    std::string error;
    ASSERT_TRUE(knAddJobs(*server(), 31, jobs, &error)) << error;
    KnToolProcess tool("", conf_.folder());
    ASSERT_TRUE(tool.started());
    std::string line, out;
    while (tool.readLine(&line) && line.find("processing job[10]") == std::string::npos)
      out += line + "\n";
    ASSERT_NE(line.find("processing job[10]"), std::string::npos) << out;
    ASSERT_EQ(kill(tool.pid(), signalNumber), 0);
    std::string rest;
    while (tool.readLine(&line)) rest += line + "\n";
    EXPECT_EQ(tool.wait(), 128 + signalNumber) << rest;
    std::string name = signalNumber == SIGTERM ? "SIGTERM" : "SIGINT";
    std::string stop =
        "ERROR: stopped by " + name + " before converting the tables of the other jobs: done: ";
    EXPECT_EQ(knCountOf(rest, stop), 1) << rest;
    EXPECT_EQ(knCountOf(rest, "ERROR:"), 1) << rest;
    EXPECT_NE(rest.find(" jobs converted; not done: the rest of the run (nothing more was sent; "
                        "a later run resumes where this one stopped)."),
              std::string::npos)
        << rest;
    // Every job is converted or not: its mark comes with its tables.
    std::string converted = server()->rows("SELECT COUNT(*) FROM kinu.job WHERE dbversion = 32")[0];
    EXPECT_LT(std::stoi(converted), 150);
    EXPECT_NE(rest.find(", " + converted + " jobs converted;"), std::string::npos) << rest;
    std::vector<std::string> ended = server()->rows(
        "SELECT exit_status, jobs_converted FROM kntabledef_lock.run_history ORDER "
        "BY id DESC LIMIT 1");
    EXPECT_EQ(ended,
              std::vector<std::string>{std::to_string(128 + signalNumber) + "\t" + converted});
    KnToolRun next = run("");
    EXPECT_EQ(next.status, 0) << next.out;
    EXPECT_EQ(server()->rows("SELECT COUNT(*) FROM kinu.job WHERE dbversion = 32"),
              std::vector<std::string>{"150"});
  }
}

// Output to a pipe (as to a file) and the tool killed outright: every
// job the storage holds as converted has its line in the log (each line
// is flushed as it is written; the job in flight may have one more).
TEST_F(RunJournalTest, ALogIsNeverBehindTheStorage) {
  std::vector<int> jobs;
  for (int job = 1; job <= 40; ++job) jobs.push_back(job);
  ASSERT_EQ(0, run("--table 31").status);
  std::string error;
  ASSERT_TRUE(knAddJobs(*server(), 31, jobs, &error)) << error;
  KnToolRun cut = runToolCut("", conf_.folder(), 60);
  ASSERT_EQ(cut.status, 137) << cut.out;
  int converted =
      std::stoi(server()->rows("SELECT COUNT(*) FROM kinu.job WHERE dbversion = 32")[0]);
  EXPECT_GT(converted, 0) << "the cut comes in the conversion";
  int logged = knCountOf(cut.out, "processing job[");
  EXPECT_GE(logged, converted) << cut.out;
  EXPECT_LE(logged, converted + 1) << cut.out;
}

// A backup folder on a full disk: the dump's own message, and nothing of
// the run is written (no progress record, no scratch database, no history
// row), so the next plain run aligns nothing. The tool runs in a mount
// namespace of its own with a tiny tmpfs as the folder (root only).
TEST_F(RunJournalTest, AFullBackupFolderStopsTheRunBeforeItsFirstWrite) {
  if (knRunCaptured("unshare -m true").status != 0) GTEST_SKIP() << "needs a mount namespace";
  ASSERT_EQ(0, run("--table 17").status);
  ASSERT_EQ(0, run("").status);
  TempFolder folder;
  std::string history = "SELECT COUNT(*) FROM kntabledef_lock.run_history";
  std::vector<std::string> runs = server()->rows(history);
  std::string before = contents(*server());
  KnToolRun full = knRunCaptured("unshare -m sh -c \"mount -t tmpfs -o size=16k kn '" +
                                 folder.path() + "' && KN_SYSCONFDIR='" + conf_.folder() +
                                 "' exec '" KN_BINARY_DIR "/kntabledef' --align --backup '" +
                                 folder.path() + "'\" 2>&1 </dev/null");
  EXPECT_EQ(full.status, 2) << full.out;
  std::vector<std::string> errors;
  for (const std::string& line : full.messages())
    if (line.rfind("ERROR:", 0) == 0) errors.push_back(line);
  ASSERT_EQ(errors.size(), 1u) << full.out;
  EXPECT_NE(errors[0].find("No space left on device"), std::string::npos) << errors[0];
  EXPECT_EQ(errors[0].find("ended with status"), std::string::npos) << errors[0];
  EXPECT_EQ(contents(*server()), before);
  EXPECT_EQ(server()->rows("SHOW TABLES FROM kinu LIKE 'tablestep'"), std::vector<std::string>{});
  EXPECT_EQ(server()->rows("SHOW DATABASES LIKE 'kinu\\_%'"), std::vector<std::string>{});
  EXPECT_EQ(server()->rows(history), runs) << "no history row";
  KnToolRun next = run("");
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_EQ(next.out.find("align"), std::string::npos) << "nothing to resume: " << next.out;
}

// Backups taken in the same second get names of their own.
TEST(KnBackupNames, ATakenNameGetsTheNextNumber) {
  TempFolder folder;
  std::string name = KnBackup::fileName("kinu", 31, 1765625402).chars();
  EXPECT_EQ(name, "kinu-v31-20251213T113002Z.sql.gz");
  EXPECT_EQ(KnBackup::freeName(folder.path().c_str(), name.c_str()).chars(), name);
  std::ofstream(folder.path() + "/" + name) << "x";
  EXPECT_STREQ(KnBackup::freeName(folder.path().c_str(), name.c_str()).chars(),
               "kinu-v31-20251213T113002Z-2.sql.gz");
  std::ofstream(folder.path() + "/kinu-v31-20251213T113002Z-2.sql.gz") << "x";
  EXPECT_STREQ(KnBackup::freeName(folder.path().c_str(), name.c_str()).chars(),
               "kinu-v31-20251213T113002Z-3.sql.gz");
  EXPECT_STREQ(KnBackup::fileName("kinu", 31, 1765625402, "127.0.0.52:3520").chars(),
               "kinu-v31-20251213T113002Z-127.0.0.52_3520.sql.gz");
  EXPECT_STREQ(KnBackup::programMessage("mariadb-dump: Got errno 28 on write\n").chars(),
               "mariadb-dump: Got errno 28 on write (No space left on device)");
}

TEST_F(RunJournalTest, ABackupFolderThatCannotTakeADumpIsRefusedBeforeAnyServerIsAsked) {
  TempFolder folder;
  std::string file = folder.path() + "/plain-file";
  std::ofstream(file) << "x";
  static const struct {
    const char* label;
    std::string args;
    std::string conf;
    std::string error;
  } cases[] = {
      {"missing folder", "--backup " + folder.path() + "/missing", "",
       "ERROR: --backup names " + folder.path() +
           "/missing, which is not a folder the tool can "
           "write to; nothing was read or changed."},
      {"a file", "--backup " + file, "",
       "ERROR: --backup names " + file +
           ", which is not a folder the tool can write to; "
           "nothing was read or changed."},
      {"from kn.conf", "", "database_backup_dir = " + file + "\n",
       "ERROR: database_backup_dir names " + file +
           ", which is not a folder the tool can write "
           "to; nothing was read or changed."},
  };
  for (const auto& c : cases) {
    KnToolConfig dead(kDeadPort, c.conf);
    KnToolRun r = runTool(c.args, dead.folder());
    EXPECT_EQ(r.status, 1) << c.label << "\n" << r.out;
    EXPECT_EQ(r.messages(), std::vector<std::string>{c.error}) << c.label;
  }
}

TEST_F(RunJournalTest, EveryRunThatChangesTheStorageIsListedNewestFirst) {
  ASSERT_EQ(0, run("--table 30").status);
  std::string error;
  ASSERT_TRUE(knAddJobs(*server(), 30, {5, 6}, &error)) << error;
  ASSERT_EQ(0, run("").status);
  ASSERT_EQ(0, run("").status) << "nothing to change: no row";
  ASSERT_EQ(0, run("--dry-run --reset").status) << "a dry run changes nothing: no row";
  // A reset cut short after its first drop: a row without an end.
  setenv("KN_TEST_CUT_AFTER", "5", 1);
  KnToolRun cut = run("--reset");
  unsetenv("KN_TEST_CUT_AFTER");
  ASSERT_EQ(cut.status, 137) << cut.out;

  KnToolRun listed = run("--runs");
  ASSERT_EQ(listed.status, 0) << listed.out;
  std::vector<std::string> lines = listed.messages();
  ASSERT_EQ(lines.size(), 3u) << listed.out;
  std::string who = ", by " + knLoginName() + "@";
  EXPECT_TRUE(std::regex_search(
      lines[0], std::regex("^[-0-9]{10} [:0-9]{8} UTC, interrupted \\(no end recorded\\), from "
                           "version 32, by .*: kntabledef [0-9.]+ --reset$")))
      << lines[0];
  EXPECT_TRUE(std::regex_search(
      lines[1], std::regex("UTC to .*, version 30 to 32, exit status 0, [0-9]+ statements sent "
                           "\\([0-9]+ refused\\), 2 jobs converted, by .*: kntabledef [0-9.]+$")))
      << lines[1];
  EXPECT_TRUE(std::regex_search(lines[2], std::regex("version none to 30, exit status 0, [0-9]+ "
                                                     "statements sent \\([0-9]+ refused\\), 0 jobs "
                                                     "converted, by .*: kntabledef [0-9.]+ "
                                                     "--table 30$")))
      << lines[2];
  for (const std::string& line : lines) EXPECT_NE(line.find(who), std::string::npos) << line;

  KnToolRun newest = run("--runs 1");
  EXPECT_EQ(newest.messages(), std::vector<std::string>{lines[0]});
}

// The history counts the storage's refused statements only: an alignment
// tries each change on a scratch copy first, and the copy's refusals are the
// server's answers, not statements the storage refused.
TEST_F(RunJournalTest, AnAlignmentCountsNoRefusalOfItsScratchCopies) {
  ASSERT_EQ(0, run("--table 17").status);
  ASSERT_EQ(0, run("").status);
  KnToolRun aligned = run("--align");
  ASSERT_EQ(aligned.status, 0) << aligned.out;
  EXPECT_EQ(aligned.out.find("ERROR"), std::string::npos) << aligned.out;
  KnToolRun newest = run("--runs 1");
  ASSERT_EQ(newest.messages().size(), 1u) << newest.out;
  EXPECT_TRUE(std::regex_search(
      newest.messages()[0], std::regex("exit status 0, [0-9]+ statements sent \\(0 refused\\)")))
      << newest.out;
}

// A relative --backup is recorded as the absolute path of the file.
TEST_F(RunJournalTest, ARelativeBackupFolderIsRecordedAsAnAbsolutePath) {
  storageAt31();
  std::string here = std::filesystem::current_path().string();
  std::string relative = "kn-journal-relative";
  std::filesystem::remove_all(here + "/" + relative);
  std::filesystem::create_directories(here + "/" + relative);
  KnToolRun r = run("--backup ./" + relative);
  EXPECT_EQ(r.status, 0) << r.out;
  KnToolRun newest = run("--runs 1");
  EXPECT_NE(newest.out.find(", backup " + here + "/" + relative + "/kinu-v31-"), std::string::npos)
      << newest.out;
  std::filesystem::remove_all(here + "/" + relative);
}

// An erased storage has no version left: its run ends at "none", not at 0
// (which would read as a storage at version 0).
TEST_F(RunJournalTest, AnEraseEndsAtNoVersion) {
  ASSERT_EQ(0, run("").status);
  ASSERT_EQ(0, run("--erase").status);
  KnToolRun newest = run("--runs 1");
  ASSERT_EQ(newest.messages().size(), 1u) << newest.out;
  EXPECT_NE(newest.messages()[0].find(", version 32 to none, exit status 0,"), std::string::npos)
      << newest.out;
}

TEST_F(RunJournalTest, NoHistoryYetSaysSo) {
  KnToolRun r = run("--runs");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.messages(), std::vector<std::string>{"no run has changed the storage kinu yet"});
}

TEST_F(RunJournalTest, OnATerminalTheConversionShowsOneLineInsteadOfALinePerJob) {
  storageAt31();
  // `script` runs the tool on a pseudo-terminal of its own: the upgrade
  // converts the jobs on one worker, then again on two.
  for (const char* jobs : {"1", "2"}) {
    if (jobs[0] == '2') {
      ASSERT_TRUE(server()->sql("UPDATE kinu.job SET dbversion = NULL"));
    }
    KnToolRun r =
        knRunCaptured("KN_SYSCONFDIR='" + conf_.folder() + "' script -qec '" + KN_BINARY_DIR +
                      "/kntabledef --jobs " + jobs + "' /dev/null </dev/null");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("processing job["), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\r\033[Kconverting the tables of jobs: 3 of 3 jobs (100%)"),
              std::string::npos)
        << r.out;
  }
  // Piped, the lines are as they always were.
  ASSERT_TRUE(server()->sql("UPDATE kinu.job SET dbversion = NULL"));
  KnToolRun piped = run("");
  EXPECT_TRUE(piped.hasLine("processing job[300] (3/3, 100%)")) << piped.out;
  EXPECT_EQ(piped.out.find("\033[K"), std::string::npos);
}

TEST_F(RunJournalTest, ADataFolderIsBackedUpAndKeepsItsHistory) {
  TempFolder folder;
  TempFolder backups;
  KnToolConfig data(kDeadPort, "database_file = " + folder.path() + "/storage\n");
  ASSERT_EQ(0, runTool("--table 31", data.folder()).status);
  KnToolRun r = runTool("--backup " + backups.path(), data.folder());
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(backups.entries().size(), 1u);
  EXPECT_TRUE(std::regex_match(backups.entries()[0], kBackupName)) << backups.entries()[0];
  KnToolRun dump = knRunCaptured("zcat '" + backups.path() + "/" + backups.entries()[0] + "'");
  EXPECT_NE(dump.out.find("CREATE TABLE `tableversion`"), std::string::npos);
  EXPECT_NE(dump.out.find("INSERT INTO `tableversion` VALUES\n(31)"), std::string::npos);
  KnToolRun listed = runTool("--runs", data.folder());
  ASSERT_EQ(listed.messages().size(), 2u) << listed.out;
  EXPECT_NE(listed.messages()[0].find("version 31 to 32, exit status 0"), std::string::npos);
  EXPECT_NE(listed.messages()[0].find(", backup " + backups.path() + "/kinu-v31-"),
            std::string::npos);
}

}  // namespace
