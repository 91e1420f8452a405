/*
 * Holds the installed platform layer; without one, current() falls back to the real layer.
 */
#include "core/base/KnEnv.h"

namespace {

KnEnv* installed = nullptr;

}  // namespace

KnEnv* KnEnv::current() { return installed != nullptr ? installed : real(); }

KnEnv* KnEnv::setCurrent(KnEnv* env) {
  KnEnv* previous = current();
  installed = env;
  return previous;
}
