#ifndef KN_ERASER_H
#define KN_ERASER_H

#include "core/base/KnOutcome.h"
#include "run/KnStorageSession.h"

// Erase: drops the storage database and every bucket database of it (one
// or more digits followed by the storage name).
class KnEraser {
 public:
  explicit KnEraser(KnStorageSession& session);
  KnOutcome erase();

 private:
  KnStorageSession& session_;
};

#endif
