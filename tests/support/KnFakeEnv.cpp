/*
 * Stands in for KnEnv in tests. The constructor installs the object as current and the destructor
 * restores the previous one, so instances must be destroyed in reverse order of creation. Standard
 * output and error go into strings, files live in an in-memory map, and the clock stands still
 * except for sleepMs. The mutex guards output and files. The clock, names, folders and counters
 * are read and written without it.
 */
#include "support/KnFakeEnv.h"

#include <unistd.h>

#include "support/KnTestText.h"

// Starts at a fixed local time, so results never depend on the real clock.
KnFakeEnv::KnFakeEnv() : previous_(KnEnv::setCurrent(this)) { setLocalTime(2008, 3, 7, 9, 5, 1); }

KnFakeEnv::~KnFakeEnv() { KnEnv::setCurrent(previous_); }

std::string KnFakeEnv::out() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return out_;
}

void KnFakeEnv::clearOut() {
  std::lock_guard<std::mutex> hold(mutex_);
  out_.clear();
}

std::string KnFakeEnv::err() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return err_;
}

void KnFakeEnv::setLocalTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = knCalendarTime(year, month, day, hour, minute, second);
  // timegm and gmtime_r both work in UTC, so the fields come back unshifted by any time zone, only
  // normalised.
  time_t at = timegm(&t);  // fills weekday and day of the year
  struct tm full = {};
  gmtime_r(&at, &full);
  setLocalTime(full);
}

void KnFakeEnv::setFile(const std::string& path, const std::string& content) {
  std::lock_guard<std::mutex> hold(mutex_);
  files_[path] = content;
  unreadable_.erase(path);
}

void KnFakeEnv::setUnreadable(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Creates an empty entry, so hasFile and fileExists report the path, but readFile and appendFile
  // fail for it. setFile clears the mark.
  files_[path];
  unreadable_.insert(path);
}

void KnFakeEnv::removeFile(const std::string& path) {
  std::lock_guard<std::mutex> hold(mutex_);
  files_.erase(path);
  unreadable_.erase(path);
}

bool KnFakeEnv::hasFile(const std::string& path) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return files_.count(path) != 0;
}

std::string KnFakeEnv::file(const std::string& path) const {
  std::lock_guard<std::mutex> hold(mutex_);
  auto it = files_.find(path);
  return it == files_.end() ? std::string() : it->second;
}

bool KnFakeEnv::localTime(struct tm* out) {
  if (!hasTime_) return false;
  *out = time_;
  return true;
}

// Only sleeps move the clock. After 1500 ms of sleeping, this gives now_ + 1 and monotonicMs gives
// now_*1000 + 1500.
long long KnFakeEnv::nowSeconds() { return now_ + sleptMs_ / 1000; }

long long KnFakeEnv::monotonicMs() { return now_ * 1000 + sleptMs_; }

void KnFakeEnv::sleepMs(int milliseconds) {
  // Every request is recorded, but zero or negative ones do not advance the clock.
  sleeps_.push_back(milliseconds);
  if (milliseconds > 0) sleptMs_ += milliseconds;
}

KnString KnFakeEnv::hostName() { return KnString(host_.c_str()); }

int KnFakeEnv::threadId() { return thread_; }

bool KnFakeEnv::userName(KnString* out) {
  if (user_.empty()) return false;
  out->assign(user_.c_str());
  return true;
}

bool KnFakeEnv::commonDataFolder(KnString* out) {
  if (dataFolderFails_) return false;
  out->assign(dataFolder_.c_str());
  return true;
}

bool KnFakeEnv::makeCommonDataFolder() {
  // The attempt is recorded even when it fails.
  madeDataFolder_ = true;
  return !dataFolderFails_;
}

KnString KnFakeEnv::tempDirectory() { return KnString(temp_.c_str()); }

bool KnFakeEnv::readFile(const KnString& path, KnString* out) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::string key(path.chars(), static_cast<size_t>(path.length()));
  auto it = files_.find(key);
  if (it == files_.end() || unreadable_.count(key) != 0) return false;
  out->assign(it->second.data(), static_cast<int>(it->second.size()));
  return true;
}

bool KnFakeEnv::appendFile(const KnString& path, const KnString& bytes) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::string key(path.chars(), static_cast<size_t>(path.length()));
  if (unreadable_.count(key) != 0) return false;
  // A missing path is created by the first append.
  files_[key].append(bytes.chars(), static_cast<size_t>(bytes.length()));
  return true;
}

bool KnFakeEnv::fileExists(const KnString& path) {
  return hasFile(std::string(path.chars(), static_cast<size_t>(path.length())));
}

void KnFakeEnv::writeOut(const char* bytes, int count) {
  if (bytes == nullptr || count <= 0) return;
  std::lock_guard<std::mutex> hold(mutex_);
  out_.append(bytes, static_cast<size_t>(count));
  // echo_ also copies output to file descriptor 2, and the result of write is discarded.
  if (echo_) {
    ssize_t ignored = write(2, bytes, static_cast<size_t>(count));
    (void)ignored;
  }
}

// Only counts flushes; captured output stays in out_.
void KnFakeEnv::flushOut() { ++flushes_; }

void KnFakeEnv::writeErr(const char* bytes, int count) {
  if (bytes == nullptr || count <= 0) return;
  std::lock_guard<std::mutex> hold(mutex_);
  err_.append(bytes, static_cast<size_t>(count));
}
