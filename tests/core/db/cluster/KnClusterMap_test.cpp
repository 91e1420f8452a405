/*
 * Builds host identities by hand, without servers, and checks how KnClusterMap groups them into
 * targets, picks one writer per target, describes the result, and maps a writer's error codes to
 * actions. It also feeds raw result rows to KnHostIdentity::fromRows and checks the fields, role
 * and texts it derives. The helpers node, server, readOnly and replicaOf compose freely, since
 * each returns a modified copy. targetsText flattens a map's targets into one string, so each
 * table case is checked with a single comparison.
 */
#include "core/db/cluster/KnClusterMap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Grouping only compares these for equality: nodes that share kA can be put together, and a node
// with kB never joins them.
const char kA[] = "11111111-aaaa-11f1-8000-000000000001";  // one cluster's state uuid
const char kB[] = "22222222-bbbb-11f1-8000-000000000002";  // another's

// A Galera node: its gcomm uuid is "g" + its address.
KnHostIdentity node(const std::string& address, const std::string& stateUuid,
                    const std::vector<std::string>& memberAddresses,
                    const std::string& status = "Primary", const std::string& local = "Synced",
                    bool ready = true) {
  KnHostIdentity id;
  id.address = address;
  id.reachable = true;
  id.wsrepOn = true;
  id.serverId = "1";
  id.stateUuid = stateUuid;
  id.clusterStatus = status;
  id.localState = local;
  id.ready = ready;
  // Prefixing "g" to the address, for both the node's own uuid and its member list, lets a case
  // name its members by address. For example, node("a:1", kA, {"a:1","b:1"}) gets gcommUuid "ga:1"
  // and members {"ga:1","gb:1"}, which matches b:1's uuid "gb:1".
  id.gcommUuid = "g" + address;
  for (const std::string& member : memberAddresses) id.members.push_back("g" + member);
  return id;
}

// Only the fields set here are given; serverId defaults to "1", so plain servers share a server_id
// unless a case passes its own, as the replica cases do.
KnHostIdentity server(const std::string& address, const std::string& serverId = "1") {
  KnHostIdentity id;
  id.address = address;
  id.reachable = true;
  id.serverId = serverId;
  return id;
}

// Takes and returns by value, so it can wrap either node() or server() without touching the
// caller's identity.
KnHostIdentity readOnly(KnHostIdentity id) {
  id.readOnly = true;
  return id;
}

// Appends one replication source, described as the replica reports it: its host, port and
// server_id. The map can match it to a listed host through either the address or the server_id.
KnHostIdentity replicaOf(KnHostIdentity id, const std::string& host, int port,
                         const std::string& serverId) {
  KnHostIdentity::Source source;
  source.host = host;
  source.port = port;
  source.serverId = serverId;
  id.sources.push_back(source);
  return id;
}

// Full mutual membership: each of the three nodes, built with this list, names all three.
const std::vector<std::string> kABC = {"a:1", "b:1", "c:1"};

// Joins the addresses of the given host indexes with bare commas. For example, {0,2} over a:1,
// b:1, c:1 gives "a:1,c:1".
std::string hostsText(const KnClusterMap& map, const std::vector<int>& hosts) {
  std::string out;
  for (int host : hosts) out += (out.empty() ? "" : ",") + map.hosts()[host].address;
  return out;
}

// Each target as "kind[hosts]>writer", e.g. "cluster[a:1,b:1]>a:1".
std::string targetsText(const KnClusterMap& map) {
  std::string out;
  for (const KnClusterMap::Target& target : map.targets()) {
    // Any kind other than cluster or server prints as "unreachable".
    const char* kind = target.kind == KnClusterMap::Kind::kCluster  ? "cluster"
                       : target.kind == KnClusterMap::Kind::kServer ? "server"
                                                                    : "unreachable";
    // A negative writer prints "-". That is the target that takes no changes: a cluster with no
    // Synced writable member, a read-only host, a replica or an unreachable host.
    out += std::string(out.empty() ? "" : " ") + kind + "[" + hostsText(map, target.hosts) + "]>" +
           (target.writer >= 0 ? map.hosts()[target.writer].address : "-");
  }
  return out;
}

TEST(KnClusterMap, GroupsHostsAndPicksWriters) {
  // Targets appear in the order of their first listed host, so "two clusters, listed apart" gives
  // a,c before b,d. In the cut-off case, c:1 lists all three, but a and b do not list c, so
  // membership is not mutual and c becomes its own target. Being non-Primary, it has no writer. In
  // the bootstrapped case, c lists only itself and gets its own writer despite sharing kA. The
  // writer is the first member, in listed order, that is Synced, ready and not read-only.
  static const struct {
    const char* name;
    std::vector<KnHostIdentity> hosts;
    const char* targets;
    const char* description;
  } cases[] = {
      {"one cluster",
       {node("a:1", kA, kABC), node("b:1", kA, kABC), node("c:1", kA, kABC)},
       "cluster[a:1,b:1,c:1]>a:1",
       "hosts a:1, b:1, c:1 are one Galera cluster; writing through a:1"},
      {"two clusters, listed apart",
       {node("a:1", kA, {"a:1", "c:1"}), node("b:1", kB, {"b:1", "d:1"}),
        node("c:1", kA, {"a:1", "c:1"}), node("d:1", kB, {"b:1", "d:1"})},
       "cluster[a:1,c:1]>a:1 cluster[b:1,d:1]>b:1",
       "hosts a:1, c:1 are one Galera cluster; writing through a:1; "
       "hosts b:1, d:1 are one Galera cluster; writing through b:1"},
      {"a cut-off node keeps the state uuid and its old member list",
       {node("a:1", kA, {"a:1", "b:1"}), node("b:1", kA, {"a:1", "b:1"}),
        node("c:1", kA, kABC, "non-Primary", "Initialized", false)},
       "cluster[a:1,b:1]>a:1 cluster[c:1]>-",
       "hosts a:1, b:1 are one Galera cluster; writing through a:1; host c:1 (non-Primary) is a "
       "Galera node; no member is Synced and writable: it receives no changes"},
      {"a node bootstrapped apart is Primary with the same state uuid",
       {node("a:1", kA, {"a:1", "b:1"}), node("b:1", kA, {"a:1", "b:1"}), node("c:1", kA, {"c:1"})},
       "cluster[a:1,b:1]>a:1 cluster[c:1]>c:1",
       "hosts a:1, b:1 are one Galera cluster; writing through a:1; host c:1 is a Galera node; "
       "writing through c:1"},
      {"members must name each other both ways",
       {node("a:1", kA, {"a:1", "b:1"}), node("b:1", kA, {"b:1"})},
       "cluster[a:1]>a:1 cluster[b:1]>b:1",
       "host a:1 is a Galera node; writing through a:1; host b:1 is a Galera node; writing "
       "through b:1"},
      {"plain servers stay one target each",
       {server("a:1"), server("b:1"), server("c:1")},
       "server[a:1]>a:1 server[b:1]>b:1 server[c:1]>c:1",
       "host a:1 is an independent server; host b:1 is an independent server; host c:1 is an "
       "independent server"},
      {"plain server listed between two nodes",
       {node("a:1", kA, {"a:1", "c:1"}), server("b:1"), node("c:1", kA, {"a:1", "c:1"})},
       "cluster[a:1,c:1]>a:1 server[b:1]>b:1",
       "hosts a:1, c:1 are one Galera cluster; writing through a:1; host b:1 is an independent "
       "server"},
      {"first node not Synced: the next Synced member writes",
       {node("a:1", kA, kABC, "Primary", "Donor/Desynced"), node("b:1", kA, kABC),
        node("c:1", kA, kABC)},
       "cluster[a:1,b:1,c:1]>b:1",
       "hosts a:1 (Donor/Desynced), b:1, c:1 are one Galera cluster; writing through b:1"},
      {"a node that is not ready does not write",
       {node("a:1", kA, kABC, "Primary", "Synced", false), node("b:1", kA, kABC)},
       "cluster[a:1,b:1]>b:1",
       "hosts a:1 (not ready), b:1 are one Galera cluster; writing through b:1"},
      {"first node gone: the second writes",
       {KnHostIdentity::unreachable("a:1"), node("b:1", kA, {"b:1", "c:1"}),
        node("c:1", kA, {"b:1", "c:1"})},
       "unreachable[a:1]>- cluster[b:1,c:1]>b:1",
       "host a:1 cannot be reached; hosts b:1, c:1 are one Galera cluster; writing through b:1"},
      {"a cluster without quorum takes nothing",
       {node("a:1", kA, {"a:1", "b:1"}, "non-Primary", "Initialized", false),
        node("b:1", kA, {"a:1", "b:1"}, "non-Primary", "Initialized", false)},
       "cluster[a:1,b:1]>-",
       "hosts a:1 (non-Primary), b:1 (non-Primary) are one Galera cluster; no member is Synced "
       "and writable: it receives no changes"},
      {"read-only server and read-only node",
       {readOnly(server("a:1")), readOnly(node("b:1", kA, {"b:1", "c:1"})),
        node("c:1", kA, {"b:1", "c:1"})},
       "server[a:1]>- cluster[b:1,c:1]>c:1",
       "host a:1 is read-only: it receives no changes; hosts b:1 (read-only), c:1 are one Galera "
       "cluster; writing through c:1"},
      {"replicas of listed hosts, by address or by server_id",
       {server("a:1", "10"), replicaOf(server("b:1", "11"), "a", 1, "10"),
        replicaOf(server("c:1", "12"), "db-a.example", 3306, "10")},
       "server[a:1]>a:1 server[b:1]>- server[c:1]>-",
       "host a:1 is an independent server; host b:1 is a replica of a:1: it receives no changes; "
       "host c:1 is a replica of a:1: it receives no changes"},
      {"a replica of an unlisted server takes no change either",
       {server("a:1", "10"), readOnly(replicaOf(server("b:1", "11"), "elsewhere", 3306, "99"))},
       "server[a:1]>a:1 server[b:1]>-",
       "host a:1 is an independent server; host b:1 is a replica of elsewhere:3306 (read-only): "
       "it receives no changes"},
  };
  // The case name goes with each failure, because the table shares one loop.
  for (const auto& c : cases) {
    KnClusterMap map(c.hosts);
    EXPECT_EQ(c.targets, targetsText(map)) << c.name;
    EXPECT_EQ(c.description, map.description()) << c.name;
  }
}

// s:1 (index 0) writes for itself, and a:1 (index 1) writes for the a/b cluster, so b:1 is not
// listed. r:1 is read-only and has no writer, hence {0, 1}.
TEST(KnClusterMap, WritersAreOnePerWritableTargetInListedOrder) {
  KnClusterMap map({server("s:1"), node("a:1", kA, {"a:1", "b:1"}), node("b:1", kA, {"a:1", "b:1"}),
                    readOnly(server("r:1"))});
  EXPECT_EQ(std::vector<int>({0, 1}), map.writers());
  EXPECT_TRUE(map.hasCluster());
  // Plain servers alone make no cluster, even when they share a server_id.
  EXPECT_FALSE(KnClusterMap({server("s:1"), server("t:1")}).hasCluster());
}

// Only 1213 (retry on the same writer) and 1047 (move to the next member) change what happens.
// Every other code listed, 0 included, is accepted as done.
TEST(KnClusterMap, ErrorsOfTheWriter) {
  using Action = KnClusterMap::ErrorAction;
  static const struct {
    unsigned code;
    Action action;
  } cases[] = {{1213, Action::kRetry},  {1047, Action::kNextMember}, {1050, Action::kAccept},
               {1062, Action::kAccept}, {1205, Action::kAccept},     {0, Action::kAccept}};
  for (const auto& c : cases) EXPECT_EQ(c.action, KnClusterMap::errorAction(c.code)) << c.code;
}

// A match needs wsrep on for both hosts, equal and non-empty state uuids, and each host listing
// the other's gcomm uuid. The check holds in both argument orders.
TEST(KnClusterMap, SameClusterNeedsMatchingUuidAndMutualMembership) {
  KnHostIdentity a = node("a:1", kA, {"a:1", "b:1"});
  KnHostIdentity b = node("b:1", kA, {"a:1", "b:1"});
  EXPECT_TRUE(KnClusterMap::sameCluster(a, b));
  EXPECT_TRUE(KnClusterMap::sameCluster(b, a));
  KnHostIdentity other = b;
  other.stateUuid = kB;
  EXPECT_FALSE(KnClusterMap::sameCluster(a, other));
  KnHostIdentity empty = b;
  empty.stateUuid.clear();
  KnHostIdentity emptyToo = a;
  emptyToo.stateUuid.clear();
  // Two empty uuids are equal, yet they do not make a cluster.
  EXPECT_FALSE(KnClusterMap::sameCluster(emptyToo, empty));
  KnHostIdentity off = b;
  off.wsrepOn = false;
  EXPECT_FALSE(KnClusterMap::sameCluster(a, off));
}

TEST(KnHostIdentity, ReadsAGaleraNodeFromItsRows) {
  KnHostIdentity::Rows rows;
  // Variables are name/value pairs and can come in any order, so they are looked up by name, not
  // by position.
  rows.variables = {{"read_only", "OFF"}, {"server_id", "1"}, {"wsrep_on", "ON"}};
  rows.status = {{"WSREP_CLUSTER_STATE_UUID", kA},
                 {"WSREP_CLUSTER_STATUS", "Primary"},
                 {"WSREP_GCOMM_UUID", "g1"},
                 {"WSREP_LOCAL_STATE_COMMENT", "Synced"},
                 {"WSREP_READY", "ON"}};
  // The empty member row is dropped: three rows give two members.
  rows.members = {{"g1"}, {"g2"}, {""}};
  KnHostIdentity id = KnHostIdentity::fromRows("127.0.0.21:3300", rows);
  EXPECT_EQ("127.0.0.21:3300", id.address);
  EXPECT_TRUE(id.reachable);
  EXPECT_TRUE(id.wsrepOn);
  EXPECT_FALSE(id.readOnly);
  EXPECT_EQ("1", id.serverId);
  EXPECT_EQ(kA, id.stateUuid);
  EXPECT_EQ("Primary", id.clusterStatus);
  EXPECT_TRUE(id.ready);
  EXPECT_EQ("Synced", id.localState);
  EXPECT_EQ("g1", id.gcommUuid);
  EXPECT_EQ(std::vector<std::string>({"g1", "g2"}), id.members);
  EXPECT_TRUE(id.syncedMember());
  EXPECT_TRUE(id.sources.empty());

  // Index 4 is the WSREP_READY row. With it OFF, the node is no longer a Synced member, even
  // though its local state still reads Synced.
  rows.status[4][1] = "OFF";
  EXPECT_FALSE(KnHostIdentity::fromRows("n", rows).syncedMember());
}

TEST(KnHostIdentity, APlainServerIgnoresWsrepStatusAndReadsItsSources) {
  KnHostIdentity::Rows rows;
  // Upper-case names are read like lower-case ones. With wsrep_on OFF, the status and member rows
  // below are ignored even though they hold Galera values.
  rows.variables = {{"READ_ONLY", "1"}, {"SERVER_ID", "7"}, {"WSREP_ON", "OFF"}};
  rows.status = {{"WSREP_CLUSTER_STATE_UUID", kA}, {"WSREP_READY", "ON"}};
  rows.members = {{"g1"}};
  // Replica cells are found through these column names, not by fixed position, so the extra
  // Connection_name and Slave_IO_State columns are harmless. Master_Port "3305" is parsed into the
  // integer 3305.
  rows.replicaColumns = {"Connection_name", "Slave_IO_State", "Master_Host",
                         "Master_User",     "Master_Port",    "Master_Server_Id"};
  rows.replicas = {{"", "Waiting", "127.0.0.5", "repl", "3305", "5"},
                   {"second", "", "", "repl", "0", "0"}};
  KnHostIdentity id = KnHostIdentity::fromRows("s:1", rows);
  EXPECT_FALSE(id.wsrepOn);
  EXPECT_TRUE(id.readOnly);
  EXPECT_EQ("7", id.serverId);
  EXPECT_TRUE(id.stateUuid.empty());
  EXPECT_TRUE(id.members.empty());
  EXPECT_FALSE(id.syncedMember());
  ASSERT_EQ(1u, id.sources.size());  // a channel without a host is no source
  EXPECT_EQ("127.0.0.5", id.sources[0].host);
  EXPECT_EQ(3305, id.sources[0].port);
  EXPECT_EQ("5", id.sources[0].serverId);
}

TEST(KnHostIdentity, ReadsHowItsReplicationStandsAndWhatItIs) {
  KnHostIdentity::Rows rows;
  rows.variables = {{"read_only", "ON"}, {"server_id", "2"}, {"log_bin", "ON"}};
  rows.replicaColumns = {"Master_Host",           "Master_Port",    "Slave_IO_Running",
                         "Slave_SQL_Running",     "Last_SQL_Errno", "Last_SQL_Error",
                         "Seconds_Behind_Master", "Using_Gtid"};
  // The SQL thread is not running and errno is 1062, so failedSource is set and roleText reports
  // the error with its message. Seconds_Behind_Master "NULL" becomes -1, and Using_Gtid
  // "Slave_Pos" counts as using GTID.
  rows.replicas = {
      {"10.0.0.5", "3306", "Yes", "No", "1062", "Duplicate entry '7'", "NULL", "Slave_Pos"}};
  KnHostIdentity replica = KnHostIdentity::fromRows("r:1", rows);
  EXPECT_EQ(KnHostIdentity::Role::kReplica, replica.role());
  ASSERT_NE(nullptr, replica.failedSource());
  EXPECT_EQ(-1, replica.sources[0].secondsBehind);
  EXPECT_TRUE(replica.sources[0].usingGtid);
  EXPECT_EQ("a replica of 10.0.0.5:3306 (read-only)", replica.notWritable());
  EXPECT_EQ(
      "replica of 10.0.0.5:3306 (read-only); replication stopped on an error (SQL thread 1062: "
      "Duplicate entry '7')",
      replica.roleText());

  // Both threads are running with errno 0, so there is no failed source. The lag of 12 seconds
  // appears in the text, and Using_Gtid "No" reads as false.
  rows.replicas = {{"10.0.0.5", "3306", "Yes", "Yes", "0", "", "12", "No"}};
  replica = KnHostIdentity::fromRows("r:1", rows);
  EXPECT_EQ(nullptr, replica.failedSource());
  EXPECT_EQ("replica of 10.0.0.5:3306 (read-only); replication running, 12 s behind",
            replica.roleText());

  rows.replicas.clear();
  rows.variables[0][1] = "OFF";
  // With read_only OFF, no replica rows and two attached rows, the host is a primary reporting "2
  // replicas attached". notWritable is empty, since it takes changes.
  rows.attached = {{"2", "", "3306", "1"}, {"3", "", "3306", "1"}};
  KnHostIdentity primary = KnHostIdentity::fromRows("p:1", rows);
  EXPECT_EQ(KnHostIdentity::Role::kPrimary, primary.role());
  EXPECT_EQ("primary (binary log on, 2 replicas attached)", primary.roleText());
  EXPECT_EQ("", primary.notWritable());
  // When either query was refused, the attached count becomes -1 (unknown) and replicationKnown is
  // false, rather than treating the host as having zero replicas.
  rows.attachedRefused = true;
  rows.replicasRefused = true;
  primary = KnHostIdentity::fromRows("p:1", rows);
  EXPECT_EQ(-1, primary.replicasAttached);
  EXPECT_FALSE(primary.replicationKnown);

  rows.variables = {{"read_only", "OFF"}, {"log_bin", "OFF"}};
  EXPECT_EQ(KnHostIdentity::Role::kIndependent,
            KnHostIdentity::fromRows("s:1", KnHostIdentity::Rows()).role());
}

// Empty answers still count as reachable, and the host reads as a writable plain server. Only
// unreachable() marks a host as not reachable, and it keeps the address for the description.
TEST(KnHostIdentity, AServerThatAnsweredNothingIsAPlainWritableServer) {
  KnHostIdentity id = KnHostIdentity::fromRows("s:1", KnHostIdentity::Rows());
  EXPECT_TRUE(id.reachable);
  EXPECT_FALSE(id.wsrepOn);
  EXPECT_FALSE(id.readOnly);
  KnHostIdentity gone = KnHostIdentity::unreachable("s:1");
  EXPECT_FALSE(gone.reachable);
  EXPECT_EQ("s:1", gone.address);
}

}  // namespace
