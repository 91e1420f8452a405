#ifndef KN_STORAGE_NAMES_H
#define KN_STORAGE_NAMES_H

#include "core/base/KnString.h"

// The names around a storage: the storage database itself, its bucket
// databases and per-job tables, the lock that keeps runs on it apart, the
// read-only account and the tool's own database.
class KnStorageNames {
 public:
  // The read-only account.
  static const char kReadOnlyUser[];
  // The tool's own database beside the storages (cluster lock rows, history
  // of runs).
  static const char kToolDatabase[];

  // The storage database: `prefix` followed by "kinu".
  static KnString storage(const KnString& prefix);
  // Job `jobId`'s bucket database: the id shifted right by 7 bits, in
  // decimal, followed by the storage name ("2kinu" for job 300).
  static KnString bucket(const KnString& storage, int jobId);
  // A per-job table in its bucket, both parts quoted: `2kinu`.`300subjob`.
  static KnString jobTable(const KnString& storage, int jobId, const char* suffix);
  // True when `name` is the storage or one or more digits followed by it.
  static bool belongsToStorage(const KnString& name, const KnString& storage);
  // The server lock that keeps runs on `storage` apart (at most 64
  // characters, as servers allow).
  static KnString lockName(const KnString& storage);

  // `name` quoted as an identifier: backticks, inner backticks doubled.
  static KnString quoteIdentifier(const KnString& name);
  // `name` with the pattern wildcards '_' and '%' and the backslash escaped
  // by a backslash, so a LIKE or a database-level grant matches it literally.
  static KnString likeEscaped(const KnString& name);
};

#endif
