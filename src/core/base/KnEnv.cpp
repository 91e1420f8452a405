#include "KnEnv.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

namespace {

class PosixEnv : public KnEnv {
 public:
  bool localTime(struct tm* out) override {
    time_t now = std::time(nullptr);
    return localtime_r(&now, out) != nullptr;
  }

  long long nowSeconds() override { return static_cast<long long>(std::time(nullptr)); }

  void sleepMs(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }

  KnString hostName() override {
    char name[1024];
    if (gethostname(name, 1023) != 0) return KnString();
    name[1023] = 0;
    return KnString(name);
  }

  int threadId() override { return static_cast<int>(syscall(SYS_gettid)); }

  bool userName(KnString* out) override {
    struct passwd entry;
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(geteuid(), &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr)
      return false;
    if (found->pw_name == nullptr || found->pw_name[0] == 0) return false;
    out->assign(found->pw_name);
    return true;
  }

  bool commonDataFolder(KnString* out) override {
    const char* folder = std::getenv("KN_SYSCONFDIR");
    if (folder == nullptr || folder[0] == 0) folder = "/etc";
    struct stat info;
    if (stat(folder, &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return false;
    } else if (mkdir(folder, 0755) != 0 && errno != EEXIST) {
      return false;
    }
    out->assign(folder);
    return true;
  }

  KnString tempDirectory() override {
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == 0) dir = "/tmp";
    KnString path(dir);
    int n = path.length();
    if (n > 1 && (path.charAt(n - 1) == '/' || path.charAt(n - 1) == '\\'))
      path.assign(dir, n - 1);
    return path;
  }

  bool readFile(const KnString& path, KnString* out) override {
    FILE* file = std::fopen(path.chars(), "r");
    if (file == nullptr) return false;
    out->clear();
    char chunk[1024];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
      out->append(chunk, static_cast<int>(got));
    std::fclose(file);
    return true;
  }

  bool appendFile(const KnString& path, const KnString& bytes) override {
    int fd = open(path.chars(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = bytes.chars();
    int left = bytes.length();
    while (left > 0) {
      ssize_t wrote = write(fd, p, left);
      if (wrote <= 0) break;
      p += wrote;
      left -= static_cast<int>(wrote);
    }
    close(fd);
    return left == 0;
  }

  void writeOut(const char* bytes, int count) override { std::cout.write(bytes, count); }
  void flushOut() override { std::cout.flush(); }
};

PosixEnv& posixEnv() {
  static PosixEnv* env = new PosixEnv;  // never destroyed: used until exit
  return *env;
}

KnEnv* installed = nullptr;

}  // namespace

KnEnv* KnEnv::real() { return &posixEnv(); }

KnEnv* KnEnv::current() { return installed != nullptr ? installed : real(); }

KnEnv* KnEnv::setCurrent(KnEnv* env) {
  KnEnv* previous = current();
  installed = env;
  return previous;
}
