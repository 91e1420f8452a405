/*
 * Builds a KnDatabase from a default-constructed KnDatabaseConfig and one process-wide MySQL
 * connection factory, which mysql() creates on first use.
 */
#include "support/KnTestDatabase.h"

#include <memory>

KnTestDatabase::KnTestDatabase()
    : KnDatabase(std::make_shared<const KnDatabaseConfig>(), mysql()) {}

KnMysqlConnectionFactory& KnTestDatabase::mysql() {
  static KnMysqlConnectionFactory factory;
  return factory;
}
