/*
 * Runs the storage repair in three passes: REPAIR TABLE on every table that SHOW TABLES lists,
 * then a probe of every job's subjob table, then, for each job in turn, the removal of a broken
 * job's rows followed by REPAIR TABLE on the job's five tables. Each server refusal is sorted by
 * its error number: a damage number marks a job broken, and any other number stops the run through
 * refusedStop. That message names the missing privilege or the lock wait, and how many jobs were
 * already removed. Quiet guards keep the host from reporting each refusal itself, so the repair
 * reports it once.
 */
#include "ops/KnRepairer.h"

#include "core/base/KnDebug.h"
#include "core/base/KnStringList.h"
#include "run/KnUpgrader.h"
#include "schema/KnStorageNames.h"

namespace {

void logBare(const KnString& text) { logStream().bareLine(text); }

// Server errors that say a table is missing or damaged: no such table or
// database, a table file missing or unreadable, crashed, corrupt.
const unsigned kDamageErrors[] = {
    1017,  // ER_FILE_NOT_FOUND
    1033,  // ER_NOT_FORM_FILE
    1034,  // ER_NOT_KEYFILE
    1035,  // ER_OLD_KEYFILE
    1049,  // ER_BAD_DB_ERROR
    1146,  // ER_NO_SUCH_TABLE
    1194,  // ER_CRASHED_ON_USAGE
    1195,  // ER_CRASHED_ON_REPAIR
    1712,  // ER_INDEX_CORRUPT
    1877,  // ER_TABLE_CORRUPT
    1932,  // ER_NO_SUCH_TABLE_IN_ENGINE
};

// Refusals for privilege: the account may not do it.
const unsigned kPrivilegeErrors[] = {
    1044,  // ER_DBACCESS_DENIED_ERROR
    1142,  // ER_TABLEACCESS_DENIED_ERROR
    1143,  // ER_COLUMNACCESS_DENIED_ERROR
    1227,  // ER_SPECIFIC_ACCESS_DENIED_ERROR
};

// Lock waits: another session holds what the statement needs.
const unsigned kLockErrors[] = {
    1205,  // ER_LOCK_WAIT_TIMEOUT
    1213,  // ER_LOCK_DEADLOCK
};

// Linear scan of a fixed list; N is taken from the array, so an added entry needs no other change
// (listed(kLockErrors, 1213) is true).
template <size_t N>
bool listed(const unsigned (&list)[N], unsigned number) {
  for (unsigned listedNumber : list)
    if (listedNumber == number) return true;
  return false;
}

// The repair's statements: their refusals are said once, by the repair.
class Quiet {
 public:
  // Scope guard. Each use sits in its own braces, so refusals are reported again before the repair
  // reads and words the refusal itself.
  Quiet() { KnDatabaseHost::setQuietRefusals(true); }
  ~Quiet() { KnDatabaseHost::setQuietRefusals(false); }
};

}  // namespace

KnRepairer::KnRepairer(KnStorageSession& session) : session_(session) {}

// Zero means the statement was taken. Only the damage list gives kDamage: 1146 gives kDamage, but
// 1205 (a lock wait) gives kOther, which refusedStop words later.
KnRepairer::Refusal KnRepairer::classify(unsigned errorNumber) {
  if (errorNumber == 0) return Refusal::kNone;
  return listed(kDamageErrors, errorNumber) ? Refusal::kDamage : Refusal::kOther;
}

// Reads the number and text of the last refusal on the current database, so it must come before
// any other statement is sent.
KnOutcome KnRepairer::queryRefusedStop(const KnString& doing, const KnString& table,
                                       const char* privilege, int removed) {
  return refusedStop(doing, table, privilege, session_.refusalNumber(KnDatabase::kCurrent),
                     session_.refusalText(KnDatabase::kCurrent), removed);
}

// With number 1142, privilege "SELECT" and table t, `why` reads "the account needs SELECT on t".
// With removed = 3, the consequence reads "3 broken jobs were removed before it, no other".
KnOutcome KnRepairer::refusedStop(const KnString& doing, const KnString& table,
                                  const char* privilege, unsigned number, const KnString& said,
                                  int removed) {
  KnString why;
  if (listed(kPrivilegeErrors, number))
    why = KnString("the account needs ") + privilege + " on " + table;
  else if (listed(kLockErrors, number))
    why = "another session held a lock on " + table + " too long";
  else
    why = "the server refused it for a reason that is no damage of " + table;
  KnString consequence = removed == 0
                             ? KnString("nothing was removed")
                             : KnString(removed) + " broken jobs were removed before it, no other";
  return session_.stopSaying(KnOutcome::kUnreachable,
                             "ERROR: --repair stopped: " + doing + " was refused (" +
                                 KnString(static_cast<int>(number)) + ": " + said + "): " + why +
                                 "; " + consequence + ".");
}

// A job is whole as soon as one row is seen. The callback returns false at that first row, because
// more rows tell nothing more.
KnOutcome KnRepairer::probeJob(int jobId, Probe* probe) {
  *probe = Probe();
  probe->id = jobId;
  KnString table = KnStorageNames::jobTable(session_.storageName(), jobId, "subjob");
  bool hasRows = false;
  KnOutcome outcome = KnOutcome::ok();
  {
    Quiet quiet;
    outcome = session_.readRows("SELECT id FROM " + table, "probing a job's subjob table",
                                [&](KnRecord&) {
                                  hasRows = true;
                                  return false;
                                });
  }
  // A failed outcome is passed on as is; a refused query still gives an ok outcome, and its
  // refusal is read on the next line.
  if (!outcome.isOk()) return outcome;
  unsigned number = session_.refusalNumber(KnDatabase::kCurrent);
  switch (classify(number)) {
    case Refusal::kNone:
      // Taken but empty: the job is broken, and `damage` stays empty, so repairJob logs no "cannot
      // be read" line.
      probe->broken = !hasRows;
      return outcome;
    case Refusal::kDamage:
      probe->broken = true;
      probe->damage = session_.refusalText(KnDatabase::kCurrent) + " (" +
                      KnString(static_cast<int>(number)) + ")";
      return outcome;
    case Refusal::kOther:
      break;
  }
  // Probes all run before any removal, so `removed` here is always 0.
  return queryRefusedStop("reading " + table + " (job " + KnString(jobId) +
                              "), which tells whether the job is damaged,",
                          table, "SELECT", 0);
}

KnOutcome KnRepairer::repairTable(const KnString& table, const char* what, int removed) {
  // The answer (one status row per table, which also says "doesn't exist")
  // is not read; a refusal of the statement itself is no damage.
  KnOutcome outcome = KnOutcome::ok();
  {
    Quiet quiet;
    outcome = session_.readRows("REPAIR TABLE " + table, what, KnDatabase::RowCallback());
  }
  // Returned as is when the statement was taken, or when the table is missing or damaged; only
  // another kind of refusal stops the run.
  if (!outcome.isOk() || classify(session_.refusalNumber(KnDatabase::kCurrent)) != Refusal::kOther)
    return outcome;
  return queryRefusedStop("REPAIR TABLE " + table, table, "SELECT and INSERT", removed);
}

// `removed` is shared across every repairJob call of one repair, so each stop message counts all
// jobs removed so far.
KnOutcome KnRepairer::repairJob(const Probe& probe, int* removed) {
  static const char* const kSuffixes[] = {"subjob", "work", "callback", "event", "variable"};
  static const char* const kRemovals[] = {
      "DELETE FROM job WHERE id = ", "DELETE FROM duty WHERE jobid = ",
      "DELETE FROM assignment WHERE jobid = "};
  KnString number(probe.id);
  logBare("fixing job: " + number);
  KnOutcome outcome = KnOutcome::ok();
  if (probe.broken) {
    if (!probe.damage.empty())
      logBare("job " + number + ": its subjob table " +
              KnStorageNames::jobTable(session_.storageName(), probe.id, "subjob") +
              " cannot be read: " + probe.damage);
    logBare("job contains errors, and will be removed: " + number);
    // The removals run in the order job, duty, assignment, each with the id appended, as in
    // "DELETE FROM job WHERE id = 42".
    for (const char* removal : kRemovals) {
      {
        Quiet quiet;
        outcome = session_.mustExecute(removal + number, "removing a broken job");
      }
      if (!outcome.isOk()) return outcome;
      KnString said;
      // An ok outcome from mustExecute does not mean the server took the statement, so the refusal
      // is checked separately. A stop here reports *removed without this job, whose rows may be
      // partly gone.
      unsigned refusal = session_.lastExecuteRefusal(&said);
      if (refusal != 0)
        return refusedStop(removal + number, session_.storageName() + " (job " + number + ")",
                           "DELETE", refusal, said, *removed);
    }
    // The job is counted only after all three deletes were taken.
    ++*removed;
  }
  // A removed job's tables are still repaired; the loop ends at the first outcome that is not ok.
  for (const char* suffix : kSuffixes)
    if (outcome.isOk())
      outcome = repairTable(KnStorageNames::jobTable(session_.storageName(), probe.id, suffix),
                            "repairing a job's table", *removed);
  return outcome;
}

KnOutcome KnRepairer::repair() {
  KnStringList tables;
  // The session's pre-change step runs before the first statement; if it fails, nothing below
  // runs.
  KnOutcome outcome = session_.beforeChange(true);
  if (outcome.isOk())
    outcome = session_.readRows("SHOW TABLES", "listing the tables", [&](KnRecord& row) {
      tables.append(new KnString(row.text(0)));
      return true;
    });
  for (int i = 0; outcome.isOk() && i < tables.count(); ++i) {
    logBare("fixing table: " + *tables.at(i));
    // Names from SHOW TABLES are raw, so they are quoted; no job has been removed yet, hence 0.
    outcome = repairTable(KnStorageNames::quoteIdentifier(*tables.at(i)), "repairing a table", 0);
  }
  KnJobIdList jobs;
  if (outcome.isOk()) outcome = KnUpgrader(session_).gatherJobIds(&jobs);
  // Every job is probed before the first removal: a probe that says
  // nothing about the job stops the run with nothing removed.
  std::vector<Probe> probes(static_cast<size_t>(jobs.count()));
  for (int i = 0; outcome.isOk() && i < jobs.count(); ++i)
    outcome = probeJob(jobs.at(i)->id(), &probes[static_cast<size_t>(i)]);
  int removed = 0;
  for (size_t i = 0; outcome.isOk() && i < probes.size(); ++i)
    outcome = repairJob(probes[i], &removed);
  return outcome;
}
