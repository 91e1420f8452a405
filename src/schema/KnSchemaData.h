#ifndef KN_SCHEMA_DATA_H
#define KN_SCHEMA_DATA_H

// The history of the storage schema from version 0 to 32, as tables that the
// construction walks: the statement list, one row per table with the
// versions it exists in and its engine clause, and per table its column rows.
// Version 3 has no construction of its own (a request for 3 builds 4), so no
// lookup is ever made at 3 and ranges such as 0-2 / 4-32 leave it out.
class KnSchemaData {
 public:
  // The current schema version; open ranges ("18 and later") end here.
  static constexpr int kLatest = 32;

  // A text that holds in the versions from..to (inclusive); `text` null marks
  // an unused slot. The default range is every version.
  struct Span {
    const char* text = nullptr;
    int from = 0;
    int to = kLatest;
    // True when the slot is used and `version` lies in from..to.
    bool holds(int version) const { return text != nullptr && from <= version && version <= to; }
  };

  // One row of a table's column list: the column exists in from..to (clipped
  // by the table's own versions), its definition and the index item that
  // follows it vary by version, and `indent` precedes its line.
  struct Column {
    const char* name = nullptr;
    int from = 0;
    int to = kLatest;
    Span definitions[3] = {};
    Span index = {};
    const char* indent = "\t";
  };

  // A table: the versions it is created in, its engine clause by version
  // (none where no span holds), and its column rows. A derived table takes
  // the rows of `derivedFrom` instead, without the columns named in
  // `droppedColumns` and without the index items after those named in
  // `droppedIndexes` (both lists null-terminated).
  struct Table {
    const char* name = nullptr;
    int from = 0;
    int to = kLatest;
    Span engines[2] = {};
    const Column* columns = nullptr;
    int columnCount = 0;
    const char* derivedFrom = nullptr;
    const char* const* droppedColumns = nullptr;
    const char* const* droppedIndexes = nullptr;
  };

  // What an entry of the statement list produces.
  enum Kind {
    kCreate,         // "CREATE TABLE" of the table named by `text`
    kVersionRecord,  // the tableversion row holding the version built
    kUserSeeds,      // the seed rows of `user` that hold at the version
    kFixed           // `text` as it stands
  };

  // One entry of the statement list. A create takes its versions from its
  // table; the others hold in from..to.
  struct Entry {
    Kind kind = kFixed;
    const char* text = nullptr;
    int from = 0;
    int to = kLatest;
  };

  // A seed row of `user`: `name` null stands for the running account.
  struct SeedUser {
    const char* name = nullptr;
    int from = 0;
    int to = kLatest;
  };

  // Entries of the statement list in execution order; null out of range.
  static const Entry* entry(int index);
  static int entryCount();
  // The tables in creation order; null out of range.
  static const Table* table(int index);
  static int tableCount();
  // The table of that name, or null.
  static const Table* findTable(const char* name);
  // The seed rows of `user` in the order written; null out of range.
  static const SeedUser* seedUser(int index);
  static int seedUserCount();
  // The start of a `user` seed row at `version` (INSERT or REPLACE), up to
  // the opening double quote of the name; null when none holds.
  static const char* seedUserHead(int version);
  // What follows the name in every `user` seed row.
  static const char* seedUserTail();
  // The start of the version record, up to the version number.
  static const char* versionRecordHead();
  // What follows the version number in the version record.
  static const char* versionRecordTail();
};

#endif
