#include "ops/KnReadOnlyAccount.h"

#include "core/base/KnDebug.h"
#include "ops/KnPasswordHash.h"
#include "schema/KnStorageNames.h"

namespace {

const char* const kUser = KnStorageNames::kReadOnlyUser;

void logLine(const KnString& text) { logStream().line(text); }

}  // namespace

KnReadOnlyAccount::KnReadOnlyAccount(KnStorageSession& session) : session_(session) {}

KnOutcome KnReadOnlyAccount::create(const KnString& host) {
  // Current servers no longer create an account through GRANT.
  KnString statement = "CREATE USER IF NOT EXISTS '" + KnString(kUser) + "'@'" + host + "'";
  const KnString& password = session_.settings().readonlyPassword();
  if (!password.empty()) {
    // Only the password's hash travels, so no log line can show it.
    statement.append(" IDENTIFIED BY PASSWORD '");
    statement.append(KnPasswordHash::nativeHash(password));
    statement.append("'");
  }
  return session_.mustExecute(statement, "creating the read-only account");
}

void KnReadOnlyAccount::objects(const KnString& storage, KnStringList* out) {
  // A grant cannot say "digits only": one pattern per leading digit keeps
  // out every name that does not start with one (other storages, mysql).
  KnString escaped = KnStorageNames::likeEscaped(storage);
  out->append(new KnString(KnStorageNames::quoteIdentifier(escaped) + ".*"));
  for (char digit = '0'; digit <= '9'; ++digit) {
    KnString buckets;
    buckets.append(digit);
    buckets.append('%');
    buckets.append(escaped);
    out->append(new KnString(KnStorageNames::quoteIdentifier(buckets) + ".*"));
  }
}

KnString KnReadOnlyAccount::grant(const KnString& object, const KnString& host) {
  return "GRANT SELECT ON " + object + " TO '" + KnString(kUser) + "'@'" + host + "'";
}

KnOutcome KnReadOnlyAccount::grantHost(const KnString& host, bool announce) {
  KnOutcome outcome = create(host);
  KnStringList list;
  objects(session_.storageName(), &list);
  for (int i = 0; i < list.count() && outcome.isOk(); ++i) {
    const KnString& object = *list.at(i);
    if (announce)
      logLine("adding GRANT SELECT ON " + object + " on '" + host + "' to the read-only user[" +
              kUser + "]");
    KnString statement = grant(object, host);
    logLine("query[" + statement + "]");
    outcome = session_.mustExecute(statement, "granting the read-only account");
  }
  return outcome;
}

KnOutcome KnReadOnlyAccount::grantServerHost(KnString* host) {
  KnOutcome outcome =
      session_.readRows("SELECT @@hostname", "reading the server's host name", [&](KnRecord& row) {
        *host = row.text(0);
        return false;
      });
  if (!outcome.isOk()) return outcome;
  if (!host->empty()) *host = session_.escape(*host);
  if (!host->empty()) return grantHost(*host, true);
  KnStringList list;
  objects(session_.storageName(), &list);
  for (int i = 0; i < list.count(); ++i)
    logLine("WARNING: cannot determine hostname-- cannot add [" + grant(*list.at(i), "") + "]");
  return KnOutcome::ok();
}

KnOutcome KnReadOnlyAccount::revokeBroadGrants(const KnStringList& grantedHosts) {
  // Earlier runs granted SELECT on every database; such hosts get the
  // narrow grants first, so they never stand without read access.
  KnString broad =
      "SELECT Host FROM mysql.user WHERE User='" + KnString(kUser) + "' AND Select_priv='Y'";
  KnStringList hosts;
  KnOutcome outcome = session_.readRows(broad, "looking for broad grants of the read-only account",
                                        [&](KnRecord& row) {
                                          hosts.append(new KnString(row.text(0)));
                                          return true;
                                        });
  for (int i = 0; i < hosts.count() && outcome.isOk(); ++i) {
    KnString host = session_.escape(*hosts.at(i));
    bool granted = false;
    for (int g = 0; g < grantedHosts.count(); ++g) granted = granted || *grantedHosts.at(g) == host;
    if (!granted) outcome = grantHost(host, true);
    if (!outcome.isOk()) return outcome;
    logLine("revoking GRANT SELECT ON *.* on '" + host + "' from the read-only user[" + kUser +
            "]");
    outcome =
        session_.mustExecute("REVOKE SELECT ON *.* FROM '" + KnString(kUser) + "'@'" + host + "'",
                             "revoking the read-only account's broad grant");
  }
  return outcome;
}

KnOutcome KnReadOnlyAccount::ensure() {
  KnString user(kUser);
  KnString exists = "SELECT User FROM mysql.user where User='" + user + "' LIMIT 1";
  bool found = false;
  KnOutcome outcome =
      session_.readRows(exists, "looking for the read-only account", [&](KnRecord&) {
        found = true;
        return false;
      });
  if (!outcome.isOk()) return outcome;
  KnStringList granted;
  if (found) {
    logLine("read-only user[" + user + "] already exits... skipping creation");
  } else {
    logLine("creating read-only user[" + user + "]");
    outcome = grantHost("%", false);
    granted.append(new KnString("%"));
  }
  if (!outcome.isOk()) return outcome;
  outcome = grantHost("localhost", true);
  granted.append(new KnString("localhost"));
  if (!outcome.isOk()) return outcome;
  KnString host;
  outcome = grantServerHost(&host);
  if (!outcome.isOk()) return outcome;
  if (!host.empty()) granted.append(new KnString(host));
  outcome = revokeBroadGrants(granted);
  if (outcome.isOk() && session_.settings().readonlyPassword().empty()) warnWithoutPassword();
  return outcome;
}

void KnReadOnlyAccount::warnWithoutPassword() {
  // The engine on a data folder answers only on its private socket, and
  // only while a run lasts: the exposure comes with a server run on the
  // folder later.
  const char* exposure =
      session_.settings().file().empty()
          ? "anyone who can reach the server can log in as it and read the storage"
          : "the engine the tool runs on the data folder answers only on a private socket "
            "while a run lasts, but a server that later serves the folder over the network "
            "lets anyone who can reach it log in as that user and read the storage";
  logLine("WARNING: read-only user[" + KnString(kUser) + "] has no password: " + exposure +
          ". Set database_readonly_password in kn.conf (given to the account when it is "
          "created; an existing account needs SET PASSWORD FOR each of its hosts too)");
}
