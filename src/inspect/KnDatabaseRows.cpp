#include "inspect/KnDatabaseRows.h"

#include "schema/KnStatementTraits.h"

namespace {

const int kAll = KnDatabase::kEvery;

// Appends a record's columns as a row; SQL NULL reads "NULL".
bool keep(KnRecord& record, std::vector<KnRowSource::Row>* out) {
  KnRowSource::Row row;
  for (int i = 0; i < record.fieldCount(); ++i) {
    const char* value = record.column(i);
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
  if (!scratch_) return database_.execute(sql.c_str(), kAll);
  // The scratch work reads the server's refusals itself (see KnBuildCheck):
  // they are answers, never a reason to stop. A scratch database is no part
  // of the storage: its statements are not the run's either.
  KnDatabase::RefusalsAnswered answered(database_);
  KnDatabase::setCounting(false);
  bool taken = database_.execute((KnStatementTraits::kScratchMark + sql).c_str(), kAll);
  KnDatabase::setCounting(true);
  return taken;
}

bool KnConnectionRows::rows(const std::string& sql, std::vector<Row>* out) {
  if (!connection_.query(sql.c_str())) return false;
  KnRecord record;
  while (connection_.fetchRow(record)) keep(record, out);
  connection_.release();
  return true;
}

bool KnConnectionRows::run(const std::string& sql) { return connection_.execute(sql.c_str()); }
