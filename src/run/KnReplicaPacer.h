#ifndef KN_REPLICA_PACER_H
#define KN_REPLICA_PACER_H

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/db/KnDatabase.h"
#include "core/db/link/KnDatabaseHost.h"

// Keeps the listed replicas of a run's primary close behind it, as online
// schema tools do: before each job of a per-job pass the run asks how far
// each listed replica is behind (at most once a second), and while one is
// more than database_max_replica_lag seconds behind, the pass pauses (the
// log says so once per pause). A pause that sees no progress for
// database_timeout seconds is given up with a WARNING line (the run goes on:
// the replica applies the rest later). At the end of a changing run the tool
// waits, within database_timeout, until every listed replica has applied
// what the primary holds, so that --status right after shows them alike.
// Replicas are asked on connections of the pacer's own; nothing is sent to
// them but reads. Safe for the workers of a pass to call at once.
class KnReplicaPacer {
 public:
  // The listed replicas of a listed host among `database`'s hosts; none
  // unless `paces` (a dry run paces nothing).
  KnReplicaPacer(KnDatabase& database, bool paces);
  ~KnReplicaPacer();
  KnReplicaPacer(const KnReplicaPacer&) = delete;
  KnReplicaPacer& operator=(const KnReplicaPacer&) = delete;

  // True when there is a listed replica to pace by and the bound is not 0.
  bool active() const { return !replicas_.empty() && maxLag_ > 0; }
  // Before a job: returns once no listed replica is more than the bound
  // behind (or a pause gave up).
  void beforeJob();
  // At the end of a changing run: waits until every listed replica has
  // applied what the primary holds now; a WARNING line for one that has
  // not within the timeout.
  void waitForReplicas();

 private:
  struct Replica {
    std::string address;
    std::unique_ptr<KnDatabaseHost> connection;
    bool givenUp = false;  // a pause saw no progress: not waited for again
  };
  // Seconds behind of `replica` now; -1 when it does not say (not
  // replicating, or it did not answer).
  int lag(Replica& replica);
  // Waits while `replica` is more than the bound behind.
  void pause(Replica& replica, int behind);

  KnDatabase& database_;
  int maxLag_;
  int timeout_;
  std::vector<Replica> replicas_;
  std::mutex mutex_;
  long long lastLookMs_ = -1;
};

#endif
