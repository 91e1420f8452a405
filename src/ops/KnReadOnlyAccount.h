#ifndef KN_READ_ONLY_ACCOUNT_H
#define KN_READ_ONLY_ACCOUNT_H

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "run/KnStorageSession.h"

// The read-only account "kinu_readonly": made when missing, granted SELECT
// on the storage and its bucket databases (present and future) for the
// hosts "%", "localhost" and the server's own host name; a host that still
// holds SELECT on every database (what earlier runs granted) gets the
// narrow grants, then loses the broad one.
class KnReadOnlyAccount {
 public:
  explicit KnReadOnlyAccount(KnStorageSession& session);

  // Makes sure the account exists with its grants; warns when it has no
  // password.
  KnOutcome ensure();

  // The databases the account reads, as grant objects: the storage, and one
  // bucket pattern per leading digit.
  static void objects(const KnString& storage, KnStringList* out);

 private:
  static KnString grant(const KnString& object, const KnString& host);
  // Creates the account for `host` and grants it every object; `announce`
  // logs an "adding" line before each grant.
  KnOutcome grantHost(const KnString& host, bool announce);
  KnOutcome create(const KnString& host);
  // Grants the account on the server's own host name (into `host`).
  KnOutcome grantServerHost(KnString* host);
  // Revokes SELECT on every database from the account's hosts that still
  // hold it, granting the narrow objects first where this run did not.
  KnOutcome revokeBroadGrants(const KnStringList& grantedHosts);
  void warnWithoutPassword();

  KnStorageSession& session_;
};

#endif
