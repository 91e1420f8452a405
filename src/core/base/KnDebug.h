#ifndef KN_DEBUG_H
#define KN_DEBUG_H

#include "KnMutex.h"
#include "KnString.h"

// The process-wide log stream. A line is written as lock(), prefix(), the
// pieces, "\n", unlock(). Pieces go to the log file when one is set, else to
// standard output.
class KnDebug {
 public:
  KnDebug() = default;
  KnDebug(const KnDebug&) = delete;
  KnDebug& operator=(const KnDebug&) = delete;
  virtual ~KnDebug();

  void lock();
  void unlock();
  // Writes "[Mon D, YYYY H:MM:SS] host[tid]: "; nothing without a local time.
  KnDebug& prefix();
  KnDebug& operator<<(const char* text);
  KnDebug& operator<<(const KnString& text);
  KnDebug& operator<<(int value);
  KnDebug& operator<<(unsigned value);
  KnDebug& operator<<(long value);
  KnDebug& operator<<(float value);
  KnDebug& operator<<(char c);
  // Mode 0: one file; mode 1: one file per week (path.N); other: stdout.
  void setLogFile(const KnString& path, int mode);
  // The weekly file that a piece written now goes to.
  static KnString weeklyName(const KnString& path, int dayOfYear);

 private:
  void write(const char* bytes, int count);

  KnString* path_ = nullptr;
  int mode_ = 0;
};

// The single log object and its lock.
KnDebug& logStream();
KnMutex& logLock();
// The debug mask, initially 0xFFFFEFFF.
int debugMask();
void setDebugMask(int mask);
// True when `bit` is set in the debug mask.
bool debugBit(int bit);

// Three-letter month name and a blank ("Jan " .. "Dec ").
const char* monthPrefix(int month);
// "Mon D, YYYY H:MM:SS": the time form shared by the log prefix and the
// timing log.
KnString formatLogTime(const struct tm& t);

#endif
