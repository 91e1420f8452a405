#ifndef KN_PATHS_H
#define KN_PATHS_H

#include "core/base/KnString.h"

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

// What the driver says, before it ends with status 1, when the data folder
// cannot be had.
extern const char* const kFolderError;

// The configuration folder: the machine-wide data folder + "/Tzo/Kinu";
// false when the data folder cannot be had.
bool configFolder(KnString* out);
// The default installation folder, asked once per process: the first call
// runs the folder query and its answer stands for every later call. False
// when that query failed.
bool installFolder(KnString* out);
// The text answer for an identifier; empty for unknown identifiers, and for
// the configuration file when the data folder cannot be had.
KnString pathFor(int id);
// The integer answer for an identifier; 0 for unknown identifiers.
int defaultFor(int id);
// A relative `path` taken against the folder the tool runs in (a leading
// "./" adds nothing); an absolute or empty one as it is. Programs the tool
// runs are handed such paths, and records keep them: a relative one would
// be resolved elsewhere, or mean nothing later.
KnString absolutePath(const KnString& path);

}  // namespace KnPaths

#endif
