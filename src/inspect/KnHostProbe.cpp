/*
 * Opens one connection per listed host, or a single connection to a data folder's embedded engine,
 * each with the quick patience. A Host record sits at the same index as its connection. identify()
 * and readEach() do their per-host work through atOnce. Each call wraps its own connection in
 * threadInit/threadEnd and writes only its own index of hosts_, so neither vector may change size
 * while work runs. A host that fails gets its reason from keepFailure, and every connection is
 * disconnected when the probe is destroyed.
 */
#include "inspect/KnHostProbe.h"

#include <thread>

#include "core/db/cluster/KnRoutingPlan.h"
#include "inspect/KnDatabaseRows.h"
#include "inspect/KnHostFailure.h"

KnHostProbe::KnHostProbe(std::shared_ptr<const KnDatabaseConfig> settings,
                         KnConnectionFactory& factory)
    : user_(settings->user()) {
  // The engine on a data folder is the only server.
  if (KnDatabaseHost* engine = factory.embedded(settings->file(), settings)) {
    connections_.emplace_back(engine);
    Host host;
    host.address = std::string("data folder ") + settings->file().chars();
    hosts_.push_back(host);
  } else {
    const KnHostnameList& names = settings->hosts();
    for (int i = 0; i < names.count(); ++i) {
      const KnHostname* name = names.at(i);
      // A listed name with port 0 uses the configuration's default port.
      int port = name->port() != 0 ? name->port() : settings->port();
      connections_.emplace_back(factory.forHost(name->host(), port, settings));
      Host host;
      // The address is read back from the new connection, so hosts_ names each host as its
      // connection does.
      host.address = connections_.back()->address().chars();
      hosts_.push_back(host);
    }
  }
  for (auto& connection : connections_) connection->setPatience(KnDatabaseHost::quickPatience());
}

KnHostProbe::~KnHostProbe() {
  for (auto& connection : connections_) connection->disconnect();
}

void KnHostProbe::atOnce(const std::vector<int>& which, const std::function<void(int)>& work) {
  // One index runs inline on the calling thread. An empty `which` starts no thread and returns at
  // once.
  if (which.size() == 1) {
    work(which.front());
    return;
  }
  std::vector<std::thread> threads;
  // `work` is captured by reference. Every thread is joined below before atOnce returns, so `work`
  // outlives them all.
  for (int index : which) threads.emplace_back([&work, index] { work(index); });
  for (std::thread& thread : threads) thread.join();
}

void KnHostProbe::keepFailure(int index) {
  KnDatabaseHost& connection = *connections_[index];
  // A failed host keeps no version, so an empty version marks a host that did not answer.
  hosts_[index].version.clear();
  hosts_[index].failure =
      KnHostFailure::reason(connection.loginRefused(), user_, connection.lastError()).chars();
}

void KnHostProbe::identify() {
  std::vector<int> all;
  for (size_t i = 0; i < connections_.size(); ++i) all.push_back(static_cast<int>(i));
  atOnce(all, [&](int index) {
    KnDatabaseHost& connection = *connections_[index];
    connection.threadInit();
    KnConnectionRows rows(connection);
    std::vector<KnRowSource::Row> found;
    bool answered = rows.rows("SELECT VERSION()", &found);
    if (answered)
      hosts_[index].version = found.empty() || found[0].empty() ? "unknown" : found[0][0];
    // Who it is matters with one host too: a replica, a primary with replicas.
    hosts_[index].identity = answered ? KnRoutingPlan::identify(connection)
                                      : KnHostIdentity::unreachable(hosts_[index].address);
    // Reachability is taken from the identity, not from the version query. A host that answered
    // SELECT VERSION() but whose identification finds it unreachable still gets a failure and
    // loses its version.
    answered = hosts_[index].identity.reachable;
    if (!answered) keepFailure(index);
    connection.threadEnd();
  });
}

void KnHostProbe::readEach(const std::vector<int>& which,
                           const std::function<bool(int host, KnRowSource& rows)>& read) {
  atOnce(which, [&](int index) {
    KnDatabaseHost& connection = *connections_[index];
    connection.threadInit();
    KnConnectionRows rows(connection);
    // A false from `read` counts as not answering. The host's version is then cleared, even one
    // identify() had read.
    if (!read(index, rows)) keepFailure(index);
    connection.threadEnd();
  });
}
