#ifndef KN_MYSQL_CONNECTION_FACTORY_H
#define KN_MYSQL_CONNECTION_FACTORY_H

#include "core/db/KnConnectionFactory.h"

// The factory the tool uses: one MySQL client connection per host, or, with
// a database_file, one connection to the process's engine on that folder.
class KnMysqlConnectionFactory : public KnConnectionFactory {
 public:
  // Null when `databaseFile` is empty. Otherwise the first ask in the
  // process starts the engine on that folder (from the asking thread, which
  // must outlive it: the main thread) and every ask answers a connection to
  // it over its socket, as the engine's user with no password; when the
  // engine did not start, a connection that reaches nothing and whose
  // lastError() is the engine's message ("the data folder <x> is in use").
  KnDatabaseHost* embedded(const KnString& databaseFile,
                           const std::shared_ptr<const KnDatabaseConfig>& settings) override;
  // A KnDatabaseMysql to host:port.
  KnDatabaseHost* forHost(const KnString& host, int port,
                          const std::shared_ptr<const KnDatabaseConfig>& settings) override;

  // False: the engine is not started on a missing or empty folder, which is
  // then left as it is; the connection reaches nothing and its lastError()
  // is "no storage folder <x>" (for runs that change nothing). True by
  // default.
  static void setMayInitialise(bool may);
  // Stops the process's engine when one runs (call it once every connection
  // is dropped); the text of a stop that had to kill it, else empty. The
  // engine also stops at process exit and on SIGINT, SIGTERM and SIGHUP.
  static KnString stopEngine();
  // Pid of the process's engine; 0 when none runs.
  static int enginePid();
};

#endif
