#ifndef KN_STORAGE_MANAGER_H
#define KN_STORAGE_MANAGER_H

#include "KnString.h"

// The schema manager's operations as the driver calls them, in its fixed
// order. KnTableDef is the real one; tests substitute a recording double.
class KnStorageManager {
 public:
  virtual ~KnStorageManager() = default;
  // Why the settings cannot be used, as an ERROR line; empty when they can.
  // Asked before any operation, so nothing has been sent yet.
  virtual KnString settingsProblem() const = 0;
  // Drops the storage database and its bucket databases.
  virtual void erase() = 0;
  // Finds or creates the storage database and selects it.
  virtual bool detectStorage(int targetVersion) = 0;
  // Builds the schema at `requested` when detection has just created it.
  virtual void constructStorage(int requested) = 0;
  // Runs the upgrade steps from the recorded version to `target`.
  virtual void upgradeStorage(int target) = 0;
  // Converts per-job tables, then makes sure the read-only account exists.
  virtual void ensureReadOnlyUser() = 0;
  // Repairs tables and removes broken jobs.
  virtual void repair() = 0;
  // True once an operation stopped because no server could be reached; every
  // later operation then does nothing and the process must end with status 2.
  virtual bool halted() const = 0;
};

#endif
