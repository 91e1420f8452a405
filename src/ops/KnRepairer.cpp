#include "ops/KnRepairer.h"

#include "core/base/KnDebug.h"
#include "core/base/KnStringList.h"
#include "run/KnUpgrader.h"
#include "schema/KnStorageNames.h"

namespace {

void logBare(const KnString& text) { logStream().bareLine(text); }

}  // namespace

KnRepairer::KnRepairer(KnStorageSession& session) : session_(session) {}

KnOutcome KnRepairer::probeJobHasSubjobs(int jobId, bool* hasRows) {
  *hasRows = false;
  return session_.readRows(
      "SELECT id FROM " + KnStorageNames::jobTable(session_.storageName(), jobId, "subjob"),
      "probing a job's subjob table", [&](KnRecord&) {
        *hasRows = true;
        return false;
      });
}

KnOutcome KnRepairer::repairTable(const KnString& table, const char* what) {
  // The answer (one status row per table) is not read.
  return session_.readRows("REPAIR TABLE " + table, what, KnDatabase::RowCallback());
}

KnOutcome KnRepairer::repairJob(int id) {
  static const char* const kSuffixes[] = {"subjob", "work", "callback", "event", "variable"};
  static const char* const kRemovals[] = {
      "DELETE FROM job WHERE id = ", "DELETE FROM duty WHERE jobid = ",
      "DELETE FROM assignment WHERE jobid = "};
  KnString number(id);
  logBare("fixing job: " + number);
  bool hasRows = false;
  KnOutcome outcome = probeJobHasSubjobs(id, &hasRows);
  if (outcome.isOk() && !hasRows) {
    logBare("job contains errors, and will be removed: " + number);
    for (const char* removal : kRemovals)
      if (outcome.isOk()) outcome = session_.mustExecute(removal + number, "removing a broken job");
  }
  for (const char* suffix : kSuffixes)
    if (outcome.isOk())
      outcome = repairTable(KnStorageNames::jobTable(session_.storageName(), id, suffix),
                            "repairing a job's table");
  return outcome;
}

KnOutcome KnRepairer::repair() {
  KnStringList tables;
  KnOutcome outcome = session_.beforeChange(true);
  if (outcome.isOk())
    outcome = session_.readRows("SHOW TABLES", "listing the tables", [&](KnRecord& row) {
      tables.append(new KnString(row.text(0)));
      return true;
    });
  for (int i = 0; outcome.isOk() && i < tables.count(); ++i) {
    logBare("fixing table: " + *tables.at(i));
    outcome = repairTable(KnStorageNames::quoteIdentifier(*tables.at(i)), "repairing a table");
  }
  KnJobIdList jobs;
  if (outcome.isOk()) outcome = KnUpgrader(session_).gatherJobIds(&jobs);
  for (int i = 0; outcome.isOk() && i < jobs.count(); ++i) outcome = repairJob(jobs.at(i)->id());
  return outcome;
}
