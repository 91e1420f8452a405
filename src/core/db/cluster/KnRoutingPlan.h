#ifndef KN_ROUTING_PLAN_H
#define KN_ROUTING_PLAN_H

#include <string>
#include <vector>

#include "core/db/cluster/KnHostIdentity.h"

class KnDatabaseHostList;
class KnDatabaseHost;

// Which of a thread's connections take changing statements and which one
// answers reads. Independent servers: every connection, as listed. The nodes
// of one Galera cluster are one route written (and read) through one Synced
// member; a read-only host, or a replica, takes no change. Built once per connection list, after
// asking each host who it is (see KnClusterMap).
class KnRoutingPlan {
 public:
  // Every connection of a list of `count`; nothing is asked.
  explicit KnRoutingPlan(int count);
  // Asks each connection of `connections` who it is and groups them.
  static KnRoutingPlan discover(KnDatabaseHostList& connections);
  // Groups hosts by what they said (one record per listed host).
  static KnRoutingPlan fromIdentities(const std::vector<KnHostIdentity>& identities);
  // What one connection says about itself (an unreachable record when it
  // cannot be asked).
  static KnHostIdentity identify(KnDatabaseHost& connection);

  // False: every connection takes every statement, as listed.
  bool routed() const { return routed_; }
  // What was found, one line; empty when nothing is routed.
  const std::string& description() const { return description_; }
  // The connections taking changes, in listed order.
  std::vector<int> writers() const;
  // True when the connection at `index` takes changing statements.
  bool receivesChanges(int index) const;
  // True when the connection at `index` writes for a cluster.
  bool writesForCluster(int index) const;
  // True when some change goes to a Galera cluster's node.
  bool writesToCluster() const;
  // The writer of the route that the connection at `member` belongs to; -1
  // when it belongs to none (unreachable, read-only or a replica).
  int writerOf(int member) const;
  // The listed hosts that could not be asked while nothing is routed: then
  // every host is an independent server, each holding a copy that a change
  // must reach, so a change would miss these ones. Empty when routed (a
  // Galera node catches up when it rejoins) and with one host.
  const std::vector<int>& unanswered() const { return unanswered_; }
  // What each listed host said about itself (empty for a plan made
  // without asking).
  const std::vector<KnHostIdentity>& identities() const { return identities_; }
  // The route written through `index` moves on to its next member that is
  // Synced and writable now (asked again); the new writer, or -1 when there
  // is none (the route keeps `index`).
  int failOver(int index, KnDatabaseHostList& connections);

 private:
  struct Route {
    std::vector<int> members;  // listed order
    int writer = -1;
    bool cluster = false;
  };
  Route* routeOf(int writer);

  std::vector<Route> routes_;
  bool routed_ = false;
  std::string description_;
  std::vector<int> unanswered_;
  std::vector<KnHostIdentity> identities_;
};

#endif
