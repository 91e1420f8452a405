/*
 * Default embedded(): answers null whatever file or settings are given, so the base factory starts
 * no embedded engine.
 */
#include "core/db/link/KnConnectionFactory.h"

KnDatabaseHost* KnConnectionFactory::embedded(const KnString& /*databaseFile*/,
                                              const std::shared_ptr<const KnDatabaseConfig>&
                                              /*settings*/) {
  return nullptr;
}
