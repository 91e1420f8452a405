#include "core/db/KnMysqlConnectionFactory.h"

#include "core/db/KnDatabaseMysql.h"

KnDatabaseHost* KnMysqlConnectionFactory::embedded(
    const KnString& /*databaseFile*/, const std::shared_ptr<const KnDatabaseConfig>& /*settings*/) {
  return nullptr;
}

KnDatabaseHost* KnMysqlConnectionFactory::forHost(
    const KnString& host, int port, const std::shared_ptr<const KnDatabaseConfig>& settings) {
  return new KnDatabaseMysql(host, port, settings);
}
