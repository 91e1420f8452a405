#ifndef KN_DEBUG_H
#define KN_DEBUG_H

#include "core/base/KnMutex.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"

// The process-wide log stream. A line is written as lock(), prefix(), the
// pieces, "\n", unlock(). Pieces go to the log file when one is set, else to
// standard output.
class KnDebug {
 public:
  // Bits of the debug mask that gate the database layer's lines.
  static constexpr int kDetailBit = 0x1000;         // connection details (clear by default)
  static constexpr int kErrorBit = 0x2000;          // errors
  static constexpr int kInformationBit = 0x100000;  // information

  KnDebug() = default;
  KnDebug(const KnDebug&) = delete;
  KnDebug& operator=(const KnDebug&) = delete;
  virtual ~KnDebug();

  // Takes the log lock (reentrant).
  void lock();
  // Releases the log lock.
  void unlock();
  // Writes "[Mon D, YYYY H:MM:SS] host[tid]: "; nothing without a local time.
  KnDebug& prefix();
  // Writes the text; null writes nothing.
  KnDebug& operator<<(const char* text);
  // Writes the string's bytes.
  KnDebug& operator<<(const KnString& text);
  // Writes the decimal text.
  KnDebug& operator<<(int value);
  // Writes the decimal text.
  KnDebug& operator<<(unsigned value);
  // Writes the decimal text.
  KnDebug& operator<<(long value);
  // Writes the standard stream form of the float.
  KnDebug& operator<<(float value);
  // Writes the byte.
  KnDebug& operator<<(char c);
  // One whole line as a locked unit: prefix, text, "\n".
  void line(const KnString& text);
  // One whole line as a locked unit, without the prefix.
  void bareLine(const KnString& text);
  // Where log bytes go when a path is set (without one: standard output).
  enum LogMode {
    kOneFile = 0,         // appended to the path
    kWeeklyFiles = 1,     // appended to path.N, N the week of the year
    kStandardOutput = 2,  // standard output, path or not
  };
  // Sets the log path and mode.
  void setLogFile(const KnString& path, LogMode mode);
  // The weekly file for a day of the year counted from 0: path.(day / 7).
  static KnString weeklyName(const KnString& path, int dayOfYear);
  // Appends to `out` every existing weekly file path.0 .. path.52.
  void weeklyFiles(KnStringList& out) const;

 private:
  void write(const char* bytes, int count);

  KnString* path_ = nullptr;
  LogMode mode_ = kOneFile;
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
