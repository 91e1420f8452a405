/*
 * Checks KnJobId's text form and its parser. A sub id of -1 is left out of the text, and -2 prints
 * as "*". parse() reads the id from the text before the dot and the sub id from the text after it.
 */
#include "core/base/KnJobId.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(KnJobId, TextForm) {
  static const struct {
    int id;
    int subId;
    const char* text;
  } cases[] = {{12, -1, "12"}, {12, 3, "12.3"}, {12, -2, "12.*"}, {0, 0, "0.0"}, {-1, -1, "-1"}};
  for (const auto& c : cases) EXPECT_STREQ(c.text, KnJobId(c.id, c.subId).text().chars()) << c.text;
  KnJobId fromNumber(300);
  EXPECT_EQ(300, fromNumber.id());
  EXPECT_EQ(-1, fromNumber.subId());
  KnJobId none;
  EXPECT_EQ(-1, none.id());
  EXPECT_EQ(-1, none.subId());
}

TEST(KnJobId, ParsesTheTextForm) {
  static const struct {
    const char* text;
    int id;
    int subId;
  } cases[] = {
      {"12", 12, -1}, {"12.", 12, -1}, {"12.*", 12, -2}, {"12.5", 12, 5},
      {"abc", 0, -1}, {"", 0, -1},     {"7.x", 7, 0},    {".3", 0, 3},
  };
  for (const auto& c : cases) {
    // Starting from 99.99 shows that parse() overwrites both parts. "abc" gives 0 and -1, "7.x"
    // gives a sub id of 0 rather than -1, and ".3" gives id 0.
    KnJobId id(99, 99);
    id.parse(c.text);
    EXPECT_EQ(c.id, id.id()) << "'" << c.text << "'";
    EXPECT_EQ(c.subId, id.subId()) << "'" << c.text << "'";
  }
}

}  // namespace
