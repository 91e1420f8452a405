#ifndef KN_READ_ONLY_ACCOUNT_H
#define KN_READ_ONLY_ACCOUNT_H

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "run/KnStorageSession.h"

// The read-only account "kinu_readonly": made when missing, granted SELECT
// for the hosts "%", "localhost" and the server's own host name on the
// storage and on each of its bucket databases by its exact name (the `_`
// and `%` of a name taken literally). A grant pattern cannot say "one or
// more digits" (`_` is any one character, `%` any run), so a pattern such
// as `0%kinu` also reached other storages' databases (`0otherfarm_kinu`):
// the account gets the buckets that exist, and those of the next
// kBucketHeadroom bucket numbers, where it lacks them; every run grants the
// new ones. A host that still holds an earlier run's grants (SELECT on every
// database, or one bucket pattern per leading digit) gets the exact grants
// first, then loses the earlier ones.
class KnReadOnlyAccount {
 public:
  explicit KnReadOnlyAccount(KnStorageSession& session);

  // Makes sure the account exists with its grants; says how far its
  // buckets reach; warns when it has no password.
  KnOutcome ensure();

  // Bucket numbers granted beyond the highest bucket that exists (or that
  // the highest job needs): 16 buckets, 2,048 job ids.
  static const int kBucketHeadroom = 16;

  // The grant object of the storage, and of its bucket `number`: the exact
  // name, escaped for a grant pattern and quoted (`0kinu`.*).
  static KnString storageObject(const KnString& storage);
  static KnString bucketObject(const KnString& storage, int number);
  // The bucket patterns earlier runs granted, one per leading digit
  // (`0%kinu`.* .. `9%kinu`.*), as mysql.db shows them (unquoted).
  static void earlierPatterns(const KnString& storage, KnStringList* out);

 private:
  static KnString grant(const KnString& object, const KnString& host);
  // The bucket numbers the account is to read: those that exist, and the
  // headroom above the highest one (or the highest job's).
  KnOutcome bucketNumbers(std::vector<int>* numbers);
  // What each host of the account may read already, as mysql.db keeps it
  // (host and unquoted database pattern), read from every target.
  KnOutcome grantedDatabases(std::set<std::pair<std::string, std::string>>* granted);
  // Creates the account for `host` and grants it the storage (`announce`
  // logs an "adding" line first) and each bucket it lacks.
  KnOutcome grantHost(const KnString& host, bool announce);
  KnOutcome create(const KnString& host);
  // Grants the account on the server's own host name (into `host`).
  KnOutcome grantServerHost(KnString* host);
  // Revokes SELECT on every database, and the earlier bucket patterns, from
  // the account's hosts that still hold them, granting the exact objects
  // first where this run did not.
  KnOutcome revokeEarlierGrants(const KnStringList& grantedHosts);
  void warnWithoutPassword();

  KnStorageSession& session_;
  std::vector<int> buckets_;
  std::set<std::pair<std::string, std::string>> granted_;
};

#endif
