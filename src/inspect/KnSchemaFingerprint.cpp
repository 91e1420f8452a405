#include "inspect/KnSchemaFingerprint.h"

#include <cstdlib>

namespace {

// The storage and its bucket databases (digits, then the storage's name),
// without a pattern the name's own characters could change.
std::string storageSchemas(const std::string& storage) {
  std::string name = KnCatalog::literal(storage);
  std::string length = std::to_string(storage.size());
  return "(TABLE_SCHEMA = " + name + " OR (RIGHT(TABLE_SCHEMA, " + length + ") = BINARY " + name +
         " AND LEFT(TABLE_SCHEMA, CHAR_LENGTH(TABLE_SCHEMA) - " + length + ") REGEXP '^[0-9]+$'))";
}

// What the fingerprint sums, one CRC32 a row, so that the sum does not
// depend on the order the server lists the rows in: each table with its
// engine, each column's definition, each index's kind and columns in order
// (by its columns, not its name). The progress record is the run's own.
std::string partQuery(int part, const std::string& schemas) {
  std::string where = " WHERE " + schemas + " AND TABLE_NAME <> 'tablestep'";
  switch (part) {
    case 0:
      return "SELECT COUNT(*), COALESCE(SUM(CRC32(CONCAT_WS('|', TABLE_SCHEMA, TABLE_NAME, "
             "ENGINE))), 0) FROM information_schema.TABLES" +
             where;
    case 1:
      return "SELECT COUNT(*), COALESCE(SUM(CRC32(CONCAT_WS('|', TABLE_SCHEMA, TABLE_NAME, "
             "COLUMN_NAME, COLUMN_TYPE, IS_NULLABLE, COALESCE(COLUMN_DEFAULT, 'NULL'), "
             "COALESCE(COLLATION_NAME, ''), EXTRA))), 0) FROM information_schema.COLUMNS" +
             where;
    default:
      return "SELECT COUNT(*), COALESCE(SUM(CRC32(CONCAT_WS('|', TABLE_SCHEMA, TABLE_NAME, "
             "NON_UNIQUE, primary_key, INDEX_TYPE, columns_in_order))), 0) FROM (SELECT "
             "TABLE_SCHEMA, TABLE_NAME, NON_UNIQUE, INDEX_NAME = 'PRIMARY' AS primary_key, "
             "INDEX_TYPE, GROUP_CONCAT(CONCAT(COLUMN_NAME, '(', COALESCE(SUB_PART, ''), ')') "
             "ORDER BY SEQ_IN_INDEX) AS columns_in_order FROM information_schema.STATISTICS" +
             where + " GROUP BY TABLE_SCHEMA, TABLE_NAME, INDEX_NAME, NON_UNIQUE, INDEX_TYPE) AS i";
  }
}

}  // namespace

bool KnSchemaFingerprint::read(KnRowSource& source, const std::string& storage,
                               KnSchemaFingerprint* out) {
  *out = KnSchemaFingerprint();
  long long* counts[] = {&out->tables, &out->columns, &out->indexes};
  for (int part = 0; part < 3; ++part) {
    std::vector<KnRowSource::Row> rows;
    if (!source.rows(partQuery(part, storageSchemas(storage)), &rows)) return false;
    if (rows.empty() || rows[0].size() != 2) continue;
    *counts[part] = std::atoll(rows[0][0].c_str());
    out->digest += (out->digest.empty() ? "" : "-") + rows[0][1];
  }
  return true;
}

std::string KnSchemaFingerprint::text() const {
  return std::to_string(tables) + " tables, " + std::to_string(columns) + " columns, " +
         std::to_string(indexes) + " indexes, digest " + digest;
}
