#ifndef KN_DRIVER_H
#define KN_DRIVER_H

#include "daemon/KnStorageManager.h"

// Runs the tool on its command line: parses, then drives the schema manager made by `makeManager`
// in the fixed order. Returns the process exit status.
int knDriverMain(int argc, char** argv, KnStorageManager* (*makeManager)());

// Drops the connections and ends the engine a run started on a data folder
// (a WARNING line when it did not stop cleanly); nothing without one.
void knEndEngine();

#endif
