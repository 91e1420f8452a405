#ifndef KN_STORAGE_BUILD_H
#define KN_STORAGE_BUILD_H

#include "core/base/KnOutcome.h"
#include "inspect/KnBuildCheck.h"
#include "run/KnStorageSession.h"

// Finding the storage and building it: detection lists the databases,
// creates the storage database when it is missing and selects it; a
// construction builds every table of a requested version in a storage that
// detection created (or found empty, or holding a build cut short).
class KnStorageBuild {
 public:
  explicit KnStorageBuild(KnStorageSession& session);

  // Finds the storage database (creating it when missing) and selects it;
  // when found, reads whether a build is due again and the progress record
  // a cut run left.
  KnOutcome detect();
  // Builds the storage at `requested` when detection has made that due; a
  // version outside 0 to the current one is refused. A construction the
  // server refuses in part ends with status 4 naming what is missing.
  KnOutcome construct(int requested);

 private:
  // After creating or selecting the storage database: a stop naming the
  // server's reason when it refused (every later statement needs it).
  KnOutcome stopOnRefusal(const char* done, const char* consequence);
  // After finding the storage: a build cut short (or before its first
  // table) is due again; reads the progress record.
  KnOutcome detectUnfinishedBuild();
  KnOutcome readTables(KnBuildCheck* built);

  KnStorageSession& session_;
};

#endif
