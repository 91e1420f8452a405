// The private engine on a data folder: against the real mariadbd for the
// life cycle (fresh folder, in use, killed parent, signals, ownership), and
// through a scripted process layer for the failure paths.
#include "core/db/engine/KnEmbeddedEngine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/KnPosixProcess.h"
#include "core/db/link/KnRecord.h"
#include "core/db/mysql/KnDatabaseMysql.h"
#include "support/KnTestConfig.h"
#include "support/KnTestEnv.h"
#include "support/KnTestServer.h"
#include "support/KnTestText.h"

namespace {

// The normal server that serves a folder after the engine: its own address.
const char kPlainHost[] = "127.0.0.1";
// TCP port the script's normal server listens on, passed as KN_DB_PORT; the engine itself is
// reached through its socket by EngineClient.
const int kPlainPort = 3341;
// Id that the root-only cases chown folders to, and that they expect the engine process and the
// data files to take.
const int kNobody = 65534;

// mkdtemp needs a writable, NUL-terminated buffer whose trailing XXXXXX it replaces, hence the
// vector copy; an empty result on failure is what the fixtures assert against.
std::string makeTempFolder() {
  std::string pattern = "/tmp/kn-engine-test-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  if (mkdtemp(name.data()) == nullptr) return "";
  chmod(name.data(), 0755);  // another owner's engine must reach its data folder
  return name.data();
}

// Real sleep, used only by the polling helpers against a live engine.
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// True while a mariadbd serving `folder` runs as `pid`, up to the moment all
// its threads have ended (only then are its files and their locks let go: a
// zombie leader may still have threads tearing down, and an exiting process
// has already lost its arguments).
bool engineAlive(int pid, const std::string& folder) {
  // A pid of zero or below never names an engine; runEngineInChild leaves the pid at 0 when
  // nothing started.
  if (pid <= 0) return false;
  std::string proc = "/proc/" + std::to_string(pid);
  std::string stat = knReadFile(proc + "/stat");
  // The command name in field 2 sits in parentheses and may itself hold spaces or ')', so the
  // fields are split only after the last ')'; end + 2 skips that ')' and the space after it.
  size_t end = stat.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream fields(stat.substr(end + 2));
  std::string field;
  std::vector<std::string> rest;  // from the state (field 3) on
  while (fields >> field) rest.push_back(field);
  // A stat that is short or could not be read counts as a process that is gone.
  if (rest.size() < 18) return false;
  // rest starts at field 3, so rest[17] is field 3 + 17 = 20, the thread count. A zombie with one
  // thread or none has finished, while one with more still has threads that may hold the folder's
  // files.
  bool deadZombie = rest[0] == "Z" && std::atoi(rest[17].c_str()) <= 1;  // field 20: threads
  if (deadZombie) return false;
  // cmdline separates arguments with NULs; turning them into spaces lets one find() match
  // "--datadir=<folder> " with its trailing space. This holds even for the last argument, and a
  // folder that is a prefix of another does not match. An empty command line counts as alive.
  std::string command = knReadFile(proc + "/cmdline");
  for (char& c : command)
    if (c == 0) c = ' ';
  return command.empty() || command.find("--datadir=" + folder + " ") != std::string::npos;
}

// Polls every 50 ms, so the budget is seconds × 20 looks: 10 s gives 200. Returns true at the
// first look that finds the engine gone.
bool engineGoneWithin(int pid, const std::string& folder, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (!engineAlive(pid, folder)) return true;
    sleepMs(50);
  }
  return false;
}

// atoi gives 0 for text with no number, which engineAlive treats as not alive.
int pidFromFile(const std::string& path) { return std::atoi(knReadFile(path).c_str()); }

// Returns a state word rather than a bool, so a failed ASSERT_EQ shows "missing". uid is written
// only when stat succeeds, which is why callers preset it to -1.
std::string ownerOf(const std::string& path, int* uid) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return "missing";
  *uid = static_cast<int>(info.st_uid);
  return "present";
}

// "\nUid:" is 5 characters, so atoi starts just after it, skips the whitespace and stops at the
// first number of the line, the real user id; -1 when the line is missing.
int processUserId(int pid) {
  std::string status = knReadFile("/proc/" + std::to_string(pid) + "/status");
  size_t at = status.find("\nUid:");
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 5);
}

// Statements through the project's client over the engine's socket.
class EngineClient {
 public:
  // config_ is declared before db_, so the socket and user settings exist before the client object
  // is built; the client names localhost with port 0.
  explicit EngineClient(const KnEmbeddedEngine& engine)
      : config_("database_socket = " + std::string(engine.socketPath().chars()) +
                "\ndatabase_user = " + engine.user().chars() + "\n"),
        db_("localhost", 0, std::make_shared<const KnDatabaseConfig>()) {}
  bool execute(const std::string& statement) { return db_.execute(statement.c_str()); }
  // Rows as "a,b" lines; "<unreachable>" when the statement could not be sent.
  std::string rows(const std::string& statement) {
    // A query that cannot be sent gives "<unreachable>", which keeps a failure apart from an empty
    // result.
    if (!db_.query(statement.c_str())) return "<unreachable>";
    std::string out;
    KnRecord record;
    while (db_.fetchRow(record)) {
      // Fields are joined by commas and each row ends with "\n"; three two-field rows give
      // "1,one\n2,zwei\n3,trois\n".
      for (int i = 0; i < record.fieldCount(); ++i)
        out += std::string(i > 0 ? "," : "") + record.text(i).chars();
      out += "\n";
    }
    return out;
  }

 private:
  KnTestConfig config_;
  KnDatabaseMysql db_;
};

// Runs a normal server on `<base>/data` through the project's script.
std::string plainServer(const std::string& base, const std::string& command,
                        const std::string& args = "") {
  // The script gets host, port and base folder through environment variables, with stdin from
  // /dev/null and all output in plain.log. A non-zero or abnormal exit prefixes the log text with
  // "<failed> ", which callers search for.
  std::string log = base + "/plain.log";
  std::string line = "KN_DB_HOST=" + std::string(kPlainHost) +
                     " KN_DB_PORT=" + std::to_string(kPlainPort) + " KN_DB_DIR=" + base + " bash " +
                     KN_SOURCE_DIR + "/scripts/kn-mariadb.sh " + command + " " + args + " >" + log +
                     " 2>&1 </dev/null";
  int status = std::system(line.c_str());
  std::string out = knReadFile(log);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? out : "<failed> " + out;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // When skipped, base_ stays empty and TearDown removes nothing.
    if (!KnTestServer::available()) GTEST_SKIP() << "no MariaDB server installed";
    base_ = makeTempFolder();
    ASSERT_FALSE(base_.empty());
    // folder_ does not exist yet, so every test starts from a missing data folder unless it makes
    // one.
    folder_ = base_ + "/data";
  }
  void TearDown() override {
    if (!base_.empty()) std::filesystem::remove_all(base_);
  }

  // Starts an engine in a forked child that then waits; returns the child's
  // pid and the engine's pid once it runs (0 and 0 when it did not start).
  int runEngineInChild(int* enginePid) {
    std::string report = base_ + "/child-report";
    // A report left by an earlier call is removed first; otherwise the wait below could end on a
    // stale pid.
    std::remove(report.c_str());
    // The child starts the engine and then pauses for good, so the engine lives exactly as long as
    // the child until the test kills or signals it; exit status 3 marks a failed start.
    pid_t child = fork();
    if (child == 0) {
      KnEmbeddedEngine engine(folder_.c_str());
      if (engine.start() != KnEmbeddedEngine::kRunning) _exit(3);
      std::ofstream(report + ".tmp") << engine.pidFile().chars();
      // Writing to .tmp and renaming makes the report appear whole, so the parent never reads a
      // half-written path.
      std::rename((report + ".tmp").c_str(), report.c_str());
      for (;;) pause();
    }
    // Waits up to 600 × 50 ms = 30 s; a child that exits first, after a failed start, ends the
    // wait with 0.
    for (int i = 0; i < 600 && !std::filesystem::exists(report); ++i) {
      if (waitpid(child, nullptr, WNOHANG) == child) return 0;
      sleepMs(50);
    }
    *enginePid = pidFromFile(knReadFile(report));
    return child;
  }

  std::string base_;
  std::string folder_;
};

TEST_F(EngineTest, FreshFolderIsBuiltThenServedByANormalServerWithTheSameRows) {
  // The timings are printed for information only; no assertion rests on them.
  auto before = std::chrono::steady_clock::now();
  KnEmbeddedEngine engine(folder_.c_str());
  ASSERT_EQ(engine.start(), KnEmbeddedEngine::kRunning) << engine.message().chars();
  auto started = std::chrono::steady_clock::now();
  // The folder was missing, so this start built it; the engine's account has an empty password.
  EXPECT_TRUE(engine.initialised());
  EXPECT_EQ(engine.password(), KnString(""));
  int serverPid = engine.pid();
  EXPECT_EQ(pidFromFile(engine.pidFile().chars()), serverPid);
  // The socket lives in the engine's private folder, whose removal by stop() is checked below.
  std::string privateFolder =
      std::filesystem::path(engine.socketPath().chars()).parent_path().string();
  {
    EngineClient client(engine);
    ASSERT_TRUE(client.execute("CREATE DATABASE kntest"));
    ASSERT_TRUE(client.execute("CREATE TABLE kntest.t (id INT PRIMARY KEY, v VARCHAR(20))"));
    ASSERT_TRUE(
        client.execute("INSERT INTO kntest.t VALUES (1, 'one'), (2, 'zwei'), (3, 'trois')"));
    EXPECT_EQ(client.rows("SELECT id, v FROM kntest.t ORDER BY id"), "1,one\n2,zwei\n3,trois\n");
  }
  auto stopping = std::chrono::steady_clock::now();
  EXPECT_TRUE(engine.stop()) << engine.message().chars();
  auto stopped = std::chrono::steady_clock::now();
  EXPECT_FALSE(engine.running());
  EXPECT_FALSE(engineAlive(serverPid, folder_));
  EXPECT_FALSE(std::filesystem::exists(privateFolder)) << "private folder left behind";
  int uid = -1;
  ASSERT_EQ(ownerOf(folder_ + "/ibdata1", &uid), "present");
  // After stop, the data files belong to the user running the test, since the engine ran as that
  // user on its own folder.
  EXPECT_EQ(uid, static_cast<int>(geteuid()));
  std::printf("engine timing: init+start %.3f s, stop %.3f s\n",
              std::chrono::duration<double>(started - before).count(),
              std::chrono::duration<double>(stopped - stopping).count());

  // A normal server on the same folder, over TCP, sees the same rows.
  std::string out = plainServer(base_, "start");
  // The plain server must start cleanly before its rows are compared; the client's -N -B output is
  // tab-separated, without headers.
  ASSERT_EQ(out.find("<failed>"), std::string::npos) << out;
  std::string rows =
      plainServer(base_, "client", "-N -B -e 'SELECT id, v FROM kntest.t ORDER BY id'");
  // Stopped before the engine takes the folder again, because a running server would leave the
  // folder in use.
  plainServer(base_, "stop");
  EXPECT_EQ(rows, "1\tone\n2\tzwei\n3\ttrois\n");

  // And the engine takes the folder again, without initialising it.
  auto again = std::chrono::steady_clock::now();
  ASSERT_EQ(engine.start(), KnEmbeddedEngine::kRunning) << engine.message().chars();
  auto restarted = std::chrono::steady_clock::now();
  // The folder already holds storage, so this start skips initialisation, and the rows from the
  // first run are still there.
  EXPECT_FALSE(engine.initialised());
  EngineClient client(engine);
  EXPECT_EQ(client.rows("SELECT COUNT(*) FROM kntest.t"), "3\n");
  std::printf("engine timing: start %.3f s\n",
              std::chrono::duration<double>(restarted - again).count());
}

// The first engine holds the folder's locks; the second reports kInUse with a message naming the
// folder and leaves the first serving.
TEST_F(EngineTest, SecondEngineOnAHeldFolderReportsInUseAndLeavesTheFirstRunning) {
  KnEmbeddedEngine first(folder_.c_str());
  ASSERT_EQ(first.start(), KnEmbeddedEngine::kRunning) << first.message().chars();
  KnEmbeddedEngine second(folder_.c_str());
  EXPECT_EQ(second.start(), KnEmbeddedEngine::kInUse);
  EXPECT_EQ(std::string(second.message().chars()), "the data folder " + folder_ + " is in use");
  EXPECT_FALSE(second.running());
  ASSERT_TRUE(first.running());
  EngineClient client(first);
  EXPECT_EQ(client.rows("SELECT 40 + 2"), "42\n");
}

// A folder with a stray file is neither empty nor storage, so start refuses instead of
// initialising over it.
TEST_F(EngineTest, FolderWithFilesButNoStorageIsRefused) {
  std::filesystem::create_directories(folder_);
  std::ofstream(folder_ + "/notes.txt") << "not a database\n";
  KnEmbeddedEngine engine(folder_.c_str());
  EXPECT_EQ(engine.start(), KnEmbeddedEngine::kFailed);
  EXPECT_EQ(std::string(engine.message().chars()),
            "the folder " + folder_ + " holds files but no database storage");
}

TEST_F(EngineTest, EngineDoesNotOutliveAToolKilledOutrightAndTheNextRunCompletes) {
  // Also with the engine running as another user: the parent-death request
  // must survive the change of user.
  for (bool otherOwner : {false, true}) {
    SCOPED_TRACE(otherOwner ? "folder of another user" : "own folder");
    // The other-owner round needs root to chown the folder, and is passed over otherwise.
    if (otherOwner && geteuid() != 0) continue;
    folder_ = base_ + (otherOwner ? "/other" : "/data");
    if (otherOwner) {
      std::filesystem::create_directories(folder_);
      // Owned by kNobody before the start, so the engine must run as that user, which is checked
      // just after the start.
      ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);
    }
    int enginePid = 0;
    int child = runEngineInChild(&enginePid);
    ASSERT_GT(child, 0) << "the engine did not start in the child";
    ASSERT_TRUE(engineAlive(enginePid, folder_));
    EXPECT_EQ(processUserId(enginePid), otherOwner ? kNobody : static_cast<int>(geteuid()));
    // SIGKILL leaves the child no handler, so only the engine's own reaction to the parent's death
    // can end it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(engineGoneWithin(enginePid, folder_, 10));
    // A tool killed outright cannot remove the engine's private folder.
    std::filesystem::remove_all(
        std::filesystem::path(knReadFile(base_ + "/child-report")).parent_path());

    // A new engine on the same folder must start and serve, showing the killed run left no lock
    // behind.
    KnEmbeddedEngine next(folder_.c_str());
    ASSERT_EQ(next.start(), KnEmbeddedEngine::kRunning) << next.message().chars();
    EngineClient client(next);
    EXPECT_EQ(client.rows("SELECT 1"), "1\n");
    EXPECT_TRUE(next.stop());
  }
}

TEST_F(EngineTest, SignalToTheToolStopsTheEngineThenEndsTheToolWithThatSignal) {
  // Each signal gets its own child and engine on the same folder, one after the other.
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(signalNumber));
    int enginePid = 0;
    int child = runEngineInChild(&enginePid);
    ASSERT_GT(child, 0) << "the engine did not start in the child";
    ASSERT_TRUE(engineAlive(enginePid, folder_));
    // Only the child is signalled. Its exit status must show it died of that same signal, after
    // its handler stopped the engine.
    kill(child, signalNumber);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    // The handler waited for the engine before the tool ended.
    EXPECT_FALSE(engineAlive(enginePid, folder_));
  }
  // Stopped cleanly: the folder starts again without recovery trouble.
  KnEmbeddedEngine next(folder_.c_str());
  // A clean start after three signalled stops means each handler let the engine shut down
  // properly.
  EXPECT_EQ(next.start(), KnEmbeddedEngine::kRunning) << next.message().chars();
}

TEST_F(EngineTest, RootKeepsTheOwnerOfAnotherUsersFolder) {
  // chown to another user needs root.
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  std::filesystem::create_directories(folder_);
  ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);
  KnEmbeddedEngine engine(folder_.c_str());
  ASSERT_EQ(engine.start(), KnEmbeddedEngine::kRunning) << engine.message().chars();
  EXPECT_EQ(processUserId(engine.pid()), kNobody);
  // Connections use the root account, while the folder's owner gets an account of its own, checked
  // through mysql.global_priv below.
  EXPECT_EQ(engine.user(), KnString("root"));
  {
    EngineClient client(engine);
    ASSERT_TRUE(client.execute("CREATE DATABASE kntest"));
    // The folder owner has an account of its own, identified by its login.
    EXPECT_EQ(client.rows("SELECT COUNT(*) FROM mysql.global_priv WHERE user = 'nobody' AND "
                          "priv LIKE '%unix_socket%'"),
              "1\n");
  }
  EXPECT_TRUE(engine.stop());
  // After stop, the data files and the new database folder all still belong to the folder's owner.
  for (const char* name : {"ibdata1", "ib_logfile0", "aria_log_control", "mysql", "kntest"}) {
    int uid = -1;
    ASSERT_EQ(ownerOf(folder_ + "/" + name, &uid), "present") << name;
    EXPECT_EQ(uid, kNobody) << name;
  }
}

// ---------------------------------------------------------------------------
// Failure paths through a scripted process layer: real files and folders,
// no real programs.

class ScriptedProcess : public KnPosixProcess {
 public:
  // kExits: waitExit always reports the server ended. kNeverReady: the socket never greets.
  // kReady: it greets and ends after SIGTERM. kIgnoresTerm: it greets but ends only after SIGKILL.
  enum Server { kExits, kNeverReady, kReady, kIgnoresTerm };

  // Installs itself as the current process layer for its lifetime and puts the previous one back
  // when destroyed, so the engine under test uses these overrides.
  ScriptedProcess() { previous_ = KnProcess::setCurrent(this); }
  ~ScriptedProcess() override { KnProcess::setCurrent(previous_); }

  // Records argv and the user id of every spawn. A program whose argv[0] contains "install" is the
  // installer: onInstall gets its datadir, its output file gets installLog, and kInstallPid is
  // returned. Any other program is the server, whose --log-error file receives serverLog.
  int spawn(const KnSpawnRequest& request, KnString* /*error*/) override {
    std::vector<std::string> argv;
    for (int i = 0; i < request.argv.count(); ++i) argv.push_back(request.argv.at(i)->chars());
    spawned.push_back(argv);
    userIds.push_back(request.userId);
    bool install = argv[0].find("install") != std::string::npos;
    if (install) {
      for (const std::string& arg : argv)
        if (arg.rfind("--datadir=", 0) == 0 && onInstall) onInstall(arg.substr(10));
      std::ofstream(request.outputPath.chars()) << installLog;
      return kInstallPid;
    }
    for (const std::string& arg : argv)
      if (arg.rfind("--log-error=", 0) == 0) std::ofstream(arg.substr(12)) << serverLog;
    return kServerPid;
  }
  bool waitExit(int pid, int /*timeoutMs*/, int* status) override {
    // installStatus << 8 puts the exit code where WEXITSTATUS reads it, so installStatus 1 reads
    // as exit code 1; the server always reports status 0.
    if (status != nullptr) *status = pid == kInstallPid ? installStatus << 8 : 0;
    if (pid == kInstallPid) return true;
    if (server == kExits) return true;
    if (killed) return true;
    // A server that has neither exited nor been killed ends only after SIGTERM, and never by
    // SIGTERM when it is kIgnoresTerm.
    return termSent && server != kIgnoresTerm;
  }
  bool sendSignal(int /*pid*/, int signalNumber) override {
    signals.push_back(signalNumber);
    // Both flags stay set once set; tests that reuse the fixture clear termSent themselves.
    termSent = termSent || signalNumber == SIGTERM;
    killed = killed || signalNumber == SIGKILL;
    return true;
  }
  bool socketGreets(const KnString& /*path*/) override {
    return server == kReady || server == kIgnoresTerm;
  }
  // Only paths containing ibdata1 can be held. heldChecks 0 means free, a positive count is used
  // up one check at a time, and -1 never counts down, so holder is returned at every check; holder
  // 0 means no holder at all.
  int lockHolder(const KnString& path) override {
    if (std::string(path.chars()).find("ibdata1") == std::string::npos) return 0;
    if (heldChecks == 0) return 0;
    if (heldChecks > 0) --heldChecks;
    return holder;
  }
  int effectiveUserId() override { return selfId; }
  // The real lookup still decides whether the path exists; only the owner and group it reports are
  // replaced by ownerId.
  bool ownerOf(const KnString& path, int* userId, int* groupId) override {
    if (!KnPosixProcess::ownerOf(path, userId, groupId)) return false;
    *userId = ownerId;
    *groupId = ownerId;
    return true;
  }
  // Every id is named "user<id>", so owner 4321 shows up as "--auth-root-socket-user=user4321".
  bool userNameOf(int userId, KnString* name) override {
    *name = ("user" + std::to_string(userId)).c_str();
    return true;
  }
  // The requested owner ids are dropped and -1, -1 passed on, so the folder stays the test's own;
  // its path is recorded for the checks that it was removed.
  bool makePrivateFolder(const KnString& parent, const KnString& prefix, int, int,
                         KnString* path) override {
    bool made = KnPosixProcess::makePrivateFolder(parent, prefix, -1, -1, path);
    if (made) privateFolder = path->chars();
    return made;
  }
  // Nothing is really guarded: the pid and grace are recorded so tests can check when guarding
  // starts and ends.
  void guardChild(int pid, const KnStringList&, int graceMs) override {
    guarded = pid;
    guardGraces.push_back(graceMs);
  }
  void unguardChild() override { guarded = 0; }

  bool spawnedWith(size_t index, const std::string& arg) const {
    if (index >= spawned.size()) return false;
    for (const std::string& a : spawned[index])
      if (a == arg) return true;
    return false;
  }

  static constexpr int kInstallPid = 900001;
  static constexpr int kServerPid = 900002;
  Server server = kReady;
  int installStatus = 0;
  std::string installLog = "Installing MariaDB system tables\nOK\n";
  // Called with the installer's --datadir before it "runs".
  std::function<void(const std::string&)> onInstall;
  std::string serverLog;
  int holder = 0;
  int heldChecks = -1;  // checks that still find the holder; -1: every one
  int selfId = 1000;
  int ownerId = 1000;
  std::vector<std::vector<std::string>> spawned;
  std::vector<int> userIds;
  std::vector<int> signals;
  bool termSent = false;
  bool killed = false;
  int guarded = 0;
  std::vector<int> guardGraces;
  std::string privateFolder;

 private:
  KnProcess* previous_;
};

class ScriptedEngineTest : public ::testing::Test {
 protected:
  // The engine's private folders are made under base_, so TearDown removes them along with
  // everything else.
  void SetUp() override {
    base_ = makeTempFolder();
    ASSERT_FALSE(base_.empty());
    folder_ = base_ + "/data";
    env_.setTempDirectory(base_);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }
  // A folder that holds a storage (its system database).
  void makeStorageFolder() {
    // A mysql folder with a file in it is enough for the engine to treat the folder as storage, so
    // start spawns only the server, without the installer.
    std::filesystem::create_directories(folder_ + "/mysql");
    std::ofstream(folder_ + "/mysql/db.frm") << "frm";
  }
  std::string message(const KnEmbeddedEngine& engine) { return engine.message().chars(); }
  // Adds up every sleep the test env recorded, which is how the bounded waits are measured.
  int totalSleepMs() {
    int total = 0;
    for (int ms : env_.sleeps()) total += ms;
    return total;
  }

  KnTestEnv env_;
  ScriptedProcess process_;
  std::string base_;
  std::string folder_;
};

// Only the first [ERROR] line is reported, stripped of its timestamp and tag; the "Aborting" line
// and the notes around it are left out.
TEST_F(ScriptedEngineTest, ServerThatExitsAtStartIsReportedWithItsErrorLine) {
  makeStorageFolder();
  process_.server = ScriptedProcess::kExits;
  process_.serverLog =
      "2026-01-02 10:00:00 0 [Note] Starting MariaDB\n"
      "2026-01-02 10:00:00 0 [ERROR] mariadbd: Can't create/write to file './x' (Errcode: 28)\n"
      "2026-01-02 10:00:00 0 [ERROR] Aborting\n"
      "2026-01-02 10:00:00 0 [Note] See the knowledge base for help\n";
  KnEmbeddedEngine engine(folder_.c_str());
  EXPECT_EQ(engine.start(), KnEmbeddedEngine::kFailed);
  EXPECT_EQ(message(engine), "the database engine stopped while starting on " + folder_ +
                                 ": mariadbd: Can't create/write to file './x' (Errcode: 28)");
  EXPECT_FALSE(engine.running());
  // The guard is lifted again once the server has ended during start.
  EXPECT_EQ(process_.guarded, 0);
  EXPECT_FALSE(std::filesystem::exists(process_.privateFolder));
  // Nothing the engine or its log prints reaches the tool's output.
  EXPECT_EQ(env_.output(), "");  // nothing of the engine's reaches the tool's output
}

TEST_F(ScriptedEngineTest, ServerThatNeverBecomesReadyIsStoppedAfterABoundedWait) {
  makeStorageFolder();
  process_.server = ScriptedProcess::kNeverReady;
  process_.serverLog = "InnoDB: waiting for something\n";
  KnEmbeddedEngine engine(folder_.c_str());
  EXPECT_EQ(engine.start(), KnEmbeddedEngine::kFailed);
  EXPECT_EQ(message(engine), "the database engine on " + folder_ +
                                 " was not ready within 60 s: InnoDB: waiting for something");
  // The readiness wait sleeps at least the timeout and at most 100 ms past it before it gives up.
  EXPECT_GE(totalSleepMs(), KnEmbeddedEngine::kStartTimeoutMs);
  EXPECT_LE(totalSleepMs(), KnEmbeddedEngine::kStartTimeoutMs + 100);
  EXPECT_EQ(process_.signals, std::vector<int>{SIGTERM});
  EXPECT_FALSE(engine.running());
  EXPECT_FALSE(std::filesystem::exists(process_.privateFolder));
}

TEST_F(ScriptedEngineTest, ClockAlsoBoundsTheWaitForReadiness) {
  // Looks at the socket that take long of their own: the clock ends the wait.
  makeStorageFolder();
  process_.server = ScriptedProcess::kNeverReady;
  // Clock readings for successive looks: the fourth is one second past the timeout counted from
  // 1000, so the wait ends after two sleeps whatever their lengths.
  env_.queueClock({1000, 1001, 1002, 1000 + KnEmbeddedEngine::kStartTimeoutMs / 1000 + 1});
  KnEmbeddedEngine engine(folder_.c_str());
  EXPECT_EQ(engine.start(), KnEmbeddedEngine::kFailed);
  EXPECT_NE(message(engine).find("was not ready within 60 s"), std::string::npos);
  EXPECT_EQ(env_.sleeps().size(), 2u);
  EXPECT_EQ(process_.signals, std::vector<int>{SIGTERM});
}

TEST_F(ScriptedEngineTest, FolderHeldByAnotherServerIsInUseBeforeOrAtStart) {
  struct Case {
    const char* name;
    int holder;
    const char* serverLog;
    size_t spawns;
  };
  // A lock seen before spawning gives kInUse with no spawn; a server that exits with either lock
  // error in its log gives kInUse after one spawn.
  const Case cases[] = {
      {"lock seen before starting", 4242, "", 0},
      {"server refuses: InnoDB lock", 0,
       "[ERROR] InnoDB: Unable to lock ./ibdata1 error: 11\n[ERROR] Aborting\n", 1},
      {"server refuses: Aria control file", 0,
       "[ERROR] mariadbd: Got error 'Could not get an exclusive lock; file is probably in use by "
       "another process' when trying to use aria control file\n",
       1},
  };
  makeStorageFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    process_.spawned.clear();
    process_.holder = c.holder;
    // Every case's server exits at once; in the first case it is never spawned, because the lock
    // check comes first.
    process_.server = ScriptedProcess::kExits;
    process_.serverLog = c.serverLog;
    env_.clear();
    KnEmbeddedEngine engine(folder_.c_str());
    EXPECT_EQ(engine.start(), KnEmbeddedEngine::kInUse);
    EXPECT_EQ(message(engine), "the data folder " + folder_ + " is in use");
    EXPECT_EQ(process_.spawned.size(), c.spawns);
    // A held lock is looked at again for a bounded while before it counts.
    if (c.holder != 0) {
      // A lock that stays held is checked again for about 2 s before the folder counts as in use.
      EXPECT_GE(totalSleepMs(), 2000);
      EXPECT_LE(totalSleepMs(), 2100);
    }
  }
}

TEST_F(ScriptedEngineTest, TemporaryFolderTooLongForASocketIsRefusedBeforeAnythingRuns) {
  // 90 characters of extra path push the socket path past what the engine accepts, so start fails
  // before spawning anything or making a private folder.
  std::string deep = base_ + "/" + std::string(90, 'd');
  std::filesystem::create_directories(deep);
  env_.setTempDirectory(deep);
  KnEmbeddedEngine engine(folder_.c_str());
  EXPECT_EQ(engine.start(), KnEmbeddedEngine::kFailed);
  EXPECT_EQ(message(engine), "the temporary folder " + deep +
                                 " is too long a path for the database engine's socket: set "
                                 "TMPDIR to a shorter one");
  EXPECT_TRUE(process_.spawned.empty());
  EXPECT_FALSE(std::filesystem::exists(process_.privateFolder));
}

TEST_F(ScriptedEngineTest, LockLetGoSoonAfterIsNotInUse) {
  // A server killed just before: its lock goes a few checks later.
  makeStorageFolder();
  // The lock is reported held for five checks and then free, so start goes on and uses up every
  // one of them.
  process_.holder = 4242;
  process_.heldChecks = 5;
  KnEmbeddedEngine engine(folder_.c_str());
  EXPECT_EQ(engine.start(), KnEmbeddedEngine::kRunning) << message(engine);
  EXPECT_EQ(process_.heldChecks, 0);
}

// A failed initialisation names the installer's own message line, not the
// advice around it, and leaves the data folder as it found it: a missing
// one (with its missing parents) missing, an empty one empty.
TEST_F(ScriptedEngineTest, FailedInitialisationNamesItsCauseAndLeavesNothingBehind) {
  // The installer exits with code 1 in every case.
  process_.installStatus = 1;
  struct Case {
    const char* name;
    std::string folder;
    bool existsEmpty;
    std::string log;
    std::string cause;
  };
  const std::string deep = base_ + "/new/deeper/data";
  const Case cases[] = {
      {"missing, with its parents", deep, false,
       "Installing MariaDB system tables\n"
       "chown: cannot access '<link>': Permission denied\n"
       "Cannot change ownership of the database directories to the 'root'\n"
       "user.  Check that you have the necessary permissions and try again.\n",
       "chown: cannot access '" + deep + "': Permission denied"},
      {"empty", folder_, true,
       "Installing MariaDB/MySQL system tables in '<link>' ...\n"
       "2026-01-02 10:00:00 0 [ERROR] InnoDB: Cannot allocate memory for the buffer pool\n"
       "2026-01-02 10:00:00 0 [ERROR] Aborting\n"
       "Installation of system tables failed!  Examine the logs in\n",
       "InnoDB: Cannot allocate memory for the buffer pool"},
      {"no message line", folder_, true, "Installing\nsomething went wrong\n",
       "something went wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both possible folders are removed so each case starts from only the state it asks for.
    std::filesystem::remove_all(base_ + "/new");
    std::filesystem::remove_all(folder_);
    if (c.existsEmpty) std::filesystem::create_directories(c.folder);
    process_.spawned.clear();
    // The installer knows the folder by the link it is given.
    process_.installLog = c.log;
    // Puts the path the installer was given into the log and writes a half-made file there, so the
    // engine must remove what a failed install left. The expected cause names the data folder
    // itself rather than that path.
    process_.onInstall = [&](const std::string& link) {
      size_t at = process_.installLog.find("<link>");
      if (at != std::string::npos) process_.installLog.replace(at, 6, link);
      std::ofstream(link + "/partial.frm") << "half made";
    };
    KnEmbeddedEngine engine(c.folder.c_str());
    EXPECT_EQ(engine.start(), KnEmbeddedEngine::kFailed);
    EXPECT_EQ(message(engine),
              "the data folder " + c.folder + " could not be initialised: " + c.cause);
    // Only the installer ran; the server is never started after a failed initialisation.
    EXPECT_EQ(process_.spawned.size(), 1u);
    EXPECT_FALSE(engine.initialised());
    if (c.existsEmpty) {
      EXPECT_TRUE(std::filesystem::is_empty(c.folder));
    } else {
      EXPECT_FALSE(std::filesystem::exists(base_ + "/new"));
    }
    EXPECT_FALSE(std::filesystem::exists(process_.privateFolder));
  }
}

// A run that changes nothing does not make a data folder: a missing or
// empty one is "no storage folder", and nothing is made or run.
TEST_F(ScriptedEngineTest, NoStorageFolderWhenInitialisingIsNotAllowed) {
  for (bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "empty" : "missing");
    std::filesystem::remove_all(folder_);
    if (empty) std::filesystem::create_directories(folder_);
    KnEmbeddedEngine engine(folder_.c_str());
    // With initialising forbidden, a missing or empty folder fails at once: nothing is spawned, no
    // private folder is made, and the folder is left missing or empty.
    engine.setMayInitialise(false);
    EXPECT_EQ(engine.start(), KnEmbeddedEngine::kFailed);
    EXPECT_EQ(message(engine), "no storage folder " + folder_);
    EXPECT_TRUE(process_.spawned.empty());
    EXPECT_TRUE(process_.privateFolder.empty());
    EXPECT_EQ(std::filesystem::exists(folder_), empty);
  }
}

// The private folders of tools that are gone (killed outright) are removed
// by the next start; those of living tools, and folders that are not the
// engine's, stay.
TEST_F(ScriptedEngineTest, PrivateFoldersOfToolsThatAreGoneAreRemoved) {
  // A child that has ended and been waited for: its pid names no process.
  int gonePid = fork();
  if (gonePid == 0) _exit(0);
  ASSERT_GT(gonePid, 0);
  waitpid(gonePid, nullptr, 0);
  const std::string kGone = std::to_string(gonePid);
  // Makes a folder under the temp directory with an error log and, when a pid is given, a tool.pid
  // holding it.
  auto privateFolder = [&](const std::string& name, const std::string& pid) {
    std::filesystem::create_directories(base_ + "/" + name);
    if (!pid.empty()) std::ofstream(base_ + "/" + name + "/tool.pid") << pid << "\n";
    std::ofstream(base_ + "/" + name + "/error.log") << "log\n";
    return base_ + "/" + name;
  };
  std::string gone = privateFolder("kn-engine-aaaaaa", kGone);
  std::string living = privateFolder("kn-engine-bbbbbb", std::to_string(getpid()));
  std::string unnamed = privateFolder("kn-engine-cccccc", "");
  // Its name starts with "kn-engine-test-" and it stays even though its pid is gone.
  std::string other = privateFolder("kn-engine-test-dddddd", kGone);
  makeStorageFolder();
  KnEmbeddedEngine engine(folder_.c_str());
  ASSERT_EQ(engine.start(), KnEmbeddedEngine::kRunning) << message(engine);
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(std::filesystem::exists(living));
  EXPECT_TRUE(std::filesystem::exists(unnamed));
  EXPECT_TRUE(std::filesystem::exists(other));
  // This run's own folder names it.
  EXPECT_EQ(knReadFile(process_.privateFolder + "/tool.pid"), std::to_string(getpid()) + "\n");
  engine.stop();
}

TEST_F(ScriptedEngineTest, EngineThatIgnoresTheStopIsKilled) {
  makeStorageFolder();
  process_.server = ScriptedProcess::kIgnoresTerm;
  KnEmbeddedEngine engine(folder_.c_str());
  ASSERT_EQ(engine.start(), KnEmbeddedEngine::kRunning);
  // The server is guarded as soon as it is spawned.
  EXPECT_EQ(process_.guarded, ScriptedProcess::kServerPid);
  // Killed at once while it starts; a clean stop is waited for once it serves.
  EXPECT_EQ(process_.guardGraces, (std::vector<int>{0, KnEmbeddedEngine::kStopTimeoutMs}));
  // SIGTERM is ignored, so stop sends SIGKILL after the wait and reports failure, and the guard is
  // lifted.
  EXPECT_FALSE(engine.stop());
  EXPECT_EQ(process_.signals, (std::vector<int>{SIGTERM, SIGKILL}));
  EXPECT_EQ(message(engine),
            "the database engine on " + folder_ + " did not stop within 60 s and was killed");
  EXPECT_EQ(process_.guarded, 0);
  EXPECT_FALSE(engine.running());
  EXPECT_TRUE(engine.stop());  // nothing left to stop
}

TEST_F(ScriptedEngineTest, EngineRunsAsTheFolderOwnerAndGivesTheOwnerAnAccount) {
  struct Case {
    const char* name;
    int self;
    int owner;
    int runAs;           // user id the children take; -1: this process's own
    bool userRootFlag;   // "--user=root" passed to both programs
    const char* client;  // the account a connection uses
  };
  // Root on its own folder passes --user=root and keeps its own id; root on another's folder runs
  // both programs as the owner without that flag; a user on its own folder needs neither.
  const Case cases[] = {
      {"root on root's folder", 0, 0, -1, true, "user0"},
      {"root on another user's folder", 0, 4321, 4321, false, "user0"},
      {"a user on its own folder", 1000, 1000, -1, false, "user1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);  // empty: initialised first
    process_.spawned.clear();
    process_.userIds.clear();
    // Cleared so that a SIGTERM from an earlier round does not make waitExit report this round's
    // server as already ended.
    process_.termSent = false;
    process_.selfId = c.self;
    process_.ownerId = c.owner;
    KnEmbeddedEngine engine(folder_.c_str());
    ASSERT_EQ(engine.start(), KnEmbeddedEngine::kRunning) << message(engine);
    // The folder is empty, so there are exactly two spawns: the installer first, then the server.
    ASSERT_EQ(process_.spawned.size(), 2u);
    EXPECT_EQ(process_.userIds, (std::vector<int>{c.runAs, c.runAs}));
    EXPECT_EQ(process_.spawnedWith(0, "--user=root"), c.userRootFlag);
    EXPECT_EQ(process_.spawnedWith(1, "--user=root"), c.userRootFlag);
    // The installer gives the owner's name, as userNameOf reports it, a socket-authenticated
    // account.
    EXPECT_TRUE(process_.spawnedWith(0, "--auth-root-socket-user=user" + std::to_string(c.owner)));
    EXPECT_TRUE(process_.spawnedWith(1, "--skip-networking"));
    EXPECT_TRUE(process_.spawnedWith(1, "--character-set-server=utf8mb4"));
    EXPECT_TRUE(process_.spawnedWith(1, "--datadir=" + folder_));
    EXPECT_TRUE(process_.spawnedWith(1, "--socket=" + std::string(engine.socketPath().chars())));
    EXPECT_EQ(std::string(engine.user().chars()), c.client);
    EXPECT_TRUE(engine.password().empty());
    EXPECT_TRUE(engine.initialised());
  }
}

}  // namespace
