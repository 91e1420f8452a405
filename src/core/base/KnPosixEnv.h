#ifndef KN_POSIX_ENV_H
#define KN_POSIX_ENV_H

#include "core/base/KnEnv.h"

// The real platform layer on Linux: system clock, kernel thread ids, the
// password database, $KN_SYSCONFDIR / $TMPDIR and the C++ standard output.
class KnPosixEnv : public KnEnv {
 public:
  // Local time now through localtime_r.
  bool localTime(struct tm* out) override;
  // time(), in seconds.
  long long nowSeconds() override;
  // std::chrono::steady_clock, in milliseconds.
  long long monotonicMs() override;
  // Sleeps the calling thread.
  void sleepMs(int milliseconds) override;
  // gethostname into a buffer of 1023 bytes; empty on failure.
  KnString hostName() override;
  // gettid().
  int threadId() override;
  // The effective user's login name from the password database.
  bool userName(KnString* out) override;
  // $KN_SYSCONFDIR (or /etc): a folder, or missing with a folder as its
  // parent.
  bool commonDataFolder(KnString* out) override;
  // mkdir with mode 0755 when missing.
  bool makeCommonDataFolder() override;
  // $TMPDIR (or /tmp) with one trailing separator removed.
  KnString tempDirectory() override;
  // The whole content of a regular file; false for a folder or no file.
  bool readFile(const KnString& path, KnString* out) override;
  // Appends through O_APPEND, creating the file with mode 0644.
  bool appendFile(const KnString& path, const KnString& bytes) override;
  // stat() succeeds.
  bool fileExists(const KnString& path) override;
  // std::cout.write, flushed at each line end: a log (a file or a pipe
  // included) is never behind what the run did, even when the tool is
  // killed outright.
  void writeOut(const char* bytes, int count) override;
  // std::cout.flush.
  void flushOut() override;
  // std::cerr.write (unit-buffered).
  void writeErr(const char* bytes, int count) override;
  // isatty on standard output.
  bool outputIsTerminal() override;
  // ioctl(TIOCGWINSZ) on standard output.
  int terminalColumns() override;
};

#endif
