#ifndef KN_MYSQL_CONNECTION_FACTORY_H
#define KN_MYSQL_CONNECTION_FACTORY_H

#include "core/db/KnConnectionFactory.h"

// The factory the tool uses: no embedded engine, one MySQL client
// connection per host.
class KnMysqlConnectionFactory : public KnConnectionFactory {
 public:
  // Null: this system has no embedded engine.
  KnDatabaseHost* embedded(const KnString& databaseFile,
                           const std::shared_ptr<const KnDatabaseConfig>& settings) override;
  // A KnDatabaseMysql to host:port.
  KnDatabaseHost* forHost(const KnString& host, int port,
                          const std::shared_ptr<const KnDatabaseConfig>& settings) override;
};

#endif
