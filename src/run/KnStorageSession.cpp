/*
 * Wraps the database object for one storage. Every read and write goes through helpers that first
 * check for a held signal, then send, and turn a failed send into a logged stop: kLocked when the
 * storage lock was lost meanwhile, otherwise kUnreachable. The class also drives the progress
 * record. readPlace loads the Place a cut run left into state_. startRecord takes that Place up
 * once, either to fill a Resume or to replace the record with a fresh one. runPositioned skips
 * positions already done and records each position it finishes, and finishTables drops the record.
 * apartStands_ tracks whether the table of jobs done apart exists, so it is created and dropped
 * only once. The replica pacer is made lazily and shared by every pool of job workers.
 */
#include "run/KnStorageSession.h"

#include <vector>

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/base/KnProcess.h"
#include "inspect/KnHostFailure.h"
#include "schema/KnStatementTraits.h"
#include "schema/KnStorageNames.h"

namespace {

const int kAll = KnDatabase::kEvery;  // every connection (execute) / first that answers (query)

void logLine(const KnString& text) { logStream().line(text); }

}  // namespace

KnStorageSession::KnStorageSession(std::shared_ptr<const KnDatabaseConfig> settings,
                                   KnConnectionFactory& factory)
    : KnDatabase(std::move(settings), factory),
      storageName_(KnStorageNames::storage(this->settings().prefix())) {
  // A refusal because the server is read-only or the account lacks a
  // privilege, or a statement some hosts of a set took and others refused,
  // means the storage is not what the run would say: the run stops there.
  setRefusalsStop(kStopAll);
}

void KnStorageSession::setJobs(int jobs) {
  // jobsGiven_ lets any explicit count, 0 included, override settings().jobs().
  jobs_ = jobs;
  jobsGiven_ = true;
}

int KnStorageSession::jobs() const { return jobsGiven_ ? jobs_ : settings().jobs(); }

KnReplicaPacer& KnStorageSession::pacer() {
  // Built on first use with !state_.dryRun, so a later change to dryRun does not reach an existing
  // pacer.
  if (pacer_ == nullptr) pacer_.reset(new KnReplicaPacer(*this, !state_.dryRun));
  return *pacer_;
}

std::unique_ptr<KnJobWorkers> KnStorageSession::jobWorkers(const KnIntList& ids,
                                                           KnJobWorkers::JobStatements statements,
                                                           const char* doing) {
  // The workers' connections belong to this run: its own keep the storage
  // lock meanwhile.
  std::unique_ptr<KnJobWorkers> workers(new KnJobWorkers(sharedSettings(), factory(), storageName_,
                                                         ids, jobs(), std::move(statements),
                                                         focus(), doing));
  // Every pass keeps the listed replicas close behind.
  KnReplicaPacer& paced = pacer();
  // paced refers to the object owned by pacer_, so the returned workers must not outlive this
  // session.
  workers->setBeforeEachJob([&paced] { paced.beforeJob(); });
  return workers;
}

KnOutcome KnStorageSession::beforeChange(bool storageAtStake) {
  KnOutcome outcome = interruption("beginning to change the storage");
  // Without a gate, only the signal check applies.
  if (outcome.isOk() && gate_ != nullptr) outcome = gate_->beforeChange(storageAtStake);
  return outcome;
}

KnOutcome KnStorageSession::interruption(const char* what) {
  int signalNumber = KnProcess::current()->heldSignal();
  // A held signal is ignored while whole_ is above 0.
  if (signalNumber == 0 || whole_ > 0) return KnOutcome::ok();
  KnString done = gate_ != nullptr ? gate_->doneSoFar() : KnString();
  KnString said =
      "ERROR: stopped by " + KnProcess::signalName(signalNumber) + " before " + what + ": ";
  // The message depends on whether the gate reports anything done so far; with no gate, done is
  // empty.
  if (done.empty())
    said.append("nothing was changed, and nothing more was sent.");
  else
    said.append("done: " + done +
                "; not done: the rest of the run (nothing more was sent; a "
                "later run resumes where this one stopped).");
  // The status carries the signal; for example, signal 15 gives kSignalled + 15.
  return stopSaying(KnOutcome::kSignalled + signalNumber, said);
}

void KnStorageSession::addJobsConverted(long long count) {
  if (gate_ != nullptr) gate_->addJobsConverted(count);
}

KnOutcome KnStorageSession::stopSaying(int status, const KnString& text) {
  logLine(text);
  // Flushed so the message is out before the caller stops.
  KnEnv::current()->flushOut();
  return KnOutcome::stop(status, text);
}

KnOutcome KnStorageSession::unreachable(const char* what, const KnString& statement) {
  // A lost lock takes precedence over a plain unreachable stop.
  if (lockLost())
    return stopSaying(KnOutcome::kLocked,
                      "ERROR: another run took the storage " + storageName_ +
                          " while the link was down; stopping (a later run resumes where this "
                          "one stopped).");
  return stopSaying(
      KnOutcome::kUnreachable,
      KnHostFailure::line(*this, what, statement, "Stopping; nothing more was sent."));
}

KnOutcome KnStorageSession::readRows(const KnString& statement, const char* what,
                                     const RowCallback& onRow) {
  KnOutcome outcome = interruption(what);
  if (!outcome.isOk()) return outcome;
  // With kAll, a query is answered by the first connection that answers.
  if (queryRows(statement, kAll, onRow)) return KnOutcome::ok();
  return unreachable(what, statement);
}

KnOutcome KnStorageSession::queryIntegers(const KnString& sql, const char* what,
                                          KnIntList* values) {
  return readRows(sql, what, [&](KnRecord& row) {
    values->append(row.integer(0));
    return true;
  });
}

KnOutcome KnStorageSession::mustExecute(const KnString& statement, const char* what) {
  KnOutcome outcome = interruption(what);
  if (!outcome.isOk()) return outcome;
  if (execute(statement, kAll)) return KnOutcome::ok();
  return unreachable(what, statement);
}

KnOutcome KnStorageSession::runOrFail(const KnString& statement, const char* what) {
  KnOutcome outcome = interruption(what);
  if (!outcome.isOk()) return outcome;
  if (execute(statement, kAll)) return KnOutcome::ok();
  // Only this helper prints the error text before stopping; mustExecute stops without printing it.
  KnEnv::current()->print("FAILED: " + errorText() + "\n", true);
  return unreachable(what, statement);
}

unsigned KnStorageSession::lastExecuteRefusal(KnString* text) const {
  // A focused host is the only one checked; otherwise targets are checked in order, and the first
  // host with a nonzero refusal number supplies the text. 0 means no host refused.
  std::vector<int> hosts = focus() >= 0 ? std::vector<int>{focus()} : targets();
  for (int host : hosts) {
    unsigned number = refusalNumber(host);
    if (number == 0) continue;
    *text = refusalText(host);
    return number;
  }
  return 0;
}

KnHostScopes KnStorageSession::hostScopes() {
  return KnHostScopes(*this, storageName_.chars(),
                      [this](const char* what, const KnString& s) { return unreachable(what, s); });
}

std::string KnStorageSession::scratchSuffix() const {
  // The thread id keeps scratch names distinct per thread.
  return std::to_string(KnEnv::current()->threadId());
}

// ---------------------------------------------------------------- progress record

KnStepProgress KnStorageSession::progress() { return KnStepProgress(*this); }

KnOutcome KnStorageSession::progressReached(bool reached) {
  return reached ? KnOutcome::ok() : unreachable("recording progress", "tablestep");
}

KnOutcome KnStorageSession::readPlace() {
  KnStepProgress::Place place;
  // state_ is replaced only when the read succeeds.
  if (!progress().read(&place)) return unreachable("reading the progress record", "tablestep");
  state_.place = place;
  // Taken from the read so the apart table is neither made again nor left undropped.
  apartStands_ = place.apartTable;
  return KnOutcome::ok();
}

KnOutcome KnStorageSession::startRecord(KnStepProgress::Kind kind, int version,
                                        KnUpgradeSteps::Resume* resume) {
  *resume = KnUpgradeSteps::Resume();
  KnStepProgress::Place place = state_.place;
  // Cleared so a second startRecord cannot resume the same record again.
  state_.place = KnStepProgress::Place();  // taken up once
  // A resume needs kind and version both to match. For example, a build record at version 5
  // resumes construct(5), while a record at version 4 is dropped and a new one begun.
  if (place.kind == kind && place.version == version) {
    resume->position = place.positions;
    resume->jobs = place.jobs;
    resume->job = place.job;
    resume->doneApart = place.doneApart;
    logLine("resuming " + KnProgressTable::describe(place));
    // A record made before the mark column existed gets that column added.
    return progressReached(place.marks || progress().addMarks());
  }
  // A record of other work is left over from work that finished.
  bool fresh = place.kind == KnStepProgress::Kind::kNone || finishTables();
  return progressReached(fresh && progress().begin(kind, version));
}

bool KnStorageSession::finishTables() {
  // The apart table is dropped first; if that fails, the main table is kept and apartStands_ stays
  // true.
  if (apartStands_ && !progress().finishApart()) return false;
  apartStands_ = false;
  return progress().finish();
}

KnOutcome KnStorageSession::beginApart() {
  if (apartStands_) return KnOutcome::ok();
  // Set from the result, so a failed create is tried again on the next call.
  apartStands_ = progress().beginApart();
  return progressReached(apartStands_);
}

KnOutcome KnStorageSession::runPositioned(int position, const KnString& statement,
                                          const KnUpgradeSteps::Resume& resume, const char* what) {
  // Positions before the resume point were already done: nothing is sent or recorded.
  if (position < resume.position) return KnOutcome::ok();
  bool took = false;
  KnOutcome outcome = KnOutcome::ok();
  // Only the position that was in flight at the cut asks whether it already took effect.
  if (position == resume.position) outcome = tookEffect(statement, &took);
  // The statement in flight at a cut may have reached some hosts of a set:
  // sent again, those refuse what they already have while the others take
  // it, and that is no divergence.
  int policy = refusalsStop();
  if (position == resume.position) setRefusalsStop(policy & ~kStopDiffering);
  // took is true when tookEffect found the statement everywhere or has already sent it to the
  // hosts missing it.
  if (outcome.isOk() && !took) outcome = runOrFail(statement, what);
  // The policy is restored whatever the outcome.
  setRefusalsStop(policy);
  // Records everything before position + 1 as done; for example, finishing position 3 writes
  // positionsDone(4), which a later run reads as its resume point.
  if (outcome.isOk()) outcome = positionsDone(position + 1);
  return outcome;
}

KnOutcome KnStorageSession::finishRecord() { return progressReached(finishTables()); }

KnOutcome KnStorageSession::positionsDone(int next) {
  return progressReached(progress().positionsDone(next));
}

KnOutcome KnStorageSession::jobDone(int jobsDone, int jobId) {
  return progressReached(progress().jobDone(jobsDone, jobId));
}

KnOutcome KnStorageSession::markBefore(const KnString& statement) {
  return progressReached(progress().markBefore(statement));
}

KnOutcome KnStorageSession::tookEffect(const KnString& statement, bool* took) {
  *took = false;
  KnString query = KnStatementTraits::effectQuery(statement);
  // A statement without an effect query leaves took false, and the caller sends it normally.
  if (query.empty()) return KnOutcome::ok();
  // The statement in flight at a cut may have reached some hosts of a
  // replicated set and not others: each is asked, and where it did not take
  // effect it is sent now (the caller then sends it nowhere).
  std::vector<int> missing;
  int asked = 0;
  KnHostScopes hosts = hostScopes();
  KnOutcome outcome = hosts.eachTarget([&](int target) {
    bool here = false;
    ++asked;
    KnOutcome done = readRows(query, "checking a statement cut short", [&](KnRecord& row) {
      here = row.integer(0) > 0;
      return false;
    });
    if (done.isOk() && here)
      logLine("already done before the cut: " + KnHostFailure::firstLine(statement));
    if (!here) missing.push_back(target);
    return done;
  });
  *took = missing.empty();
  if (!outcome.isOk() || *took || static_cast<int>(missing.size()) == asked) return outcome;
  *took = true;
  return hosts.onTargets(missing, [&](int) {
    // The mark is written before the resend, so a cut during it can be checked again.
    KnOutcome done = markBefore(statement);
    return done.isOk() ? runOrFail(statement, "running a statement cut short") : done;
  });
}
