/*
 * Checks KnTimingLog: how it formats timestamps, which statements it writes to its log file, and
 * how it adds a per-user clock offset. The offset is read once per process from a file named after
 * the user in the temp directory, and is then cached. forgetClockOffset clears that cache.
 */
#include "core/db/link/KnTimingLog.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/base/KnDebug.h"
#include "support/KnTestConfig.h"
#include "support/KnTestEnv.h"
#include "support/KnTestText.h"

namespace {

std::string timeText(long long seconds) { return KnTimingLog::formatTime(seconds).chars(); }

class KnTimingLogTest : public ::testing::Test {
 protected:
  // The temp directory and the user name decide where the offset file is looked for:
  // <folder>/time_alice.tmp.
  void SetUp() override {
    env_.setTempDirectory(config_.folder());
    env_.setUserName("alice");
    // The offset is cached process-wide, so it is cleared here and in TearDown, keeping cases from
    // seeing each other's offset.
    KnTimingLog::forgetClockOffset();
  }
  void TearDown() override { KnTimingLog::forgetClockOffset(); }
  std::string logPath() const { return config_.folder() + "/times.log"; }

  KnTestConfig config_{""};
  KnTestEnv env_;
};

TEST_F(KnTimingLogTest, TimeTextHasTheLogPrefixForm) {
  // tm_isdst = -1 lets mktime decide daylight saving, so the round trip gives back the same
  // wall-clock time. The expected text shows an unpadded hour and padded minutes and seconds.
  struct tm t = knCalendarTime(2008, 3, 7, 9, 5, 1);
  t.tm_isdst = -1;
  EXPECT_EQ(timeText(static_cast<long long>(mktime(&t))), "Mar 7, 2008 9:05:01");
}

// A line is written only when after minus before reaches the threshold: threshold 5 and 4 s writes
// nothing, while 5 s writes "[time] 5 : SELECT 1". The time shown is that of after.
TEST_F(KnTimingLogTest, ThresholdSelectsTheLines) {
  static const struct {
    const char* label;
    int threshold;
    long long before, after;
    bool written;
  } cases[] = {
      {"threshold 0, instant", 0, 1000, 1000, true},
      {"threshold 5, 4 s", 5, 1000, 1004, false},
      {"threshold 5, 5 s", 5, 1000, 1005, true},
      {"threshold 5, 9 s", 5, 1000, 1009, true},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(logPath());
    KnTimingLog log(logPath().c_str(), c.threshold);
    log.record(c.before, c.after, "SELECT 1");
    std::string expected = c.written ? "[" + timeText(c.after) + "] " +
                                           std::to_string(c.after - c.before) + " : SELECT 1\n"
                                     : "";
    EXPECT_EQ(knReadFile(logPath()), expected) << c.label;
  }
}

TEST_F(KnTimingLogTest, ClockOffsetComesFromTheUsersFileOncePerProcess) {
  static const struct {
    const char* label;
    const char* content;  // null: no file
    long long offset;
  } cases[] = {
      {"missing", nullptr, 0},
      {"number", "3600\n", 3600},
      {"negative", "-20", -20},
      {"text", "soon", 0},
  };
  std::string offsetFile = config_.folder() + "/time_alice.tmp";
  for (const auto& c : cases) {
    std::filesystem::remove(offsetFile);
    if (c.content != nullptr) std::ofstream(offsetFile) << c.content;
    KnTimingLog::forgetClockOffset();
    // The next clock reading is 5000, so now() must give 5000 plus the offset: 8600 for "3600", or
    // 5000 when the file is missing or holds text.
    env_.queueClock({5000});
    KnTimingLog log(logPath().c_str(), 0);
    EXPECT_EQ(log.now(), 5000 + c.offset) << c.label;
    // Read once: a changed file is not seen again.
    std::ofstream(offsetFile) << "77";
    EXPECT_EQ(KnTimingLog::clockOffset(), c.offset) << c.label;
  }
}

TEST_F(KnTimingLogTest, UnwritableFileLosesTheLineSilently) {
  KnTimingLog log((config_.folder() + "/no/such/folder/times.log").c_str(), 0);
  // A line that cannot be written is dropped without printing anything.
  log.write(1000, 0, "SELECT 1");
  EXPECT_EQ(env_.output(), "");
}

}  // namespace
