/*
 * Checks KnMutex's reentrant locking and its inverted tryLock result, using a second thread to
 * test whether the lock is held. Also checks that the log stream's lock and unlock take and
 * release logLock().
 */
#include "core/base/KnMutex.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/base/KnDebug.h"

namespace {

// tryLock from another thread: true means "could not take it".
bool otherThreadTryLock(KnMutex& mutex) {
  bool refused = false;
  // The lambda captures by reference; join() before returning keeps refused alive for the thread
  // and makes its write visible here.
  std::thread other([&] {
    refused = mutex.tryLock();
    // A successful take is given back at once, so the caller's later checks see the lock as it
    // was.
    if (!refused) mutex.unlock();
  });
  other.join();
  return refused;
}

TEST(KnMutex, TryLockOnAFreeLockTakesIt) {
  KnMutex mutex;
  EXPECT_FALSE(mutex.tryLock()) << "false: taken and now held";
  EXPECT_TRUE(otherThreadTryLock(mutex)) << "held by this thread";
  mutex.unlock();
  EXPECT_FALSE(otherThreadTryLock(mutex)) << "free again";
}

TEST(KnMutex, ReentrantForItsOwner) {
  KnMutex mutex;
  mutex.lock();
  EXPECT_FALSE(mutex.tryLock()) << "the owner may take it again";
  mutex.lock();
  mutex.unlock();
  mutex.unlock();
  // lock, the successful tryLock and lock make three holds; two unlocks leave one.
  EXPECT_TRUE(otherThreadTryLock(mutex)) << "one hold is left";
  mutex.unlock();
  EXPECT_FALSE(otherThreadTryLock(mutex));
}

TEST(KnMutex, LogLockIsHeldBetweenLockAndUnlock) {
  logStream().lock();
  logStream().lock();  // reentrant, as nested log lines need
  EXPECT_TRUE(otherThreadTryLock(logLock()));
  logStream().unlock();
  logStream().unlock();
  EXPECT_FALSE(otherThreadTryLock(logLock()));
}

}  // namespace
