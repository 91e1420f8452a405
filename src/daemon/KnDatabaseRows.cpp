/*
 * Adapts the database object to the row source: each record a query returns becomes a row of text
 * columns, and changing statements run with the every-server selector kAll.
 */
#include "daemon/KnDatabaseRows.h"

#include "core/db/KnDryRunPlan.h"

namespace {

const int kAll = KnDatabase::kEvery;

// Appends a record's columns as a row; SQL NULL reads "NULL".
bool keep(KnRecord& record, std::vector<KnRowSource::Row>* out) {
  KnRowSource::Row row;
  for (int i = 0; i < record.fieldCount(); ++i) {
    const char* value = record.column(i);
    // A null column pointer is SQL NULL, so it reads the same as a column holding the text NULL.
    row.push_back(value == nullptr ? std::string("NULL")
                                   : std::string(value, record.columnLength(i)));
  }
  out->push_back(row);
  return true;
}

}  // namespace

bool KnDatabaseRows::rows(const std::string& sql, std::vector<Row>* out) {
  return database_.queryRows(sql.c_str(), kAll,
                             [&](KnRecord& record) { return keep(record, out); });
}

bool KnDatabaseRows::run(const std::string& sql) {
  std::string statement = scratch_ ? KnDryRunPlan::kScratchMark + sql : sql;
  return database_.execute(statement.c_str(), kAll);
}

std::string KnDatabaseRows::serverVersion(int index) {
  std::vector<Row> found;
  database_.queryRows("SELECT VERSION()", index,
                      [&](KnRecord& record) { return keep(record, &found); });
  // Gives an empty string when the query gave no row, or a first row with no column.
  return found.empty() || found[0].empty() ? std::string() : found[0][0];
}
