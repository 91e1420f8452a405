#include "KnPaths.h"

#include <cstdlib>

#include "KnEnv.h"

namespace KnPaths {

KnString configFolder() {
  KnEnv* env = KnEnv::current();
  KnString folder;
  if (!env->commonDataFolder(&folder)) {
    env->print("ERROR: unable to query for common data folder.  Exiting.\n", true);
    std::exit(1);
  }
  folder.append("/Tzo/Kinu");
  return folder;
}

KnString pathFor(int id) {
  // The folder query runs for every identifier, as at start-up.
  KnString folder = configFolder();
  switch (id) {
    case kInstallFolder:
      return KnString("/opt/tzo/kinu");
    case kTempDirectory:
      return KnEnv::current()->tempDirectory();
    case kConfigFile:
      return folder + "/kn.conf";
    case kDefaultSocket:
      return KnString("");
    case kDefaultHost:
      return KnString("localhost");
    case kDefaultUser:
      return KnString("root");
    case kDefaultPassword:
      return KnString("vexpa");
    default:
      return KnString();
  }
}

const KnString& installFolder() {
  static const KnString* folder = new KnString(pathFor(kInstallFolder));  // kept until exit
  return *folder;
}

int defaultFor(int id) {
  switch (id) {
    case kDefaultPort:
      return 3300;
    case kDefaultFlags:
      return 1;
    default:
      return 0;
  }
}

}  // namespace KnPaths
