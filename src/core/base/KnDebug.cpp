/*
 * Implements the process-wide log: one log object and its lock, each made on first use, plus a
 * debug mask, the line prefix and where bytes go. Each piece of a line is written at once through
 * write(), which appends to the log file, to the weekly file for today's day of the year, or to
 * standard output. line() and bareLine() hold the lock around the whole line so lines from
 * concurrent threads do not interleave.
 */
#include "core/base/KnDebug.h"

#include <cstdio>
#include <sstream>

#include "core/base/KnEnv.h"

namespace {
// Every bit is set except KnDebug::kDetailBit (0x1000), so connection details stay off until a
// caller changes the mask.
int theMask = static_cast<int>(0xFFFFEFFFu);
}  // namespace

// Both live until the process ends, so lines written during exit still work.
KnMutex& logLock() {
  static KnMutex* lock = new KnMutex;
  return *lock;
}

KnDebug& logStream() {
  logLock();  // the lock exists before the log object
  static KnDebug* log = new KnDebug;
  return *log;
}
int debugMask() { return theMask; }
void setDebugMask(int mask) { theMask = mask; }
bool debugBit(int bit) { return (theMask & bit) != 0; }

const char* monthPrefix(int month) {
  static const char* const names[] = {"Jan ", "Feb ", "Mar ", "Apr ", "May ", "Jun ",
                                      "Jul ", "Aug ", "Sep ", "Oct ", "Nov ", "Dec "};
  if (month < 0 || month > 11) return "";
  return names[month];
}

KnString formatLogTime(const struct tm& t) {
  KnString out(monthPrefix(t.tm_mon));
  out.appendInt(t.tm_mday);
  out.append(", ");
  out.appendInt(t.tm_year + 1900);
  out.append(' ');
  out.appendInt(t.tm_hour);
  // Minutes and seconds are padded to two digits, while the hour and day are not, so a line reads
  // like 9:05:07.
  out.append(':');
  out.appendPadded(t.tm_min, 2);
  out.append(':');
  out.appendPadded(t.tm_sec, 2);
  return out;
}

KnDebug::~KnDebug() { delete path_; }

void KnDebug::lock() { logLock().lock(); }
void KnDebug::unlock() { logLock().unlock(); }

KnString KnDebug::weeklyName(const KnString& path, int dayOfYear) {
  KnString name(path);
  name.append('.');
  // Days 0 to 6 give path.0 and day 364 gives path.52, so a year needs 53 files.
  name.appendInt(dayOfYear / 7);
  return name;
}

void KnDebug::weeklyFiles(KnStringList& out) const {
  if (path_ == nullptr || path_->empty()) return;
  // Day week*7 maps back to the same week number, so this checks path.0 through path.52 in order.
  for (int week = 0; week <= 52; ++week) {
    KnString name = weeklyName(*path_, week * 7);
    if (KnEnv::current()->fileExists(name)) out.append(new KnString(name));
  }
}

void KnDebug::write(const char* bytes, int count) {
  KnEnv* env = KnEnv::current();
  // An empty path counts as none and sends output to standard output; kStandardOutput also reaches
  // the final writeOut.
  bool hasPath = path_ != nullptr && path_->length() > 0;
  if (hasPath && mode_ == kOneFile) {
    KnString piece;
    piece.assign(bytes, count);
    env->appendFile(*path_, piece);
    return;
  }
  if (hasPath && mode_ == kWeeklyFiles) {
    struct tm now;
    // Without a local time the week is unknown, and these bytes are dropped.
    if (!env->localTime(&now)) return;
    KnString piece;
    piece.assign(bytes, count);
    env->appendFile(weeklyName(*path_, now.tm_yday), piece);
    return;
  }
  env->writeOut(bytes, count);
}

KnDebug& KnDebug::prefix() {
  KnEnv* env = KnEnv::current();
  struct tm now;
  if (!env->localTime(&now)) return *this;
  *this << "[" << formatLogTime(now) << "] ";
  *this << env->hostName();
  *this << "[" << env->threadId() << "]: ";
  return *this;
}

KnDebug& KnDebug::operator<<(const char* text) {
  if (text == nullptr) return *this;
  KnString s(text);
  write(s.chars(), s.length());
  return *this;
}

KnDebug& KnDebug::operator<<(const KnString& text) {
  write(text.chars(), text.length());
  return *this;
}

KnDebug& KnDebug::operator<<(int value) { return *this << KnString(value); }

KnDebug& KnDebug::operator<<(unsigned value) {
  char text[32];
  std::snprintf(text, sizeof text, "%u", value);
  return *this << text;
}

KnDebug& KnDebug::operator<<(long value) {
  char text[32];
  std::snprintf(text, sizeof text, "%ld", value);
  return *this << text;
}

KnDebug& KnDebug::operator<<(float value) {
  std::ostringstream out;
  out << value;
  return *this << out.str().c_str();
}

KnDebug& KnDebug::operator<<(char c) {
  write(&c, 1);
  return *this;
}

void KnDebug::line(const KnString& text) {
  lock();
  prefix() << text << "\n";
  unlock();
}

void KnDebug::bareLine(const KnString& text) {
  lock();
  *this << text << "\n";
  unlock();
}

void KnDebug::setLogFile(const KnString& path, LogMode mode) {
  // The old path is freed first; the new one is a copy held until the next call or destruction.
  mode_ = mode;
  delete path_;
  path_ = new KnString(path);
}
