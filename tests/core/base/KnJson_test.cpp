/*
 * Checks KnJson's builder, which places commas and nesting as keys, values, objects and arrays are
 * chained and ends the text with a line end. Also checks quoted(), the string escaping it uses.
 */
#include "core/base/KnJson.h"

#include <gtest/gtest.h>

namespace {

TEST(KnJson, NestsAndSeparates) {
  KnJson json;
  // Each call returns the builder so calls chain; a comma goes before every member after the first
  // in its container, as the expected text shows.
  json.openObject().key("storage").string("kinu").key("version").number(32);
  json.key("hosts").openArray();
  json.openObject().key("address").string("a:3300").key("up").boolean(true).closeObject();
  json.openObject().key("address").string("b:3300").key("version").null().closeObject();
  json.closeArray().key("empty").openArray().closeArray();
  // Nothing there: null.
  json.key("none").stringOrNull("").key("no").numberOrNull(-1).key("zero").numberOrNull(0);
  // Closing the outer object finishes the text, which then ends in a newline.
  json.key("some").stringOrNull("x").closeObject();
  EXPECT_EQ(
      "{\"storage\":\"kinu\",\"version\":32,\"hosts\":[{\"address\":\"a:3300\",\"up\":true},"
      "{\"address\":\"b:3300\",\"version\":null}],\"empty\":[],\"none\":null,\"no\":null,"
      "\"zero\":0,\"some\":\"x\"}\n",
      json.text());
}

TEST(KnJson, EscapesWhatAStringLiteralCannotHold) {
  static const struct {
    const char* label;
    std::string value;
    const char* literal;
  } cases[] = {
      {"plain", "kinu", "\"kinu\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line end and tab", "a\nb\tc\r", "\"a\\nb\\tc\\r\""},
      {"other control byte", std::string("a\x01z", 3), "\"a\\u0001z\""},
      {"UTF-8 passes",
       "\xc5\x81\xc3\xb3"
       "d\xc5\xba",
       "\"\xc5\x81\xc3\xb3"
       "d\xc5\xba\""},
      {"four-byte UTF-8 passes", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
      // A parser refuses a document holding a byte that is not UTF-8: each
      // becomes U+FFFD.
      {"latin1 byte", "caf\xe9.", "\"caf\xef\xbf\xbd.\""},
      {"sequence cut at the end", "a\xc5", "\"a\xef\xbf\xbd\""},
      {"lead without its continuation", "\xe2\x82x", "\"\xef\xbf\xbd\xef\xbf\xbdx\""},
      {"overlong form", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"above U+10FFFF", "\xf4\x90\x80\x80",
       "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.literal, KnJson::quoted(c.value)) << c.label;
}

}  // namespace
