#ifndef KN_CLUSTER_MAP_H
#define KN_CLUSTER_MAP_H

#include <string>
#include <vector>

#include "core/db/cluster/KnHostIdentity.h"

// Groups the listed database servers into write targets.
//
// A changing statement sent to every node of a Galera cluster is applied
// there as often as it was sent (or refused as a duplicate), so the nodes of
// one cluster form one target: a statement goes once, to its writer, the
// first listed member that is Synced, Primary and ready; reads go there too.
// Independent servers stay one target each, as before. A host that is
// read-only, or a replica (of a listed host or any other), receives no
// changing statement.
//
// Two hosts are one cluster when their cluster state uuids match and each
// one's gcomm uuid is among the other's members. The state uuid alone does
// not tell: a node cut off from its cluster keeps it; host name, port and
// server_id are the same on every node and tell nothing either.
class KnClusterMap {
 public:
  enum class Kind {
    kServer,       // an independent server
    kCluster,      // the listed nodes of one Galera cluster
    kUnreachable,  // not known: it could not be asked
  };

  struct Target {
    Kind kind = Kind::kServer;
    std::vector<int> hosts;  // indices into the listed hosts, in listed order
    int writer = -1;         // the host taking changing statements; -1: none
    std::string reason;      // why it takes none: "read-only", "replica of ..."
  };

  // `hosts`: one record per listed host, in listed order.
  explicit KnClusterMap(std::vector<KnHostIdentity> hosts);

  const std::vector<KnHostIdentity>& hosts() const { return hosts_; }
  // Targets in the order of their first listed host.
  const std::vector<Target>& targets() const { return targets_; }
  // True when some target is a cluster of Galera nodes.
  bool hasCluster() const;
  // The hosts that take changing statements, one per target that has a
  // writer, in listed order.
  std::vector<int> writers() const;
  // What was found, as one line for the log and the status report, e.g.
  // "hosts 127.0.0.1:3300, 127.0.0.2:3300, 127.0.0.3:3300 are one Galera
  // cluster; writing through 127.0.0.1:3300".
  std::string description() const;

  // What to do when the writer of a cluster refuses a statement with the
  // server error `code`.
  enum class ErrorAction {
    kAccept,      // as on any server: logged, and the statement counts as done
    kRetry,       // 1213: a certification conflict with another node; send again
    kNextMember,  // 1047: the node left the primary component; the next Synced member
  };
  static ErrorAction errorAction(unsigned code);

  // The listed host that the host at `host` replicates from; -1 when it
  // replicates from none of them.
  int listedSource(int host) const;

  // The relation that makes two Galera nodes one cluster.
  static bool sameCluster(const KnHostIdentity& a, const KnHostIdentity& b);

 private:
  void groupHosts();
  void markNonWritable();
  std::string replicaReason(int host) const;
  std::string serverReason(int host) const;
  std::string describe(const Target& target) const;
  std::string memberText(int host, int writer) const;

  std::vector<KnHostIdentity> hosts_;
  std::vector<Target> targets_;
};

#endif
