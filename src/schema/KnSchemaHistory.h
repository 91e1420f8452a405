#ifndef KN_SCHEMA_HISTORY_H
#define KN_SCHEMA_HISTORY_H

#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "schema/KnSchemaData.h"

// The construction of the storage at any schema version from 0 to 32,
// generated from the schema history in KnSchemaData.
//
// Layout of a CREATE TABLE statement, each line followed by "\n": the line
// "CREATE TABLE " and the name, the line "(", one line per column, and ")"
// or ") " and the engine clause. A column line is its indentation, the name,
// a blank and the definition; an index item that follows the column shares
// its line after ", "; every column line but the last ends in a comma:
//   "\tuser CHAR(255), INDEX(user),"
//   "\ttimeout INTEGER, UNIQUE (address, jobid)"   (last line of restriction)
class KnSchemaHistory {
 public:
  // The statements of the construction of `version` (0..32; 3 builds the
  // storage of 4 and records 4), in execution order, each laid out exactly
  // as sent to the server (lines each followed by "\n"). `loginName` is the
  // running account's login name, already escaped for use between double
  // quotes; null means unknown: its seed row is left out. False (and
  // nothing appended) for a version outside 0..32.
  static bool constructionStatements(int version, const KnString* loginName, KnStringList* out);

  // The CREATE TABLE statement of `table` at `version` (3 reads as 4);
  // false when the table does not exist at that version.
  static bool createStatement(const char* table, int version, KnString* out);

 private:
  // The version whose construction serves a request for `version`.
  static int builtVersion(int version);
  // Appends the statements of one entry of the statement list.
  static bool appendEntry(const KnSchemaData::Entry& entry, int version, const KnString* loginName,
                          KnStringList* out);
  // Appends the seed rows of `user` that hold at `version`.
  static void appendUserSeeds(int version, const KnString* loginName, KnStringList* out);
  // The column lines of `table` at `version`, joined by ",\n".
  static bool appendColumnLines(const KnSchemaData::Table& table, int version, KnString* text);
  // The definition of `column` at `version`, or null.
  static const char* definitionAt(const KnSchemaData::Column& column, int version);
  // True when `name` is in the null-terminated `names` (null holds none).
  static bool listed(const char* const* names, const char* name);
};

#endif
