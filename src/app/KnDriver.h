#ifndef KN_DRIVER_H
#define KN_DRIVER_H

#include <memory>

#include "app/KnStorageManager.h"
#include "core/config/KnDatabaseConfig.h"
#include "core/db/link/KnConnectionFactory.h"

// Makes the schema manager of a run over these settings and connections.
typedef KnStorageManager* (*ManagerMaker)(std::shared_ptr<const KnDatabaseConfig> settings,
                                          KnConnectionFactory& factory);

// Runs the tool on its command line: parses, then drives the schema manager
// made by `makeManager` in the fixed order. Its connections come from
// `servers`, or, for a dry run, from printing connections that send only
// reads through `servers`; an engine `servers` started on a data folder ends
// with the run. Returns the process exit status.
int knDriverMain(int argc, char** argv, KnConnectionFactory& servers, ManagerMaker makeManager);

#endif
