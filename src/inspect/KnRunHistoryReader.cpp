/*
 * Reads the storage's recent runs through KnRunHistory::readRuns, using a KnDatabaseRows view of
 * the database. It then decides whether the newest run is still running by checking the storage
 * lock. lockHeld combines a server-lock probe with a lock-table row count, and it makes the count
 * only when tableExists finds that table in the tool's own database.
 */
#include "inspect/KnRunHistoryReader.h"

#include "inspect/KnCatalog.h"
#include "inspect/KnDatabaseRows.h"
#include "inspect/KnRunHistory.h"
#include "schema/KnStorageNames.h"

namespace {

const int kAll = KnDatabase::kEvery;

std::string quote(const std::string& text) { return KnCatalog::literal(text); }

}  // namespace

KnRunHistoryReader::KnRunHistoryReader(KnDatabase& database, const KnString& storage)
    : database_(database), storage_(storage) {}

bool KnRunHistoryReader::tableExists(const char* table) {
  bool found = false;
  database_.queryRows(KnString("SELECT COUNT(*) FROM information_schema.TABLES WHERE "
                               "TABLE_SCHEMA = '") +
                          KnRunHistory::kDatabase + "' AND TABLE_NAME = '" + table + "'",
                      kAll, [&](KnRecord& row) {
                        // A count above zero means the table is present; with no row at all, found
                        // stays false.
                        found = row.integer(0) > 0;
                        return false;
                      });
  return found;
}

bool KnRunHistoryReader::lockHeld() {
  KnString name = quote(KnStorageNames::lockName(storage_).chars()).c_str();
  bool held = false;
  auto read = [&](KnRecord& row) {
    // OR-ed across both queries, so either the server lock or a lock row is enough for the lock to
    // count as held.
    held = held || row.integer(0) != 0;
    return false;
  };
  // A server lock, or a cluster's lock row.
  database_.queryRows("SELECT IS_USED_LOCK(" + name + ") IS NOT NULL", kAll, read);
  if (tableExists("run_lock"))
    database_.queryRows("SELECT COUNT(*) FROM kntabledef_lock.run_lock WHERE name = " + name, kAll,
                        read);
  return held;
}

bool KnRunHistoryReader::recentRuns(int count, std::vector<KnRunHistory::Run>* runs,
                                    bool* newestRunning, std::string* denied) {
  *newestRunning = false;
  KnDatabaseRows rows(database_);
  if (!KnRunHistory::readRuns(rows, storage_.chars(), count, runs, denied)) return false;
  // Only the newest run can still be running, and only while the lock is held.
  *newestRunning = !runs->empty() && !runs->front().finished && lockHeld();
  return true;
}
