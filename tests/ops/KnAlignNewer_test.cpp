// --align after the upgrade from the newer half of the start versions (the
// older half runs beside it, on a server of its own).
#include <gtest/gtest.h>

#include "support/KnAlignCase.h"

namespace {

const int kPort = 3502;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

TEST(AlignMatrix, FromVersions17To31) {
  for (int version = 17; version <= 31; ++version)
    knExpectAlignedFrom(*KnSharedServer::get(), kPort, version);
}

}  // namespace
