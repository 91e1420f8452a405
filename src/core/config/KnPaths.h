#ifndef KN_PATHS_H
#define KN_PATHS_H

#include "KnString.h"

// Well-known paths and built-in defaults by numeric identifier. Both are
// computed afresh on every call.
namespace KnPaths {

enum PathId {
  kInstallFolder = 0,
  kTempDirectory = 304,
  kConfigFile = 501,
  kDefaultSocket = 502,
  kDefaultHost = 503,
  kDefaultUser = 505,
  kDefaultPassword = 506,
};

enum DefaultId {
  kDefaultPort = 504,
  kDefaultFlags = 507,
};

// The configuration folder: the machine-wide data folder + "/Tzo/Kinu".
// When the data folder cannot be had, prints the folder error and ends the
// process with status 1.
KnString configFolder();
// The default installation folder, asked once per process (the first call
// runs the folder query, so a failing one ends the process there).
const KnString& installFolder();
// The text answer for an identifier; empty for unknown identifiers.
KnString pathFor(int id);
// The integer answer for an identifier; 0 for unknown identifiers.
int defaultFor(int id);

}  // namespace KnPaths

#endif
