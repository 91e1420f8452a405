#ifndef KN_STORAGE_LOCK_H
#define KN_STORAGE_LOCK_H

#include <memory>

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "run/KnClusterLock.h"
#include "run/KnStorageSession.h"

// One run at a time changes a storage: the lock a run takes before its
// first change and holds for the rest of the run. A server lock named after
// the storage (GET_LOCK) on every host that takes changes; on a Galera
// cluster, where GET_LOCK holds on one node only, a row of the tool's own
// database (see KnClusterLock). A second run waits up to database_lock_wait
// seconds, then stops with KnOutcome::kLocked.
class KnStorageLock {
 public:
  explicit KnStorageLock(KnStorageSession& session);
  // Releases a cluster's lock row.
  ~KnStorageLock();

  // The lock's name.
  KnString name() const;
  // Every host of a replicated set must answer first (a set is changed on
  // all of its hosts or on none); then the lock; then the scratch databases
  // of checks killed outright are dropped.
  KnOutcome take();

 private:
  KnOutcome takeStorageLock();
  // Takes the lock on every connection not holding it yet, waiting up to
  // `seconds`; `all` tells whether every one holds it then.
  KnOutcome takeLock(int seconds, bool* all);
  KnOutcome takeClusterLock();
  // Who holds the lock, for the log: connection id and client host.
  KnString holder();
  KnOutcome heldByAnother();

  KnStorageSession& session_;
  std::unique_ptr<KnClusterLock> clusterLock_;
};

#endif
