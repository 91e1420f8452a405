#ifndef KN_DRY_RUN_CONNECTION_FACTORY_H
#define KN_DRY_RUN_CONNECTION_FACTORY_H

#include "core/db/KnConnectionFactory.h"
#include "core/db/KnDryRunPlan.h"
#include "core/db/KnDryRunScript.h"

// Makes a dry run's connections: each wraps one that `servers` makes. Every
// statement goes to every connection of a list, so the first one made
// writes the script and the others only read.
class KnDryRunConnectionFactory : public KnConnectionFactory {
 public:
  // `servers`, `plan` and `script` must outlive the connections made.
  KnDryRunConnectionFactory(KnConnectionFactory& servers, KnDryRunPlan& plan,
                            KnDryRunScript& script);

  KnDatabaseHost* embedded(const KnString& databaseFile,
                           const std::shared_ptr<const KnDatabaseConfig>& settings) override;
  KnDatabaseHost* forHost(const KnString& host, int port,
                          const std::shared_ptr<const KnDatabaseConfig>& settings) override;

 private:
  KnDatabaseHost* wrap(KnDatabaseHost* connection);

  KnConnectionFactory& servers_;
  KnDryRunPlan& plan_;
  KnDryRunScript& script_;
  bool scriptTaken_ = false;
};

#endif
