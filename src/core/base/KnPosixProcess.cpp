/*
 * Implements KnProcess on Linux. spawn prepares the argument array and output descriptor in the
 * parent, forks, and runs runChild, which sets up the child with async-signal-safe calls and
 * reports an exec failure as an errno over a close-on-exec pipe that the parent reads. Two signal
 * schemes share file-scope static state for SIGINT, SIGTERM and SIGHUP: guardChild installs
 * stopGuardedAndRaise, which stops the guarded child's group, removes leftovers and re-raises;
 * holdSignals installs noteSignal, which records the first signal for releaseSignals to raise
 * later. The other methods are single system calls with errors turned into false, 0, -1 or a
 * message.
 */
#include "core/base/KnPosixProcess.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace {

// Polling step for waitExit and for the guard's grace wait.
const int kPollMs = 10;
const int kGreetingWaitMs = 200;
const char* const kProgramFolders[] = {"/usr/sbin",      "/usr/bin", "/usr/local/sbin",
                                       "/usr/local/bin", "/sbin",    "/bin"};
const int kGuardedSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The handler cannot allocate, so leftovers are copied into static arrays of 10 paths under 1024
// bytes each; guardChild drops longer paths and any past the tenth.
const int kMaxLeftovers = 10;
const int kMaxLeftoverPath = 1024;

void pauseMs(int milliseconds) {
  // Example: 1500 ms gives 1 second and 500,000,000 nanoseconds.
  struct timespec pause = {milliseconds / 1000, (milliseconds % 1000) * 1000000L};
  // nanosleep writes the time left back into `pause`, so an interrupted sleep resumes for the
  // remainder only.
  while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// The guarded child, read by the signal handler: plain static storage only.
volatile sig_atomic_t guardedPid = 0;
volatile sig_atomic_t guardGraceMs = 0;
char guardedLeftovers[kMaxLeftovers][kMaxLeftoverPath];
volatile sig_atomic_t guardedLeftoverCount = 0;
// The handling in force before guardChild, in kGuardedSignals order, for unguardChild to restore.
struct sigaction previousActions[3];
bool guardInstalled = false;

// The signals held by holdSignals (the first one), and the handling before.
volatile sig_atomic_t heldSignalNumber = 0;
struct sigaction actionsBeforeHold[3];
// Counts nested holdSignals calls; only the step up from 0 installs noteSignal and saves the
// earlier handling in actionsBeforeHold.
int holdDepth = 0;

// The first signal is noted; a second one, while the first waits, acts at
// once with its usual action (someone wants the process gone now).
void noteSignal(int signalNumber) {
  if (heldSignalNumber == 0) {
    heldSignalNumber = signalNumber;
    return;
  }
  // The signal being handled is blocked while noteSignal runs, so the raised one is delivered with
  // its default action once the handler returns.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// True once the child has ended (or is not ours to reap any more).
bool reapedNow(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) != 0; }

void stopGuardedAndRaise(int signalNumber) {
  pid_t pid = guardedPid;
  guardedPid = 0;
  if (pid > 0) {
    kill(-pid, SIGTERM);
    // kill(-pid) reaches the group that runChild forms with setpgid(0, 0); the direct kill still
    // reaches the child if it has not formed its group yet.
    kill(pid, SIGTERM);
    int waited = 0;
    // Example: with guardGraceMs 3000 it checks up to 300 times at 10 ms before SIGKILL.
    while (!reapedNow(pid) && waited < guardGraceMs) {
      pauseMs(kPollMs);
      waited += kPollMs;
    }
    if (waited >= guardGraceMs) {
      kill(-pid, SIGKILL);
      // waitpid only when the kill reached a process, so the handler does not block on a pid
      // already gone.
      if (kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
  }
  // In list order: unlink for a file, and rmdir when that fails, so files listed before their
  // folder empty it first.
  for (int i = 0; i < guardedLeftoverCount; ++i)
    if (unlink(guardedLeftovers[i]) != 0) rmdir(guardedLeftovers[i]);
  // The usual status for this signal: default action once the handler returns.
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

// The child's side of spawn: only async-signal-safe calls between fork and
// exec. Reports an errno through `reportFd` when it cannot run the program.
[[noreturn]] void runChild(const KnSpawnRequest& request, char* const* argv, int outputFd,
                           int reportFd, pid_t parent) {
  // Holds the first errno; once set, the later set-up steps are skipped and the value is reported.
  int failure = 0;
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  // exec keeps the signal mask and ignored signals, so both are reset here for the program.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signalNumber : kGuardedSignals) signal(signalNumber, SIG_DFL);
  if (request.userId >= 0 && geteuid() == 0) {
    // Groups, then gid, then uid: once the uid changes, the process can no longer change its
    // groups or gid.
    if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(request.groupId)) != 0 ||
        setuid(static_cast<uid_t>(request.userId)) != 0)
      failure = errno;
  }
  // After the user change, which would clear it.
  if (failure == 0 && request.passFd >= 0 && fcntl(request.passFd, F_SETFD, 0) != 0)
    failure = errno;
  if (failure == 0 && request.parentDeathSignal != 0) {
    if (prctl(PR_SET_PDEATHSIG, request.parentDeathSignal) != 0) failure = errno;
    // The death signal only covers a parent that dies later; a parent already gone would never
    // send it.
    if (getppid() != parent) _exit(1);  // the parent is already gone
  }
  if (request.fileModeMask >= 0) umask(static_cast<mode_t>(request.fileModeMask));
  int input = open("/dev/null", O_RDONLY);
  // 0 becomes /dev/null, 1 and 2 outputFd; dup2 clears close-on-exec on the new numbers, so they
  // survive execv while the original outputFd closes.
  if (failure == 0 &&
      (input < 0 || dup2(input, 0) < 0 || dup2(outputFd, 1) < 0 || dup2(outputFd, 2) < 0))
    failure = errno;
  if (failure == 0) {
    execv(argv[0], argv);
    failure = errno;
  }
  ssize_t ignored = write(reportFd, &failure, sizeof failure);
  (void)ignored;
  // _exit runs no atexit handlers and flushes none of the stdio buffers copied from the parent.
  _exit(127);
}

}  // namespace

int KnPosixProcess::spawn(const KnSpawnRequest& request, KnString* error) {
  if (request.argv.count() == 0) {
    *error = "no program to run";
    return 0;
  }
  // Everything the child needs is prepared here: it may not allocate.
  std::vector<char*> argv;
  for (int i = 0; i < request.argv.count(); ++i)
    argv.push_back(const_cast<char*>(request.argv.at(i)->chars()));
  argv.push_back(nullptr);
  const char* outputPath = request.outputPath.empty() ? "/dev/null" : request.outputPath.chars();
  // F_DUPFD_CLOEXEC with 3 makes a copy at 3 or above, so the caller's descriptor is untouched and
  // the copy never sits on 0 to 2 before dup2.
  int outputFd = request.outputFd >= 0
                     ? fcntl(request.outputFd, F_DUPFD_CLOEXEC, 3)
                     : open(outputPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (outputFd < 0) {
    *error = KnString("cannot open ") + outputPath + ": " + strerror(errno);
    return 0;
  }
  int report[2];
  // Close-on-exec: a successful exec closes the child's end without writing, and the parent's read
  // then sees end of file.
  if (pipe2(report, O_CLOEXEC) != 0) {
    *error = KnString("cannot make a pipe: ") + strerror(errno);
    close(outputFd);
    return 0;
  }
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) runChild(request, argv.data(), outputFd, report[1], parent);
  // Saved before the closes below can change errno.
  int forkError = errno;
  close(outputFd);
  // The parent's write end must close, or the read below would never see end of file.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    *error = KnString("cannot start a process: ") + strerror(forkError);
    return 0;
  }
  int childError = 0;
  ssize_t got;
  do {
    got = read(report[0], &childError, sizeof childError);
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // Example: a missing program makes execv fail with ENOENT; a whole int arrives, the child (exit
  // 127) is reaped, and 0 comes back.
  if (got == static_cast<ssize_t>(sizeof childError)) {
    waitpid(pid, nullptr, 0);
    *error = KnString("cannot run ") + argv[0] + ": " + strerror(childError);
    return 0;
  }
  return static_cast<int>(pid);
}

bool KnPosixProcess::waitExit(int pid, int timeoutMs, int* status) {
  for (int waited = 0;; waited += kPollMs) {
    int result = 0;
    pid_t done = waitpid(pid, &result, WNOHANG);
    if (done == pid) {
      if (status != nullptr) *status = result;
      return true;
    }
    // ECHILD: not our child or already reaped; it counts as ended, with status 0, once kill(pid,
    // 0) finds no such process.
    if (done < 0 && errno == ECHILD && !exists(pid)) {
      if (status != nullptr) *status = 0;
      return true;
    }
    // Checked after one waitpid, so timeout 0 still looks once; 100 ms allows 11 checks.
    if (waited >= timeoutMs) return false;
    pauseMs(kPollMs);
  }
}

bool KnPosixProcess::sendSignal(int pid, int signalNumber) {
  if (pid <= 0) return false;
  bool group = kill(-pid, signalNumber) == 0;
  // Both kills always run; true when either one reached a process.
  return kill(pid, signalNumber) == 0 || group;
}

// EPERM means the process exists but belongs to another user.
bool KnPosixProcess::exists(int pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

bool KnPosixProcess::findProgram(const KnStringList& names, KnString* path) {
  // Names come first: each name is tried in every folder before the next name.
  for (int i = 0; i < names.count(); ++i) {
    for (const char* folder : kProgramFolders) {
      KnString candidate = KnString(folder) + "/" + *names.at(i);
      if (access(candidate.chars(), X_OK) == 0) {
        *path = candidate;
        return true;
      }
    }
  }
  return false;
}

bool KnPosixProcess::renameNoReplace(const KnString& from, const KnString& to, KnString* error) {
  // RENAME_NOREPLACE makes the existence check and the rename one step: an existing `to` gives
  // EEXIST instead of being replaced.
  if (renameat2(AT_FDCWD, from.chars(), AT_FDCWD, to.chars(), RENAME_NOREPLACE) == 0) return true;
  *error = KnString(strerror(errno));
  return false;
}

long long KnPosixProcess::fileSize(const KnString& path) {
  struct stat info;
  if (stat(path.chars(), &info) != 0) return -1;
  return static_cast<long long>(info.st_size);
}

bool KnPosixProcess::isWritableFolder(const KnString& path) {
  struct stat info;
  return stat(path.chars(), &info) == 0 && S_ISDIR(info.st_mode) &&
         access(path.chars(), W_OK | X_OK) == 0;
}

int KnPosixProcess::effectiveUserId() { return static_cast<int>(geteuid()); }

bool KnPosixProcess::ownerOf(const KnString& path, int* userId, int* groupId) {
  struct stat info;
  if (stat(path.chars(), &info) != 0) return false;
  *userId = static_cast<int>(info.st_uid);
  *groupId = static_cast<int>(info.st_gid);
  return true;
}

bool KnPosixProcess::userNameOf(int userId, KnString* name) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  if (getpwuid_r(static_cast<uid_t>(userId), &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr)
    return false;
  *name = entry.pw_name;
  return true;
}

bool KnPosixProcess::folderHasEntries(const KnString& path) {
  DIR* folder = opendir(path.chars());
  if (folder == nullptr) return false;
  bool any = false;
  while (struct dirent* entry = readdir(folder)) {
    // Stops at the first real entry; a folder that cannot be opened counts as empty.
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) {
      any = true;
      break;
    }
  }
  closedir(folder);
  return any;
}

bool KnPosixProcess::makePrivateFolder(const KnString& parent, const KnString& prefix, int userId,
                                       int groupId, KnString* path) {
  KnString pattern = parent + "/" + prefix + "XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so it gets a writable, terminated copy of the pattern.
  std::vector<char> name(pattern.chars(), pattern.chars() + pattern.length() + 1);
  if (mkdtemp(name.data()) == nullptr) return false;
  if (chmod(name.data(), 0700) != 0 ||
      (userId >= 0 &&
       chown(name.data(), static_cast<uid_t>(userId), static_cast<gid_t>(groupId)) != 0)) {
    // A folder that cannot get its mode or owner is removed, so false leaves nothing behind.
    rmdir(name.data());
    return false;
  }
  *path = name.data();
  return true;
}

void KnPosixProcess::removeTree(const KnString& path) {
  std::error_code ignored;
  // Errors go into `ignored`: a missing path or a failure throws nothing and reports nothing.
  std::filesystem::remove_all(path.chars(), ignored);
}

int KnPosixProcess::lockHolder(const KnString& path) {
  int fd = open(path.chars(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct flock probe;
  memset(&probe, 0, sizeof probe);
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  // Asks whether a write lock over the whole file (start 0, length 0 from the memset) could be
  // set; this process's own locks never conflict, so only another holder is reported.
  int result = fcntl(fd, F_GETLK, &probe);
  close(fd);
  if (result != 0 || probe.l_type == F_UNLCK) return 0;
  return probe.l_pid > 0 ? static_cast<int>(probe.l_pid) : -1;  // -1: held, holder unnamed
}

bool KnPosixProcess::socketGreets(const KnString& path) {
  struct sockaddr_un address;
  memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  // sun_path needs a terminating 0 from the memset, so a path of its full length or longer is
  // refused.
  if (path.length() >= static_cast<int>(sizeof address.sun_path)) return false;
  memcpy(address.sun_path, path.chars(), path.length());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool greeted = false;
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
    struct pollfd wait = {fd, POLLIN, 0};
    char byte;
    // Greeted only when a byte arrives within 200 ms; a peer that closes at once makes recv give
    // 0, which is not a greeting.
    greeted = poll(&wait, 1, kGreetingWaitMs) == 1 && recv(fd, &byte, 1, 0) == 1;
  }
  close(fd);
  return greeted;
}

void KnPosixProcess::guardChild(int pid, const KnStringList& leftovers, int graceMs) {
  guardedPid = 0;  // the handler ignores a half-written list
  int count = 0;
  // A too-long path is skipped, not cut, and each copy keeps its terminating 0.
  for (int i = 0; i < leftovers.count() && count < kMaxLeftovers; ++i) {
    const KnString& path = *leftovers.at(i);
    if (path.length() >= kMaxLeftoverPath) continue;
    memcpy(guardedLeftovers[count], path.chars(), path.length() + 1);
    ++count;
  }
  guardedLeftoverCount = count;
  guardGraceMs = graceMs;
  // Set last, after the list and the grace, so a signal arriving midway sees pid 0 and stops no
  // child.
  guardedPid = pid;
  if (guardInstalled) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = stopGuardedAndRaise;
  sigemptyset(&action.sa_mask);
  // All three are blocked while the handler runs, so a second one waits instead of cutting into
  // the cleanup.
  for (int signalNumber : kGuardedSignals) sigaddset(&action.sa_mask, signalNumber);
  // Whatever was in force is saved, a hold's noteSignal included, for unguardChild to put back.
  for (int i = 0; i < 3; ++i) sigaction(kGuardedSignals[i], &action, &previousActions[i]);
  guardInstalled = true;
}

void KnPosixProcess::unguardChild() {
  guardedPid = 0;
  guardedLeftoverCount = 0;
  if (!guardInstalled) return;
  for (int i = 0; i < 3; ++i) sigaction(kGuardedSignals[i], &previousActions[i], nullptr);
  guardInstalled = false;
}

int KnPosixProcess::processId() { return static_cast<int>(getpid()); }

bool KnPosixProcess::currentFolder(KnString* path) {
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error);
  if (error) return false;
  *path = folder.string().c_str();
  return true;
}

bool KnPosixProcess::folderEntries(const KnString& path, KnStringList* names) {
  DIR* folder = opendir(path.chars());
  if (folder == nullptr) return false;
  while (struct dirent* entry = readdir(folder)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names->append(new KnString(entry->d_name));
  }
  closedir(folder);
  return true;
}

bool KnPosixProcess::makeFolder(const KnString& path, KnString* error) {
  if (mkdir(path.chars(), 0700) == 0) return true;
  *error = KnString("cannot make the folder ") + path + ": " + strerror(errno);
  return false;
}

bool KnPosixProcess::makeLink(const KnString& target, const KnString& path, KnString* error) {
  if (symlink(target.chars(), path.chars()) == 0) return true;
  *error = KnString("cannot make the link ") + path + ": " + strerror(errno);
  return false;
}

int KnPosixProcess::memoryFile(const KnString& name, const KnString& bytes, KnString* error) {
  // Close-on-exec: only a spawn's passFd clears it for the child.
  int fd = memfd_create(name.chars(), MFD_CLOEXEC);
  if (fd < 0 || fchmod(fd, 0600) != 0) {
    *error = KnString("cannot make a file in memory: ") + strerror(errno);
    if (fd >= 0) close(fd);
    return -1;
  }
  const char* p = bytes.chars();
  size_t left = static_cast<size_t>(bytes.length());
  while (left > 0) {
    ssize_t wrote = write(fd, p, left);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      *error = KnString("cannot write a file in memory: ") + strerror(errno);
      close(fd);
      return -1;
    }
    p += wrote;
    left -= static_cast<size_t>(wrote);
  }
  // The writes leave the offset at the end; it is rewound so a reader of the descriptor starts at
  // byte 0.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

bool KnPosixProcess::readDescriptor(int fd, KnString* out) {
  out->clear();
  char chunk[4096];
  for (off_t at = 0;;) {
    // pread reads from `at` and leaves the descriptor's own offset unchanged.
    ssize_t got = pread(fd, chunk, sizeof chunk, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    out->append(chunk, static_cast<int>(got));
    at += got;
  }
}

void KnPosixProcess::closeDescriptor(int fd) {
  if (fd >= 0) close(fd);
}

void KnPosixProcess::holdSignals() {
  // Only the outermost call installs the handler; nested calls just count.
  if (holdDepth++ > 0) return;
  // Cleared so that a signal from an earlier hold is not reported.
  heldSignalNumber = 0;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = noteSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kGuardedSignals[i], &action, &actionsBeforeHold[i]);
}

int KnPosixProcess::heldSignal() { return heldSignalNumber; }

void KnPosixProcess::forgetHeldSignal() { heldSignalNumber = 0; }

void KnPosixProcess::releaseSignals() {
  // A release without a hold does nothing; inner releases only count down.
  if (holdDepth == 0 || --holdDepth > 0) return;
  for (int i = 0; i < 3; ++i) sigaction(kGuardedSignals[i], &actionsBeforeHold[i], nullptr);
  int held = heldSignalNumber;
  heldSignalNumber = 0;
  // The earlier handling is back by now, so the raised signal gets that handling.
  if (held != 0) raise(held);
}
