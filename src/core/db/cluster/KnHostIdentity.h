#ifndef KN_HOST_IDENTITY_H
#define KN_HOST_IDENTITY_H

#include <string>
#include <vector>

// What one listed database server says about itself: whether it is a node of
// a Galera cluster and in what state, whether it is read-only, and which
// servers it replicates from. KnClusterMap groups hosts by these records.
//
// The record is read with the statements below, once per host after it has
// connected; fromRows() turns their rows into the record, so that reading
// and judging stay apart.
struct KnHostIdentity {
  // A server this host replicates from (one per replication channel).
  struct Source {
    std::string host;
    int port = 0;
    std::string serverId;  // the source's server_id as the replica saw it
  };

  std::string address;  // host:port as listed
  bool reachable = false;
  bool wsrepOn = false;              // @@wsrep_on: a Galera node (0 on a plain server)
  bool readOnly = false;             // @@read_only
  std::string serverId;              // @@server_id (the same on every node of a cluster)
  std::string stateUuid;             // wsrep_cluster_state_uuid: the cluster's history
  std::string clusterStatus;         // wsrep_cluster_status: "Primary" when it has quorum
  bool ready = false;                // wsrep_ready: takes statements
  std::string localState;            // wsrep_local_state_comment: "Synced" when current
  std::string gcommUuid;             // wsrep_gcomm_uuid: this node in the group
  std::vector<std::string> members;  // node uuids of mysql.wsrep_cluster_members
  std::vector<Source> sources;

  // Global variables as name and value rows (every server answers it).
  static const char kVariablesSql[];
  // The node's Galera status as name and value rows (none on a plain server).
  static const char kStatusSql[];
  // The members of the node's current view, one uuid a row; sent only to a
  // Galera node.
  static const char kMembersSql[];
  // One row per replication channel, read by column name (see fromRows).
  static const char kReplicaSql[];

  // The rows the statements above returned; a statement that failed leaves
  // its rows empty.
  struct Rows {
    std::vector<std::vector<std::string>> variables;
    std::vector<std::vector<std::string>> status;
    std::vector<std::vector<std::string>> members;
    std::vector<std::string> replicaColumns;
    std::vector<std::vector<std::string>> replicas;
  };

  // The record of a reachable host from the rows it answered.
  static KnHostIdentity fromRows(const std::string& address, const Rows& rows);
  // The record of a host that could not be reached.
  static KnHostIdentity unreachable(const std::string& address);

  // A Galera node that may take statements for its cluster now: in the
  // primary component, ready, and holding the current state.
  bool syncedMember() const;
};

#endif
