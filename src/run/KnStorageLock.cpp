/*
 * Takes the run's lock on its storage, then clears scratch databases left by killed checks. take
 * first requires every host of a replicated set to answer, then takes the lock, and drops
 * abandoned scratch databases only once the lock is held, logging each one. When the session
 * writes to a cluster, the lock is a KnClusterLock kept in clusterLock_ for this object's
 * lifetime. Otherwise it is the named server lock, taken on each connection that receives changes:
 * first without waiting, then once more for settings().lockWait() seconds on the connections still
 * without it. A lock held elsewhere ends in a kLocked stop, and a lost connection ends in the
 * session's unreachable stop.
 */
#include "run/KnStorageLock.h"

#include <string>
#include <vector>

#include "core/base/KnDebug.h"
#include "inspect/KnDatabaseRows.h"
#include "inspect/KnScratchDatabase.h"
#include "schema/KnStorageNames.h"

namespace {

void logLine(const KnString& text) { logStream().line(text); }

}  // namespace

KnStorageLock::KnStorageLock(KnStorageSession& session) : session_(session) {}

KnStorageLock::~KnStorageLock() = default;

KnString KnStorageLock::name() const { return KnStorageNames::lockName(session_.storageName()); }

KnOutcome KnStorageLock::take() {
  // A replicated set is changed on all of its hosts or on none: each must
  // answer before the first change.
  KnOutcome ready = session_.hostScopes().requireEveryHost("nothing was changed on any host");
  if (!ready.isOk()) return ready;
  KnOutcome outcome = takeStorageLock();
  if (!outcome.isOk()) return outcome;
  // What killed checks left: a changing run clears it away.
  KnDatabaseRows rows(session_);
  std::vector<std::string> dropped;
  if (!KnScratchDatabase::dropAbandoned(rows, session_.storageName().chars(), &dropped))
    return session_.unreachable("dropping abandoned scratch databases",
                                "information_schema.SCHEMATA");
  for (const std::string& name : dropped)
    logLine("dropped the abandoned scratch database " + KnString(name.c_str()));
  return outcome;
}

KnOutcome KnStorageLock::takeLock(int seconds, bool* all) {
  *all = true;
  KnString lockName = name();
  for (int i = 0; session_.hasConnection(i); ++i) {
    // A cluster is locked through the member it is written through.
    if (!session_.receivesChanges(i) || session_.isLocked(i)) continue;
    // A false return means the server did not answer; a lock that is merely busy shows up as
    // isLocked(i) staying false.
    if (!session_.lock(lockName, seconds, i))
      return session_.unreachable("taking the storage lock", "SELECT GET_LOCK('" + lockName + "')");
    *all = *all && session_.isLocked(i);
  }
  return KnOutcome::ok();
}

KnString KnStorageLock::holder() {
  // Kept when the query fails or finds no holder.
  KnString holder("another session");
  // Escaped because the name is placed inside quoted string literals in the query.
  KnString lockName = session_.escape(name());
  session_.queryRows(
      "SELECT IS_USED_LOCK('" + lockName +
          "'), (SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = IS_USED_LOCK('" +
          lockName + "'))",
      KnDatabase::kEvery, [&](KnRecord& row) {
        // text() answers one buffer per record: each column is copied first.
        KnString id = row.text(0);
        KnString host = row.text(1);
        // IS_USED_LOCK gives NULL when the lock is free, for example released after the failed
        // attempt, and the default text then stays.
        if (row.column(0) != nullptr) holder = "connection " + id + " from " + host;
        return false;
      });
  return holder;
}

KnOutcome KnStorageLock::heldByAnother() {
  return session_.stopSaying(
      KnOutcome::kLocked,
      "ERROR: another run holds the storage " + session_.storageName() + "; nothing was changed.");
}

KnOutcome KnStorageLock::takeStorageLock() {
  // GET_LOCK holds on one node of a cluster only.
  if (session_.writesToCluster()) return takeClusterLock();
  bool all = false;
  // Zero seconds means one attempt with no wait.
  KnOutcome outcome = takeLock(0, &all);
  if (!outcome.isOk() || all) return outcome;
  int wait = session_.settings().lockWait();
  logLine("the storage " + session_.storageName() + " is in use by another run (" + holder() +
          "); waiting up to " + KnString(wait) + " seconds");
  // With a wait of 0 or less there is no second attempt, and the run stops as held by another
  // after the log line.
  if (wait > 0) outcome = takeLock(wait, &all);
  if (!outcome.isOk() || all) return outcome;
  return heldByAnother();
}

KnOutcome KnStorageLock::takeClusterLock() {
  int wait = session_.settings().lockWait();
  // The sibling callback captures this session through this, so it stays valid while clusterLock_
  // lives.
  clusterLock_.reset(new KnClusterLock(session_, name(), [this] { return session_.sibling(); }));
  KnClusterLock::Result result = clusterLock_->take(wait, [&](const KnString& holder) {
    logLine("the storage " + session_.storageName() + " is in use by another run (" + holder +
            "); waiting up to " + KnString(wait) + " seconds");
  });
  // kRefused names the lock's own problem text, kUnreachable stops as a lost connection, and any
  // other result is treated as held by another run.
  if (result == KnClusterLock::kTaken) return KnOutcome::ok();
  if (result == KnClusterLock::kRefused)
    return session_.stopSaying(KnOutcome::kUnreachable,
                               "ERROR: the storage lock could not be taken: " +
                                   clusterLock_->problem() + "; nothing was changed.");
  if (result == KnClusterLock::kUnreachable)
    return session_.unreachable("taking the storage lock",
                                KnString("INSERT INTO ") + KnClusterLock::kTable);
  return heldByAnother();
}
