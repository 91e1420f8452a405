/*
 * Seeds and inspects a job storage through a KnSqlRunner, so the same code serves a KnTestServer
 * (wrapped by knSqlOf) or any other runner. knAddJobs builds one batch of SQL that creates job
 * rows and per-job tables, placed in kinu or in bucket databases depending on the version.
 * knStorageSnapshot renders column, index and engine metadata plus selected kinu tables as ordered
 * text, so two storages can be compared by string equality.
 */
#include "support/KnTestStorage.h"

#include "support/KnTestShell.h"

const char* const kKnJobSuffixes[4] = {"subjob", "work", "event", "callback"};

// The shift groups 128 ids per bucket: jobs 0–127 go to "0kinu", and job 300 gives 300 >> 7 = 2,
// i.e. "2kinu".
std::string knBucketOf(int job) { return std::to_string(job >> 7) + "kinu"; }

bool knAddJobs(const KnTestServer& server, int version, const std::vector<int>& jobs,
               std::string* error) {
  return knAddJobs(knSqlOf(server), version, jobs, error);
}

KnSqlRunner knSqlOf(const KnTestServer& server) {
  // The lambda captures the server by reference, which is why the server must outlive the runner.
  return [&server](const std::string& sql, std::string* out) { return server.sql(sql, out); };
}

bool knAddJobs(const KnSqlRunner& sqlRunner, int version, const std::vector<int>& jobs,
               std::string* error) {
  std::string sql;
  for (int job : jobs) {
    std::string j = std::to_string(job);
    sql += "INSERT INTO kinu.job (id) VALUES (" + j + ");";
    // Example: job 300 at version 4 gets kinu.`300subjob` and so on; at version 5 it gets
    // `2kinu`.`300subjob`.
    std::string where = version < 5 ? "kinu" : knBucketOf(job);
    sql += "CREATE DATABASE IF NOT EXISTS `" + where + "`;";
    for (const char* suffix : kKnJobSuffixes) {
      // Only the event table gets a workid CHAR(255) column; every other per-job table gets id
      // INTEGER.
      std::string columns = std::string(suffix) == "event" ? "(workid CHAR(255))" : "(id INTEGER)";
      sql += "CREATE TABLE `" + where + "`.`" + j + suffix + "` " + columns + ";";
    }
  }
  std::string out;
  // The whole batch goes to the runner in one call; on failure, error receives the runner's output
  // text.
  bool ok = sqlRunner(sql, &out);
  if (!ok && error != nullptr) *error = out;
  return ok;
}

namespace {

// Rows of a query, one a line.
std::string lines(const KnSqlRunner& server, const std::string& sql) {
  std::string out, text;
  // A failed query yields empty text, so a missing table and an empty one produce the same
  // snapshot section.
  if (!server(sql, &out)) return text;  // a missing table reads as no rows
  for (const std::string& row : knLines(out)) text += row + "\n";
  return text;
}

// Restricts the snapshot to kinu and to schemas named by digits followed by kinu, which is the
// form knBucketOf produces.
const char kStorageSchemas[] =
    "TABLE_SCHEMA IN (SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME = "
    "'kinu' OR SCHEMA_NAME REGEXP '^[0-9]+kinu$')";

}  // namespace

std::string knStorageSnapshot(const KnTestServer& server) {
  return knStorageSnapshot(knSqlOf(server));
}

std::string knStorageSnapshot(const KnSqlRunner& server) {
  std::string text = "-- columns\n";
  text += lines(server, std::string("SELECT TABLE_SCHEMA, TABLE_NAME, ORDINAL_POSITION, "
                                    "COLUMN_NAME, COLUMN_TYPE, COLUMN_KEY, IS_NULLABLE, "
                                    "IFNULL(COLUMN_DEFAULT, '-'), EXTRA FROM "
                                    "information_schema.COLUMNS WHERE ") +
                            kStorageSchemas + " ORDER BY 1, 2, 3");
  text += "-- indexes\n";
  text += lines(server, std::string("SELECT TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, NON_UNIQUE, "
                                    "SEQ_IN_INDEX, COLUMN_NAME, IFNULL(SUB_PART, '-') FROM "
                                    "information_schema.STATISTICS WHERE ") +
                            kStorageSchemas + " ORDER BY 1, 2, 3, 5");
  text += "-- engines\n";
  text += lines(server, std::string("SELECT TABLE_SCHEMA, TABLE_NAME, ENGINE FROM "
                                    "information_schema.TABLES WHERE ") +
                            kStorageSchemas + " ORDER BY 1, 2");
  for (const char* table :
       {"tableversion", "jobidmax", "jobid", "user", "supervisor", "master_database"}) {
    // The section header is written even when the table is missing, so sections stay aligned
    // between snapshots.
    text += std::string("-- ") + table + "\n";
    text += lines(server, std::string("SELECT * FROM kinu.") + table + " ORDER BY 1");
  }
  return text;
}
