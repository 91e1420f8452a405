#ifndef KN_SCHEMA_FINGERPRINT_H
#define KN_SCHEMA_FINGERPRINT_H

#include <string>

#include "inspect/KnCatalog.h"

// What a storage's tables, columns and indexes are, in a few numbers: how
// many there are in the storage and its bucket databases, and a digest of
// their definitions (engine; column type, nullability, default, collation;
// index uniqueness, columns and prefix lengths), summed by the server so
// that a storage of many jobs is read in three statements. The order of
// columns and the names of indexes are left out, as --check leaves them
// out: two hosts with equal fingerprints hold the same tables, columns and
// indexes. Hosts of a replicated set are compared with it.
struct KnSchemaFingerprint {
  long long tables = 0;
  long long columns = 0;
  long long indexes = 0;
  std::string digest;

  // Reads the fingerprint of `storage` through `source`; false when no
  // server answered.
  static bool read(KnRowSource& source, const std::string& storage, KnSchemaFingerprint* out);
  // "45 tables, 512 columns, 80 indexes, digest ..."
  std::string text() const;
  bool operator==(const KnSchemaFingerprint& other) const {
    return tables == other.tables && columns == other.columns && indexes == other.indexes &&
           digest == other.digest;
  }
  bool operator!=(const KnSchemaFingerprint& other) const { return !(*this == other); }
};

#endif
