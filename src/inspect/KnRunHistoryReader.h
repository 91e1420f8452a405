#ifndef KN_RUN_HISTORY_READER_H
#define KN_RUN_HISTORY_READER_H

#include <string>
#include <vector>

#include "core/base/KnString.h"
#include "core/db/KnDatabase.h"
#include "inspect/KnRunHistory.h"

// Reads the history of runs (see KnRunHistory) of one storage.
class KnRunHistoryReader {
 public:
  KnRunHistoryReader(KnDatabase& database, const KnString& storage);

  // The last `count` runs of the storage, newest first, and whether the
  // newest is still running (it has no end and the storage lock is held);
  // false when no server answered. No history yet gives no run; an account
  // that may not read it neither, and `denied` says what it needs.
  bool recentRuns(int count, std::vector<KnRunHistory::Run>* runs, bool* newestRunning,
                  std::string* denied);

 private:
  // True when the tool's own database holds `table`.
  bool tableExists(const char* table);
  // True while a session holds the storage lock.
  bool lockHeld();

  KnDatabase& database_;
  KnString storage_;
};

#endif
