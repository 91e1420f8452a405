/*
 * Groups a list of host identity records into write targets and picks each target's writer. The
 * constructor runs groupHosts, which builds targets_ from hosts_, and then markNonWritable, which
 * needs those targets to choose writers and reasons; after that the map is only read. Targets and
 * writers hold indices into hosts_, so their meaning depends on hosts_ keeping its listed order.
 * description() renders each target through describe() and memberText(), which reuse the same
 * replica check the writer choice used.
 */
#include "core/db/cluster/KnClusterMap.h"

#include <algorithm>
#include <utility>

namespace {

bool contains(const std::vector<std::string>& list, const std::string& item) {
  // An empty uuid never matches, so a node that reported no gcomm uuid pairs with no other node.
  return !item.empty() && std::find(list.begin(), list.end(), item) != list.end();
}

// A source names a listed host by its address or, where names differ from
// the list (a host name against an address), by the server_id it reported.
bool sourceIs(const KnHostIdentity::Source& source, const KnHostIdentity& host) {
  // Compared as text, so "db1:3306" matches only a listed "db1:3306"; in the server_id fallback an
  // empty id or "0" never matches.
  if (source.host + ":" + std::to_string(source.port) == host.address) return true;
  return !source.serverId.empty() && source.serverId != "0" && source.serverId == host.serverId;
}

}  // namespace

KnClusterMap::KnClusterMap(std::vector<KnHostIdentity> hosts) : hosts_(std::move(hosts)) {
  // The order matters: markNonWritable walks targets_, which only groupHosts fills.
  groupHosts();
  markNonWritable();
}

KnClusterMap::ErrorAction KnClusterMap::errorAction(unsigned code) {
  // ER_LOCK_DEADLOCK: Galera reports a transaction that lost certification
  // (or was aborted by a replicated one) as a deadlock.
  if (code == 1213) return ErrorAction::kRetry;
  // ER_UNKNOWN_COM_ERROR: "WSREP has not yet prepared node for application use".
  if (code == 1047) return ErrorAction::kNextMember;
  // Every other code is accepted as it would be on a plain server.
  return ErrorAction::kAccept;
}

bool KnClusterMap::sameCluster(const KnHostIdentity& a, const KnHostIdentity& b) {
  if (!a.reachable || !b.reachable || !a.wsrepOn || !b.wsrepOn) return false;
  if (a.stateUuid.empty() || a.stateUuid != b.stateUuid) return false;
  // Membership is checked both ways, so two nodes are grouped only while each one's view contains
  // the other.
  return contains(a.members, b.gcommUuid) && contains(b.members, a.gcommUuid);
}

void KnClusterMap::groupHosts() {
  for (int i = 0; i < static_cast<int>(hosts_.size()); ++i) {
    const KnHostIdentity& host = hosts_[i];
    Target* joined = nullptr;
    // A host joins the first cluster target holding any member it matches; it need not match every
    // member. Unreachable hosts and plain servers always start a target of their own.
    if (host.reachable && host.wsrepOn) {
      for (Target& target : targets_) {
        if (target.kind != Kind::kCluster) continue;
        for (int member : target.hosts)
          if (sameCluster(host, hosts_[member])) joined = &target;
        if (joined != nullptr) break;
      }
    }
    // joined points into targets_ and is used here, before the push_back below could move the
    // vector's storage.
    if (joined != nullptr) {
      joined->hosts.push_back(i);
      continue;
    }
    Target target;
    // Example: listed A and B of one cluster and a plain C give targets {kCluster: 0, 1} and
    // {kServer: 2}; an unreachable D would add {kUnreachable: 3}.
    target.kind = !host.reachable ? Kind::kUnreachable
                  : host.wsrepOn  ? Kind::kCluster
                                  : Kind::kServer;
    target.hosts.push_back(i);
    targets_.push_back(target);
  }
}

int KnClusterMap::listedSource(int host) const {
  const KnHostIdentity& replica = hosts_[host];
  // Channels are tried in order and, for each, the listed hosts in order; the first match wins,
  // and a host with no sources gets -1.
  for (const KnHostIdentity::Source& source : replica.sources)
    for (int other = 0; other < static_cast<int>(hosts_.size()); ++other) {
      // Nodes of one cluster share their server_id: it cannot tell them apart.
      if (other == host || !hosts_[other].reachable || hosts_[other].serverId == replica.serverId)
        continue;
      if (sourceIs(source, hosts_[other])) return other;
    }
  return -1;
}

std::string KnClusterMap::replicaReason(int host) const {
  int source = listedSource(host);
  return source < 0 ? std::string() : "a replica of " + hosts_[source].address;
}

// A server that replicates from another, listed or not, takes no change of
// its own: the change would part it from its source (and a later one from
// the source would stop its replication on a duplicate).
std::string KnClusterMap::serverReason(int host) const {
  const KnHostIdentity& identity = hosts_[host];
  if (identity.sources.empty()) return identity.readOnly ? "read-only" : "";
  std::string listed = replicaReason(host);
  std::string text = listed.empty() ? "a replica of " + identity.sources.front().address() : listed;
  return text + (identity.readOnly ? " (read-only)" : "");
}

void KnClusterMap::markNonWritable() {
  for (Target& target : targets_) {
    std::string firstReason;
    // Hosts are tried in listed order and the first with no reason becomes the writer, so later
    // members are not checked. A cluster member counts only replication from a listed host,
    // through replicaReason, while a plain server counts any source.
    for (int host : target.hosts) {
      const KnHostIdentity& identity = hosts_[host];
      std::string reason;
      if (!identity.reachable) {
        reason = "it cannot be reached";
      } else if (target.kind == Kind::kServer) {
        reason = serverReason(host);
      } else if (identity.readOnly) {
        reason = "read-only";
      } else {
        reason = replicaReason(host);
      }
      if (reason.empty() && target.kind == Kind::kCluster && !identity.syncedMember())
        reason = "not Synced";
      if (reason.empty()) {
        target.writer = host;
        break;
      }
      if (firstReason.empty()) firstReason = reason;
    }
    // A server or unreachable target holds one host and keeps that host's reason; a cluster gets
    // one fixed text whatever its members' reasons were.
    if (target.writer < 0)
      target.reason =
          target.kind == Kind::kCluster ? "no member is Synced and writable" : firstReason;
  }
}

bool KnClusterMap::hasCluster() const {
  for (const Target& target : targets_)
    if (target.kind == Kind::kCluster) return true;
  return false;
}

std::vector<int> KnClusterMap::writers() const {
  std::vector<int> out;
  for (const Target& target : targets_)
    if (target.writer >= 0) out.push_back(target.writer);
  // Sorting the indices puts the writers in listed order.
  std::sort(out.begin(), out.end());
  return out;
}

// A member's address, with why it cannot take statements now.
std::string KnClusterMap::memberText(int host, int writer) const {
  const KnHostIdentity& identity = hosts_[host];
  std::string replica = replicaReason(host);
  // The writer gets no note; another member shows the first of: read-only, replica of a listed
  // host, then, if not Synced, its cluster status when not Primary, else its local state when not
  // Synced, else "not ready" (Primary and Synced but wsrep_ready off).
  std::string state = host == writer                        ? ""
                      : identity.readOnly                   ? "read-only"
                      : !replica.empty()                    ? replica
                      : identity.syncedMember()             ? ""
                      : identity.clusterStatus != "Primary" ? identity.clusterStatus
                      : identity.localState != "Synced"     ? identity.localState
                                                            : "not ready";
  return identity.address + (state.empty() ? "" : " (" + state + ")");
}

std::string KnClusterMap::describe(const Target& target) const {
  // Every target has at least one host, so front() is defined; unreachable and server targets hold
  // exactly one.
  const std::string& first = hosts_[target.hosts.front()].address;
  switch (target.kind) {
    case Kind::kUnreachable:
      return "host " + first + " cannot be reached";
    case Kind::kServer:
      if (target.writer >= 0)
        return "host " + first +
               (hosts_[target.writer].logBin ? " is a primary" : " is an independent server");
      return "host " + first + " is " + target.reason + ": it receives no changes";
    case Kind::kCluster:
      break;
  }
  // Example: three members, the first the writer, give "hosts a:3300, b:3300 (read-only), c:3300
  // are one Galera cluster; writing through a:3300".
  std::string text = target.hosts.size() > 1 ? "hosts " : "host ";
  for (size_t i = 0; i < target.hosts.size(); ++i)
    text += (i > 0 ? ", " : "") + memberText(target.hosts[i], target.writer);
  text += target.hosts.size() > 1 ? " are one Galera cluster" : " is a Galera node";
  if (target.writer >= 0) return text + "; writing through " + hosts_[target.writer].address;
  return text + "; " + target.reason + ": it receives no changes";
}

std::string KnClusterMap::description() const {
  std::string line;
  // Targets are joined with "; " in target order; with no hosts the line is empty.
  for (const Target& target : targets_) line += (line.empty() ? "" : "; ") + describe(target);
  return line;
}
