#include "core/base/KnProgressMeter.h"

#include <gtest/gtest.h>

#include <string>

#include "core/base/KnDebug.h"
#include "support/KnFakeEnv.h"

namespace {

const std::string kClear = "\r\033[K";

TEST(KnProgressMeter, TextTellsDoneRateElapsedAndLeft) {
  static const struct {
    const char* label;
    int done, total;
    long long elapsedMs;
    const char* text;
  } cases[] = {
      {"start", 0, 3000, 0, "pass: 0 of 3000 jobs (0%), 0:00 elapsed"},
      {"under a second: no rate yet", 5, 3000, 900, "pass: 5 of 3000 jobs (0%), 0:00 elapsed"},
      {"midway", 1200, 3000, 14000,
       "pass: 1200 of 3000 jobs (40%), 86 jobs/s, 0:14 elapsed, 0:21 left"},
      {"slow: one decimal", 3, 10, 2000,
       "pass: 3 of 10 jobs (30%), 1.5 jobs/s, 0:02 elapsed, 0:05 left"},
      {"over an hour", 10, 20, 3723000,
       "pass: 10 of 20 jobs (50%), 0.0 jobs/s, 1:02:03 elapsed, 1:02:03 left"},
      {"done: nothing left", 20, 20, 61000, "pass: 20 of 20 jobs (100%), 0.3 jobs/s, 1:01 elapsed"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(
        c.text,
        std::string(KnProgressMeter::text("pass", "jobs", c.done, c.total, c.elapsedMs).chars()))
        << c.label;
}

// On a terminal the line stays short of its last column, so that each
// redraw stays on one line: shorter words first, then no rate, then cut.
TEST(KnProgressMeter, TextFitsTheTerminal) {
  const std::string what = "converting the tables of jobs";
  static const struct {
    int columns;
    const char* text;
  } cases[] = {
      {0,
       "converting the tables of jobs: 1200 of 3000 jobs (40%), 86 jobs/s, 0:14 elapsed, "
       "0:21 left"},
      {91,
       "converting the tables of jobs: 1200 of 3000 jobs (40%), 86 jobs/s, 0:14 elapsed, "
       "0:21 left"},
      {90, "converting the tables of jobs: 1200/3000 (40%), 86/s, 0:14, 0:21 left"},
      {70, "converting the tables of jobs: 1200/3000 (40%), 86/s, 0:14, 0:21 left"},
      {69, "converting the tables of jobs: 1200/3000 (40%), 0:14, 0:21 left"},
      {40, "converting the tables of jobs: 1200/300"},
  };
  for (const auto& c : cases) {
    std::string text =
        KnProgressMeter::text(what.c_str(), "jobs", 1200, 3000, 14000, c.columns).chars();
    EXPECT_EQ(c.text, text) << c.columns;
    if (c.columns > 0) {
      EXPECT_LT(text.size(), static_cast<size_t>(c.columns)) << c.columns;
    }
  }
  KnFakeEnv env;
  env.setTerminal(true, 40);
  {
    KnProgressMeter meter(what.c_str(), "jobs", 3);
    for (int i = 0; i < 3; ++i) meter.advance();
  }
  for (const std::string& drawn : {std::string("converting the tables of jobs: 0/3 (0%)"),
                                   std::string("converting the tables of jobs: 3/3 (100")})
    EXPECT_NE(env.out().find(kClear + drawn), std::string::npos) << env.out();
}

TEST(KnProgressMeter, ShowsNothingWhenOutputIsNoTerminal) {
  KnFakeEnv env;
  {
    KnProgressMeter meter("pass", "jobs", 3);
    EXPECT_FALSE(meter.shown());
    meter.advance();
  }
  EXPECT_EQ("", env.out());
}

TEST(KnProgressMeter, RedrawsInPlaceAndGivesWayToOtherLines) {
  KnFakeEnv env;
  env.setTerminal(true);
  KnProgressMeter meter("pass", "jobs", 3);
  ASSERT_TRUE(meter.shown());
  env.sleepMs(1000);  // the clock moves: the next drawing has a rate
  meter.advance();
  // A log line clears the meter, then the meter is drawn again below it.
  logStream().line("a log line");
  env.sleepMs(100);
  meter.advance();  // within a fifth of a second: not drawn again
  meter.advance();  // the last item is always drawn
  meter.finish();
  meter.finish();  // a second finish writes nothing
  std::string line1 = kClear + "pass: 1 of 3 jobs (33%), 1.0 jobs/s, 0:01 elapsed, 0:02 left";
  std::string line3 = kClear + "pass: 3 of 3 jobs (100%), 2.7 jobs/s, 0:01 elapsed";
  std::string expected = kClear + "pass: 0 of 3 jobs (0%), 0:00 elapsed" + line1 + kClear +
                         "[Mar 7, 2008 9:05:01] testhost[2412]: a log line\n" + line1 + line3 +
                         line3 + "\n";
  EXPECT_EQ(expected, env.out());
  // The platform layer in force is the test's own again.
  EXPECT_EQ(&env, KnEnv::current());
}

}  // namespace
