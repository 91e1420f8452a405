#ifndef KN_MUTEX_H
#define KN_MUTEX_H

#include <mutex>

#include "core/base/KnPack.h"

// Reentrant mutex: the owning thread may take it again while holding it.
class KnMutex : public KnPack {
 public:
  int classNumber() const override { return 124; }
  const char* elementName() const override { return "mutex"; }
  // Waits for the mutex; the owner may take it again.
  virtual void lock() { mutex_.lock(); }
  // True when the mutex could NOT be taken; false when it is now held.
  virtual bool tryLock() { return !mutex_.try_lock(); }
  // Releases one hold.
  virtual void unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

#endif
