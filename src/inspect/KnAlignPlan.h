#ifndef KN_ALIGN_PLAN_H
#define KN_ALIGN_PLAN_H

#include <string>
#include <vector>

#include "inspect/KnCatalog.h"

// What brings a storage to the catalog of a fresh build of its version, as
// data: one mend per difference, computed from the two catalogs alone, in
// the order they are to be sent. Nothing here talks to a server; KnAlignment
// sends the mends.
//
// A mend never drops a table or a column, never narrows a value and never
// invents data: a change that could lose or clash with what the rows hold
// carries guards (reads whose first value must be 0: values that would not
// fit, trailing blanks a CHAR would drop, signs, rows that would share a
// key, rows a memory table cannot hold), and is left, with a line saying
// why, when the rows do not allow it. Leftovers of older
// versions are kept where they are, after the columns of the fresh build.
class KnAlignPlan {
 public:
  enum class Kind {
    kCreateTable,     // a missing table, as the fresh build creates it
    kAddColumn,       // a missing column, at the fresh build's place
    kAddIndex,        // a missing index, as the fresh build names it
    kDropPrimaryKey,  // a primary key the fresh build has not, covered by one of its indexes
    kModifyColumn,    // NOT NULL relaxed, a type widened, BINARY, a default
    kOrderColumns,    // the fresh build's column order (only where the server need not copy)
    kEngine,          // a volatile table to the memory engine
    kRenameIndex,     // an index to the name a fresh build gives it
  };

  // A read whose first value must be 0 for the mend to be sent, and the
  // line said otherwise ("N" standing for the value).
  struct Guard {
    std::string condition;
    std::string refusal;
  };

  struct Mend {
    Kind kind = Kind::kAddColumn;
    std::string table;
    std::string announce;    // what the log line says it does
    std::string statement;   // the statement as sent to the storage
    std::string alteration;  // for an ALTER TABLE: what follows the table name
    // Every one must hold for the mend to be sent (on every host that takes
    // it); none: it may always be.
    std::vector<Guard> guards;
    // True when the server decides whether it copies the table (asked with
    // ALGORITHM=INSTANT, then NOCOPY); false for a new table, and for an
    // engine change, which always copies.
    bool probe = false;
    // True when the mend is sent only if the server need not copy the table.
    bool onlyWithoutCopy = false;
  };

  // The mends that bring `actual` (the storage database `storage`) to
  // `expected` (a fresh build at `version`). Columns the fresh build lacks
  // (leftovers or not) stay, after its own.
  static std::vector<Mend> compute(const std::string& storage, int version,
                                   const KnCatalog& expected, const KnCatalog& actual);

  // The column definition as ADD or MODIFY COLUMN writes it: type,
  // character set and collation (BINARY as the `_bin` collation of the
  // character set `charset`, or the column's own), nullability, default,
  // auto-increment.
  static std::string definition(const KnCatalog::Column& column, const std::string& charset);
  // `name` quoted as an identifier.
  static std::string quoted(const std::string& name);
  // "INDEX (a,b(10)) USING HASH" without its " USING ..." part.
  static std::string withoutType(const std::string& signature);
};

#endif
