#include "core/db/cluster/KnHostIdentity.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

// SHOW ... WHERE works on MariaDB and MySQL alike; a server without Galera
// lacks wsrep_on and so reads as a plain server.
const char KnHostIdentity::kVariablesSql[] =
    "SHOW GLOBAL VARIABLES WHERE Variable_name IN ('wsrep_on', 'read_only', 'server_id')";
const char KnHostIdentity::kStatusSql[] =
    "SELECT VARIABLE_NAME, VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
    "WHERE VARIABLE_NAME IN ('WSREP_CLUSTER_STATE_UUID', 'WSREP_CLUSTER_STATUS', "
    "'WSREP_READY', 'WSREP_LOCAL_STATE_COMMENT', 'WSREP_GCOMM_UUID')";
const char KnHostIdentity::kMembersSql[] = "SELECT node_uuid FROM mysql.wsrep_cluster_members";
// MariaDB lists every channel; MySQL knows only SHOW SLAVE STATUS, whose
// columns bear the same names.
const char KnHostIdentity::kReplicaSql[] = "SHOW ALL SLAVES STATUS";

namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "ON", "1" and "TRUE" in any case.
bool isOn(const std::string& value) {
  std::string v = lower(value);
  return v == "on" || v == "1" || v == "true";
}

// The value of `name` (compared without case) in name and value rows.
std::string valueOf(const std::vector<std::vector<std::string>>& rows, const std::string& name) {
  for (const auto& row : rows)
    if (row.size() >= 2 && lower(row[0]) == name) return row[1];
  return std::string();
}

int columnOf(const std::vector<std::string>& columns, const std::string& name) {
  for (size_t i = 0; i < columns.size(); ++i)
    if (lower(columns[i]) == name) return static_cast<int>(i);
  return -1;
}

std::string cell(const std::vector<std::string>& row, int column) {
  return column >= 0 && static_cast<size_t>(column) < row.size() ? row[column] : std::string();
}

std::vector<KnHostIdentity::Source> sourcesOf(const KnHostIdentity::Rows& rows) {
  int host = columnOf(rows.replicaColumns, "master_host");
  int port = columnOf(rows.replicaColumns, "master_port");
  int serverId = columnOf(rows.replicaColumns, "master_server_id");
  std::vector<KnHostIdentity::Source> sources;
  for (const auto& row : rows.replicas) {
    KnHostIdentity::Source source;
    source.host = cell(row, host);
    source.port = std::atoi(cell(row, port).c_str());
    source.serverId = cell(row, serverId);
    if (!source.host.empty()) sources.push_back(source);
  }
  return sources;
}

}  // namespace

KnHostIdentity KnHostIdentity::fromRows(const std::string& address, const Rows& rows) {
  KnHostIdentity identity;
  identity.address = address;
  identity.reachable = true;
  identity.wsrepOn = isOn(valueOf(rows.variables, "wsrep_on"));
  identity.readOnly = isOn(valueOf(rows.variables, "read_only"));
  identity.serverId = valueOf(rows.variables, "server_id");
  identity.sources = sourcesOf(rows);
  if (!identity.wsrepOn) return identity;
  identity.stateUuid = valueOf(rows.status, "wsrep_cluster_state_uuid");
  identity.clusterStatus = valueOf(rows.status, "wsrep_cluster_status");
  identity.ready = isOn(valueOf(rows.status, "wsrep_ready"));
  identity.localState = valueOf(rows.status, "wsrep_local_state_comment");
  identity.gcommUuid = valueOf(rows.status, "wsrep_gcomm_uuid");
  for (const auto& row : rows.members)
    if (!row.empty() && !row[0].empty()) identity.members.push_back(row[0]);
  return identity;
}

KnHostIdentity KnHostIdentity::unreachable(const std::string& address) {
  KnHostIdentity identity;
  identity.address = address;
  return identity;
}

bool KnHostIdentity::syncedMember() const {
  return reachable && wsrepOn && ready && clusterStatus == "Primary" && localState == "Synced";
}
