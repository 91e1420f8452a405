/*
 * Brings a storage from its stored version up to a target, one step at a time, through the
 * KnStorageSession it is given. foresee reads on each target host what the steps would do, logs it
 * and fills the session state's expectedRefusals; the refusals that counted records as statements
 * are sent are set against those by closingLine. upgrade reads the stored version, finishes a step
 * a cut run left between its version record and its cleanup, then calls runStep per step. runStep
 * frames each step with positions around KnUpgradeSteps::runStep, which drives the step through
 * the runner procedures below.
 */
#include "run/KnUpgrader.h"

#include <algorithm>
#include <map>

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "inspect/KnDatabaseRows.h"
#include "inspect/KnUpgradeForecast.h"
#include "run/KnJobWorkers.h"
#include "run/KnUpgradeSteps.h"
#include "schema/KnSchemaData.h"
#include "schema/KnStorageNames.h"
#include "schema/KnStorageStatements.h"

namespace {

// The `what` handed with every upgrade statement, naming the work in the stop's ERROR line when no
// server is reached.
const char kUpgradeStatement[] = "running an upgrade statement";

void logLine(const KnString& text) { logStream().line(text); }

}  // namespace

KnUpgrader::KnUpgrader(KnStorageSession& session) : session_(session) {}

KnOutcome KnUpgrader::foresee(int target, bool backedUp) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> addresses;
  bool discards = false;
  // Keyed by (step, first line of the statement); the count is how many hosts expect that refusal.
  std::map<std::pair<int, std::string>, int> expected;
  KnOutcome outcome = session_.hostScopes().eachTarget([&](int host) {
    KnDatabaseRows rows(session_);
    KnUpgradeForecast::Forecast forecast;
    if (!KnUpgradeForecast::read(rows, session_.storageName().chars(), target, &forecast))
      return session_.unreachable("reading what the upgrade discards", "information_schema reads");
    lines.push_back(KnUpgradeForecast::stepLines(forecast));
    // A negative host gives an empty address, so its lines get no "on ADDRESS: " prefix below.
    addresses.push_back(host >= 0 ? session_.hostAddress(host).chars() : "");
    discards = discards || !forecast.discards.empty();
    // Every host's refusals: hosts taken on their own each refuse their
    // own; taken together a statement counts once, and is among these.
    for (const KnUpgradeForecast::Refusal& r : forecast.refusals) ++expected[{r.step, r.statement}];
    return KnOutcome::ok();
  });
  if (!outcome.isOk()) return outcome;
  // Hosts that read alike are told once.
  bool alike = true;
  for (const auto& each : lines) alike = alike && each == lines.front();
  static const std::string kWarning = "WARNING: ";
  // When every host read alike only lines[0] is logged; otherwise each host's lines are logged,
  // each prefixed with its address.
  for (size_t i = 0; i < lines.size() && (i == 0 || !alike); ++i)
    for (std::string line : lines[i]) {
      if (!alike && !addresses[i].empty()) {
        // "WARNING: on db2:3300: step ..." keeps the WARNING first.
        size_t at = line.compare(0, kWarning.size(), kWarning) == 0 ? kWarning.size() : 0;
        line.insert(at, "on " + addresses[i] + ": ");
      }
      logLine(line.c_str());
    }
  // Only said when some host's forecast discards something, no backup was taken and the run
  // actually sends changes.
  if (discards && !backedUp && !session_.state().dryRun)
    logLine(
        "WARNING: no backup is taken before the first change: kntabledef --backup DIR (or "
        "database_backup_dir in kn.conf) dumps the storage into DIR first");
  std::vector<std::pair<int, std::string>>& kept = session_.state().expectedRefusals;
  kept.clear();
  // Each key is repeated as often as it was counted, so two hosts refusing the same statement give
  // two entries.
  for (const auto& each : expected) kept.insert(kept.end(), each.second, each.first);
  return KnOutcome::ok();
}

// Each refusal consumes one matching expected entry; the rest count as unforeseen. Example:
// expected (3, "ALTER TABLE x") twice and three such refusals give foreseen 2, others 1. Empty
// when nothing was refused.
std::string KnUpgrader::closingLine(const KnStorageSession::State& state) {
  std::map<std::pair<int, std::string>, int> expected;
  for (const auto& each : state.expectedRefusals) ++expected[each];
  int foreseen = 0, others = 0;
  for (const auto& refusal : state.refusals) {
    auto found = expected.find(refusal);
    if (found != expected.end() && found->second > 0) {
      --found->second;
      ++foreseen;
    } else {
      ++others;
    }
  }
  std::string line;
  if (foreseen > 0)
    line = std::to_string(foreseen) + " statements refused as expected (see --status)";
  if (others > 0)
    line += (line.empty() ? "" : "; ") + std::to_string(others) +
            " statements of the upgrade steps refused that the reading before the run did not "
            "foresee (see the ERROR lines above)";
  return line;
}

// Keeps the largest value over all rows; the first row replaces the starting 0 even when lower, so
// a lone row of -1 reads -1, rows 3 and 4 read 4, and no rows read 0.
KnOutcome KnUpgrader::readVersion(int* stored) {
  *stored = 0;
  bool firstRow = true;
  return session_.readRows(KnStorageStatements::kVersionRead, "reading the storage version",
                           [&](KnRecord& row) {
                             if (firstRow || row.integer(0) > *stored) *stored = row.integer(0);
                             firstRow = false;
                             return true;
                           });
}

KnOutcome KnUpgrader::upgrade(int target) {
  int stored = 0;
  KnOutcome outcome = readVersion(&stored);
  if (!outcome.isOk()) return outcome;
  logLine("current storage version: " + KnString(stored));
  KnStepProgress::Place& place = session_.state().place;
  // A cut upgrade record for a version other than the stored one. When the record's version equals
  // the stored one, this block is skipped and runStep below resumes that step from its record.
  if (place.kind == KnStepProgress::Kind::kUpgrade && place.version != stored) {
    // The step wrote its version record but was cut before it removed the
    // older row or its progress record: it ends with what was left.
    outcome = session_.beforeChange(true);
    // Example: record for step 5, stored 6: the step wrote version 6, so only versionCleanup(6) is
    // left to send. Any other mismatch just drops the record.
    if (outcome.isOk() && place.version == stored - 1) {
      logLine("resuming step " + KnString(place.version) + " to " + KnString(stored) +
              " at position " + KnString(place.positions));
      outcome = runReported(KnStorageStatements::versionCleanup(stored) + "\n");
    }
    place = KnStepProgress::Place();
    if (outcome.isOk()) outcome = session_.finishRecord();
    if (!outcome.isOk()) return outcome;
  }
  if (stored >= target) return KnOutcome::ok();
  // A stored -1 or 0 (also what a storage without a version row reads as)
  // starts at the first step.
  int first = stored == -1 ? 0 : stored;
  // Steps exist from 0 to kLatest - 1; a version beyond them has nothing to run.
  if (first < 0 || first >= KnSchemaData::kLatest) return KnOutcome::ok();
  outcome = session_.beforeChange(true);
  if (!outcome.isOk()) return outcome;
  // The first step always runs; after it the loop stops once the reached version meets the target.
  // Example: stored 2, target 4 runs steps 2 and 3, then breaks with reached 4.
  for (int step = first, reached = stored; step < KnSchemaData::kLatest; ++step) {
    if (step > first && reached >= target) break;
    outcome = runStep(step);
    if (!outcome.isOk()) return outcome;
    reached = step + 1;
  }
  return KnOutcome::ok();
}

KnOutcome KnUpgrader::runStep(int from) {
  int to = from + 1;
  // Remembered so counted can file refusals under this step.
  step_ = from;
  KnEnv::current()->print("upgrading: " + KnString(from) + " to " + KnString(to) + "\n", true);
  session_.state().upgraded = true;
  KnUpgradeSteps::Resume resume;
  KnOutcome outcome = session_.startRecord(KnStepProgress::Kind::kUpgrade, from, &resume);
  // Positions: the step's own work, framed by tableversion's creation (step
  // 0 to 1 only) and the version record.
  int position = 0;
  if (from == 0 && outcome.isOk())
    outcome = session_.runPositioned(position++, KnStorageStatements::kVersionTableCreate, resume,
                                     kUpgradeStatement);
  if (outcome.isOk()) outcome = KnUpgradeSteps::runStep(from, *this, position, resume);
  position += KnUpgradeSteps::positionCount(from);
  // The version is recorded after the step's work, new row first, so the
  // storage never stands without a row.
  if (outcome.isOk())
    outcome = session_.runPositioned(position++, KnStorageStatements::versionRecord(to) + "\n",
                                     resume, kUpgradeStatement);
  if (outcome.isOk())
    outcome = session_.runPositioned(position++, KnStorageStatements::versionCleanup(to) + "\n",
                                     resume, kUpgradeStatement);
  if (outcome.isOk()) outcome = session_.finishRecord();
  return outcome;
}

// ---------------------------------------------------------------- step procedures

KnOutcome KnUpgrader::counted(const KnString& statement, const std::function<KnOutcome()>& send) {
  // A rise in the refused count across send() means this statement was refused; only the count of
  // refusals is compared.
  long long sent = 0, refused = 0, refusedAfter = 0;
  KnDatabase::statementCounts(&sent, &refused);
  KnOutcome outcome = send();
  KnDatabase::statementCounts(&sent, &refusedAfter);
  if (refusedAfter > refused) {
    std::string text(statement.chars(), static_cast<size_t>(statement.length()));
    // Only the first line is kept, e.g. "ALTER TABLE x\n(\n..." is filed as "ALTER TABLE x", the
    // form foresee's expected refusals are matched against.
    session_.state().refusals.push_back({step_, text.substr(0, text.find('\n'))});
  }
  return outcome;
}

KnOutcome KnUpgrader::runReported(const KnString& statement) {
  return counted(statement, [&] { return session_.runOrFail(statement, kUpgradeStatement); });
}

KnOutcome KnUpgrader::runSilent(const KnString& statement) {
  return counted(statement, [&] { return session_.mustExecute(statement, kUpgradeStatement); });
}

KnOutcome KnUpgrader::gatherJobIds(KnJobIdList* ids) {
  return session_.readRows(KnStorageStatements::kJobIdsRead, "reading the job ids",
                           [&](KnRecord& row) {
                             ids->append(new KnJobId(row.integer(0)));
                             return true;
                           });
}

KnOutcome KnUpgrader::gatherJobIdsAscending(KnIntList* ids) {
  return session_.queryIntegers(KnStorageStatements::kJobIdsAscendingRead, "reading the job ids",
                                ids);
}

KnOutcome KnUpgrader::markJobIdHigh(const KnJobIdList& ids, bool withJobIdRow) {
  // An empty list leaves 0, for which writeJobIdHigh sends nothing.
  int highest = 0;
  for (int i = 0; i < ids.count(); ++i) {
    int id = ids.at(i)->id();
    if (id > highest) highest = id;
  }
  return writeJobIdHigh(highest, withJobIdRow);
}

// Replaces jobidmax with a single row holding `highest`, and with `withJobIdRow` also inserts that
// id into jobid; a highest of 0 or below sends nothing.
KnOutcome KnUpgrader::writeJobIdHigh(int highest, bool withJobIdRow) {
  if (highest <= 0) return KnOutcome::ok();
  KnString number(highest);
  KnOutcome outcome = runSilent("DELETE FROM jobidmax");
  if (outcome.isOk()) outcome = runSilent("INSERT INTO jobidmax (id) VALUES (" + number + ")");
  if (outcome.isOk() && withJobIdRow)
    outcome = runSilent("INSERT INTO jobid (id) VALUES (" + number + ")");
  return outcome;
}

void KnUpgrader::logUpgradingJob(int jobId) {
  logStream().bareLine("upgrading job: " + KnString(jobId));
}

KnString KnUpgrader::bucketDatabase(int jobId) {
  return KnStorageNames::quoteIdentifier(KnStorageNames::bucket(session_.storageName(), jobId));
}

KnString KnUpgrader::jobTable(int jobId, const char* suffix) {
  return KnStorageNames::jobTable(session_.storageName(), jobId, suffix);
}

KnOutcome KnUpgrader::positionsDone(int next) { return session_.positionsDone(next); }

// The position is not needed: the session's record already knows the pass it is in.
KnOutcome KnUpgrader::jobDone(int /*position*/, int jobsDone, int jobId) {
  // Between two jobs of a pass the listed replicas may catch up.
  session_.pacer().beforeJob();
  return session_.jobDone(jobsDone, jobId);
}

KnOutcome KnUpgrader::tookEffect(const KnString& statement, bool* took) {
  return session_.tookEffect(statement, took);
}

KnOutcome KnUpgrader::markBefore(const KnString& statement) {
  return session_.markBefore(statement);
}

// KnUpgradeSteps runs every job of a pass in order when this is 1 or less.
int KnUpgrader::passWorkers() { return session_.jobs(); }

// Runs the given jobs' statements on the session's workers, recording each job done apart as its
// statements finish.
KnOutcome KnUpgrader::runJobsApart(int position, const KnIntList& ids,
                                   const JobStatements& statements, bool logJobs,
                                   KnProgressMeter* meter) {
  // The table of jobs done apart must stand before any worker sends the statement that records a
  // job in it.
  KnOutcome outcome = session_.beginApart();
  if (!outcome.isOk()) return outcome;
  std::unique_ptr<KnJobWorkers> workers = session_.jobWorkers(
      ids,
      [&](int id, KnStringList* list) {
        statements(id, list);
        // Appended after the job's own statements, so a job is recorded done only when all of them
        // have been sent.
        list->append(new KnString(KnProgressTable::apartJobStatement(position, id)));
      },
      "upgrading the tables of job");
  // The meter is the one the in-order part of the pass already advanced, so the count carries on
  // across both.
  workers->setMeter(meter);
  workers->setProgressLines(false);
  if (logJobs) workers->setOnJobTaken([this](int id) { logUpgradingJob(id); });
  logLine("upgrading the tables of " + KnString(ids.count()) + " jobs on " +
          KnString(workers->workerCount()) + " workers");
  return workers->run();
}
