#include "core/base/KnProcess.h"

#include "core/base/KnPosixProcess.h"

namespace {

KnProcess* installed = nullptr;

}  // namespace

KnProcess* KnProcess::real() {
  static KnPosixProcess* process = new KnPosixProcess;  // never destroyed: used until exit
  return process;
}

KnProcess* KnProcess::current() { return installed != nullptr ? installed : real(); }

KnProcess* KnProcess::setCurrent(KnProcess* process) {
  KnProcess* previous = current();
  installed = process;
  return previous;
}
