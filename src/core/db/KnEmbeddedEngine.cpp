#include "core/db/KnEmbeddedEngine.h"

#include <signal.h>
#include <sys/wait.h>

#include "core/base/KnEnv.h"
#include "core/base/KnProcess.h"

namespace {

const int kPollMs = 20;
const int kKillWaitMs = 5000;
const int kReleaseWaitMs = 2000;
const int kLogTailLines = 6;
// When the tool is killed outright. Not SIGTERM: a server told to stop while
// it is still starting hangs for good (and ignores further SIGTERMs), and
// nobody would be left to kill it. The storage recovers at the next start.
const int kParentDeathSignal = SIGKILL;
// A Unix socket path holds at most 107 bytes.
const int kMaxSocketPath = 107;
// Files a running server keeps locked in its data folder.
const char* const kLockedFiles[] = {"ibdata1", "aria_log_control"};
// What the server writes when another one holds the folder.
const char* const kInUseSigns[] = {"Unable to lock", "in use by another process"};

bool findOne(std::initializer_list<const char*> names, KnString* path) {
  KnStringList list;
  for (const char* name : names) list.append(new KnString(name));
  return KnProcess::current()->findProgram(list, path);
}

void add(KnStringList* argv, const KnString& argument) { argv->append(new KnString(argument)); }

}  // namespace

KnEmbeddedEngine::KnEmbeddedEngine(const KnString& dataFolder) : dataFolder_(dataFolder) {}

KnEmbeddedEngine::~KnEmbeddedEngine() { stop(); }

KnEmbeddedEngine::Outcome KnEmbeddedEngine::start() {
  if (running()) return kRunning;
  message_.clear();
  initialised_ = false;
  RunAs runAs;
  if (!findPrograms() || !decideRunAs(&runAs)) return kFailed;
  bool fresh = !KnProcess::current()->folderHasEntries(dataFolder_);
  if (!fresh && !KnProcess::current()->folderHasEntries(dataFolder_ + "/mysql"))
    return fail("the folder " + dataFolder_ + " holds files but no database storage");
  if (!fresh && folderHeld()) return inUse();
  if (!makePrivateFolder(runAs)) return kFailed;
  if (fresh && !initialise(runAs)) {
    dropPrivateFolder();
    return kFailed;
  }
  if (!launch(runAs)) {
    dropPrivateFolder();
    return kFailed;
  }
  return waitUntilReady();
}

KnEmbeddedEngine::Outcome KnEmbeddedEngine::fail(const KnString& message) {
  message_ = message;
  return kFailed;
}

KnEmbeddedEngine::Outcome KnEmbeddedEngine::inUse() {
  message_ = "the data folder " + dataFolder_ + " is in use";
  return kInUse;
}

bool KnEmbeddedEngine::findPrograms() {
  if (!findOne({"mariadbd", "mysqld"}, &serverProgram_) ||
      !findOne({"mariadb-install-db", "mysql_install_db"}, &installProgram_)) {
    fail("the database engine (mariadbd, mariadb-install-db) is not installed");
    return false;
  }
  return true;
}

bool KnEmbeddedEngine::decideRunAs(RunAs* runAs) {
  KnProcess* process = KnProcess::current();
  int self = process->effectiveUserId();
  int ownerId = self;
  int groupId = -1;
  // A folder of another user keeps that owner when root runs the tool.
  if (process->ownerOf(dataFolder_, &ownerId, &groupId) && self == 0 && ownerId != 0) {
    runAs->userId = ownerId;
    runAs->groupId = groupId;
  } else {
    ownerId = self;
  }
  if (!process->userNameOf(self, &user_)) {
    fail("the user running the tool has no login name, which the database engine needs");
    return false;
  }
  if (!process->userNameOf(ownerId, &runAs->ownerName)) runAs->ownerName = user_;
  password_.clear();
  return true;
}

// Held for longer than a server killed just before takes to let go of it
// (its threads may still be tearing down).
bool KnEmbeddedEngine::folderHeld() {
  for (int waited = 0;; waited += kPollMs) {
    bool held = false;
    for (const char* name : kLockedFiles)
      held = held || KnProcess::current()->lockHolder(dataFolder_ + "/" + name) != 0;
    if (!held) return false;
    if (waited >= kReleaseWaitMs) return true;
    KnEnv::current()->sleepMs(kPollMs);
  }
}

bool KnEmbeddedEngine::makePrivateFolder(const RunAs& runAs) {
  KnString parent = KnEnv::current()->tempDirectory();
  if (!KnProcess::current()->makePrivateFolder(parent, "kn-engine-", runAs.userId, runAs.groupId,
                                               &privateFolder_)) {
    fail("cannot make a private folder for the database engine in " + parent);
    return false;
  }
  socketPath_ = privateFolder_ + "/mysqld.sock";
  pidFile_ = privateFolder_ + "/mysqld.pid";
  errorLog_ = privateFolder_ + "/error.log";
  if (socketPath_.length() > kMaxSocketPath) {
    dropPrivateFolder();
    fail("the temporary folder " + parent +
         " is too long a path for the database engine's socket: set TMPDIR to a shorter one");
    return false;
  }
  return true;
}

bool KnEmbeddedEngine::initialise(const RunAs& runAs) {
  KnSpawnRequest request;
  add(&request.argv, installProgram_);
  add(&request.argv, "--no-defaults");
  add(&request.argv, "--datadir=" + dataFolder_);
  add(&request.argv, "--tmpdir=" + privateFolder_);
  add(&request.argv, "--skip-test-db");
  add(&request.argv, "--auth-root-authentication-method=socket");
  add(&request.argv, "--auth-root-socket-user=" + runAs.ownerName);
  if (runAs.userId < 0 && KnProcess::current()->effectiveUserId() == 0)
    add(&request.argv, "--user=root");
  request.outputPath = privateFolder_ + "/install.log";
  request.userId = runAs.userId;
  request.groupId = runAs.groupId;
  request.parentDeathSignal = kParentDeathSignal;
  KnString error;
  KnProcess* process = KnProcess::current();
  int pid = process->spawn(request, &error);
  if (pid == 0) {
    fail("the data folder " + dataFolder_ + " could not be initialised: " + error);
    return false;
  }
  KnStringList paths;
  leftovers(&paths);
  process->guardChild(pid, paths, 0);  // an interrupted initialisation is lost anyway
  int status = 0;
  bool ended = process->waitExit(pid, kInitTimeoutMs, &status);
  if (!ended) endProcess(pid, 0);
  process->unguardChild();
  if (!ended) {
    fail("the data folder " + dataFolder_ + " could not be initialised in time" +
         logTail(request.outputPath));
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("the data folder " + dataFolder_ + " could not be initialised" +
         logTail(request.outputPath));
    return false;
  }
  initialised_ = true;
  return true;
}

bool KnEmbeddedEngine::launch(const RunAs& runAs) {
  KnSpawnRequest request;
  add(&request.argv, serverProgram_);
  add(&request.argv, "--no-defaults");
  add(&request.argv, "--datadir=" + dataFolder_);
  // The server refuses root without being told; another owner is taken in
  // the child before the server runs.
  if (runAs.userId < 0 && KnProcess::current()->effectiveUserId() == 0)
    add(&request.argv, "--user=root");
  add(&request.argv, "--skip-networking");
  add(&request.argv, "--socket=" + socketPath_);
  add(&request.argv, "--pid-file=" + pidFile_);
  add(&request.argv, "--log-error=" + errorLog_);
  add(&request.argv, "--tmpdir=" + privateFolder_);
  request.outputPath = privateFolder_ + "/output.log";
  request.userId = runAs.userId;
  request.groupId = runAs.groupId;
  request.parentDeathSignal = kParentDeathSignal;
  KnString error;
  pid_ = KnProcess::current()->spawn(request, &error);
  if (pid_ == 0) {
    fail("the database engine did not start on " + dataFolder_ + ": " + error);
    return false;
  }
  // Until it serves, a signal to the tool kills it at once: a server
  // stopped while it starts may hang for good.
  KnStringList paths;
  leftovers(&paths);
  KnProcess::current()->guardChild(pid_, paths, 0);
  return true;
}

KnEmbeddedEngine::Outcome KnEmbeddedEngine::waitUntilReady() {
  KnProcess* process = KnProcess::current();
  // Bounded by the pauses and by the clock: a look at the socket can take a
  // while of its own.
  long long deadline = KnEnv::current()->nowSeconds() + kStartTimeoutMs / 1000;
  for (int waited = 0;; waited += kPollMs) {
    if (process->waitExit(pid_, 0, nullptr)) {
      pid_ = 0;
      process->unguardChild();
      KnString log;
      KnEnv::current()->readFile(errorLog_, &log);
      Outcome outcome = kFailed;
      for (const char* sign : kInUseSigns)
        if (log.containsText(sign)) outcome = inUse();
      if (outcome == kFailed)
        fail("the database engine stopped while starting on " + dataFolder_ + logTail(errorLog_));
      dropPrivateFolder();
      return outcome;
    }
    if (process->socketGreets(socketPath_)) {
      // Serving now: a signal to the tool may give it time for a clean stop.
      KnStringList paths;
      leftovers(&paths);
      process->guardChild(pid_, paths, kStopTimeoutMs);
      return kRunning;
    }
    if (waited >= kStartTimeoutMs || KnEnv::current()->nowSeconds() > deadline) break;
    KnEnv::current()->sleepMs(kPollMs);
  }
  KnString tail = logTail(errorLog_);
  endProcess(pid_, 0);  // a server still starting does not heed SIGTERM
  pid_ = 0;
  process->unguardChild();
  dropPrivateFolder();
  KnString seconds(kStartTimeoutMs / 1000);
  fail("the database engine on " + dataFolder_ + " was not ready within " + seconds + " s" + tail);
  return kFailed;
}

bool KnEmbeddedEngine::stop() {
  if (!running()) return true;
  message_.clear();
  bool clean = endProcess(pid_, kStopTimeoutMs);
  if (!clean) {
    KnString seconds(kStopTimeoutMs / 1000);
    message_ = "the database engine on " + dataFolder_ + " did not stop within " + seconds +
               " s and was killed";
  }
  pid_ = 0;
  KnProcess::current()->unguardChild();
  dropPrivateFolder();
  return clean;
}

bool KnEmbeddedEngine::endProcess(int pid, int graceMs) {
  KnProcess* process = KnProcess::current();
  process->sendSignal(pid, SIGTERM);
  if (process->waitExit(pid, graceMs, nullptr)) return true;
  process->sendSignal(pid, SIGKILL);
  process->waitExit(pid, kKillWaitMs, nullptr);
  return false;
}

void KnEmbeddedEngine::dropPrivateFolder() {
  if (!privateFolder_.empty()) KnProcess::current()->removeTree(privateFolder_);
  privateFolder_.clear();
}

// ":" and the last lines of a log, each on a line of its own and indented;
// empty when there is no log.
KnString KnEmbeddedEngine::logTail(const KnString& path) const {
  KnString text;
  if (!KnEnv::current()->readFile(path, &text) || text.empty()) return KnString();
  int end = text.length();
  while (end > 0 && text.charAt(end - 1) == '\n') --end;
  int begin = end;
  for (int lines = 0; begin > 0; --begin) {
    if (text.charAt(begin - 1) == '\n' && ++lines == kLogTailLines) break;
  }
  KnString tail = ": last lines of the engine's log:\n";
  bool lineStart = true;
  for (int i = begin; i < end; ++i) {
    if (lineStart) tail.append("  ");
    tail.append(text.charAt(i));
    lineStart = text.charAt(i) == '\n';
  }
  return tail;
}

// What a signal handler removes after stopping the engine: the files it may
// leave, then the private folder.
void KnEmbeddedEngine::leftovers(KnStringList* paths) const {
  for (const char* name :
       {"/error.log", "/output.log", "/install.log", "/mysqld.sock", "/mysqld.pid"})
    paths->append(new KnString(privateFolder_ + name));
  paths->append(new KnString(privateFolder_));
}
