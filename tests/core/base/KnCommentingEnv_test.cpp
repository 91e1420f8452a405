// Output as an SQL script: what the tool writes becomes "-- " comment
// lines, however it is cut into writes; script text goes out as it stands.
#include "core/base/KnCommentingEnv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/KnFakeEnv.h"

namespace {

TEST(KnCommentingEnv, EveryLineWrittenBecomesAComment) {
  const struct {
    std::vector<std::string> writes;
    std::string out;
  } cases[] = {
      {{"one line\n"}, "-- one line\n"},
      {{"two\nlines\n"}, "-- two\n-- lines\n"},
      {{"[prefix] ", "text", "\n"}, "-- [prefix] text\n"},
      {{"a\nb", "c\n"}, "-- a\n-- bc\n"},
      {{"\n", "\n"}, "-- \n-- \n"},
      {{"open"}, "-- open"},
      {{""}, ""},
  };
  for (const auto& c : cases) {
    KnFakeEnv fake;
    KnCommentingEnv env(&fake);
    for (const std::string& w : c.writes) env.writeOut(w.data(), static_cast<int>(w.size()));
    EXPECT_EQ(fake.out(), c.out) << c.writes.front();
  }
}

TEST(KnCommentingEnv, ScriptTextEndsAnOpenCommentLineFirst) {
  KnFakeEnv fake;
  KnCommentingEnv env(&fake);
  env.print("processing job[1]\n");
  env.writeScript("ALTER TABLE t ADD COLUMN (c INTEGER);\n");
  env.print("half a line");
  env.writeScript("USE `x`;\n");
  env.print("next\n");
  EXPECT_EQ(fake.out(),
            "-- processing job[1]\n"
            "ALTER TABLE t ADD COLUMN (c INTEGER);\n"
            "-- half a line\n"
            "USE `x`;\n"
            "-- next\n");
}

}  // namespace
