#ifndef KN_STORAGE_STATEMENTS_H
#define KN_STORAGE_STATEMENTS_H

#include "core/base/KnString.h"

// The statements the tool sends to keep and read a storage's version and
// its jobs, beside those of the constructions and upgrade steps (the schema
// data). One source for their texts: the run builds them here, and the dry
// run recognises them by the same heads.
class KnStorageStatements {
 public:
  // The tables these statements work on.
  static const char kVersionTable[];
  static const char kJobTable[];
  // The version table made by step 0 to 1 (laid out as the steps' statements).
  static const char kVersionTableCreate[];
  // The version record: "INSERT INTO tableversion (version) VALUES (" N ")".
  static const char kVersionRecordHead[];
  static KnString versionRecord(int version);
  // Drops every version row but `version`'s.
  static const char kVersionCleanupHead[];
  static KnString versionCleanup(int version);
  // The stored version rows.
  static const char kVersionRead[];
  // Whether a version record took effect (see KnStatementTraits::effectQuery):
  // this head and the version.
  static const char kVersionCountHead[];
  // The job ids, in the server's order and ascending.
  static const char kJobIdsRead[];
  static const char kJobIdsAscendingRead[];
  // The highest job id (NULL without jobs).
  static const char kHighestJobRead[];
  // The jobs whose tables are not at `layoutVersion` yet, ascending.
  static const char kUnconvertedHead[];
  static KnString unconvertedRead(int layoutVersion);
  // The job column change that adds the layout column (step 31 to 32).
  static const char kJobColumnsHead[];
  // Marks job `jobId`'s tables as converted to `layoutVersion`.
  static KnString convertedMark(int layoutVersion, int jobId);
  // The job column that holds the layout version of a job's tables.
  static const char kLayoutColumn[];
};

#endif
