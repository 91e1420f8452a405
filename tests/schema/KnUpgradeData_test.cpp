#include "schema/KnUpgradeData.h"

#include <gtest/gtest.h>

#include "schema/KnSchemaData.h"

namespace {

// Every version below the current one starts exactly one step, which names
// the versions it goes between; nothing starts outside that range.
TEST(UpgradeData, OneStepFromEachVersionBelowTheCurrentOne) {
  for (int from = 0; from < KnSchemaData::kLatest; ++from) {
    const KnUpgradeData::Step* step = KnUpgradeData::step(from);
    ASSERT_NE(step, nullptr) << from;
    EXPECT_EQ(step->from, from);
    EXPECT_EQ(step->to, from + 1);
  }
  EXPECT_EQ(KnUpgradeData::step(-1), nullptr);
  EXPECT_EQ(KnUpgradeData::step(KnSchemaData::kLatest), nullptr);
}

}  // namespace
