#ifndef KN_ALIGN_CASE_H
#define KN_ALIGN_CASE_H

#include <map>
#include <string>

#include "support/KnToolHarness.h"

// Storages that an upgrade brings to the current version and --align then
// mends, as the supervisor would have filled them: jobs with per-job tables
// in their buckets (one with a long package), two hosts, the user "zed"
// (and "Zed" where the name is kept byte-wise), a saved job with long text.

// Adds those rows to the storage "kinu" the tool built at `version`; false
// (with the client's error in `error`) when the server refused them.
bool knAddAlignRows(const KnToolServer& server, int version, std::string* error);

// For every column of every table of the storage "kinu" ("table.column"),
// a checksum of its values (count, then the MD5 of the values in byte
// order), so that a change of type, collation or place that keeps every
// value keeps the checksum.
std::map<std::string, std::string> knColumnChecksums(const KnToolServer& server);

// The whole case from `version`: build with --table, the rows, a plain run,
// --align, --check; every value of the columns the storage had before
// --align unchanged, only leftovers (and, from before 18, the one line of
// the host key the rows do not allow) left. Failures are gtest failures.
void knExpectAlignedFrom(KnToolServer& server, int port, int version);

#endif
