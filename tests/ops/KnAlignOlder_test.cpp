// --align after the upgrade from the older half of the start versions (the
// newer half runs beside it, on a server of its own).
#include <gtest/gtest.h>

#include "support/KnAlignCase.h"

namespace {

const int kPort = 3501;
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

TEST(AlignMatrix, FromVersions0To16) {
  for (int version = 0; version <= 16; ++version) {
    if (version == 3) continue;  // a request for 3 builds 4
    knExpectAlignedFrom(*KnSharedServer::get(), kPort, version);
  }
}

}  // namespace
