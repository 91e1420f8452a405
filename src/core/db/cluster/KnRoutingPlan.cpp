#include "core/db/cluster/KnRoutingPlan.h"

#include <algorithm>

#include "core/base/KnStringList.h"
#include "core/db/cluster/KnClusterMap.h"
#include "core/db/link/KnDatabaseHostList.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The rows `sql` answered on `connection`, with the column names when
// `columns` is given; false when the server could not be reached.
// `refused` (when given) tells whether the server refused the statement.
bool readRows(KnDatabaseHost& connection, const char* sql, Rows* rows,
              std::vector<std::string>* columns = nullptr, bool* refused = nullptr) {
  // Refusals are answers here (a plain server has no Galera members, an
  // account may not see the replication status): they are not logged.
  bool quiet = KnDatabaseHost::quietRefusals();
  KnDatabaseHost::setQuietRefusals(true);
  bool reached = connection.query(sql);
  KnDatabaseHost::setQuietRefusals(quiet);
  if (!reached) return false;
  if (refused != nullptr) *refused = connection.lastErrorNumber() != 0;
  if (columns != nullptr) {
    KnStringList names;
    if (connection.fieldNames(names))
      for (int i = 0; i < names.count(); ++i) columns->push_back(names.at(i)->chars());
  }
  KnRecord record;
  while (connection.fetchRow(record)) {
    std::vector<std::string> row;
    for (int i = 0; i < record.fieldCount(); ++i)
      row.push_back(record.column(i) != nullptr ? record.column(i) : "");
    rows->push_back(row);
  }
  connection.release();
  return true;
}

std::string addressOf(KnDatabaseHost& connection) {
  return std::string(connection.hostName().chars()) + ":" + std::to_string(connection.port());
}

}  // namespace

KnRoutingPlan::KnRoutingPlan(int count) {
  for (int i = 0; i < count; ++i) {
    Route route;
    route.members.push_back(i);
    route.writer = i;
    routes_.push_back(route);
  }
}

KnHostIdentity KnRoutingPlan::identify(KnDatabaseHost& connection) {
  std::string address = addressOf(connection);
  KnHostIdentity::Rows rows;
  if (!readRows(connection, KnHostIdentity::kVariablesSql, &rows.variables))
    return KnHostIdentity::unreachable(address);
  readRows(connection, KnHostIdentity::kStatusSql, &rows.status);
  KnHostIdentity plain = KnHostIdentity::fromRows(address, rows);
  // Only a Galera node has the members table.
  if (plain.wsrepOn) readRows(connection, KnHostIdentity::kMembersSql, &rows.members);
  readRows(connection, KnHostIdentity::kReplicaSql, &rows.replicas, &rows.replicaColumns,
           &rows.replicasRefused);
  if (plain.logBin)
    readRows(connection, KnHostIdentity::kAttachedSql, &rows.attached, nullptr,
             &rows.attachedRefused);
  return KnHostIdentity::fromRows(address, rows);
}

KnRoutingPlan KnRoutingPlan::discover(KnDatabaseHostList& connections) {
  std::vector<KnHostIdentity> identities;
  for (int i = 0; i < connections.count(); ++i) identities.push_back(identify(*connections.at(i)));
  return fromIdentities(identities);
}

KnRoutingPlan KnRoutingPlan::fromIdentities(const std::vector<KnHostIdentity>& identities) {
  KnClusterMap map(identities);
  std::vector<int> unreachable;
  KnRoutingPlan plan(0);
  for (const KnClusterMap::Target& target : map.targets()) {
    Route route;
    route.members = target.hosts;
    route.cluster = target.kind == KnClusterMap::Kind::kCluster;
    route.writer = target.writer;
    // A host that could not be asked takes nothing while others are routed
    // (without routing it is tried with every statement, as before): a
    // Galera node catches up when it rejoins, and trying it would cost the
    // connect attempts at every statement.
    if (target.kind == KnClusterMap::Kind::kUnreachable) {
      unreachable.push_back(target.hosts.front());
      continue;
    }
    // A cluster without a Synced member is tried through its first member,
    // whose refusals are logged.
    if (route.cluster && route.writer < 0) route.writer = target.hosts.front();
    if (route.writer < 0) {
      plan.routed_ = true;  // read-only or a replica: no change goes there
      continue;
    }
    if (route.cluster) plan.routed_ = true;
    plan.routes_.push_back(route);
  }
  if (plan.routed_) plan.description_ = map.description();
  if (!plan.routed_) plan.unanswered_ = unreachable;
  plan.identities_ = identities;
  return plan;
}

std::vector<int> KnRoutingPlan::writers() const {
  std::vector<int> out;
  for (const Route& route : routes_) out.push_back(route.writer);
  std::sort(out.begin(), out.end());
  return out;
}

bool KnRoutingPlan::receivesChanges(int index) const {
  for (const Route& route : routes_)
    if (route.writer == index) return true;
  return false;
}

bool KnRoutingPlan::writesForCluster(int index) const {
  for (const Route& route : routes_)
    if (route.writer == index) return route.cluster;
  return false;
}

bool KnRoutingPlan::writesToCluster() const {
  for (const Route& route : routes_)
    if (route.cluster) return true;
  return false;
}

int KnRoutingPlan::writerOf(int member) const {
  for (const Route& route : routes_)
    if (std::find(route.members.begin(), route.members.end(), member) != route.members.end())
      return route.writer;
  return -1;
}

KnRoutingPlan::Route* KnRoutingPlan::routeOf(int writer) {
  for (Route& route : routes_)
    if (route.writer == writer) return &route;
  return nullptr;
}

int KnRoutingPlan::failOver(int index, KnDatabaseHostList& connections) {
  Route* route = routeOf(index);
  if (route == nullptr || !route->cluster) return -1;
  // The members after the lost writer first, then those before it.
  std::vector<int> order;
  for (int member : route->members)
    if (member > index) order.push_back(member);
  for (int member : route->members)
    if (member < index) order.push_back(member);
  for (int member : order) {
    KnHostIdentity identity = identify(*connections.at(member));
    if (identity.syncedMember() && !identity.readOnly) {
      route->writer = member;
      return member;
    }
  }
  return -1;
}
