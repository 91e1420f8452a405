#include "run/KnReplicaPacer.h"

#include <cstdlib>

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/base/KnProcess.h"
#include "core/db/cluster/KnClusterMap.h"
#include "core/db/cluster/KnRoutingPlan.h"
#include "inspect/KnCatalog.h"
#include "inspect/KnDatabaseRows.h"

namespace {

const int kLookEveryMs = 1000;

// The first column of the first row of `sql` on `connection` ("" when
// none); false when it did not answer.
bool firstValue(KnDatabaseHost& connection, const std::string& sql, std::string* value) {
  KnConnectionRows rows(connection);
  std::vector<KnRowSource::Row> found;
  if (!rows.rows(sql, &found)) return false;
  *value = found.empty() || found[0].empty() ? std::string() : found[0][0];
  return true;
}

}  // namespace

KnReplicaPacer::KnReplicaPacer(KnDatabase& database, bool paces)
    : database_(database),
      maxLag_(database.settings().maxReplicaLag()),
      timeout_(database.settings().timeout()) {
  if (!paces || maxLag_ == 0) return;
  const std::vector<KnHostIdentity>& hosts = database.hostIdentities();
  KnClusterMap map(hosts);
  for (int i = 0; i < static_cast<int>(hosts.size()); ++i) {
    if (!hosts[i].reachable || hosts[i].wsrepOn || map.listedSource(i) < 0) continue;
    Replica replica;
    replica.address = hosts[i].address;
    replica.connection = database.scratchConnection(i);
    if (replica.connection == nullptr) continue;
    KnDatabaseHost::Patience quick = KnDatabaseHost::quickPatience();
    quick.quiet = true;
    replica.connection->setPatience(quick);
    replicas_.push_back(std::move(replica));
  }
}

KnReplicaPacer::~KnReplicaPacer() {
  for (Replica& replica : replicas_) replica.connection->disconnect();
}

int KnReplicaPacer::lag(Replica& replica) {
  KnHostIdentity identity = KnRoutingPlan::identify(*replica.connection);
  int behind = -1;
  for (const KnHostIdentity::Source& source : identity.sources)
    if (source.running() && source.secondsBehind > behind) behind = source.secondsBehind;
  return behind;
}

void KnReplicaPacer::beforeJob() {
  if (!active()) return;
  std::lock_guard<std::mutex> hold(mutex_);
  long long now = KnEnv::current()->monotonicMs();
  if (lastLookMs_ >= 0 && now - lastLookMs_ < kLookEveryMs) return;
  for (Replica& replica : replicas_) {
    if (replica.givenUp) continue;
    int behind = lag(replica);
    if (behind > maxLag_) pause(replica, behind);
  }
  lastLookMs_ = KnEnv::current()->monotonicMs();
}

void KnReplicaPacer::pause(Replica& replica, int behind) {
  logStream().line("pausing between jobs: replica " + KnString(replica.address.c_str()) + " is " +
                   KnString(behind) + " s behind (database_max_replica_lag " + KnString(maxLag_) +
                   ")");
  KnEnv::current()->flushOut();  // whoever watches sees why nothing moves
  KnEnv* env = KnEnv::current();
  int best = behind;
  long long progressAt = env->monotonicMs();
  while (behind > maxLag_) {
    // A signal stops the run at its next job: the pause is no place to wait.
    if (KnProcess::current()->heldSignal() != 0) return;
    env->sleepMs(kLookEveryMs);
    behind = lag(replica);
    if (behind < 0) break;  // not replicating now: said by --status, not waited for
    if (behind < best) {
      best = behind;
      progressAt = env->monotonicMs();
    }
    if (env->monotonicMs() - progressAt >= timeout_ * 1000LL) {
      logStream().line("WARNING: replica " + KnString(replica.address.c_str()) +
                       " came no closer in " + KnString(timeout_) +
                       " s (database_timeout); the run goes on without waiting for it");
      replica.givenUp = true;
      return;
    }
  }
  logStream().line("resuming: replica " + KnString(replica.address.c_str()) + " is " +
                   (behind < 0 ? KnString("not replicating") : KnString(behind) + " s behind"));
}

void KnReplicaPacer::waitForReplicas() {
  if (!active()) return;
  // What the primary holds now, as its binary log's position.
  std::string position;
  database_.queryRows("SELECT @@gtid_binlog_pos", KnDatabase::kEvery, [&](KnRecord& row) {
    position = row.text(0).chars();
    return false;
  });
  if (position.empty()) return;
  for (Replica& replica : replicas_) {
    // The wait is the server's: the link must outlast it.
    KnDatabaseHost::Patience patient = KnDatabaseHost::quickPatience();
    patient.quiet = true;
    patient.timeoutSeconds = timeout_ + 10;
    replica.connection->setPatience(patient);
    // An open link keeps the read timeout it was opened with.
    replica.connection->disconnect();
    std::string reached;
    // MASTER_GTID_WAIT answers 0 once the replica has applied the position,
    // -1 when the time ran out.
    bool answered = firstValue(*replica.connection,
                               "SELECT MASTER_GTID_WAIT(" + KnCatalog::literal(position) + ", " +
                                   std::to_string(timeout_) + ")",
                               &reached);
    if (answered && reached == "0") continue;
    logStream().line("WARNING: replica " + KnString(replica.address.c_str()) +
                     " has not applied this run yet (waited " + KnString(timeout_) +
                     " s, database_timeout): kntabledef --status shows when it has");
  }
}
