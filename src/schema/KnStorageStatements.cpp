/*
 * Defines the shared statement texts and builds the four that carry numbers by appending the
 * KnString form of each number to a fixed head, so the run and the dry run use one spelling.
 */
#include "schema/KnStorageStatements.h"

const char KnStorageStatements::kVersionTable[] = "tableversion";
const char KnStorageStatements::kJobTable[] = "job";
const char KnStorageStatements::kVersionCountHead[] =
    "SELECT /* tablestep */ COUNT(*) FROM tableversion WHERE version = ";
const char KnStorageStatements::kJobColumnsHead[] = "ALTER TABLE job ADD COLUMN";
const char KnStorageStatements::kVersionTableCreate[] =
    "CREATE TABLE tableversion\n(\n\tversion INTEGER\n)\n";
const char KnStorageStatements::kVersionRecordHead[] =
    "INSERT INTO tableversion (version) VALUES (";
const char KnStorageStatements::kVersionCleanupHead[] =
    "DELETE FROM tableversion WHERE version <> ";
const char KnStorageStatements::kVersionRead[] = "SELECT version FROM tableversion";
const char KnStorageStatements::kJobIdsRead[] = "SELECT id FROM job";
const char KnStorageStatements::kJobIdsAscendingRead[] = "SELECT id FROM job ORDER BY id";
const char KnStorageStatements::kHighestJobRead[] = "SELECT MAX(id) FROM job";
const char KnStorageStatements::kUnconvertedHead[] = "SELECT id FROM job WHERE dbversion ";
const char KnStorageStatements::kLayoutColumn[] = "dbversion";

KnString KnStorageStatements::versionRecord(int version) {
  // With version 5 this gives "INSERT INTO tableversion (version) VALUES (5)": the head leaves the
  // parenthesis open for this closing one.
  return kVersionRecordHead + KnString(version) + ")";
}

KnString KnStorageStatements::versionCleanup(int version) {
  return kVersionCleanupHead + KnString(version);
}

KnString KnStorageStatements::unconvertedRead(int layoutVersion) {
  // NULL compares to no number, so the IS NULL clause is what takes in jobs whose dbversion was
  // never set; for 32 the text ends "dbversion < 32 OR dbversion IS NULL ORDER BY id".
  return kUnconvertedHead + KnString("< ") + KnString(layoutVersion) +
         " OR dbversion IS NULL ORDER BY id";
}

KnString KnStorageStatements::convertedMark(int layoutVersion, int jobId) {
  return "UPDATE job SET dbversion = " + KnString(layoutVersion) + " WHERE id = " + KnString(jobId);
}
