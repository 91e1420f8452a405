#ifndef KN_HOST_IDENTITY_H
#define KN_HOST_IDENTITY_H

#include <string>
#include <vector>

// What one listed database server says about itself: whether it is a node of
// a Galera cluster and in what state, whether it is read-only, whether it
// writes a binary log (a primary that replicas may follow), which servers it
// replicates from and how that replication stands. KnClusterMap groups hosts
// by these records; the run refuses to change a host that is no writable
// primary, and --status shows each host's role.
//
// The record is read with the statements below, once per host after it has
// connected; fromRows() turns their rows into the record, so that reading
// and judging stay apart.
struct KnHostIdentity {
  // A server this host replicates from (one per replication channel), and
  // how that channel stands.
  struct Source {
    std::string host;
    int port = 0;
    std::string serverId;    // the source's server_id as the replica saw it
    std::string ioRunning;   // Slave_IO_Running: "Yes", "No" or "Connecting"
    std::string sqlRunning;  // Slave_SQL_Running: "Yes" or "No"
    int secondsBehind = -1;  // Seconds_Behind_Master; -1 when NULL (not replicating)
    int ioErrno = 0;         // Last_IO_Errno
    std::string ioError;     // Last_IO_Error
    int sqlErrno = 0;        // Last_SQL_Errno
    std::string sqlError;    // Last_SQL_Error
    bool usingGtid = false;  // Using_Gtid is not "No"
    std::string address() const { return host + ":" + std::to_string(port); }
    // Both threads run.
    bool running() const { return ioRunning == "Yes" && sqlRunning == "Yes"; }
    // A thread stopped on an error: what it reached will not move on until
    // someone repairs it.
    bool failed() const { return sqlErrno != 0 || (ioErrno != 0 && ioRunning != "Yes"); }
    // "1062: Duplicate entry ..." of the thread that failed; empty when none did.
    std::string failure() const;
    // "running, 0 s behind", "stopped on an error (SQL thread 1062: ...)",
    // "stopped (IO thread No, SQL thread No)".
    std::string health() const;
  };

  // What a host is to the run.
  enum class Role {
    kUnknown,      // it could not be asked
    kGaleraNode,   // a node of a Galera cluster
    kReplica,      // it replicates from another server
    kPrimary,      // it writes a binary log that replicas may follow
    kIndependent,  // neither: a server on its own
  };

  std::string address;  // host:port as listed
  bool reachable = false;
  bool wsrepOn = false;              // @@wsrep_on: a Galera node (0 on a plain server)
  bool readOnly = false;             // @@read_only
  bool logBin = false;               // @@log_bin: it writes a binary log
  std::string serverId;              // @@server_id (the same on every node of a cluster)
  std::string gtidBinlogPos;         // @@gtid_binlog_pos: what its binary log holds
  std::string stateUuid;             // wsrep_cluster_state_uuid: the cluster's history
  std::string clusterStatus;         // wsrep_cluster_status: "Primary" when it has quorum
  bool ready = false;                // wsrep_ready: takes statements
  std::string localState;            // wsrep_local_state_comment: "Synced" when current
  std::string gcommUuid;             // wsrep_gcomm_uuid: this node in the group
  std::vector<std::string> members;  // node uuids of mysql.wsrep_cluster_members
  std::vector<Source> sources;
  // False when the account may not read the replication status (then
  // `sources` is empty whatever the host is).
  bool replicationKnown = true;
  // Replicas connected to it now; -1 when the account may not list them.
  int replicasAttached = -1;

  // Global variables as name and value rows (every server answers it).
  static const char kVariablesSql[];
  // The node's Galera status as name and value rows (none on a plain server).
  static const char kStatusSql[];
  // The members of the node's current view, one uuid a row; sent only to a
  // Galera node.
  static const char kMembersSql[];
  // One row per replication channel, read by column name (see fromRows).
  static const char kReplicaSql[];
  // One row per replica connected to this host.
  static const char kAttachedSql[];

  // The rows the statements above returned; a statement that failed leaves
  // its rows empty, one the server refused sets its flag.
  struct Rows {
    std::vector<std::vector<std::string>> variables;
    std::vector<std::vector<std::string>> status;
    std::vector<std::vector<std::string>> members;
    std::vector<std::string> replicaColumns;
    std::vector<std::vector<std::string>> replicas;
    bool replicasRefused = false;
    std::vector<std::vector<std::string>> attached;
    bool attachedRefused = false;
  };

  // The record of a reachable host from the rows it answered.
  static KnHostIdentity fromRows(const std::string& address, const Rows& rows);
  // The record of a host that could not be reached.
  static KnHostIdentity unreachable(const std::string& address);

  // A Galera node that may take statements for its cluster now: in the
  // primary component, ready, and holding the current state.
  bool syncedMember() const;
  Role role() const;
  // The first channel that stopped on an error; null when none did.
  const Source* failedSource() const;
  // What the host is, for people: "primary (binary log on, 2 replicas
  // attached)", "replica of 10.0.0.5:3306 (read-only); replication running,
  // 0 s behind", "independent server (read-only)", "Galera node".
  std::string roleText() const;
  // Why a change must not go to this host on its own account ("a replica of
  // 10.0.0.5:3306 (read-only)", "read-only"); empty when it may take one.
  std::string notWritable() const;
};

#endif
