#ifndef KN_DATABASE_ROWS_H
#define KN_DATABASE_ROWS_H

#include "core/db/KnDatabase.h"
#include "core/db/link/KnDatabaseHost.h"
#include "inspect/KnCatalog.h"

// A row source over a database object: queries ask the servers first to
// last, changing statements go to every server, as the schema work does.
// A source for the tool's scratch databases marks its changing statements
// so that a dry run sends them too (they change nothing of the storage).
class KnDatabaseRows : public KnRowSource {
 public:
  explicit KnDatabaseRows(KnDatabase& database, bool scratch = false)
      : database_(database), scratch_(scratch) {}
  bool rows(const std::string& sql, std::vector<Row>* out) override;
  bool run(const std::string& sql) override;
  unsigned refusal() const override { return database_.refusalNumber(KnDatabase::kCurrent); }

 private:
  KnDatabase& database_;
  bool scratch_;
};

// A row source over one connection alone (a host of a list, asked on its
// own): queries and changing statements go to that server only.
class KnConnectionRows : public KnRowSource {
 public:
  explicit KnConnectionRows(KnDatabaseHost& connection) : connection_(connection) {}
  bool rows(const std::string& sql, std::vector<Row>* out) override;
  bool run(const std::string& sql) override;
  unsigned refusal() const override { return connection_.lastErrorNumber(); }

 private:
  KnDatabaseHost& connection_;
};

#endif
