/*
 * Checks KnPosixEnv against the real system. It covers the common data folder taken from
 * KN_SYSCONFDIR, line-flushed standard output, and TMPDIR with one trailing separator dropped. It
 * also covers binary file append and read, kernel thread ids, user and host names, and the clock.
 * Environment variables change only through ScopedVariable and files only under a TempFolder, so
 * each test restores the variables it set and removes the files it made.
 */
#include "core/base/KnPosixEnv.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Sets an environment variable for one scope (null: unset), then restores it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    // setenv below may invalidate getenv's pointer, so the old value is copied into old_ before
    // the change.
    const char* old = std::getenv(name);
    hadOld_ = old != nullptr;
    if (hadOld_) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (hadOld_) {
      setenv(name_, old_.c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Holds the caller's pointer, so the name must outlive this object; the tests pass literals.
  const char* name_;
  bool hadOld_ = false;
  std::string old_;
};

// A fresh folder under the build tree, removed with its files afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = std::string(KN_BINARY_DIR) + "/posixenv-XXXXXX";
    // mkdtemp fills in the XXXXXX in place; on failure the path stays empty, which tests check and
    // the destructor skips.
    path_ = mkdtemp(&pattern[0]) != nullptr ? pattern : std::string();
  }
  ~TempFolder() {
    // The path is single-quoted so the shell takes it as one word.
    std::string command = "rm -rf '" + path_ + "'";
    if (!path_.empty()) {
      EXPECT_EQ(0, std::system(command.c_str()));
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Copies by length rather than up to a zero byte, so data containing zero bytes compares whole.
std::string bytesOf(const KnString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// The folder is answered, not made: only a run that goes on makes it
// (makeCommonDataFolder), so a refused command line leaves none behind.
TEST(KnPosixEnv, CommonDataFolder) {
  TempFolder tmp;
  ASSERT_FALSE(tmp.path().empty());
  std::ofstream(tmp.path() + "/plain") << "x";
  const std::string made = tmp.path() + "/made";
  const struct {
    const char* name;
    std::string value;
    bool unset;
    bool ok;
    std::string folder;
  } cases[] = {
      {"unset means /etc", "", true, true, "/etc"},
      {"empty means /etc", "", false, true, "/etc"},
      {"an existing folder", tmp.path(), false, true, tmp.path()},
      {"a missing folder that can be made", made, false, true, made},
      {"a regular file fails", tmp.path() + "/plain", false, false, ""},
      {"a folder whose parent is missing fails", tmp.path() + "/no/deeper", false, false, ""},
  };
  KnPosixEnv env;
  for (const auto& c : cases) {
    // Undone at the end of each row, so every row starts from the outer value of the variable.
    ScopedVariable variable("KN_SYSCONFDIR", c.unset ? nullptr : c.value.c_str());
    KnString folder("unchanged");
    EXPECT_EQ(c.ok, env.commonDataFolder(&folder)) << c.name;
    if (c.ok) {
      EXPECT_EQ(c.folder, bytesOf(folder)) << c.name;
    }
  }
  struct stat info;
  // The missing-folder row was answered as usable, yet the folder still does not exist.
  EXPECT_NE(0, stat(made.c_str(), &info)) << "asking makes nothing";
  ScopedVariable variable("KN_SYSCONFDIR", made.c_str());
  EXPECT_TRUE(env.makeCommonDataFolder());
  EXPECT_TRUE(env.makeCommonDataFolder()) << "an existing one is fine";
  ASSERT_EQ(0, stat(made.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // Masking with 0777 keeps only the permission bits.
  EXPECT_EQ(0755u, info.st_mode & 0777);
  // Declared after variable, so it is undone first and variable then restores the value from
  // before the test.
  ScopedVariable file("KN_SYSCONFDIR", (tmp.path() + "/plain").c_str());
  EXPECT_FALSE(env.makeCommonDataFolder());
}

// Standard output is flushed at every line end, also into a pipe (which the
// C library would buffer in blocks): a process that ends outright (_exit,
// as a kill -9 does) has let out every whole line it wrote.
TEST(KnPosixEnv, StandardOutputIsFlushedLineByLine) {
  int fds[2];
  ASSERT_EQ(0, pipe(fds));
  fflush(stdout);  // nothing of this process's own goes into the child's pipe
  // The child writes into the pipe as its standard output and ends with _exit, which skips C
  // library flushing, so only what print flushed itself reaches the parent.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    KnPosixEnv env;
    env.print(KnString("first line\nsecond "));
    env.print(KnString("line\n"));
    env.print(KnString("half a line"));
    _exit(0);
  }
  // End of file comes only when every write end is closed, so the parent must drop its copy before
  // reading.
  close(fds[1]);
  std::string got;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  // The half line without a line end is not flushed and so never arrives.
  EXPECT_EQ("first line\nsecond line\n", got);
}

TEST(KnPosixEnv, TempDirectoryLosesOneTrailingSeparator) {
  static const struct {
    const char* value;  // null: unset
    const char* dir;
  } cases[] = {
      {nullptr, "/tmp"},
      {"", "/tmp"},
      {"/var/tmp", "/var/tmp"},
      {"/var/tmp/", "/var/tmp"},
      {"/var/tmp\\", "/var/tmp"},
      {"/var/tmp//", "/var/tmp/"},
      {"/", ""},
  };
  KnPosixEnv env;
  for (const auto& c : cases) {
    ScopedVariable variable("TMPDIR", c.value);
    // Only one separator, slash or backslash, is stripped: "/var/tmp//" keeps one, and "/" becomes
    // empty.
    EXPECT_EQ(c.dir, bytesOf(env.tempDirectory())) << (c.value ? c.value : "(unset)");
  }
}

TEST(KnPosixEnv, FilesRoundTrip) {
  TempFolder tmp;
  KnPosixEnv env;
  KnString path((tmp.path() + "/data").c_str());
  KnString out("stale");
  EXPECT_FALSE(env.readFile(path, &out)) << "missing file";
  EXPECT_FALSE(env.fileExists(path));
  EXPECT_FALSE(env.readFile(KnString(tmp.path().c_str()), &out)) << "a folder is no file";
  std::string big;
  // i % 251 gives bytes 0 to 250, so the data holds zero bytes several times.
  for (int i = 0; i < 3000; ++i) big.push_back(static_cast<char>(i % 251));  // zero bytes too
  KnString first;
  // assign with an explicit length keeps the embedded zero bytes, which a C-string constructor
  // would stop at.
  first.assign(big.data(), static_cast<int>(big.size()));
  ASSERT_TRUE(env.appendFile(path, first));
  ASSERT_TRUE(env.appendFile(path, KnString("tail\r\n")));
  EXPECT_TRUE(env.fileExists(path));
  ASSERT_TRUE(env.readFile(path, &out));
  // The second write lands after the first, and \r\n comes back unchanged, so appending adds
  // rather than replaces and no line-end conversion happens.
  EXPECT_EQ(big + "tail\r\n", bytesOf(out));
  // Appending does not make a missing parent folder.
  EXPECT_FALSE(env.appendFile(KnString((tmp.path() + "/none/x").c_str()), first));
}

TEST(KnPosixEnv, ThreadIdIsTheKernelThreadId) {
  KnPosixEnv env;
  // On Linux the main thread's kernel thread id equals the process id, while another thread's
  // differs.
  EXPECT_EQ(static_cast<int>(getpid()), env.threadId()) << "the main thread's id is the process id";
  int other = 0;
  std::thread([&] { other = env.threadId(); }).join();
  EXPECT_GT(other, 0);
  EXPECT_NE(env.threadId(), other);
}

TEST(KnPosixEnv, NamesAndClock) {
  KnPosixEnv env;
  struct passwd* entry = getpwuid(geteuid());
  ASSERT_NE(nullptr, entry);
  KnString user;
  ASSERT_TRUE(env.userName(&user));
  EXPECT_STREQ(entry->pw_name, user.chars());
  char host[1024] = {};
  ASSERT_EQ(0, gethostname(host, 1023));
  EXPECT_STREQ(host, env.hostName().chars());
  struct tm now = {};
  ASSERT_TRUE(env.localTime(&now));
  EXPECT_GE(now.tm_year + 1900, 2020);
  long long before = env.nowSeconds();
  auto start = std::chrono::steady_clock::now();
  env.sleepMs(30);
  auto elapsed = std::chrono::steady_clock::now() - start;
  // steady_clock measures the sleep regardless of wall-clock changes; nowSeconds is only checked
  // not to go backwards.
  EXPECT_GE(elapsed, std::chrono::milliseconds(30));
  EXPECT_GE(env.nowSeconds(), before);
}

}  // namespace
