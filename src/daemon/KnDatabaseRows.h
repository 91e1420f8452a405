#ifndef KN_DATABASE_ROWS_H
#define KN_DATABASE_ROWS_H

#include "core/db/KnDatabase.h"
#include "daemon/KnCatalog.h"

// A row source over a database object: queries ask the servers first to
// last, changing statements go to every server, as the schema work does.
class KnDatabaseRows : public KnRowSource {
 public:
  explicit KnDatabaseRows(KnDatabase& database) : database_(database) {}
  bool rows(const std::string& sql, std::vector<Row>* out) override;
  bool run(const std::string& sql) override;
  // The server version of connection `index`; empty when it cannot be reached.
  std::string serverVersion(int index);

 private:
  KnDatabase& database_;
};

#endif
