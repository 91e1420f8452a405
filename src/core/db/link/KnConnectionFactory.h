#ifndef KN_CONNECTION_FACTORY_H
#define KN_CONNECTION_FACTORY_H

#include <memory>

#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "core/config/KnDatabaseConfig.h"
#include "core/db/link/KnDatabaseHost.h"

// Makes the connections of a thread's connection list. The database object
// asks it once per thread, when it builds the list: first for an embedded
// engine's connection, then, when there is none, for one connection per
// configured host. Tests, a printing connection for a dry run, an embedded
// engine or a cluster-aware list plug in here.
class KnConnectionFactory {
 public:
  virtual ~KnConnectionFactory() = default;

  // A connection to an embedded engine over `databaseFile` (the
  // database_file setting), or null when there is none (the default: a
  // factory of servers only); a connection made here becomes the only one
  // of the list.
  virtual KnDatabaseHost* embedded(const KnString& databaseFile,
                                   const std::shared_ptr<const KnDatabaseConfig>& settings);
  // Whether an embedded engine may make a data folder that is missing or
  // empty (false for a run that changes nothing); nothing to do otherwise.
  virtual void setMayInitialise(bool /*may*/) {}
  // Stops the embedded engine this factory started, once every connection
  // is dropped: what went wrong, empty when it stopped cleanly or none ran.
  virtual KnString stopEngine() { return KnString(); }
  // A connection to one server, not yet connected.
  virtual KnDatabaseHost* forHost(const KnString& host, int port,
                                  const std::shared_ptr<const KnDatabaseConfig>& settings) = 0;
  // A connection to one server for scratch work beside the storage (a
  // session of its own, say without binary logging): what it sends is
  // sent, also in a dry run. The same as forHost by default.
  virtual KnDatabaseHost* scratchForHost(const KnString& host, int port,
                                         const std::shared_ptr<const KnDatabaseConfig>& settings) {
    return forHost(host, port, settings);
  }
  // A connection to a private server of the tool's own for scratch work
  // that must not touch the storage's servers at all (a replica's, a
  // read-only host's), started at the first ask on a fresh temporary folder
  // with `serverOptions` and stopped with stopEngine(); null when this
  // factory has none (the default). When it did not start, a connection
  // that reaches nothing and whose lastError() says why.
  virtual KnDatabaseHost* scratchServer(const std::shared_ptr<const KnDatabaseConfig>& /*settings*/,
                                        const KnStringList& /*serverOptions*/) {
    return nullptr;
  }
};

#endif
