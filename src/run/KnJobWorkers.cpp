#include "run/KnJobWorkers.h"

#include <sstream>
#include <thread>
#include <vector>

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/base/KnProcess.h"
#include "core/db/KnDatabase.h"
#include "inspect/KnHostFailure.h"
#include "schema/KnStorageNames.h"

KnJobWorkers::KnJobWorkers(std::shared_ptr<const KnDatabaseConfig> settings,
                           KnConnectionFactory& factory, const KnString& storage,
                           const KnIntList& ids, int workers, JobStatements statements, int focus,
                           const char* doing)
    : settings_(std::move(settings)),
      factory_(factory),
      storage_(storage),
      ids_(ids),
      workers_(workers),
      statements_(std::move(statements)),
      focus_(focus),
      doing_(doing) {}

int KnJobWorkers::workerCount() const {
  int workers = workers_ < 1 ? 1 : workers_;
  return workers < ids_.count() ? workers : ids_.count();
}

KnString KnJobWorkers::progressLine(int jobId, int done, int total) {
  float percent = static_cast<float>(static_cast<double>(done) / total * 100.0);
  std::ostringstream line;
  line << "processing job[" << jobId << "] (" << done << "/" << total << ", " << percent << "%)\n";
  return KnString(line.str().c_str());
}

KnOutcome KnJobWorkers::run() {
  std::vector<std::thread> threads;
  for (int i = 0; i < workerCount(); ++i) threads.emplace_back([this] { work(); });
  for (std::thread& thread : threads) thread.join();
  return outcome_;
}

void KnJobWorkers::work() {
  // Built on this thread, the object makes this thread's own connections.
  KnDatabase database(settings_, factory_);
  database.setDatabaseName(storage_);
  database.focusOn(focus_);
  database.setRefusalsStop(KnDatabase::kStopAll);
  database.threadInit();
  KnString use = "use " + KnStorageNames::quoteIdentifier(storage_);
  int jobId = 0;
  bool selected = false;
  while (takeJob(&jobId)) {
    if (!selected && !database.execute(use, KnDatabase::kEvery)) {
      stopWith(jobId, database, use);
      break;
    }
    selected = true;
    KnStringList statements;
    statements_(jobId, &statements);
    bool reached = true;
    for (int i = 0; reached && i < statements.count(); ++i) {
      reached = database.execute(*statements.at(i), KnDatabase::kEvery);
      if (!reached) stopWith(jobId, database, *statements.at(i));
    }
    if (!reached) break;
    jobDone(jobId);
  }
  database.disconnect(KnDatabase::kEvery);
  database.threadEnd();
  KnDatabase::dropConnections();
}

bool KnJobWorkers::takeJob(int* jobId) {
  if (beforeEachJob_) beforeEachJob_();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A signal the run holds stops it between two jobs (the run says so).
    if (stopping_ || next_ >= ids_.count() || KnProcess::current()->heldSignal() != 0) return false;
    *jobId = ids_.at(next_++);
  }
  if (onJobTaken_ && (meter_ == nullptr || !meter_->shown())) onJobTaken_(*jobId);
  return true;
}

void KnJobWorkers::jobDone(int jobId) {
  // Counted and written whole under the log lock, so that the lines of
  // several workers never mix and their counts rise line by line; flushed,
  // so that whoever watches sees the run go on. On a terminal the meter
  // stands for the lines.
  logLock().lock();
  ++done_;
  if (meter_ != nullptr && meter_->shown())
    meter_->advance();
  else if (progressLines_)
    KnEnv::current()->print(progressLine(jobId, done_, ids_.count()), true);
  logLock().unlock();
}

void KnJobWorkers::stopWith(int jobId, KnDatabase& database, const KnString& statement) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (stopping_) return;  // the run's one ERROR line is said
  stopping_ = true;
  KnString what = KnString(doing_) + " " + KnString(jobId);
  KnString text = KnHostFailure::line(
      database, what.chars(), statement,
      "Stopping; the other workers finish the job they are on, then nothing more is sent.");
  logStream().line(text);
  KnEnv::current()->flushOut();
  outcome_ = KnOutcome::stop(KnOutcome::kUnreachable, text);
}
