#include "core/db/engine/KnEmbeddedEngine.h"

#include <signal.h>
#include <string.h>
#include <sys/wait.h>

#include <string>
#include <vector>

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
// In the private folder: the tool's pid, and the link the installer is
// given for the data folder (it splits a path at blanks when it changes the
// folder's owner).
const char* const kOwnerFile = "/tool.pid";
const char* const kInstallLink = "/data";
// mkdtemp's six characters after the prefix.
const int kPrivateSuffixLength = 6;
// The character set of the packaged server (Debian's 50-server.cnf).
const char* const kServerCharacterSet[] = {"--character-set-server=utf8mb4",
                                           "--collation-server=utf8mb4_general_ci"};

bool findOne(std::initializer_list<const char*> names, KnString* path) {
  KnStringList list;
  for (const char* name : names) list.append(new KnString(name));
  return KnProcess::current()->findProgram(list, path);
}

void add(KnStringList* argv, const KnString& argument) { argv->append(new KnString(argument)); }

}  // namespace

const char* const KnEmbeddedEngine::kPrivatePrefix = "kn-engine-";

KnEmbeddedEngine::KnEmbeddedEngine(const KnString& dataFolder) : dataFolder_(dataFolder) {}

KnEmbeddedEngine::~KnEmbeddedEngine() { stop(); }

void KnEmbeddedEngine::setServerOptions(const KnStringList& options) {
  serverOptions_.clear();
  for (int i = 0; i < options.count(); ++i) add(&serverOptions_, *options.at(i));
}

KnEmbeddedEngine::Outcome KnEmbeddedEngine::startScratch() {
  RunAs runAs;
  if (!findPrograms() || !decideRunAs(&runAs)) return kFailed;
  dropStaleFolders();
  if (!makePrivateFolder(runAs)) return kFailed;
  dataFolder_ = privateFolder_ + "/scratch";
  fresh_ = true;
  if (!makeDataFolder() || !initialise(runAs) || !launch(runAs)) {
    dropPrivateFolder();
    return kFailed;
  }
  Outcome outcome = waitUntilReady();
  if (outcome != kRunning) dropPrivateFolder();
  return outcome;
}

KnEmbeddedEngine::Outcome KnEmbeddedEngine::start() {
  if (running()) return kRunning;
  message_.clear();
  initialised_ = false;
  madeFolder_.clear();
  if (scratch_) return startScratch();
  fresh_ = !KnProcess::current()->folderHasEntries(dataFolder_);
  if (fresh_ && !mayInitialise_) return fail("no storage folder " + dataFolder_);
  RunAs runAs;
  if (!findPrograms() || !decideRunAs(&runAs)) return kFailed;
  if (!fresh_ && !KnProcess::current()->folderHasEntries(dataFolder_ + "/mysql"))
    return fail("the folder " + dataFolder_ + " holds files but no database storage");
  if (!fresh_ && folderHeld()) return inUse();
  dropStaleFolders();
  if (!makePrivateFolder(runAs)) return kFailed;
  if (fresh_ && (!makeDataFolder() || !initialise(runAs))) return abandon();
  if (!launch(runAs)) return abandon();
  Outcome outcome = waitUntilReady();
  if (outcome != kRunning) undoDataFolder();
  return outcome;
}

KnEmbeddedEngine::Outcome KnEmbeddedEngine::abandon() {
  dropPrivateFolder();
  undoDataFolder();
  return kFailed;
}

void KnEmbeddedEngine::dropStaleFolders() {
  KnProcess* process = KnProcess::current();
  KnString parent = KnEnv::current()->tempDirectory();
  KnString prefix(kPrivatePrefix);
  KnStringList names;
  if (!process->folderEntries(parent, &names)) return;
  for (int i = 0; i < names.count(); ++i) {
    const KnString& name = *names.at(i);
    if (name.length() != prefix.length() + kPrivateSuffixLength ||
        strncmp(name.chars(), kPrivatePrefix, prefix.length()) != 0)
      continue;
    // A folder without the file is not judged: it may be one being made.
    KnString folder = parent + "/" + name;
    KnString owner;
    if (!KnEnv::current()->readFile(folder + kOwnerFile, &owner)) continue;
    int pid = owner.toInt();
    if (pid > 0 && !process->exists(pid)) process->removeTree(folder);
  }
}

bool KnEmbeddedEngine::makeDataFolder() {
  // The missing folders, the data folder first, each one's parent after it.
  std::vector<KnString> missing;
  for (KnString path = dataFolder_; path.length() > 1 && !KnEnv::current()->fileExists(path);) {
    missing.push_back(path);
    int cut = path.length() - 1;
    while (cut > 0 && path.charAt(cut) != '/') --cut;
    KnString parent;
    parent.assign(path.chars(), cut);
    path = parent;
  }
  for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) {
    KnString error;
    if (!KnProcess::current()->makeFolder(*folder, &error)) {
      fail("the data folder " + dataFolder_ + " could not be made: " + error);
      return false;
    }
    if (madeFolder_.empty()) madeFolder_ = *folder;
  }
  return true;
}

void KnEmbeddedEngine::undoDataFolder() {
  if (!fresh_) return;
  KnProcess* process = KnProcess::current();
  if (!madeFolder_.empty()) {
    process->removeTree(madeFolder_);
    madeFolder_.clear();
    return;
  }
  // It was empty: whatever is in it now, the failed start put there.
  KnStringList names;
  process->folderEntries(dataFolder_, &names);
  for (int i = 0; i < names.count(); ++i) process->removeTree(dataFolder_ + "/" + *names.at(i));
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
  // Names this run, so that a later start can tell whether it is gone.
  KnEnv::current()->appendFile(privateFolder_ + kOwnerFile,
                               KnString(KnProcess::current()->processId()) + "\n");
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
  KnString link = privateFolder_ + kInstallLink;
  KnString error;
  KnProcess* process = KnProcess::current();
  if (!process->makeLink(dataFolder_, link, &error)) {
    fail("the data folder " + dataFolder_ + " could not be initialised: " + error);
    return false;
  }
  KnSpawnRequest request;
  add(&request.argv, installProgram_);
  add(&request.argv, "--no-defaults");
  add(&request.argv, "--datadir=" + link);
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
         cause(request.outputPath));
    return false;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail("the data folder " + dataFolder_ + " could not be initialised" +
         cause(request.outputPath));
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
  // As the packaged server is configured: a storage the engine creates
  // takes utf8mb4, so the supervisor's texts keep every character (emoji
  // included); the bare default would be latin1.
  for (const char* setting : kServerCharacterSet) add(&request.argv, setting);
  add(&request.argv, "--socket=" + socketPath_);
  add(&request.argv, "--pid-file=" + pidFile_);
  add(&request.argv, "--log-error=" + errorLog_);
  add(&request.argv, "--tmpdir=" + privateFolder_);
  for (int i = 0; i < serverOptions_.count(); ++i) add(&request.argv, *serverOptions_.at(i));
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
        fail("the database engine stopped while starting on " + dataFolder_ + cause(errorLog_));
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
  KnString tail = cause(errorLog_);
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

KnString KnEmbeddedEngine::cause(const KnString& path) const {
  KnString log;
  if (!KnEnv::current()->readFile(path, &log)) return KnString();
  std::string line = causeIn(log).chars();
  if (line.empty()) return KnString();
  // The installer knows the data folder by its link in the private folder.
  std::string link = std::string(privateFolder_.chars()) + kInstallLink;
  for (size_t at = line.find(link); !privateFolder_.empty() && at != std::string::npos;
       at = line.find(link, at + 1))
    line.replace(at, link.size(), dataFolder_.chars());
  return ": " + KnString(line.c_str());
}

namespace {

// A line "<program>: <message>" (chown: ..., InnoDB: ..., ERROR: ...): a
// first word without blanks, then ": ".
bool isProgramMessage(const std::string& line) {
  size_t colon = line.find(": ");
  return colon != std::string::npos && colon > 0 && line.find(' ') > colon;
}

}  // namespace

KnString KnEmbeddedEngine::causeIn(const KnString& log) {
  static const std::string kErrorMark = "[ERROR] ";
  std::vector<std::string> lines;
  std::string text(log.chars(), static_cast<size_t>(log.length()));
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(line);
    start = end + 1;
  }
  // The server's first error line says why; "Aborting" only that it ends.
  for (const std::string& line : lines) {
    size_t mark = line.find(kErrorMark);
    if (mark == std::string::npos) continue;
    std::string message = line.substr(mark + kErrorMark.size());
    if (message != "Aborting") return message.c_str();
  }
  for (const std::string& line : lines)
    if (isProgramMessage(line)) return line.c_str();
  return lines.empty() ? KnString() : KnString(lines.back().c_str());
}

// What a signal handler removes after stopping the engine: the files it may
// leave, then the private folder.
void KnEmbeddedEngine::leftovers(KnStringList* paths) const {
  for (const char* name : {"/error.log", "/output.log", "/install.log", "/mysqld.sock",
                           "/mysqld.pid", kOwnerFile, kInstallLink})
    paths->append(new KnString(privateFolder_ + name));
  paths->append(new KnString(privateFolder_));
}
