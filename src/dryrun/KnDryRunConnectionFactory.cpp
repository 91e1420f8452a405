/*
 * Builds a dry run's connections by asking `servers` for a real one and wrapping it together with
 * the shared plan and script. The wrapper then owns the real connection, and every wrapper prints
 * into the same script.
 */
#include "dryrun/KnDryRunConnectionFactory.h"

#include "dryrun/KnDryRunConnection.h"

KnDryRunConnectionFactory::KnDryRunConnectionFactory(KnConnectionFactory& servers,
                                                     KnDryRunPlan& plan, KnDryRunScript& script)
    : servers_(servers), plan_(plan), script_(script) {}

KnDatabaseHost* KnDryRunConnectionFactory::wrap(KnDatabaseHost* connection) {
  // A connection that `servers` could not make is passed on as null rather than wrapped.
  if (connection == nullptr) return nullptr;
  return new KnDryRunConnection(connection, plan_, script_);
}

KnDatabaseHost* KnDryRunConnectionFactory::embedded(
    const KnString& databaseFile, const std::shared_ptr<const KnDatabaseConfig>& settings) {
  return wrap(servers_.embedded(databaseFile, settings));
}

KnDatabaseHost* KnDryRunConnectionFactory::forHost(
    const KnString& host, int port, const std::shared_ptr<const KnDatabaseConfig>& settings) {
  return wrap(servers_.forHost(host, port, settings));
}
