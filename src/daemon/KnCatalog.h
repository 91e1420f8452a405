#ifndef KN_CATALOG_H
#define KN_CATALOG_H

#include <map>
#include <string>
#include <vector>

// What a server holds, read row by row: the seam between the inspection
// commands (status, check) and the database object, so they can be tested
// on a fixture as well as on a real server.
class KnRowSource {
 public:
  typedef std::vector<std::string> Row;
  virtual ~KnRowSource() = default;
  // The rows of `sql` as text (SQL NULL as "NULL"); false when no server
  // answered. A statement the server refuses gives true and no rows.
  virtual bool rows(const std::string& sql, std::vector<Row>* out) = 0;
  // Sends a changing statement; false when no server took it.
  virtual bool run(const std::string& sql) = 0;
};

// The catalog of one database as the server reports it: each table's
// engine, its columns (type, nullability, default) and its indexes. Column
// order is not kept: an upgraded storage orders columns otherwise than a
// fresh build, and that is no difference.
class KnCatalog {
 public:
  struct Column {
    std::string type;
    bool nullable = true;
    std::string defaultValue;  // "NULL" when none
    bool operator==(const Column& o) const {
      return type == o.type && nullable == o.nullable && defaultValue == o.defaultValue;
    }
  };
  struct Table {
    std::string engine;
    std::map<std::string, Column> columns;
    // Index signature ("PRIMARY KEY (id)", "UNIQUE (a,b)", "INDEX (name)")
    // to the index's name; names differ between builds and upgrades.
    std::multimap<std::string, std::string> indexes;
  };
  std::map<std::string, Table> tables;

  // Reads the catalog of `database`; false when no server answered.
  static bool read(KnRowSource& source, const std::string& database, KnCatalog* out);
  // One line per way `actual` differs from `expected`, each naming
  // `database`, the table, and the column or index, and what was expected.
  static std::vector<std::string> differences(const std::string& database,
                                              const KnCatalog& expected, const KnCatalog& actual);
  // "int(11) NULL DEFAULT NULL" and the like, as differences print it.
  static std::string describe(const Column& column);
  // `text` as a quoted SQL string literal.
  static std::string literal(const std::string& text);
};

#endif
