#ifndef KN_DATABASE_ROWS_H
#define KN_DATABASE_ROWS_H

#include "core/db/KnDatabase.h"
#include "core/db/KnDatabaseHost.h"
#include "daemon/KnCatalog.h"

// A row source over a database object: queries ask the servers first to
// last, changing statements go to every server, as the schema work does.
class KnDatabaseRows : public KnRowSource {
 public:
  explicit KnDatabaseRows(KnDatabase& database) : database_(database) {}
  bool rows(const std::string& sql, std::vector<Row>* out) override;
  bool run(const std::string& sql) override;

 private:
  KnDatabase& database_;
};

// A row source over one connection alone (a host of a list, asked on its
// own): queries and changing statements go to that server only.
class KnConnectionRows : public KnRowSource {
 public:
  explicit KnConnectionRows(KnDatabaseHost& connection) : connection_(connection) {}
  bool rows(const std::string& sql, std::vector<Row>* out) override;
  bool run(const std::string& sql) override;

 private:
  KnDatabaseHost& connection_;
};

#endif
