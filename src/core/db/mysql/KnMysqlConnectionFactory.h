#ifndef KN_MYSQL_CONNECTION_FACTORY_H
#define KN_MYSQL_CONNECTION_FACTORY_H

#include <memory>
#include <mutex>

#include "core/db/link/KnConnectionFactory.h"

class KnEmbeddedEngine;

// The factory the tool uses: one MySQL client connection per host, or, with
// a database_file, one connection to the engine this factory runs on that
// folder. The engine belongs to the factory: it starts at the first ask and
// stops with stopEngine() or when the factory ends.
class KnMysqlConnectionFactory : public KnConnectionFactory {
 public:
  KnMysqlConnectionFactory();
  // Stops the engine when one runs.
  ~KnMysqlConnectionFactory() override;
  KnMysqlConnectionFactory(const KnMysqlConnectionFactory&) = delete;
  KnMysqlConnectionFactory& operator=(const KnMysqlConnectionFactory&) = delete;

  // Null when `databaseFile` is empty. Otherwise the first ask starts the
  // engine on that folder (from the asking thread, which must outlive it:
  // the main thread) and every ask answers a connection to it over its
  // socket, as the engine's user with no password; when the engine did not
  // start, a connection that reaches nothing and whose lastError() is the
  // engine's message ("the data folder <x> is in use").
  KnDatabaseHost* embedded(const KnString& databaseFile,
                           const std::shared_ptr<const KnDatabaseConfig>& settings) override;
  // A KnDatabaseMysql to host:port.
  KnDatabaseHost* forHost(const KnString& host, int port,
                          const std::shared_ptr<const KnDatabaseConfig>& settings) override;
  // False: the engine is not started on a missing or empty folder, which is
  // then left as it is; the connection reaches nothing and its lastError()
  // is "no storage folder <x>" (for runs that change nothing). True by
  // default.
  void setMayInitialise(bool may) override;

  // A connection to the private scratch engine, started at the first ask
  // (see KnEmbeddedEngine::setScratch) with `serverOptions`.
  KnDatabaseHost* scratchServer(const std::shared_ptr<const KnDatabaseConfig>& settings,
                                const KnStringList& serverOptions) override;
  // Stops the engine when one runs (call it once every connection is
  // dropped); the text of a stop that had to kill it, else empty. The
  // engine also stops on SIGINT, SIGTERM and SIGHUP, and dies with the
  // process.
  KnString stopEngine() override;
  // Pid of the engine; 0 when none runs.
  int enginePid();

 private:
  // Starts the engine on `folder` unless it already runs there (or failed
  // there); the engine of another folder is stopped first.
  KnEmbeddedEngine& engineOn(const KnString& folder);

  // Shared by every thread's connection list.
  std::mutex mutex_;
  std::unique_ptr<KnEmbeddedEngine> engine_;
  std::unique_ptr<KnEmbeddedEngine> scratch_;
  bool mayInitialise_ = true;
};

#endif
