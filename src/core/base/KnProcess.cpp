/*
 * Picks the KnProcess in force (one installed by setCurrent, else the single real KnPosixProcess)
 * and names signals.
 */
#include "core/base/KnProcess.h"

#include <string.h>

#include "core/base/KnPosixProcess.h"

namespace {

KnProcess* installed = nullptr;

}  // namespace

KnProcess* KnProcess::real() {
  static KnPosixProcess* process = new KnPosixProcess;  // never destroyed: used until exit
  return process;
}

KnString KnProcess::signalName(int signalNumber) {
  const char* name = sigabbrev_np(signalNumber);
  // sigabbrev_np gives "TERM" for 15, hence "SIGTERM"; an unnamed number gives "signal N".
  return name != nullptr ? KnString("SIG") + name : "signal " + KnString(signalNumber);
}

KnProcess* KnProcess::current() { return installed != nullptr ? installed : real(); }

KnProcess* KnProcess::setCurrent(KnProcess* process) {
  KnProcess* previous = current();
  installed = process;
  return previous;
}
