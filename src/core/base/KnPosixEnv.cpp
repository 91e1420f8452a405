/*
 * Implements the platform layer over POSIX and the C++ standard library: clocks, sleeping, host,
 * thread and user identity, the shared data folder under $KN_SYSCONFDIR, the temporary folder,
 * whole-file reads and appends, and standard output and error. Each method is a thin call into the
 * system with its failure turned into false, an empty string or zero, and none keeps state between
 * calls. KnEnv::real hands out the one instance, made on first use.
 */
#include "core/base/KnPosixEnv.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

bool KnPosixEnv::localTime(struct tm* out) {
  time_t now = std::time(nullptr);
  return localtime_r(&now, out) != nullptr;
}

long long KnPosixEnv::nowSeconds() { return static_cast<long long>(std::time(nullptr)); }

long long KnPosixEnv::monotonicMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void KnPosixEnv::sleepMs(int milliseconds) {
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

KnString KnPosixEnv::hostName() {
  // gethostname may leave a cut-short name unterminated, so at most 1023 bytes are asked for and
  // the last byte is set to 0 by hand.
  char name[1024];
  if (gethostname(name, 1023) != 0) return KnString();
  name[1023] = 0;
  return KnString(name);
}

int KnPosixEnv::threadId() { return static_cast<int>(syscall(SYS_gettid)); }

bool KnPosixEnv::userName(KnString* out) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[4096];
  // getpwuid_r returns 0 with `found` null when the user has no entry, so both are checked; the
  // 4096-byte buffer holds the entry's strings.
  if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
    return false;
  if (found->pw_name == nullptr || found->pw_name[0] == 0) return false;
  out->assign(found->pw_name);
  return true;
}

namespace {

const char* dataFolderPath() {
  const char* folder = std::getenv("KN_SYSCONFDIR");
  // An unset variable and an empty one both fall back to /etc.
  return folder == nullptr || folder[0] == 0 ? "/etc" : folder;
}

bool isFolder(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool KnPosixEnv::commonDataFolder(KnString* out) {
  std::string folder = dataFolderPath();
  struct stat info;
  if (stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) return false;
  } else {
    // Only the last level would be made: a missing parent is a failure.
    size_t cut = folder.find_last_of('/');
    // Example: "/var/kn" gives the parent "/var", "/kn" gives "/", and a bare "kn" gives ".".
    std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : folder.substr(0, cut);
    if (!isFolder(parent)) return false;
  }
  out->assign(folder.c_str());
  return true;
}

bool KnPosixEnv::makeCommonDataFolder() {
  const char* folder = dataFolderPath();
  // EEXIST is not a failure here, but a non-folder of that name is, which isFolder then decides.
  if (mkdir(folder, 0755) != 0 && errno != EEXIST) return false;
  return isFolder(folder);
}

KnString KnPosixEnv::tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  if (dir == nullptr || dir[0] == 0) dir = "/tmp";
  KnString path(dir);
  int n = path.length();
  // Example: TMPDIR="/tmp/" gives "/tmp"; only one separator goes, so "/tmp//" gives "/tmp/".
  if (n > 0 && (path.charAt(n - 1) == '/' || path.charAt(n - 1) == '\\')) path.assign(dir, n - 1);
  return path;
}

bool KnPosixEnv::readFile(const KnString& path, KnString* out) {
  FILE* file = std::fopen(path.chars(), "r");
  if (file == nullptr) return false;
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {  // a folder opens on Linux
    std::fclose(file);
    return false;
  }
  out->clear();
  char chunk[1024];
  size_t got;
  // Reads 1 KB at a time until fread gives 0, which ends the loop at end of file and on a read
  // error alike.
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    out->append(chunk, static_cast<int>(got));
  std::fclose(file);
  return true;
}

bool KnPosixEnv::appendFile(const KnString& path, const KnString& bytes) {
  int fd = open(path.chars(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const char* p = bytes.chars();
  int left = bytes.length();
  // write may take only part of the bytes, so it loops; a failed or zero write stops it, and the
  // result is then false because `left` is not 0.
  while (left > 0) {
    ssize_t wrote = write(fd, p, static_cast<size_t>(left));
    if (wrote <= 0) break;
    p += wrote;
    left -= static_cast<int>(wrote);
  }
  close(fd);
  return left == 0;
}

void KnPosixEnv::writeOut(const char* bytes, int count) {
  if (bytes == nullptr || count <= 0) return;
  std::cout.write(bytes, count);
  // memchr looks at `count` bytes only, so `bytes` need not be terminated.
  if (std::memchr(bytes, '\n', static_cast<size_t>(count)) != nullptr) std::cout.flush();
}

void KnPosixEnv::flushOut() { std::cout.flush(); }

void KnPosixEnv::writeErr(const char* bytes, int count) {
  if (bytes != nullptr && count > 0) std::cerr.write(bytes, count);
}

bool KnPosixEnv::outputIsTerminal() { return isatty(STDOUT_FILENO) == 1; }

int KnPosixEnv::terminalColumns() {
  struct winsize size;
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  // ws_col can be 0 when the terminal reports no width, the same value a failure returns.
  return size.ws_col;
}

bool KnPosixEnv::fileExists(const KnString& path) {
  struct stat info;
  return stat(path.chars(), &info) == 0;
}

KnEnv* KnEnv::real() {
  static KnPosixEnv* env = new KnPosixEnv;  // never destroyed: used until exit
  return env;
}
