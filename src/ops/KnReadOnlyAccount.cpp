/*
 * Keeps a read-only account able to SELECT from the storage database and its bucket databases.
 * ensure first learns whether the account exists, which bucket numbers to cover and which database
 * grants each host holds, storing these in buckets_ and granted_. grantHost then creates the
 * account on a host and sends only the bucket grants that host lacks, recording each in granted_.
 * Hosts with grants of the older broad or per-digit form get the exact grants before those are
 * revoked.
 */
#include "ops/KnReadOnlyAccount.h"

#include "core/base/KnDebug.h"
#include "ops/KnPasswordHash.h"
#include "schema/KnStorageNames.h"
#include "schema/KnStorageStatements.h"

namespace {

const char* const kUser = KnStorageNames::kReadOnlyUser;

void logLine(const KnString& text) { logStream().line(text); }

}  // namespace

KnReadOnlyAccount::KnReadOnlyAccount(KnStorageSession& session) : session_(session) {}

// IF NOT EXISTS leaves an existing account and its password as they are. The host goes in
// unquoted: a host read from the server is escaped by the caller first.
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

// In GRANT a database name takes '_' and '%' as wildcards, so the name is LIKE-escaped before
// quoting; grantHost looks for the same escaped form among the read grants.
KnString KnReadOnlyAccount::storageObject(const KnString& storage) {
  return KnStorageNames::quoteIdentifier(KnStorageNames::likeEscaped(storage)) + ".*";
}

// A bucket number is a job id shifted right by seven, so each bucket covers 128 job ids; number <<
// 7 is the first of them, e.g. number 3 gives job id 384.
KnString KnReadOnlyAccount::bucketObject(const KnString& storage, int number) {
  return KnStorageNames::quoteIdentifier(
             KnStorageNames::likeEscaped(KnStorageNames::bucket(storage, number << 7))) +
         ".*";
}

// Ten LIKE patterns, '0%' through '9%' before the escaped storage name, the form earlier grants
// took; revokeEarlierGrants looks for them in granted_.
void KnReadOnlyAccount::earlierPatterns(const KnString& storage, KnStringList* out) {
  KnString escaped = KnStorageNames::likeEscaped(storage);
  for (char digit = '0'; digit <= '9'; ++digit) {
    KnString pattern;
    pattern.append(digit);
    pattern.append('%');
    out->append(new KnString(pattern + escaped));
  }
}

KnString KnReadOnlyAccount::grant(const KnString& object, const KnString& host) {
  return "GRANT SELECT ON " + object + " TO '" + KnString(kUser) + "'@'" + host + "'";
}

namespace {

std::string text(const KnString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// The bucket number a bucket database's name starts with.
int numberOf(const KnString& name) { return name.toInt(); }

}  // namespace

// Collects the numbers of the bucket databases present, lets the highest job id's bucket raise the
// highest, then adds kBucketHeadroom numbers past it so coming buckets are readable before they
// exist. E.g. buckets 0, 1 and 4 with highest job id 600: 600 >> 7 is 4, so numbers from 5 are
// added.
KnOutcome KnReadOnlyAccount::bucketNumbers(std::vector<int>* numbers) {
  const KnString& storage = session_.storageName();
  std::set<int> found;
  KnOutcome outcome =
      session_.readRows("SHOW DATABASES", "listing the bucket databases", [&](KnRecord& row) {
        KnString name = row.text(0);
        // A name with leading zeros is no bucket the storage names.
        if (!(name == storage) && KnStorageNames::belongsToStorage(name, storage) &&
            KnStorageNames::bucket(storage, numberOf(name) << 7) == name)
          found.insert(numberOf(name));
        return true;
      });
  // With no bucket and no job, highest stays -1 and the headroom starts at bucket 0.
  int highest = found.empty() ? -1 : *found.rbegin();
  if (outcome.isOk())
    outcome = session_.readRows(KnStorageStatements::kHighestJobRead, "reading the highest job id",
                                [&](KnRecord& row) {
                                  // Returning false stops after the first row; a NULL, as with no
                                  // job at all, leaves highest unchanged.
                                  if (row.column(0) != nullptr && (row.integer(0) >> 7) > highest)
                                    highest = row.integer(0) >> 7;
                                  return false;
                                });
  for (int n = highest + 1; n <= highest + kBucketHeadroom; ++n) found.insert(n);
  numbers->assign(found.begin(), found.end());
  return outcome;
}

// Fills `granted` with (host, database pattern) pairs for which mysql.db gives the account SELECT,
// so grantHost can skip grants already held.
KnOutcome KnReadOnlyAccount::grantedDatabases(
    std::set<std::pair<std::string, std::string>>* granted) {
  KnString statement =
      "SELECT Host, Db FROM mysql.db WHERE User = '" + KnString(kUser) + "' AND Select_priv = 'Y'";
  auto read = [&](int) {
    return session_.readRows(statement, "reading the read-only account's grants",
                             [&](KnRecord& row) {
                               granted->insert({text(row.text(0)), text(row.text(1))});
                               return true;
                             });
  };
  // Every target is read: a grant one of them lacks is sent to all
  // (granting again changes nothing).
  if (session_.focus() >= 0) return read(session_.focus());
  return session_.hostScopes().eachTarget(read);
}

// Creates the account on `host`, grants the storage database, then grants only the buckets of
// buckets_ that granted_ lacks for this host, inserting each into granted_ so a later call for the
// same host does not send them again.
KnOutcome KnReadOnlyAccount::grantHost(const KnString& host, bool announce) {
  KnOutcome outcome = create(host);
  KnString object = storageObject(session_.storageName());
  if (announce)
    logLine("adding GRANT SELECT ON " + object + " on '" + host + "' to the read-only user[" +
            kUser + "]");
  KnString statement = grant(object, host);
  logLine("query[" + statement + "]");
  // A failed creation skips the grants and its outcome is returned.
  if (outcome.isOk()) outcome = session_.mustExecute(statement, "granting the read-only account");
  // Each bucket the host lacks; one line says which.
  std::vector<int> missing;
  for (int number : buckets_) {
    KnString pattern =
        KnStorageNames::likeEscaped(KnStorageNames::bucket(session_.storageName(), number << 7));
    if (granted_.count({text(host), text(pattern)}) == 0) missing.push_back(number);
  }
  if (!outcome.isOk() || missing.empty()) return outcome;
  // buckets_ comes from a sorted set, so the first and last missing numbers bound the range named:
  // missing 0, 1 and 4 log as 3 bucket databases from bucket 0 to bucket 4.
  logLine("granting SELECT on " + KnString(static_cast<int>(missing.size())) +
          " bucket databases (" +
          KnStorageNames::bucket(session_.storageName(), missing.front() << 7) +
          (missing.size() > 1
               ? " to " + KnStorageNames::bucket(session_.storageName(), missing.back() << 7)
               : KnString()) +
          ") on '" + host + "' to the read-only user[" + kUser + "]");
  for (size_t i = 0; i < missing.size() && outcome.isOk(); ++i) {
    outcome = session_.mustExecute(grant(bucketObject(session_.storageName(), missing[i]), host),
                                   "granting the read-only account");
    KnString pattern = KnStorageNames::likeEscaped(
        KnStorageNames::bucket(session_.storageName(), missing[i] << 7));
    granted_.insert({text(host), text(pattern)});
  }
  return outcome;
}

// Only the first row is read; the name is escaped before it goes between quotes in a statement. An
// empty name is warned of and counted as success, so ensure goes on.
KnOutcome KnReadOnlyAccount::grantServerHost(KnString* host) {
  KnOutcome outcome =
      session_.readRows("SELECT @@hostname", "reading the server's host name", [&](KnRecord& row) {
        *host = row.text(0);
        return false;
      });
  if (!outcome.isOk()) return outcome;
  if (!host->empty()) *host = session_.escape(*host);
  if (!host->empty()) return grantHost(*host, true);
  logLine("WARNING: cannot determine hostname-- cannot add [" +
          grant(storageObject(session_.storageName()), "") + "] nor the bucket databases");
  return KnOutcome::ok();
}

// Earlier grants come from a global SELECT in mysql.user, written *.* for each host holding it,
// and from granted_ entries matching earlierPatterns. Before each revoke, a host not yet in `done`
// gets grantHost and joins `done`, so it is granted once however many earlier grants it has.
KnOutcome KnReadOnlyAccount::revokeEarlierGrants(const KnStringList& grantedHosts) {
  // Earlier runs granted SELECT on every database, then one bucket pattern
  // per leading digit: such hosts get the exact grants first, so they never
  // stand without read access.
  struct Earlier {
    KnString host;
    KnString object;  // as GRANT writes it
  };
  std::vector<Earlier> earlier;
  KnString broad =
      "SELECT Host FROM mysql.user WHERE User='" + KnString(kUser) + "' AND Select_priv='Y'";
  KnOutcome outcome = session_.readRows(broad, "looking for broad grants of the read-only account",
                                        [&](KnRecord& row) {
                                          earlier.push_back({row.text(0), "*.*"});
                                          return true;
                                        });
  KnStringList patterns;
  earlierPatterns(session_.storageName(), &patterns);
  for (const auto& held : granted_)
    for (int i = 0; i < patterns.count(); ++i)
      if (held.second == text(*patterns.at(i)))
        earlier.push_back({KnString(held.first.c_str()),
                           KnStorageNames::quoteIdentifier(*patterns.at(i)) + ".*"});
  KnStringList done;
  for (int i = 0; i < grantedHosts.count(); ++i) done.append(new KnString(*grantedHosts.at(i)));
  for (size_t e = 0; e < earlier.size() && outcome.isOk(); ++e) {
    KnString host = session_.escape(earlier[e].host);
    bool granted = false;
    for (int g = 0; g < done.count(); ++g) granted = granted || *done.at(g) == host;
    if (!granted) {
      outcome = grantHost(host, true);
      done.append(new KnString(host));
    }
    if (!outcome.isOk()) return outcome;
    logLine("revoking GRANT SELECT ON " + earlier[e].object + " on '" + host +
            "' from the read-only user[" + kUser + "]");
    outcome = session_.mustExecute(
        "REVOKE SELECT ON " + earlier[e].object + " FROM '" + KnString(kUser) + "'@'" + host + "'",
        "revoking the read-only account's earlier grant");
  }
  return outcome;
}

// The reads come first because grantHost needs buckets_ and granted_. '%' is granted only when the
// account is created here; 'localhost' and the server's host name on every run; earlier grants are
// revoked last.
KnOutcome KnReadOnlyAccount::ensure() {
  KnString user(kUser);
  KnString exists = "SELECT User FROM mysql.user where User='" + user + "' LIMIT 1";
  bool found = false;
  KnOutcome outcome =
      session_.readRows(exists, "looking for the read-only account", [&](KnRecord&) {
        found = true;
        return false;
      });
  if (outcome.isOk()) outcome = bucketNumbers(&buckets_);
  if (outcome.isOk()) outcome = grantedDatabases(&granted_);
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
  outcome = revokeEarlierGrants(granted);
  if (!outcome.isOk()) return outcome;
  const KnString& storage = session_.storageName();
  int last = buckets_.empty() ? -1 : buckets_.back();
  // Bucket n holds job ids n*128 to n*128+127, so a last bucket of 5 makes ids up to 767 readable.
  logLine("read-only user[" + user + "] may read " + storage + " and its bucket databases up to " +
          KnStorageNames::bucket(storage, last << 7) + " (job ids up to " +
          KnString(last * 128 + 127) +
          "); a later bucket becomes readable at the next run of kntabledef");
  if (session_.settings().readonlyPassword().empty()) warnWithoutPassword();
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
