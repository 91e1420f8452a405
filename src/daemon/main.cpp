#include "KnDriver.h"
#include "KnTableDef.h"

int main(int argc, char** argv) { return knDriverMain(argc, argv, &newTableDef); }
