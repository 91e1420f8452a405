/*
 * Turns the rows a caller read with the statements declared here into a KnHostIdentity, then
 * phrases that record as a role and as a reason to refuse changes. fromRows finds variables and
 * status by name and replication channels by column name, comparing names in lower case, so the
 * case a server uses does not matter. Missing values read as empty, off or a fallback number
 * instead of failing. role(), roleText() and notWritable() only read the finished record;
 * unreachable() yields one that role() reports as unknown.
 */
#include "core/db/cluster/KnHostIdentity.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

// SHOW ... WHERE works on MariaDB and MySQL alike; a server without Galera
// lacks wsrep_on and so reads as a plain server.
const char KnHostIdentity::kVariablesSql[] =
    "SHOW GLOBAL VARIABLES WHERE Variable_name IN ('wsrep_on', 'read_only', 'server_id', "
    "'log_bin', "
    "'gtid_binlog_pos')";
// The names here are upper case; valueOf lowers each row's name, so fromRows asks for them with
// lower-case keys.
const char KnHostIdentity::kStatusSql[] =
    "SELECT VARIABLE_NAME, VARIABLE_VALUE FROM information_schema.GLOBAL_STATUS "
    "WHERE VARIABLE_NAME IN ('WSREP_CLUSTER_STATE_UUID', 'WSREP_CLUSTER_STATUS', "
    "'WSREP_READY', 'WSREP_LOCAL_STATE_COMMENT', 'WSREP_GCOMM_UUID')";
const char KnHostIdentity::kMembersSql[] = "SELECT node_uuid FROM mysql.wsrep_cluster_members";
// MariaDB lists every channel; MySQL knows only SHOW SLAVE STATUS, whose
// columns bear the same names.
const char KnHostIdentity::kReplicaSql[] = "SHOW ALL SLAVES STATUS";
// Only the number of rows it returns is kept, as replicasAttached.
const char KnHostIdentity::kAttachedSql[] = "SHOW SLAVE HOSTS";

namespace {

std::string lower(std::string text) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "ON", "1" and "TRUE" in any case.
bool isOn(const std::string& value) {
  std::string v = lower(value);
  // An empty or missing value reads as off, as does "OFF", "0" or any other text.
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
  // A column of -1, as columnOf returns for an absent name, or a row too short gives an empty
  // cell.
  return column >= 0 && static_cast<size_t>(column) < row.size() ? row[column] : std::string();
}

// The cell of `row` under the column `name` of `columns`.
std::string named(const std::vector<std::string>& columns, const std::vector<std::string>& row,
                  const char* name) {
  return cell(row, columnOf(columns, name));
}

int numberOr(const std::string& text, int none) {
  // atoi turns any other non-number into 0. Example: Seconds_Behind_Master "NULL" gives the
  // fallback -1, "12" gives 12.
  return text.empty() || text == "NULL" ? none : std::atoi(text.c_str());
}

std::vector<KnHostIdentity::Source> sourcesOf(const KnHostIdentity::Rows& rows) {
  const std::vector<std::string>& c = rows.replicaColumns;
  std::vector<KnHostIdentity::Source> sources;
  for (const auto& row : rows.replicas) {
    KnHostIdentity::Source source;
    source.host = named(c, row, "master_host");
    // A missing or empty Master_Port becomes port 0.
    source.port = std::atoi(named(c, row, "master_port").c_str());
    source.serverId = named(c, row, "master_server_id");
    source.ioRunning = named(c, row, "slave_io_running");
    source.sqlRunning = named(c, row, "slave_sql_running");
    source.secondsBehind = numberOr(named(c, row, "seconds_behind_master"), -1);
    source.ioErrno = numberOr(named(c, row, "last_io_errno"), 0);
    source.ioError = named(c, row, "last_io_error");
    source.sqlErrno = numberOr(named(c, row, "last_sql_errno"), 0);
    source.sqlError = named(c, row, "last_sql_error");
    std::string gtid = lower(named(c, row, "using_gtid"));
    // Any value other than "No" counts as using GTIDs; an absent column counts as not.
    source.usingGtid = !gtid.empty() && gtid != "no";
    // A row without Master_Host is dropped, so it never counts as a source.
    if (!source.host.empty()) sources.push_back(source);
  }
  return sources;
}

std::string plural(int count, const char* one, const char* many) {
  // plural(1, "replica", "replicas") gives "1 replica"; 0 and 2 take the plural form.
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

KnHostIdentity KnHostIdentity::fromRows(const std::string& address, const Rows& rows) {
  KnHostIdentity identity;
  identity.address = address;
  identity.reachable = true;
  identity.wsrepOn = isOn(valueOf(rows.variables, "wsrep_on"));
  identity.readOnly = isOn(valueOf(rows.variables, "read_only"));
  identity.serverId = valueOf(rows.variables, "server_id");
  identity.logBin = isOn(valueOf(rows.variables, "log_bin"));
  identity.gtidBinlogPos = valueOf(rows.variables, "gtid_binlog_pos");
  identity.sources = sourcesOf(rows);
  identity.replicationKnown = !rows.replicasRefused;
  // A refused SHOW SLAVE HOSTS gives -1, which roleText shows as unknown; a statement that failed
  // without a refusal leaves no rows and so gives 0.
  identity.replicasAttached = rows.attachedRefused ? -1 : static_cast<int>(rows.attached.size());
  // A plain server keeps its Galera fields empty and false, so syncedMember() is false for it.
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
  // Every other field keeps its default: reachable false, no sources, replicasAttached -1.
  KnHostIdentity identity;
  identity.address = address;
  return identity;
}

bool KnHostIdentity::syncedMember() const {
  // Compared with exact case: "synced" or "primary" would not count.
  return reachable && wsrepOn && ready && clusterStatus == "Primary" && localState == "Synced";
}

KnHostIdentity::Role KnHostIdentity::role() const {
  // The checks run in this order, so a Galera node with a replication channel reports kGaleraNode,
  // and a replica that also writes a binary log reports kReplica.
  if (!reachable) return Role::kUnknown;
  if (wsrepOn) return Role::kGaleraNode;
  if (!sources.empty()) return Role::kReplica;
  return logBin ? Role::kPrimary : Role::kIndependent;
}

std::string KnHostIdentity::Source::failure() const {
  if (sqlErrno != 0) return "SQL thread " + std::to_string(sqlErrno) + ": " + sqlError;
  // An IO error on a thread that runs again is not counted; when both threads hold an error, the
  // SQL one is reported.
  if (ioErrno != 0 && ioRunning != "Yes")
    return "IO thread " + std::to_string(ioErrno) + ": " + ioError;
  return std::string();
}

std::string KnHostIdentity::Source::health() const {
  // Example: IO "Yes", SQL "Yes", 3 seconds behind, no errors gives "replication running, 3 s
  // behind"; IO "Connecting" without an error gives the stopped text.
  if (failed()) return "replication stopped on an error (" + failure() + ")";
  if (running())
    return "replication running, " + (secondsBehind < 0
                                          ? std::string("lag unknown")
                                          : std::to_string(secondsBehind) + " s behind");
  return "replication stopped (IO thread " + ioRunning + ", SQL thread " + sqlRunning + ")";
}

const KnHostIdentity::Source* KnHostIdentity::failedSource() const {
  for (const Source& source : sources)
    if (source.failed()) return &source;
  return nullptr;
}

std::string KnHostIdentity::roleText() const {
  std::string readOnlyNote = readOnly ? " (read-only)" : "";
  switch (role()) {
    case Role::kUnknown:
      return "unknown (it did not answer)";
    case Role::kGaleraNode:
      return "Galera node" + readOnlyNote;
    case Role::kReplica: {
      std::string text;
      for (const Source& source : sources)
        text += (text.empty() ? "replica of " : "; replica of ") + source.address() + readOnlyNote +
                "; " + source.health();
      return text;
    }
    case Role::kPrimary:
      return "primary (binary log on, " +
             (replicasAttached < 0
                  ? std::string("replicas attached unknown: listing them needs "
                                "REPLICATION MASTER ADMIN")
                  : plural(replicasAttached, "replica", "replicas") + " attached") +
             ")" + readOnlyNote;
    case Role::kIndependent:
      break;
  }
  std::string text = "independent server" + readOnlyNote;
  // When the account may not read replication status, sources is empty, so a real replica lands
  // here; the note says so.
  if (!replicationKnown) text += " (whether it is a replica is unknown: needs REPLICA MONITOR)";
  return text;
}

std::string KnHostIdentity::notWritable() const {
  std::string readOnlyNote = readOnly ? " (read-only)" : "";
  // Only the first channel is named, however many there are, and its address is used whether or
  // not that source is a listed host.
  if (!sources.empty()) return "a replica of " + sources.front().address() + readOnlyNote;
  return readOnly ? "read-only" : std::string();
}
