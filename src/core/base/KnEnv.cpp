#include "KnEnv.h"

#include <sys/stat.h>

#include "KnPosixEnv.h"

namespace {

KnEnv* installed = nullptr;

}  // namespace

bool KnEnv::fileExists(const KnString& path) {
  struct stat info;
  return stat(path.chars(), &info) == 0;
}

KnEnv* KnEnv::real() {
  static KnPosixEnv* env = new KnPosixEnv;  // never destroyed: used until exit
  return env;
}

KnEnv* KnEnv::current() { return installed != nullptr ? installed : real(); }

KnEnv* KnEnv::setCurrent(KnEnv* env) {
  KnEnv* previous = current();
  installed = env;
  return previous;
}
