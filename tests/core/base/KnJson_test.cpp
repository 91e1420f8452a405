#include "core/base/KnJson.h"

#include <gtest/gtest.h>

namespace {

TEST(KnJson, NestsAndSeparates) {
  KnJson json;
  json.openObject().key("storage").string("kinu").key("version").number(32);
  json.key("hosts").openArray();
  json.openObject().key("address").string("a:3300").key("up").boolean(true).closeObject();
  json.openObject().key("address").string("b:3300").key("version").null().closeObject();
  json.closeArray().key("empty").openArray().closeArray().closeObject();
  EXPECT_EQ(
      "{\"storage\":\"kinu\",\"version\":32,\"hosts\":[{\"address\":\"a:3300\",\"up\":true},"
      "{\"address\":\"b:3300\",\"version\":null}],\"empty\":[]}\n",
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
  };
  for (const auto& c : cases) EXPECT_EQ(c.literal, KnJson::quoted(c.value)) << c.label;
}

}  // namespace
