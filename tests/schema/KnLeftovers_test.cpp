// The leftovers of each version, derived from the schema history and the
// upgrade steps. What the chain actually leaves on a server, and that the
// check marks exactly those as kept, is recorded in KnDriftCheck_chain.txt.
#include "schema/KnLeftovers.h"

#include <gtest/gtest.h>

#include <string>

#include "schema/KnSchemaHistory.h"

namespace {

TEST(KnLeftovers, WhatOlderVersionsHadAndTheVersionHasNot) {
  const struct {
    int version;
    const char* name;  // "table" or "table.column"
    bool leftover;
  } cases[] = {
      // Left by the chain to 32 (constructions 11 to 17, steps 20 to 21, ...).
      {32, "master_database", true},
      {32, "job.reasonlevel", true},
      {32, "job.migrate", true},  // added by step 20 to 21 only
      {32, "duty.address", true},
      {32, "log.touched", true},
      {32, "lostevent.lastupdate", true},
      {32, "reservation.lastupdate", true},  // added by step 17 to 18 only
      // Older ones the chain renames or drops itself.
      {32, "joblog", true},
      {32, "job.branch", true},
      // What the version has is no leftover, whatever came before.
      {32, "job.dbversion", false},
      {32, "user.passwd", false},
      {32, "host.address", false},
      {32, "saved.todo", false},
      // Still there at the version.
      {18, "job.reasonlevel", false},
      {17, "master_database", false},
      {20, "job.migrate", false},
      {21, "job.migrate", true},
      {0, "job.branch", false},
  };
  for (const auto& c : cases) {
    std::string name = c.name;
    size_t dot = name.find('.');
    KnLeftovers::Set leftovers = KnLeftovers::at(c.version);
    bool found = dot == std::string::npos
                     ? leftovers.hasTable(name)
                     : leftovers.hasColumn(name.substr(0, dot), name.substr(dot + 1));
    EXPECT_EQ(found, c.leftover) << name << " at " << c.version;
  }
}

TEST(KnLeftovers, NoTableAFreshBuildHasIsALeftover) {
  for (int version = 0; version <= KnSchemaData::kLatest; ++version) {
    KnLeftovers::Set leftovers = KnLeftovers::at(version);
    for (const std::string& table : leftovers.tables) {
      KnString create;
      EXPECT_FALSE(KnSchemaHistory::createStatement(table.c_str(), version, &create))
          << table << " at " << version;
    }
  }
}

}  // namespace
