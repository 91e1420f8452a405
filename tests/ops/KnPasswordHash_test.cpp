/*
 * Checks that KnPasswordHash::nativeHash gives each listed password its expected server-form hash,
 * with an empty password giving an empty hash.
 */
#include "ops/KnPasswordHash.h"

#include <gtest/gtest.h>

namespace {

TEST(KnPasswordHash, NativeHashMatchesTheServersForm) {
  static const struct {
    const char* password;
    const char* hash;
  } cases[] = {
      {"", ""},  // no password, no hash
      {"password", "*2470C0C06DEE42FD1618BB99005ADCA2EC9D1E19"},
  };
  for (const auto& c : cases) {
    // Streaming the password names the failing case in the message.
    EXPECT_STREQ(KnPasswordHash::nativeHash(c.password).chars(), c.hash) << c.password;
  }
}

}  // namespace
