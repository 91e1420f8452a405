/*
 * Builds the names of a storage and its parts as text. bucket prefixes the storage name with a
 * decimal number, and belongsToStorage accepts that shape or the storage itself. quoteIdentifier
 * and likeEscaped prepare names for SQL.
 */
#include "schema/KnStorageNames.h"

const char KnStorageNames::kReadOnlyUser[] = "kinu_readonly";
const char KnStorageNames::kToolDatabase[] = "kntabledef_lock";

KnString KnStorageNames::storage(const KnString& prefix) { return prefix + "kinu"; }

KnString KnStorageNames::bucket(const KnString& storage, int jobId) {
  // Shifting by 7 puts 128 consecutive jobs in one bucket: jobs 256 to 383 all give "2kinu".
  return KnString(jobId >> 7) + storage;
}

KnString KnStorageNames::jobTable(const KnString& storage, int jobId, const char* suffix) {
  return quoteIdentifier(bucket(storage, jobId)) + "." + quoteIdentifier(KnString(jobId) + suffix);
}

bool KnStorageNames::belongsToStorage(const KnString& name, const KnString& storage) {
  if (name == storage) return true;
  int digits = 0;
  while (digits < name.length() && name.charAt(digits) >= '0' && name.charAt(digits) <= '9')
    ++digits;
  // "12kinu" against "kinu" counts 2 digits and matches, while "kinux" has none and fails here.
  if (digits == 0) return false;
  KnString rest;
  rest.assign(name.chars() + digits, name.length() - digits);
  return rest == storage;
}

KnString KnStorageNames::lockName(const KnString& storage) {
  // Servers refuse longer names; two storages alike in their first 53
  // characters would only wait for each other.
  KnString name = "kntabledef:" + storage;
  if (name.length() > 64) name.assign(name.chars(), 64);
  return name;
}

KnString KnStorageNames::quoteIdentifier(const KnString& name) {
  KnString quoted("`");
  for (int i = 0; i < name.length(); ++i) {
    char c = name.charAt(i);
    // Each inner backtick is doubled, so a`b becomes `a``b`.
    if (c == '`') quoted.append('`');
    quoted.append(c);
  }
  quoted.append('`');
  return quoted;
}

KnString KnStorageNames::likeEscaped(const KnString& name) {
  KnString escaped;
  for (int i = 0; i < name.length(); ++i) {
    char c = name.charAt(i);
    // "my_db" becomes "my\_db", so '_' stops matching any single character.
    if (c == '_' || c == '%' || c == '\\') escaped.append('\\');
    escaped.append(c);
  }
  return escaped;
}
