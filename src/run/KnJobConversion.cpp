#include "run/KnJobConversion.h"

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/base/KnProgressMeter.h"
#include "run/KnJobWorkers.h"
#include "schema/KnJobLayout.h"
#include "schema/KnStorageStatements.h"

KnJobConversion::KnJobConversion(KnStorageSession& session) : session_(session) {}

void KnJobConversion::statements(int id, KnStringList* out) const {
  KnJobLayout::conversionStatements(session_.storageName(), id, out);
}

KnOutcome KnJobConversion::run() {
  KnIntList ids;
  KnOutcome outcome =
      session_.queryIntegers(KnStorageStatements::unconvertedRead(KnJobLayout::current()),
                             "looking for jobs to convert", &ids);
  if (!outcome.isOk() || ids.count() == 0) return outcome;
  outcome = session_.beforeChange(true);
  if (!outcome.isOk()) return outcome;
  long long sent = 0, refusedBefore = 0, refusedAfter = 0;
  KnDatabase::statementCounts(&sent, &refusedBefore);
  outcome = convert(ids);
  KnDatabase::statementCounts(&sent, &refusedAfter);
  // Every change of every job taken: the comparison after the run need not
  // read their tables again.
  if (outcome.isOk() && refusedAfter == refusedBefore)
    for (int i = 0; i < ids.count(); ++i) session_.state().jobsConvertedWhole.insert(ids.at(i));
  return outcome;
}

KnOutcome KnJobConversion::convert(const KnIntList& ids) {
  KnOutcome outcome = KnOutcome::ok();
  // On a terminal one line tells how far the pass has come, in place of a
  // line per job.
  KnProgressMeter meter("converting the tables of jobs", "jobs", ids.count());
  if (session_.jobs() > 1) return inParallel(ids, &meter);
  for (int i = 0; outcome.isOk() && i < ids.count(); ++i) {
    int id = ids.at(i);
    // A signal stops the run between two jobs, not inside one.
    outcome = session_.interruption("converting the tables of the other jobs");
    if (!outcome.isOk()) break;
    session_.pacer().beforeJob();
    if (!meter.shown()) KnEnv::current()->print(KnJobWorkers::progressLine(id, i + 1, ids.count()));
    KnStringList list;
    statements(id, &list);
    KnStorageSession::Whole whole(session_);
    for (int k = 0; outcome.isOk() && k < list.count(); ++k)
      outcome = session_.mustExecute(*list.at(k), "running an upgrade statement");
    if (outcome.isOk()) session_.addJobsConverted(1);
    meter.advance();
  }
  return outcome;
}

KnOutcome KnJobConversion::inParallel(const KnIntList& ids, KnProgressMeter* meter) {
  std::unique_ptr<KnJobWorkers> workers = session_.jobWorkers(
      ids, [this](int id, KnStringList* list) { statements(id, list); },
      "converting the tables of job");
  workers->setMeter(meter);
  logStream().line("converting the tables of " + KnString(ids.count()) + " jobs on " +
                   KnString(workers->workerCount()) + " workers");
  KnOutcome outcome = workers->run();
  session_.addJobsConverted(workers->jobsDone());
  // Workers stop taking jobs on a signal the run holds: the run stops here.
  if (outcome.isOk()) outcome = session_.interruption("converting the tables of the other jobs");
  return outcome;
}
