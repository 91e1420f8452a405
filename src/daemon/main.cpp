/*
 * Starts the tool through knDriverMain, passing newTableDef; its result becomes the exit status.
 */
#include "daemon/KnDriver.h"
#include "daemon/KnTableDef.h"

int main(int argc, char** argv) { return knDriverMain(argc, argv, &newTableDef); }
