/*
 * Erases a storage: lists the server's databases, keeps those KnStorageNames::belongsToStorage
 * ties to the session's storage (mysql excepted), then drops them one at a time.
 */
#include "ops/KnEraser.h"

#include "core/base/KnDebug.h"
#include "core/base/KnStringList.h"
#include "schema/KnStorageNames.h"

KnEraser::KnEraser(KnStorageSession& session) : session_(session) {}

KnOutcome KnEraser::erase() {
  const KnString& storage = session_.storageName();
  KnStringList drops;
  KnOutcome outcome =
      session_.readRows("SHOW DATABASES", "listing the databases to erase", [&](KnRecord& row) {
        const KnString& name = row.text(0);
        if (name != KnString("mysql") && KnStorageNames::belongsToStorage(name, storage))
          drops.append(new KnString(name));
        return true;
      });
  if (!outcome.isOk()) return outcome;
  // beforeChange runs only when something will be dropped; a failure there returns before any
  // drop.
  if (drops.count() > 0) outcome = session_.beforeChange(true);
  if (!outcome.isOk()) return outcome;
  logStream().line("INFO: removing all data from database.");
  // The first failed drop ends the loop and its outcome is returned; the databases after it stay.
  for (int i = 0; outcome.isOk() && i < drops.count(); ++i) {
    const KnString& name = *drops.at(i);
    logStream().line("dropping database: " + name);
    outcome = session_.mustExecute("DROP DATABASE " + KnStorageNames::quoteIdentifier(name),
                                   "dropping a database");
  }
  return outcome;
}
