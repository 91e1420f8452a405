#ifndef KN_CLUSTER_LOCK_H
#define KN_CLUSTER_LOCK_H

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/KnString.h"
#include "core/db/KnDatabase.h"

// The storage lock when the storage lives on a Galera cluster, where
// GET_LOCK holds on one node only. The lock is a row under a primary key in
// kntabledef_lock.run_lock (a database of its own, outside the storage): of
// two runs inserting it through different nodes one commits. The holder
// counts a heartbeat in the row from a second connection; a waiter that sees
// the count stand still for kStaleSeconds of its own clock (no server
// clocks are compared) takes the row over with a compare-and-set, so a
// killed run blocks the next one for about a minute at most. The row is
// deleted when the lock is released.
class KnClusterLock {
 public:
  static constexpr int kBeatSeconds = 5;
  static constexpr int kStaleSeconds = 50;
  static constexpr int kPollMs = 2000;
  // Inserts of a row that is not there before the lock counts as refused.
  static constexpr int kInsertAttempts = 3;
  static const char kTable[];

  // kRefused: the lock row could not be written (see problem()).
  enum Result { kTaken, kHeld, kUnreachable, kRefused };
  // Makes the database object of the heartbeat's thread (its own
  // connections); called on that thread.
  typedef std::function<std::unique_ptr<KnDatabase>()> DatabaseMaker;

  // `db`: the run's database object; `name`: the lock's name.
  KnClusterLock(KnDatabase& db, const KnString& name, DatabaseMaker makeBeatDatabase);
  // Releases the lock when it is held.
  ~KnClusterLock();
  KnClusterLock(const KnClusterLock&) = delete;
  KnClusterLock& operator=(const KnClusterLock&) = delete;

  // Takes the row, waiting up to `waitSeconds` for a living holder (and as
  // long as it takes to see a dead one's heartbeat stand still). `holder`
  // receives who holds it when it is not free at once; `onWait` is called
  // once then.
  Result take(int waitSeconds, const std::function<void(const KnString& holder)>& onWait);
  // Stops the heartbeat and deletes the row.
  void release();
  // Why the lock was refused.
  const KnString& problem() const { return problem_; }
  // Who holds the lock as it stands in the row; empty when no row.
  bool readHolder(KnString* owner, long long* beat);

 private:
  bool prepare();
  bool insertRow(bool* taken);
  bool takeOver(const KnString& owner, long long beat, bool* taken);
  // Sends `statement` (which claims the row) and reads whether we hold it.
  bool claim(const KnString& statement, bool* taken);
  void startBeating();
  void beat();
  KnString where() const;

  KnDatabase& db_;
  KnString name_;
  KnString owner_;
  DatabaseMaker makeBeatDatabase_;
  bool held_ = false;
  KnString problem_;
  std::atomic<bool> stop_{false};
  std::thread beating_;
};

#endif
