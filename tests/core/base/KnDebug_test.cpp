/*
 * Exercises the process-wide log stream against a fake environment. It checks the line prefix of
 * local time, host and thread id, the streaming of several value types, and the output target for
 * each log mode and path. It also checks the weekly file list, the debug mask and the time
 * formatter. Each test builds its own KnFakeEnv, which captures standard output and files. Tests
 * that change the log file put it back through LogFileReset, because logStream() is shared by
 * every test.
 */
#include "core/base/KnDebug.h"

#include <gtest/gtest.h>

#include <string>

#include "support/KnFakeEnv.h"
#include "support/KnTestText.h"

namespace {

// Writes one line under the protocol: lock, prefix, pieces, "\n", unlock.
void logLine(const char* text) {
  // Holding the lock across the prefix, the pieces and the line end keeps them together as one
  // line.
  KnDebug& log = logStream();
  log.lock();
  log.prefix() << text << "\n";
  log.unlock();
}

// Puts the process-wide log object back on standard output after a test.
class LogFileReset {
 public:
  // Runs on every exit from the test, including after a failed ASSERT, so the next test starts on
  // standard output again.
  ~LogFileReset() { logStream().setLogFile("", KnDebug::kOneFile); }
};

TEST(KnDebug, PrefixedLineGoesToStandardOutput) {
  KnFakeEnv env;  // 7 March 2008 09:05:01, host testhost, thread 2412
  logLine("hello");
  // The prefix layout is the bracketed time, the host, the thread id in brackets, then a colon and
  // a space before the text.
  EXPECT_EQ("[Mar 7, 2008 9:05:01] testhost[2412]: hello\n", env.out());
}

TEST(KnDebug, PrefixFields) {
  // The rows cover every month name and hours without zero padding beside two-digit minutes and
  // seconds. They also cover negative and zero thread ids, and an empty host, which puts the
  // bracketed thread id right after the time.
  static const struct {
    int year, month, day, hour, minute, second;
    const char* host;
    int thread;
    const char* prefix;
  } cases[] = {
      {2008, 1, 31, 0, 0, 0, "h", 1, "[Jan 31, 2008 0:00:00] h[1]: "},
      {2009, 2, 1, 23, 59, 59, "h", -5, "[Feb 1, 2009 23:59:59] h[-5]: "},
      {2010, 3, 10, 10, 10, 10, "h", 0, "[Mar 10, 2010 10:10:10] h[0]: "},
      {2011, 4, 9, 9, 9, 9, "host.example", 77, "[Apr 9, 2011 9:09:09] host.example[77]: "},
      {2012, 5, 5, 12, 0, 5, "h", 1, "[May 5, 2012 12:00:05] h[1]: "},
      {2013, 6, 6, 1, 1, 1, "h", 1, "[Jun 6, 2013 1:01:01] h[1]: "},
      {2014, 7, 7, 7, 7, 7, "h", 1, "[Jul 7, 2014 7:07:07] h[1]: "},
      {2015, 8, 8, 8, 8, 8, "h", 1, "[Aug 8, 2015 8:08:08] h[1]: "},
      {2016, 9, 9, 9, 9, 9, "h", 1, "[Sep 9, 2016 9:09:09] h[1]: "},
      {2017, 10, 10, 10, 10, 10, "h", 1, "[Oct 10, 2017 10:10:10] h[1]: "},
      {2018, 11, 11, 11, 11, 11, "h", 1, "[Nov 11, 2018 11:11:11] h[1]: "},
      {2019, 12, 12, 12, 12, 12, "", 3, "[Dec 12, 2019 12:12:12] [3]: "},
  };
  for (const auto& c : cases) {
    KnFakeEnv env;
    env.setLocalTime(c.year, c.month, c.day, c.hour, c.minute, c.second);
    env.setHostName(c.host);
    env.setThreadId(c.thread);
    // prefix() alone writes only the prefix, with no line end, so out() holds exactly it.
    logStream().prefix();
    EXPECT_EQ(c.prefix, env.out()) << c.prefix;
  }
}

TEST(KnDebug, NoLocalTimeSkipsTheWholePrefix) {
  KnFakeEnv env;
  // Without local time the host and thread id are dropped as well, not only the time.
  env.failLocalTime();
  logLine("text");
  EXPECT_EQ("text\n", env.out());
}

TEST(KnDebug, PieceTypes) {
  KnFakeEnv env;
  // A null char pointer adds nothing, so the output runs straight from s to c.
  logStream() << -5 << ' ' << 4294967295u << ' ' << -1234567L << ' ' << 1.5f << ' ' << KnString("s")
              << static_cast<const char*>(nullptr) << 'c';
  EXPECT_EQ("-5 4294967295 -1234567 1.5 sc", env.out());
}

TEST(KnDebug, OutputTargetByMode) {
  static const struct {
    const char* name;
    const char* path;
    KnDebug::LogMode mode;
    int dayOfYear;
    const char* file;  // null: standard output
  } cases[] = {
      {"mode 0 writes the file", "/log/kn.log", KnDebug::kOneFile, 10, "/log/kn.log"},
      {"mode 1, first day of January", "/log/kn.log", KnDebug::kWeeklyFiles, 0, "/log/kn.log.0"},
      {"mode 1, day index 6", "/log/kn.log", KnDebug::kWeeklyFiles, 6, "/log/kn.log.0"},
      {"mode 1, day index 7", "/log/kn.log", KnDebug::kWeeklyFiles, 7, "/log/kn.log.1"},
      {"mode 1, day index 364", "/log/kn.log", KnDebug::kWeeklyFiles, 364, "/log/kn.log.52"},
      {"other mode writes standard output", "/log/kn.log", KnDebug::kStandardOutput, 0, nullptr},
      {"empty path writes standard output", "", KnDebug::kOneFile, 0, nullptr},
      {"empty path, weekly mode", "", KnDebug::kWeeklyFiles, 0, nullptr},
  };
  for (const auto& c : cases) {
    KnFakeEnv env;
    LogFileReset reset;
    struct tm now = {};
    now.tm_year = 108;
    now.tm_mday = 1;
    // Weekly mode takes the file suffix from tm_yday divided by 7: index 6 gives .0, 7 gives .1,
    // and 364 gives .52.
    now.tm_yday = c.dayOfYear;
    env.setLocalTime(now);
    logStream().setLogFile(c.path, c.mode);
    logStream() << "piece" << 1 << '\n';
    if (c.file == nullptr) {
      EXPECT_EQ("piece1\n", env.out()) << c.name;
    } else {
      // A file target sends nothing to standard output.
      EXPECT_EQ("", env.out()) << c.name;
      EXPECT_EQ("piece1\n", env.file(c.file)) << c.name;
    }
  }
}

TEST(KnDebug, UnopenableLogFileLosesThePiece) {
  KnFakeEnv env;
  LogFileReset reset;
  env.setUnreadable("/log/locked");
  logStream().setLogFile("/log/locked", KnDebug::kOneFile);
  logStream() << "lost";
  EXPECT_EQ("", env.out()) << "no fallback to standard output";
}

TEST(KnDebug, WeeklyFilesListsTheExistingOnes) {
  KnFakeEnv env;
  LogFileReset reset;
  env.setFile("/log/w.0", "a");
  env.setFile("/log/w.3", "b");
  env.setFile("/log/w.52", "c");
  env.setFile("/log/w.53", "d");
  // Of the four files, only the three with suffixes up to .52 are listed, in suffix order; .53 is
  // left out.
  logStream().setLogFile("/log/w", KnDebug::kWeeklyFiles);
  KnStringList files;
  logStream().weeklyFiles(files);
  ASSERT_EQ(3, files.count());
  EXPECT_STREQ("/log/w.0", files.at(0)->chars());
  EXPECT_STREQ("/log/w.3", files.at(1)->chars());
  EXPECT_STREQ("/log/w.52", files.at(2)->chars());
}

TEST(KnDebug, DebugMaskStartsWithEveryBitButConnectionDetails) {
  // -4097 is 0xFFFFEFFF in 32 bits: every bit set except 0x1000.
  EXPECT_EQ(-4097, debugMask());
  EXPECT_FALSE(debugBit(0x1000));
  EXPECT_TRUE(debugBit(0x2000));
  EXPECT_TRUE(debugBit(0x100000));
  setDebugMask(0x1000);
  EXPECT_TRUE(debugBit(0x1000));
  EXPECT_FALSE(debugBit(0x2000));
  // Restores the starting mask, because the mask is shared by the whole process and later tests
  // read it.
  setDebugMask(static_cast<int>(0xFFFFEFFFu));
}

TEST(KnDebug, FormatLogTimeIsThePrefixTime) {
  EXPECT_STREQ("Mar 7, 2008 9:05:01", formatLogTime(knCalendarTime(2008, 3, 7, 9, 5, 1)).chars());
  // Indexes 12 and -1 give an empty string instead of a month name.
  EXPECT_STREQ("", monthPrefix(12));
  EXPECT_STREQ("", monthPrefix(-1));
}

}  // namespace
