#ifndef KN_TEST_ENV_H
#define KN_TEST_ENV_H

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/KnEnvWrapper.h"

// A platform layer for tests, installed for its lifetime (the previous one
// comes back on destruction). Everything goes to the real platform except:
//  - sleepMs records every pause and, unless setRealSleep(true), returns at
//    once, so retry paths run fast;
//  - standard output is captured (and not printed), so tests can read the
//    log lines the code wrote;
//  - the clock can be scripted (queueClock) and the user name and temporary
//    directory replaced.
class KnTestEnv : public KnEnvWrapper {
 public:
  KnTestEnv();
  ~KnTestEnv() override;
  KnTestEnv(const KnTestEnv&) = delete;
  KnTestEnv& operator=(const KnTestEnv&) = delete;

  // True: sleepMs really sleeps (still recorded).
  void setRealSleep(bool real);
  // The pauses asked for so far, in order.
  std::vector<int> sleeps() const;
  // Next values nowSeconds returns, one each call; the real clock after.
  void queueClock(const std::vector<long long>& values);
  // Replaces the user name ("" with `known` false: no user name).
  void setUserName(const std::string& name, bool known = true);
  // Replaces the temporary directory.
  void setTempDirectory(const std::string& dir);

  // Everything written to standard output since the last clear.
  std::string output() const;
  // The captured lines, each without its log prefix ("[time] host[tid]: ").
  std::vector<std::string> logLines() const;
  // True when some captured line (prefix removed) equals `line`.
  bool hasLine(const std::string& line) const;
  // Number of captured lines (prefix removed) that start with `start`.
  int countLinesStarting(const std::string& start) const;
  // Forgets the captured output and the recorded pauses.
  void clear();

  long long nowSeconds() override;
  void sleepMs(int milliseconds) override;
  bool userName(KnString* out) override;
  KnString tempDirectory() override;
  void writeOut(const char* bytes, int count) override;
  void flushOut() override;

 private:
  KnEnv* previous_;
  mutable std::mutex lock_;
  bool realSleep_ = false;
  std::vector<int> sleeps_;
  std::deque<long long> clock_;
  bool userSet_ = false;
  bool userKnown_ = true;
  std::string user_;
  std::string tempDir_;
  std::string output_;
};

#endif
