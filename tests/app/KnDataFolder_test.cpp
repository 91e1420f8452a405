// The storage in a data folder (database_file): the tool runs its own engine
// on the folder, with no server to install, start or stop, and afterwards a
// normal server on the folder serves the same storage a server-built one
// holds. The engine ends with the tool on every path.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/KnTestStorage.h"
#include "support/KnTestText.h"
#include "support/KnToolHarness.h"

namespace {

// The reference storage is built over TCP on this server; the folder is
// served afterwards by a normal server on the second port. The third names
// a host nobody listens on: a run on a data folder must not need it.
const int kReferencePort = 3450;
const int kFolderServerPort = 3451;
const int kNoServerPort = 3459;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kReferencePort));

KnToolServer* reference() { return KnSharedServer::get(); }

const std::vector<int> kJobs = {1, 130, 300, 4000};

// Pids of live processes serving `folder` (a zombie has let go of it).
std::vector<int> enginesOn(const std::string& folder) {
  std::vector<int> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = knReadFile(entry.path().string() + "/cmdline");
    for (char& c : command)
      if (c == 0) c = ' ';
    if (command.find("--datadir=" + folder + " ") == std::string::npos) continue;
    std::string stat = knReadFile(entry.path().string() + "/stat");
    size_t end = stat.rfind(')');
    if (end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'Z') continue;
    pids.push_back(std::stoi(name));
  }
  return pids;
}

// The private folder of the engine `pid` (where its socket lives).
std::string privateFolderOf(int pid) {
  std::string command = knReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  for (size_t at = 0; at < command.size(); at = command.find('\0', at) + 1) {
    std::string arg = command.c_str() + at;
    if (arg.rfind("--socket=", 0) == 0) return arg.substr(9, arg.rfind('/') - 9);
    if (command.find('\0', at) == std::string::npos) break;
  }
  return "";
}

bool noEngineWithin(const std::string& folder, int seconds) {
  for (int i = 0; i < seconds * 10; ++i) {
    if (enginesOn(folder).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// Lines the engine itself would print (its log lines carry these marks).
bool hasEngineChatter(const KnToolRun& run) {
  for (const std::string& line : run.messages())
    for (const char* mark : {"[Note]", "[Warning]", "[ERROR]", "InnoDB", "mariadbd", "mysqld"})
      if (line.find(mark) != std::string::npos) return true;
  return false;
}

class DataFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(reference(), nullptr);
    reference()->wipe();
    folderServer_.stop();
    std::filesystem::remove_all(folderServer_.dir());
    std::filesystem::create_directories(folderServer_.dir());
    folder_ = folderServer_.dir() + "/data";
  }
  void TearDown() override { folderServer_.stop(); }

  // The tool on the folder; kn.conf also names a host where nothing runs.
  KnToolRun onFolder(const std::string& args) { return runTool(args, folderConf_.folder()); }
  KnToolRun onReference(const std::string& args) { return runTool(args, referenceConf_.folder()); }
  // The folder's storage as a normal server on it shows it.
  std::string folderSnapshot() {
    EXPECT_TRUE(folderServer_.resume()) << knReadFile(folderServer_.dir() + "/error.log");
    std::string snapshot = knStorageSnapshot(folderServer_);
    EXPECT_TRUE(folderServer_.stop());
    return snapshot;
  }

  KnToolServer folderServer_{"127.0.0.1", kFolderServerPort};
  std::string folder_;
  KnTestConfig folderConf_{
      "database_host = 127.0.0.1\ndatabase_port = " + std::to_string(kNoServerPort) +
      "\ndatabase_file = " + folderServer_.dir() + "/data\n"};
  KnToolConfig referenceConf_{kReferencePort, ""};
};

TEST_F(DataFolderTest, FreshBuildIsServedByANormalServerAsAServerBuiltStorage) {
  KnToolRun build = onFolder("");
  ASSERT_EQ(build.status, 0) << build.out;
  EXPECT_TRUE(build.hasLine("INFO: database engine started on the data folder " + folder_ +
                            " (new storage files made)"))
      << build.out;
  EXPECT_FALSE(hasEngineChatter(build)) << build.out;
  // The account without a password is reachable only through the engine's
  // private socket while a run lasts: the warning says so.
  EXPECT_TRUE(
      build.hasLine("WARNING: read-only user[kinu_readonly] has no password: the engine "
                    "the tool runs on the data folder answers only on a private socket "
                    "while a run lasts, but a server that later serves the folder over "
                    "the network lets anyone who can reach it log in as that user*"))
      << build.out;
  EXPECT_TRUE(enginesOn(folder_).empty()) << "the engine outlived the run";
  struct stat info;
  ASSERT_EQ(stat((folder_ + "/ibdata1").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, geteuid());
  ASSERT_EQ(stat((folder_ + "/kinu").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, geteuid());

  KnToolRun status = onFolder("--status");
  EXPECT_EQ(status.status, 0) << status.out;
  EXPECT_TRUE(status.hasLine("server: data folder " + folder_ + " *")) << status.out;
  EXPECT_TRUE(status.hasLine("version: 32*")) << status.out;
  EXPECT_FALSE(hasEngineChatter(status)) << status.out;
  KnToolRun check = onFolder("--check");
  EXPECT_EQ(check.status, 0) << check.out;

  KnToolRun server = onReference("");
  ASSERT_EQ(server.status, 0) << server.out;
  std::string expected = knStorageSnapshot(*reference());
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(folderSnapshot(), expected);

  // The storage the engine made takes utf8mb4, as the packaged server's
  // does: a job name with an emoji is kept (latin1 would refuse it).
  ASSERT_TRUE(folderServer_.resume());
  EXPECT_EQ(folderServer_.rows("SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA "
                               "WHERE SCHEMA_NAME = 'kinu'"),
            std::vector<std::string>{"utf8mb4"});
  std::string out;
  EXPECT_TRUE(
      folderServer_.sql("SET NAMES utf8mb4; INSERT INTO kinu.job (id, name) VALUES (1, "
                        "'render \xF0\x9F\x8E\xAC'); SELECT HEX(name) FROM kinu.job",
                        &out))
      << out;
  EXPECT_NE(out.find("72656E64657220F09F8EAC"), std::string::npos) << out;
  EXPECT_TRUE(folderServer_.stop());
}

TEST_F(DataFolderTest, UpgradeFrom17WithJobsEqualsTheSameUpgradeOnAServer) {
  ASSERT_EQ(0, onFolder("--table 17").status);
  ASSERT_TRUE(folderServer_.resume());
  std::string error;
  ASSERT_TRUE(knAddJobs(folderServer_, 17, kJobs, &error)) << error;
  ASSERT_TRUE(folderServer_.stop());
  KnToolRun upgrade = onFolder("");
  ASSERT_EQ(upgrade.status, 0) << upgrade.out;
  EXPECT_TRUE(upgrade.hasLine("upgrading job: 4000*")) << upgrade.out;
  EXPECT_FALSE(hasEngineChatter(upgrade)) << upgrade.out;

  ASSERT_EQ(0, onReference("--table 17").status);
  ASSERT_TRUE(knAddJobs(*reference(), 17, kJobs, &error)) << error;
  ASSERT_EQ(onReference("").status, 0);
  EXPECT_EQ(folderSnapshot(), knStorageSnapshot(*reference()));
}

// Killed in the per-job conversion: the engine goes with the tool, and the
// next run recovers the folder and finishes the work.
TEST_F(DataFolderTest, ToolKilledOutrightLeavesNoEngineAndTheNextRunCompletes) {
  std::string privateFolder;
  std::vector<int> jobs;
  for (int job = 1; job <= 600; ++job) jobs.push_back(job);
  ASSERT_EQ(onFolder("--table 31").status, 0);
  ASSERT_TRUE(folderServer_.resume());
  std::string error;
  ASSERT_TRUE(knAddJobs(folderServer_, 31, jobs, &error)) << error;
  ASSERT_TRUE(folderServer_.stop());
  {
    KnToolProcess run("", folderConf_.folder());
    ASSERT_TRUE(run.started());
    std::string line, out;
    while (run.readLine(&line) && line.find("processing job[20]") == std::string::npos)
      out += line + "\n";
    ASSERT_NE(line.find("processing job[20]"), std::string::npos) << out;
    ASSERT_EQ(enginesOn(folder_).size(), 1u);
    privateFolder = privateFolderOf(enginesOn(folder_)[0]);
    ASSERT_FALSE(privateFolder.empty());
    run.kill();
  }
  EXPECT_TRUE(noEngineWithin(folder_, 10)) << "the engine outlived a tool killed outright";
  EXPECT_TRUE(std::filesystem::exists(privateFolder));
  KnToolRun next = onFolder("");
  EXPECT_FALSE(std::filesystem::exists(privateFolder)) << "the killed run's private folder stayed";
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_FALSE(next.hasLine("processing job[1] *")) << next.out;
  EXPECT_TRUE(next.hasLine("processing job[600] *")) << next.out;
  KnToolRun status = onFolder("--status");
  EXPECT_EQ(status.status, 0) << status.out;
  EXPECT_TRUE(status.hasLine("jobs to convert: 0")) << status.out;

  // The same work uninterrupted on a server leaves the same storage.
  ASSERT_EQ(onReference("--table 31").status, 0);
  ASSERT_TRUE(knAddJobs(*reference(), 31, jobs, &error)) << error;
  ASSERT_EQ(onReference("").status, 0);
  EXPECT_EQ(folderSnapshot(), knStorageSnapshot(*reference()));
}

TEST_F(DataFolderTest, SignalToTheToolStopsTheEngineFirst) {
  std::vector<int> jobs;
  for (int job = 1; job <= 600; ++job) jobs.push_back(job);
  ASSERT_EQ(0, onFolder("--table 17").status);
  ASSERT_TRUE(folderServer_.resume());
  ASSERT_TRUE(knAddJobs(folderServer_, 17, jobs));
  ASSERT_TRUE(folderServer_.stop());
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signalNumber));
    KnToolProcess run("", folderConf_.folder());
    ASSERT_TRUE(run.started());
    std::string line;
    while (run.readLine(&line) && line.find("upgrading job: ") == std::string::npos) {
    }
    std::vector<int> engines = enginesOn(folder_);
    ASSERT_EQ(engines.size(), 1u);
    ASSERT_EQ(kill(run.pid(), signalNumber), 0);
    int status = 0;
    ASSERT_EQ(waitpid(run.pid(), &status, 0), run.pid());
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    // The tool waited for its engine to stop before it ended.
    EXPECT_TRUE(enginesOn(folder_).empty());
  }
  KnToolRun next = onFolder("");
  EXPECT_EQ(next.status, 0) << next.out;
}

TEST_F(DataFolderTest, FolderInUseStopsTheRunWithStatus2BeforeAnythingIsSent) {
  ASSERT_EQ(onFolder("").status, 0);
  ASSERT_TRUE(folderServer_.resume());
  for (const char* args : {"", "--status", "--erase"}) {
    SCOPED_TRACE(args);
    KnToolRun run = onFolder(args);
    EXPECT_EQ(run.status, 2) << run.out;
    EXPECT_EQ(run.messages(), std::vector<std::string>{"ERROR: the data folder " + folder_ +
                                                       " is in use; nothing was read or changed."})
        << run.out;
  }
  // The server holding the folder kept its storage.
  EXPECT_EQ(folderServer_.rows("SELECT COUNT(*) FROM kinu.tableversion"),
            std::vector<std::string>{"1"});
}

// A relative database_file with a blank: taken against the folder the tool
// runs in, handed whole to the engine's programs (its installer splits a
// path at blanks when it changes the folder's owner).
TEST_F(DataFolderTest, RelativePathWithABlankIsTakenAgainstTheCurrentFolder) {
  std::string here = std::filesystem::current_path().string();
  std::string base = folderServer_.dir() + "/work dir";
  std::filesystem::create_directories(base);
  KnTestConfig conf("database_file = 'kn data/storage'\n");
  ASSERT_EQ(chdir(base.c_str()), 0);
  KnToolRun build = runTool("", conf.folder());
  KnToolRun status = runTool("--status", conf.folder());
  ASSERT_EQ(chdir(here.c_str()), 0);
  EXPECT_EQ(build.status, 0) << build.out;
  EXPECT_TRUE(std::filesystem::exists(base + "/kn data/storage/kinu/job.frm")) << build.out;
  EXPECT_TRUE(status.hasLine("server: data folder " + base + "/kn data/storage *")) << status.out;
  EXPECT_TRUE(status.hasLine("version: 32")) << status.out;
}

TEST_F(DataFolderTest, FolderThatHoldsOtherFilesIsRefusedWithStatus2) {
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ + "/notes.txt") << "not a database\n";
  KnToolRun run = onFolder("");
  EXPECT_EQ(run.status, 2) << run.out;
  EXPECT_TRUE(run.hasLine("ERROR: the folder " + folder_ +
                          " holds files but no database storage; nothing was read or changed."))
      << run.out;
  EXPECT_EQ(knReadFile(folder_ + "/notes.txt"), "not a database\n");
}

}  // namespace
