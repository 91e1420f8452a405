#include "run/KnClusterLock.h"

#include <cstdlib>

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "schema/KnStorageNames.h"

const char KnClusterLock::kTable[] = "kntabledef_lock.run_lock";

namespace {

// Quoted for a statement: the names and owners used here hold no quote, but
// a storage name might.
KnString literal(KnDatabase& db, const KnString& text) { return "'" + db.escape(text) + "'"; }

}  // namespace

KnClusterLock::KnClusterLock(KnDatabase& db, const KnString& name, DatabaseMaker makeBeatDatabase)
    : db_(db), name_(name), makeBeatDatabase_(std::move(makeBeatDatabase)) {}

KnClusterLock::~KnClusterLock() { release(); }

KnString KnClusterLock::where() const {
  return " WHERE name = " + literal(db_, name_) + " AND owner = " + literal(db_, owner_);
}

bool KnClusterLock::prepare() {
  if (!db_.execute(KnString("CREATE DATABASE IF NOT EXISTS ") + KnStorageNames::kToolDatabase,
                   KnDatabase::kEvery))
    return false;
  if (!db_.execute(KnString("CREATE TABLE IF NOT EXISTS ") + kTable +
                       " (name VARCHAR(64) NOT NULL PRIMARY KEY, owner VARCHAR(128) NOT NULL, "
                       "beat BIGINT NOT NULL DEFAULT 0) ENGINE=InnoDB",
                   KnDatabase::kEvery))
    return false;
  // Unique to this run: the host and process for people, a uuid for sure.
  KnString uuid;
  if (!db_.queryRows("SELECT UUID()", KnDatabase::kEvery, [&](KnRecord& row) {
        uuid = row.text(0);
        return false;
      }))
    return false;
  KnEnv* env = KnEnv::current();
  owner_ = env->hostName() + "[" + KnString(env->threadId()) + "] " + uuid;
  return true;
}

bool KnClusterLock::readHolder(KnString* owner, long long* beat) {
  owner->clear();
  *beat = 0;
  return db_.queryRows(
      KnString("SELECT owner, beat FROM ") + kTable + " WHERE name = " + literal(db_, name_),
      KnDatabase::kEvery, [&](KnRecord& row) {
        *owner = row.text(0);
        *beat = std::atoll(row.text(1).chars());
        return false;
      });
}

// INSERT IGNORE: a row already there (or one another node committed first,
// after the conflict is sent again) leaves no row changed and logs nothing.
bool KnClusterLock::insertRow(bool* taken) {
  return claim(KnString("INSERT IGNORE INTO ") + kTable + " (name, owner, beat) VALUES (" +
                   literal(db_, name_) + ", " + literal(db_, owner_) + ", 0)",
               taken);
}

bool KnClusterLock::takeOver(const KnString& owner, long long beat, bool* taken) {
  KnString seen = KnString(static_cast<int>(beat));
  return claim(KnString("UPDATE ") + kTable + " SET owner = " + literal(db_, owner_) +
                   ", beat = 0 WHERE name = " + literal(db_, name_) +
                   " AND owner = " + literal(db_, owner) + " AND beat = " + seen,
               taken);
}

// Whether the row is ours is read back, not taken from the statement's
// result: one sent again after a lost writer may have taken it the first time.
bool KnClusterLock::claim(const KnString& statement, bool* taken) {
  *taken = false;
  if (!db_.execute(statement, KnDatabase::kEvery)) return false;
  KnString owner;
  long long beat = 0;
  if (!readHolder(&owner, &beat)) return false;
  *taken = owner == owner_;
  return true;
}

KnClusterLock::Result KnClusterLock::take(
    int waitSeconds, const std::function<void(const KnString& holder)>& onWait) {
  if (owner_.empty() && !prepare()) return kUnreachable;
  KnEnv* env = KnEnv::current();
  long long start = env->nowSeconds();
  long long lastChange = start;
  bool alive = false;
  bool waited = false;
  KnString seenOwner;
  long long seenBeat = -1;
  int missing = 0;
  for (;;) {
    bool taken = false;
    if (!insertRow(&taken)) return kUnreachable;
    if (taken) break;
    KnString owner;
    long long beat = 0;
    if (!readHolder(&owner, &beat)) return kUnreachable;
    long long now = env->nowSeconds();
    if (owner.empty()) {
      // Released meanwhile: insert again; a row that never appears was
      // refused (the server logged why).
      if (++missing < kInsertAttempts) continue;
      problem_ =
          KnString("the lock row could not be written into ") + kTable + " (the server refused it)";
      return kRefused;
    }
    missing = 0;
    if (owner != seenOwner || beat != seenBeat) {
      if (!seenOwner.empty()) alive = true;
      seenOwner = owner;
      seenBeat = beat;
      lastChange = now;
    }
    if (!waited) {
      waited = true;
      if (onWait) onWait(owner);
    }
    if (now - lastChange >= kStaleSeconds) {
      logStream().line("the run " + owner + " holding the storage lock has not been heard of for " +
                       KnString(static_cast<int>(now - lastChange)) + " seconds; taking it over");
      if (!takeOver(owner, beat, &taken)) return kUnreachable;
      if (taken) break;
      continue;
    }
    if (alive && now - start >= waitSeconds) return kHeld;
    env->sleepMs(kPollMs);
  }
  held_ = true;
  startBeating();
  return kTaken;
}

void KnClusterLock::startBeating() {
  stop_ = false;
  KnString statement = KnString("UPDATE ") + kTable + " SET beat = beat + 1" + where();
  beating_ = std::thread([this, statement] {
    std::unique_ptr<KnDatabase> db = makeBeatDatabase_();
    // The table is named in full; the storage may not exist yet.
    db->setDatabaseName("");
    while (!stop_) {
      if (db->execute(statement, KnDatabase::kEvery) && db->affectedRows() == 0)
        logStream().line("ERROR: the storage lock " + name_ + " was taken over by another run");
      for (int ms = 0; ms < kBeatSeconds * 1000 && !stop_; ms += 200)
        KnEnv::current()->sleepMs(200);
    }
    db.reset();
    KnDatabase::dropConnections();
  });
}

void KnClusterLock::release() {
  if (beating_.joinable()) {
    stop_ = true;
    beating_.join();
  }
  if (!held_) return;
  held_ = false;
  db_.execute(KnString("DELETE FROM ") + kTable + where(), KnDatabase::kEvery);
}
