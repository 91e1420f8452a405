#ifndef KN_CATALOG_H
#define KN_CATALOG_H

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "schema/KnLeftovers.h"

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
  // The server's error number for the last statement it refused; 0 when it
  // took it (or when the source cannot tell).
  virtual unsigned refusal() const { return 0; }
};

// The catalog of one database as the server reports it: each table's
// engine, its columns (type, nullability, default, whether they compare
// byte-wise, their place) and its indexes. The place of a column is kept
// but not compared: an upgraded storage orders columns otherwise than a
// fresh build, and that changes nothing a statement naming its columns sees.
class KnCatalog {
 public:
  struct Column {
    std::string type;
    bool nullable = true;
    std::string defaultValue;  // "NULL" when none
    int position = 0;          // 1 for the first column
    std::string charset;       // "NULL" for a column without one
    std::string collation;     // "NULL" for a column without one
    long long octets = 0;      // most bytes a value takes; 0 for numbers
    std::string extra;         // "auto_increment", or empty
    // True when the column compares and keys byte-wise (declared BINARY).
    bool binary() const;
    bool operator==(const Column& o) const {
      return type == o.type && nullable == o.nullable && defaultValue == o.defaultValue &&
             binary() == o.binary();
    }
  };
  struct Table {
    std::string engine;
    std::map<std::string, Column> columns;
    // Index signature ("PRIMARY KEY (id)", "UNIQUE (a,b)", "INDEX (name)")
    // to the index's name; names differ between builds and upgrades.
    std::multimap<std::string, std::string> indexes;
    // Column names in their place.
    std::vector<std::string> order() const;
  };
  std::map<std::string, Table> tables;

  // Tables and columns that older versions had and the compared version no
  // longer has: an upgrade keeps them (it never drops what holds data), so
  // they are no difference.
  typedef KnLeftovers::Set Leftovers;

  // One way a storage differs from what is expected: the table (database
  // and table, or the storage alone), what of it (its kind and the column's
  // name or the index's signature), what is expected and what was found
  // (empty: nothing). A leftover is listed but is no difference.
  struct Difference {
    enum class Kind {
      kStorageMissing,
      kVersionRows,  // expected and found: counts of version rows
      kTableMissing,
      kTableNotExpected,
      kTableKept,
      kEngine,
      kColumnMissing,
      kColumnDiffers,
      kColumnNotExpected,
      kColumnKept,
      kIndexMissing,      // the index by its signature; expected: its name in a fresh build
      kIndexNotExpected,  // found: its name in the storage
      kJobTableMissing,   // expected: the job that needs it ("job 5")
      kJobColumnMissing,  // expected: "dbversion 32 of job 5"
      kIndexName,  // the index by its signature; expected: the fresh build's name, found: its own
    };
    Kind kind = Kind::kTableMissing;
    std::string table;
    std::string name;
    std::string expected;
    std::string found;

    Difference(Kind kind, const std::string& table, const std::string& name,
               const std::string& expected, const std::string& found);
    // True for a table or column kept from an older version.
    bool leftover() const;
    // True for an index that a fresh build names otherwise: reported apart,
    // like the leftovers, and no difference in what the tables hold.
    bool indexName() const { return kind == Kind::kIndexName; }
    // True for a difference proper (neither of the above).
    bool counts() const { return !leftover() && !indexName(); }
    // The kind of object and its name: "table", "engine", "column notes",
    // "index PRIMARY KEY (id)".
    std::string what() const;
    // The line --check prints.
    std::string line() const;
  };

  // Reads the catalog of `database`; false when no server answered.
  static bool read(KnRowSource& source, const std::string& database, KnCatalog* out);
  // One entry per way `actual` differs from `expected`, each naming
  // `database`, the table, and the column or index, and what was expected;
  // the extra tables and columns that `leftovers` names are marked as kept,
  // and an index found under another name than a fresh build's is an
  // index name.
  static std::vector<Difference> compare(const std::string& database, const KnCatalog& expected,
                                         const KnCatalog& actual,
                                         const Leftovers& leftovers = Leftovers());
  // The indexes of `signature` that `actual` names otherwise than
  // `expected`: pairs of the name found and the fresh build's name.
  static std::vector<std::pair<std::string, std::string>> renamedIndexes(
      const Table& expected, const Table& actual, const std::string& signature);
  // "int(11) NULL DEFAULT NULL", "char(64) BINARY NULL DEFAULT NULL" and the
  // like, as differences print it.
  static std::string describe(const Column& column);
  // `text` as a quoted SQL string literal.
  static std::string literal(const std::string& text);
};

#endif
