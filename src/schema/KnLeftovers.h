#ifndef KN_LEFTOVERS_H
#define KN_LEFTOVERS_H

#include <set>
#include <string>

// What older versions of the storage had and a given version no longer has:
// tables and columns that a construction of an older version creates, or
// that an upgrade step below the version adds, and that the construction of
// the version lacks. The upgrade chain never drops what may hold data, so
// an upgraded storage keeps them; they are listed as kept, not as
// differences. Derived from the schema history and the steps' statements,
// so the list follows any change to either.
class KnLeftovers {
 public:
  // Leftover tables and columns ("table.column").
  struct Set {
    std::set<std::string> tables;
    std::set<std::string> columns;
    bool hasTable(const std::string& table) const { return tables.count(table) > 0; }
    bool hasColumn(const std::string& table, const std::string& column) const {
      return columns.count(table + "." + column) > 0;
    }
  };
  // The leftovers of a storage brought to `version` (0..current).
  static Set at(int version);
};

#endif
