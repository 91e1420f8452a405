#ifndef KN_TIMING_LOG_H
#define KN_TIMING_LOG_H

#include "core/base/KnBase.h"
#include "core/base/KnString.h"

// The statement timing log: lines "[time] seconds : text" appended to one
// file. Times are the system clock plus a clock offset that is read once per
// process from "time_" + user name + ".tmp" in the temporary directory.
class KnTimingLog : public KnBase {
 public:
  // A log into `path` that keeps statements lasting `threshold` s or more.
  KnTimingLog(const KnString& path, int threshold);
  int classNumber() const override { return 902; }

  // The clock in whole seconds, offset included.
  long long now() const;
  // Appends "[time] seconds : text\n" for the moment `at` (lost silently
  // when the file cannot be opened).
  void write(long long at, long long seconds, const KnString& text) const;
  // Writes the line for a statement timed from `before` to `after` when it
  // lasted at least the threshold.
  void record(long long before, long long after, const KnString& text) const;

  // The clock offset, read at the first call of the process.
  static long long clockOffset();
  // Makes the next clockOffset() read the file again (for tests).
  static void forgetClockOffset();
  // "Mon D, YYYY H:MM:SS" of a clock value, in local time.
  static KnString formatTime(long long seconds);

 private:
  KnString path_;
  int threshold_;
};

#endif
