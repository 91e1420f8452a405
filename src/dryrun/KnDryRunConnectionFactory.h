#ifndef KN_DRY_RUN_CONNECTION_FACTORY_H
#define KN_DRY_RUN_CONNECTION_FACTORY_H

#include "core/db/link/KnConnectionFactory.h"
#include "dryrun/KnDryRunPlan.h"
#include "dryrun/KnDryRunScript.h"

// Makes a dry run's connections: each wraps one that `servers` makes, and
// all print into one script.
class KnDryRunConnectionFactory : public KnConnectionFactory {
 public:
  // `servers`, `plan` and `script` must outlive the connections made.
  KnDryRunConnectionFactory(KnConnectionFactory& servers, KnDryRunPlan& plan,
                            KnDryRunScript& script);

  KnDatabaseHost* embedded(const KnString& databaseFile,
                           const std::shared_ptr<const KnDatabaseConfig>& settings) override;
  KnDatabaseHost* forHost(const KnString& host, int port,
                          const std::shared_ptr<const KnDatabaseConfig>& settings) override;
  // Handed to `servers`.
  void setMayInitialise(bool may) override { servers_.setMayInitialise(may); }
  // Scratch work is sent, never printed: handed to `servers`.
  KnDatabaseHost* scratchForHost(const KnString& host, int port,
                                 const std::shared_ptr<const KnDatabaseConfig>& settings) override {
    return servers_.scratchForHost(host, port, settings);
  }
  KnDatabaseHost* scratchServer(const std::shared_ptr<const KnDatabaseConfig>& settings,
                                const KnStringList& serverOptions) override {
    return servers_.scratchServer(settings, serverOptions);
  }
  KnString stopEngine() override { return servers_.stopEngine(); }

 private:
  KnDatabaseHost* wrap(KnDatabaseHost* connection);

  KnConnectionFactory& servers_;
  KnDryRunPlan& plan_;
  KnDryRunScript& script_;
};

#endif
