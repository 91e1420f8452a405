/*
 * Wraps the real platform and installs itself as the current one on construction. It overrides the
 * clock, sleeping, user name, temporary directory and standard output. Each override checks its
 * scripted state under one mutex and falls back to the wrapped real platform when none is set.
 * Captured output accumulates in output_ until clear, and is read back as lines with the log
 * prefix stripped.
 */
#include "support/KnTestEnv.h"

#include <sstream>

#include "support/KnTestText.h"

KnTestEnv::KnTestEnv() : KnEnvWrapper(KnEnv::real()), previous_(KnEnv::setCurrent(this)) {}

// When the previous platform is KnEnv::real(), nullptr is passed rather than that pointer.
KnTestEnv::~KnTestEnv() { KnEnv::setCurrent(previous_ == KnEnv::real() ? nullptr : previous_); }

void KnTestEnv::setRealSleep(bool real) {
  std::lock_guard<std::mutex> guard(lock_);
  realSleep_ = real;
}

std::vector<int> KnTestEnv::sleeps() const {
  std::lock_guard<std::mutex> guard(lock_);
  return sleeps_;
}

void KnTestEnv::queueClock(const std::vector<long long>& values) {
  std::lock_guard<std::mutex> guard(lock_);
  clock_.insert(clock_.end(), values.begin(), values.end());
}

void KnTestEnv::setUserName(const std::string& name, bool known) {
  std::lock_guard<std::mutex> guard(lock_);
  userSet_ = true;
  userKnown_ = known;
  user_ = name;
}

void KnTestEnv::setTempDirectory(const std::string& dir) {
  std::lock_guard<std::mutex> guard(lock_);
  tempDir_ = dir;
}

std::string KnTestEnv::output() const {
  std::lock_guard<std::mutex> guard(lock_);
  return output_;
}

std::vector<std::string> KnTestEnv::logLines() const {
  std::vector<std::string> lines;
  std::istringstream in(output());
  std::string line;
  while (std::getline(in, line)) lines.push_back(knWithoutLogPrefix(line));
  return lines;
}

bool KnTestEnv::hasLine(const std::string& wanted) const {
  for (const std::string& line : logLines())
    if (line == wanted) return true;
  return false;
}

int KnTestEnv::countLinesStarting(const std::string& start) const {
  int count = 0;
  for (const std::string& line : logLines())
    if (line.compare(0, start.size(), start) == 0) ++count;
  return count;
}

void KnTestEnv::clear() {
  std::lock_guard<std::mutex> guard(lock_);
  output_.clear();
  sleeps_.clear();
}

long long KnTestEnv::nowSeconds() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!clock_.empty()) {
      // Example: after queueClock({100, 160}), the first call returns 100, the second 160, and the
      // third reads the real clock.
      long long value = clock_.front();
      clock_.pop_front();
      return value;
    }
  }
  // The real clock is read after the lock is released, so the wrapped call never runs while
  // holding the mutex.
  return KnEnvWrapper::nowSeconds();
}

void KnTestEnv::sleepMs(int milliseconds) {
  bool real;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The pause is recorded even when real sleeping is on. The flag is read under the lock, but
    // the actual sleep happens after the lock is released, so other threads are not blocked for
    // the duration of the pause.
    sleeps_.push_back(milliseconds);
    real = realSleep_;
  }
  if (real) KnEnvWrapper::sleepMs(milliseconds);
}

bool KnTestEnv::userName(KnString* out) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (userSet_) {
      // With known set to false, out still receives the stored name, and false is returned.
      out->assign(user_.c_str());
      return userKnown_;
    }
  }
  return KnEnvWrapper::userName(out);
}

KnString KnTestEnv::tempDirectory() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // An empty tempDir_ means "not replaced", so setTempDirectory("") brings back the real
    // directory.
    if (!tempDir_.empty()) return KnString(tempDir_.c_str());
  }
  return KnEnvWrapper::tempDirectory();
}

void KnTestEnv::writeOut(const char* bytes, int count) {
  std::lock_guard<std::mutex> guard(lock_);
  output_.append(bytes, static_cast<size_t>(count));
}

// Nothing to flush: captured output only ever lives in memory.
void KnTestEnv::flushOut() {}
