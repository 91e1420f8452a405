#include "inspect/KnScratchDatabase.h"

#include <nettle/sha1.h>

#include "core/base/KnProcess.h"
#include "inspect/KnBuildCheck.h"
#include "schema/KnStorageNames.h"

namespace {

const char kInfix[] = "_check_";
const size_t kMaxLockName = 64;

std::string quoted(const std::string& name) {
  return KnStorageNames::quoteIdentifier(name.c_str()).chars();
}

// First column of the first row of `sql` into `value` ("" when none).
bool firstValue(KnRowSource& source, const std::string& sql, std::string* value) {
  std::vector<KnRowSource::Row> rows;
  if (!source.rows(sql, &rows)) return false;
  *value = rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  return true;
}

// Takes the lock of `name` without waiting; `taken` tells whether it is now
// this session's.
bool takeLock(KnRowSource& source, const std::string& name, bool* taken) {
  std::string answer;
  if (!firstValue(
          source,
          "SELECT GET_LOCK(" + KnCatalog::literal(KnScratchDatabase::lockName(name)) + ", 0)",
          &answer))
    return false;
  *taken = answer == "1";
  return true;
}

// Gives the lock back. Also sent after a try that did not get it: the
// connection counts each GET_LOCK as a lock held, and this evens it out (a
// lock of another session is left alone).
bool releaseLock(KnRowSource& source, const std::string& name) {
  std::string ignored;
  return firstValue(
      source, "SELECT RELEASE_LOCK(" + KnCatalog::literal(KnScratchDatabase::lockName(name)) + ")",
      &ignored);
}

bool isScratchOf(const std::string& name, const std::string& storage) {
  std::string head = storage + kInfix;
  if (name.size() <= head.size() || name.compare(0, head.size(), head) != 0) return false;
  return name.find_first_not_of("0123456789", head.size()) == std::string::npos;
}

}  // namespace

KnScratchDatabase::KnScratchDatabase(KnRowSource& source, const std::string& storage,
                                     const std::string& suffix)
    : source_(source), storage_(storage), name_(nameFor(storage, suffix)) {}

KnScratchDatabase::~KnScratchDatabase() { drop(); }

std::string KnScratchDatabase::nameFor(const std::string& storage, const std::string& suffix) {
  return storage + kInfix + suffix;
}

std::string KnScratchDatabase::lockName(const std::string& name) {
  std::string lock = "kntabledef:" + name;
  if (lock.size() <= kMaxLockName) return lock;
  // Too long to be a lock name (a long database_prefix): its digest stands
  // in, which a cut would not (the tails that tell two apart would go).
  uint8_t digest[SHA1_DIGEST_SIZE];
  struct sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, name.size(), reinterpret_cast<const uint8_t*>(name.data()));
  sha1_digest(&ctx, sizeof digest, digest);
  static const char digits[] = "0123456789abcdef";
  lock = "kntabledef:";
  for (uint8_t byte : digest) {
    lock += digits[byte >> 4];
    lock += digits[byte & 15];
  }
  return lock;
}

bool KnScratchDatabase::dropAbandoned(KnRowSource& source, const std::string& storage,
                                      std::vector<std::string>* dropped) {
  std::vector<KnRowSource::Row> rows;
  std::string pattern =
      KnStorageNames::likeEscaped((storage + kInfix).c_str()).chars() + std::string("%");
  if (!source.rows("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME LIKE " +
                       KnCatalog::literal(pattern),
                   &rows))
    return false;
  for (const KnRowSource::Row& row : rows) {
    if (row.empty() || !isScratchOf(row[0], storage)) continue;
    // Taken under its lock: one whose run lives keeps its lock and stays.
    bool taken = false;
    if (!takeLock(source, row[0], &taken)) return false;
    bool reached = !taken || source.run("DROP DATABASE IF EXISTS " + quoted(row[0]));
    reached = releaseLock(source, row[0]) && reached;
    if (!reached) return false;
    if (taken) dropped->push_back(row[0]);
  }
  return true;
}

bool KnScratchDatabase::create() {
  problem_.clear();
  if (!holding_) KnProcess::current()->holdSignals();
  holding_ = true;
  // A database of this name left by a killed run of the same pid goes with
  // the other abandoned ones.
  std::vector<std::string> dropped;
  if (!dropAbandoned(source_, storage_, &dropped)) return false;
  if (!takeLock(source_, name_, &locked_)) return false;
  if (!locked_) {
    problem_ = "the scratch database " + name_ + " is in use by another session";
    return false;
  }
  created_ = true;  // from here on, drop() sends its DROP
  if (!source_.run("CREATE DATABASE " + quoted(name_))) return false;
  std::string why;
  if (!KnBuildCheck::refusal(source_, &why)) return false;
  if (why.empty()) return true;
  problem_ = "the scratch database " + name_ + " could not be created: " + why;
  created_ = false;
  return false;
}

bool KnScratchDatabase::drop() {
  bool reached = true;
  if (created_) reached = source_.run("DROP DATABASE IF EXISTS " + quoted(name_));
  created_ = false;
  if (locked_) reached = releaseLock(source_, name_) && reached;
  locked_ = false;
  if (holding_) KnProcess::current()->releaseSignals();
  holding_ = false;
  return reached;
}
