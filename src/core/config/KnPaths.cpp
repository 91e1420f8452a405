/*
 * Answers the tool's well-known paths and built-in defaults by numeric identifier. The
 * configuration folder is built from the platform's machine-wide data folder. Relative paths are
 * resolved against the folder the process runs in.
 */
#include "core/config/KnPaths.h"

#include "core/base/KnEnv.h"
#include "core/base/KnProcess.h"

namespace KnPaths {

namespace {

const char* const kInstallPath = "/opt/tzo/kinu";

}  // namespace

const char* const kFolderError = "ERROR: unable to query for common data folder.  Exiting.\n";

bool configFolder(KnString* out) {
  if (!KnEnv::current()->commonDataFolder(out)) return false;
  out->append("/Tzo/Kinu");
  return true;
}

KnString pathFor(int id) {
  // The folder query runs for every identifier, as at start-up.
  KnString folder;
  // The folder query runs whatever the identifier, but only the configuration file's answer uses
  // the folder; the other answers are fixed text or the temporary directory.
  bool known = configFolder(&folder);
  switch (id) {
    case kInstallFolder:
      return KnString(kInstallPath);
    case kTempDirectory:
      return KnEnv::current()->tempDirectory();
    case kConfigFile:
      return known ? folder + "/kn.conf" : KnString();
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

bool installFolder(KnString* out) {
  struct Answer {
    bool known;
    KnString folder;
  };
  // The lambda runs on the first call only, as a function-local static, and the Answer is never
  // freed. Its folder is always the fixed install path; the data-folder query only decides whether
  // that path is given out.
  static const Answer* answer = [] {  // kept until exit
    KnString data;
    return new Answer{configFolder(&data), KnString(kInstallPath)};
  }();
  // On failure *out is left as it was.
  if (answer->known) *out = answer->folder;
  return answer->known;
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

KnString absolutePath(const KnString& path) {
  KnString folder;
  if (path.empty() || path.charAt(0) == '/' || !KnProcess::current()->currentFolder(&folder))
    return path;
  int start = 0;  // "./" adds nothing
  // Each leading "./" is dropped while more than two characters remain: "././x" becomes "x", while
  // "./" alone is kept as it is.
  while (path.length() - start > 2 && path.charAt(start) == '.' && path.charAt(start + 1) == '/')
    start += 2;
  KnString relative;
  relative.assign(path.chars() + start, path.length() - start);
  // A folder already ending in '/', such as the root, gets no second slash.
  bool slash = folder.length() > 0 && folder.charAt(folder.length() - 1) == '/';
  return folder + (slash ? "" : "/") + relative;
}

}  // namespace KnPaths
