/*
 * Keeps the per-job layout changes as one static table and answers every question from it.
 * current() and first() scan the table for its highest and lowest version, and change() and
 * changeCount() give indexed access to the rows. conversionStatements() turns each row into an
 * ALTER TABLE on the job's table, then adds the job's mark at the current version.
 */
#include "schema/KnJobLayout.h"

#include "schema/KnStorageNames.h"
#include "schema/KnStorageStatements.h"

namespace {

// Null-terminated so a reader can walk each list without a count; each list names exactly the
// columns its row's ALTER text adds.
const char* const kSubjobColumns[] = {"allocations", "slots", "timecumulative", nullptr};
const char* const kWorkColumns[] = {"timecumulative", nullptr};

// Each row: layout version, table suffix, ALTER TABLE text, columns added.
const KnJobLayout::Change kChanges[] = {
    {32, "subjob", " ADD COLUMN (allocations LONGTEXT, slots INTEGER, timecumulative INTEGER)",
     kSubjobColumns},
    {32, "work", " ADD COLUMN (timecumulative INTEGER)", kWorkColumns},
};
// Row count fixed at compile time; change() checks every index against it.
const int kChangeCount = sizeof kChanges / sizeof kChanges[0];

}  // namespace

// Starts at 0 and keeps the highest version; with both rows at 32 the result is 32.
int KnJobLayout::current() {
  int version = 0;
  for (const Change& change : kChanges)
    if (change.version > version) version = change.version;
  return version;
}

// Seeds the minimum with current() rather than a large constant, so an all-32 table gives 32 here
// as well.
int KnJobLayout::first() {
  int version = current();
  for (const Change& change : kChanges)
    if (change.version < version) version = change.version;
  return version;
}

const KnJobLayout::Change* KnJobLayout::change(int index) {
  return index >= 0 && index < kChangeCount ? &kChanges[index] : nullptr;
}

int KnJobLayout::changeCount() { return kChangeCount; }

// Appends one ALTER per row in table order, then the mark, without clearing `out`, so a caller can
// gather several jobs into one list.
void KnJobLayout::conversionStatements(const KnString& storage, int jobId, KnStringList* out) {
  for (const Change& change : kChanges)
    out->append(new KnString(
        "ALTER TABLE " + KnStorageNames::jobTable(storage, jobId, change.suffix) + change.rest));
  out->append(new KnString(KnStorageStatements::convertedMark(current(), jobId)));
}
