#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "app/KnDriver.h"
#include "app/KnTableDef.h"
#include "core/base/KnEnv.h"
#include "core/base/KnProcess.h"
#include "core/db/KnDatabase.h"
#include "core/db/mysql/KnMysqlConnectionFactory.h"

namespace {

// Test hooks for interrupted runs, off unless their variables are set:
// KN_TEST_TRACE=file appends the first line of each statement a server took;
// KN_TEST_CUT_AFTER=k ends the process, as a crash would, right after the
// k-th one.
long cutAfter = 0;
std::atomic<long> executed{0};  // conversion workers execute on their own threads
const char* traceFile = nullptr;

void afterExecute(const KnString& statement) {
  if (traceFile != nullptr) {
    int end = 0;
    while (end < statement.length() && statement.charAt(end) != '\n') ++end;
    KnString line;
    line.assign(statement.chars(), end);
    KnEnv::current()->appendFile(traceFile, line + "\n");
  }
  if (++executed == cutAfter) _exit(137);
}

}  // namespace

int main(int argc, char** argv) {
  const char* cut = std::getenv("KN_TEST_CUT_AFTER");
  if (cut != nullptr) cutAfter = std::atol(cut);
  traceFile = std::getenv("KN_TEST_TRACE");
  if (cutAfter > 0 || traceFile != nullptr) KnDatabase::setAfterExecute(&afterExecute);
  KnDatabase::setRoutesByHostIdentity(true);
  KnMysqlConnectionFactory servers;
  int status = knDriverMain(argc, argv, servers, &newTableDef);
  // A signal the run held (it said so and stopped) ends the process now, as
  // that signal does, once everything is closed.
  std::cout.flush();
  KnProcess::current()->releaseSignals();
  return status;
}
