#ifndef KN_FAKE_ENV_H
#define KN_FAKE_ENV_H

#include <ctime>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/KnEnv.h"

// A platform layer for tests. Constructing one installs it as
// KnEnv::current(); destroying it puts back the one in force before.
//
// - Standard output is captured in memory (out()); with echoToStderr it is
//   also copied to standard error, which is what gtest death tests can match.
//   Standard error is captured apart (err()).
// - Local time, host name, thread id and user name are fixed and settable
//   (defaults: 7 March 2008 09:05:01, host "testhost", thread 2412, user
//   "tester").
// - The clock starts at 1,000,000 s; sleepMs does not sleep, it records the
//   pause and advances the clock (and the steady clock), so retry loops run
//   instantly.
// - Files live in memory, keyed by the path text; appendFile creates them.
// - The data folder defaults to "/kn-test-etc" (so the configuration file is
//   "/kn-test-etc/Tzo/Kinu/kn.conf"); failDataFolder makes its query fail.
class KnFakeEnv : public KnEnv {
 public:
  // Installs this environment.
  KnFakeEnv();
  // Reinstalls the previous environment.
  ~KnFakeEnv() override;
  KnFakeEnv(const KnFakeEnv&) = delete;
  KnFakeEnv& operator=(const KnFakeEnv&) = delete;

  // Everything written to standard output so far.
  std::string out() const;
  // Forgets the captured output.
  void clearOut();
  // Everything written to standard error so far (kept apart from out()).
  std::string err() const;
  // Also copies standard output to standard error (for death tests).
  void setEchoToStderr(bool echo) { echo_ = echo; }
  // Number of flushOut calls.
  int flushCount() const { return flushes_; }

  // Local time from calendar fields (month 1-12); weekday and day of the
  // year are derived.
  void setLocalTime(int year, int month, int day, int hour, int minute, int second);
  // Local time from a broken-down time as given (tm_yday used as is).
  void setLocalTime(const struct tm& time) {
    time_ = time;
    hasTime_ = true;
  }
  // Makes localTime fail.
  void failLocalTime() { hasTime_ = false; }
  // Sets the clock, in seconds.
  void setNow(long long seconds) {
    now_ = seconds;
    sleptMs_ = 0;
  }
  // Standard output counts as a terminal (default: it does not), `columns`
  // wide.
  void setTerminal(bool terminal, int columns = 80) {
    terminal_ = terminal;
    columns_ = columns;
  }
  // True once makeCommonDataFolder was called.
  bool madeDataFolder() const { return madeDataFolder_; }
  // Every pause asked for, in order.
  const std::vector<int>& sleeps() const { return sleeps_; }
  // Sets the host name (empty: the query fails).
  void setHostName(const std::string& name) { host_ = name; }
  // Sets the thread id.
  void setThreadId(int id) { thread_ = id; }
  // Sets the user name (empty: the query fails).
  void setUserName(const std::string& name) { user_ = name; }
  // Sets the machine-wide data folder.
  void setDataFolder(const std::string& folder) { dataFolder_ = folder; }
  // Makes the data folder query fail.
  void failDataFolder() { dataFolderFails_ = true; }
  // Sets the temporary directory.
  void setTempDirectory(const std::string& dir) { temp_ = dir; }

  // Creates or replaces a file.
  void setFile(const std::string& path, const std::string& content);
  // A file that exists but cannot be opened.
  void setUnreadable(const std::string& path);
  // Removes a file.
  void removeFile(const std::string& path);
  // True when the file exists.
  bool hasFile(const std::string& path) const;
  // The file's content; empty when missing.
  std::string file(const std::string& path) const;
  // The configuration file path for the current data folder.
  std::string configPath() const { return dataFolder_ + "/Tzo/Kinu/kn.conf"; }

  bool localTime(struct tm* out) override;
  long long nowSeconds() override;
  long long monotonicMs() override;
  void sleepMs(int milliseconds) override;
  KnString hostName() override;
  int threadId() override;
  bool userName(KnString* out) override;
  bool commonDataFolder(KnString* out) override;
  bool makeCommonDataFolder() override;
  KnString tempDirectory() override;
  bool readFile(const KnString& path, KnString* out) override;
  bool appendFile(const KnString& path, const KnString& bytes) override;
  bool fileExists(const KnString& path) override;
  void writeOut(const char* bytes, int count) override;
  void flushOut() override;
  void writeErr(const char* bytes, int count) override;
  bool outputIsTerminal() override { return terminal_; }
  int terminalColumns() override { return terminal_ ? columns_ : 0; }

 private:
  KnEnv* previous_;
  mutable std::mutex mutex_;
  std::string out_;
  std::string err_;
  bool echo_ = false;
  bool terminal_ = false;
  int columns_ = 80;
  bool madeDataFolder_ = false;
  int flushes_ = 0;
  struct tm time_ = {};
  bool hasTime_ = true;
  long long now_ = 1000000;
  long long sleptMs_ = 0;
  std::vector<int> sleeps_;
  std::string host_ = "testhost";
  int thread_ = 2412;
  std::string user_ = "tester";
  std::string dataFolder_ = "/kn-test-etc";
  bool dataFolderFails_ = false;
  std::string temp_ = "/kn-test-tmp";
  std::map<std::string, std::string> files_;
  std::set<std::string> unreadable_;
};

#endif
