#include "KnDatabaseRows.h"

namespace {

const int kAll = -1;

// Every row of the result the connection at `index` holds, then releases it.
void collect(KnDatabase& database, int index, std::vector<KnRowSource::Row>* out) {
  KnRecord record;
  while (database.fetchRow(record, index)) {
    KnRowSource::Row row;
    for (int i = 0; i < record.fieldCount(); ++i) {
      const char* value = record.column(i);
      row.push_back(value == nullptr ? std::string("NULL")
                                     : std::string(value, record.columnLength(i)));
    }
    out->push_back(row);
  }
}

}  // namespace

bool KnDatabaseRows::rows(const std::string& sql, std::vector<Row>* out) {
  bool answered = database_.query(sql.c_str(), kAll);
  if (answered) collect(database_, kAll, out);
  database_.release(kAll);
  return answered;
}

bool KnDatabaseRows::run(const std::string& sql) { return database_.execute(sql.c_str(), kAll); }

std::string KnDatabaseRows::serverVersion(int index) {
  std::vector<Row> found;
  bool answered = database_.query("SELECT VERSION()", index);
  if (answered) collect(database_, index, &found);
  database_.release(index);
  return found.empty() || found[0].empty() ? std::string() : found[0][0];
}
