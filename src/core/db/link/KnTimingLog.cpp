/*
 * Writes the timing log: record() filters a timed statement by the threshold, and write() formats
 * one line stamped with the offset clock and appends it through the environment. The offset is
 * process-wide. It is read lazily under a mutex from a per-user file in the temporary directory
 * and cached until forgetClockOffset() clears the flag.
 */
#include "core/db/link/KnTimingLog.h"

#include <ctime>
#include <mutex>

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/config/KnPaths.h"

namespace {

std::mutex offsetLock;
bool offsetRead = false;
long long offsetSeconds = 0;

// The file name carries the user name, so each user reads its own offset; a missing or unreadable
// file gives 0.
long long readOffset() {
  KnEnv* env = KnEnv::current();
  KnString user;
  env->userName(&user);
  KnString path = KnPaths::pathFor(KnPaths::kTempDirectory) + "/time_" + user + ".tmp";
  KnString content;
  if (!env->readFile(path, &content)) return 0;
  return content.toInt();  // no number reads as 0
}

}  // namespace

KnTimingLog::KnTimingLog(const KnString& path, int threshold)
    : path_(path), threshold_(threshold) {}

long long KnTimingLog::clockOffset() {
  std::lock_guard<std::mutex> guard(offsetLock);
  // The mutex makes the first read happen once even when threads log at the same moment; later
  // calls return the cached value.
  if (!offsetRead) {
    offsetSeconds = readOffset();
    offsetRead = true;
  }
  return offsetSeconds;
}

void KnTimingLog::forgetClockOffset() {
  std::lock_guard<std::mutex> guard(offsetLock);
  offsetRead = false;
}

long long KnTimingLog::now() const { return KnEnv::current()->nowSeconds() + clockOffset(); }

KnString KnTimingLog::formatTime(long long seconds) {
  time_t at = static_cast<time_t>(seconds);
  struct tm local;
  // A clock value localtime_r cannot convert gives an empty stamp; the line is still written.
  if (localtime_r(&at, &local) == nullptr) return KnString();
  return formatLogTime(local);
}

void KnTimingLog::write(long long at, long long seconds, const KnString& text) const {
  KnString line("[");
  line.append(formatTime(at)).append("] ").appendInt(static_cast<int>(seconds));
  line.append(" : ").append(text).append("\n");
  KnEnv::current()->appendFile(path_, line);
}

void KnTimingLog::record(long long before, long long after, const KnString& text) const {
  // e.g. threshold 5 with before 100: after 104 writes nothing, after 105 writes a line stamped
  // 105 with 5 seconds.
  if (after - before >= threshold_) write(after, after - before, text);
}
