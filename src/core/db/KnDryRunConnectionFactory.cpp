/*
 * Wraps each connection the real factory makes in a dry-run connection sharing one plan; only the
 * first connection wrapped gets the script, and every later one gets null.
 */
#include "core/db/KnDryRunConnectionFactory.h"

#include "core/db/KnDryRunConnection.h"

KnDryRunConnectionFactory::KnDryRunConnectionFactory(KnConnectionFactory& servers,
                                                     KnDryRunPlan& plan, KnDryRunScript& script)
    : servers_(servers), plan_(plan), script_(script) {}

KnDatabaseHost* KnDryRunConnectionFactory::wrap(KnDatabaseHost* connection) {
  if (connection == nullptr) return nullptr;
  // A null connection returns above without taking the script: if the first host cannot be made,
  // the second host made still gets it, and the one after that gets null.
  KnDryRunScript* script = scriptTaken_ ? nullptr : &script_;
  scriptTaken_ = true;
  return new KnDryRunConnection(connection, plan_, script);
}

KnDatabaseHost* KnDryRunConnectionFactory::embedded(
    const KnString& databaseFile, const std::shared_ptr<const KnDatabaseConfig>& settings) {
  return wrap(servers_.embedded(databaseFile, settings));
}

KnDatabaseHost* KnDryRunConnectionFactory::forHost(
    const KnString& host, int port, const std::shared_ptr<const KnDatabaseConfig>& settings) {
  return wrap(servers_.forHost(host, port, settings));
}
