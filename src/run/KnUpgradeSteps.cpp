#include "run/KnUpgradeSteps.h"

#include <algorithm>

#include "core/base/KnProgressMeter.h"
#include "run/KnStepProgress.h"
#include "schema/KnStatementTraits.h"
#include "schema/KnUpgradeData.h"

// Statement text. A reported one-line statement ends with a line feed; a
// silent one (every per-job statement) has none. A multi-line statement is
// sent as first line, "(", the indented column lines and the closing line,
// each followed by a line feed. Every multi-line statement of the steps is
// reported, and the line feed after its closing line is the one a reported
// statement ends with: it is not doubled.

namespace {

using Data = KnUpgradeData;

// What a step's walk carries from one action to the next.
struct Walk {
  int from;
  KnStepRunner& runner;
  KnJobIdList ids;
  int highest;
  int position;  // of the action being performed
  KnUpgradeSteps::Resume resume;
};

// True for the actions that take a position of their own.
bool hasPosition(Data::Op op) {
  return op != Data::Op::GatherJobIds && op != Data::Op::GatherJobIdsAscending;
}

// Whitespace before column line `index` of `count`.
const char* indentOf(Data::Indent indent, int index, int count) {
  switch (indent) {
    case Data::Indent::Tab:
      return "\t";
    case Data::Indent::EightSpaces:
      return "        ";
    case Data::Indent::ThreeSpaces:
      return "   ";
    case Data::Indent::TabsLastThreeSpaces:
      return index == count - 1 ? "   " : "\t";
  }
  return "\t";
}

// The text of a reported fixed statement.
KnString statementText(const Data::Statement& statement) {
  KnString text(statement.first);
  text.append("\n");
  if (statement.columns.empty()) return text;
  text.append("(\n");
  int count = static_cast<int>(statement.columns.size());
  for (int i = 0; i < count; ++i) {
    text.append(indentOf(statement.indent, i, count));
    text.append(statement.columns[i]);
    text.append("\n");
  }
  text.append(statement.closing);
  text.append("\n");
  return text;
}

// The text of a silent per-job statement for job `jobId`.
KnString jobStatementText(const Data::JobStatement& statement, int jobId, KnStepRunner& runner) {
  KnString text;
  switch (statement.kind) {
    case Data::JobKind::CreateBucket:
      text.append("CREATE DATABASE IF NOT EXISTS ");
      text.append(runner.bucketDatabase(jobId));
      break;
    case Data::JobKind::Rename:
      // The source still lies in the storage itself, unqualified.
      text.append("RENAME TABLE ").appendInt(jobId).append(statement.suffix);
      text.append(" TO ").append(runner.jobTable(jobId, statement.suffix));
      break;
    case Data::JobKind::Alter:
      text.append("ALTER TABLE ").append(runner.jobTable(jobId, statement.suffix));
      text.append(statement.rest);
      break;
    case Data::JobKind::JobIdQuarter:
      // Version-18 jobid rows hold the id divided by 4, truncated.
      text.append("REPLACE INTO jobid (id, serverid) VALUES (");
      text.appendInt(jobId / 4).append(", 0)");
      break;
    case Data::JobKind::JobIdPair:
      text.append("REPLACE INTO jobid (id, realid, serverid) VALUES (");
      text.appendInt(jobId).append(",").appendInt(jobId).append(", 0)");
      break;
  }
  return text;
}

// A per-job statement. One that numbers its row anew is marked before it is
// sent and, for the job in flight at a cut, not sent again when it took
// effect; every other one bears being sent again.
KnOutcome runJobStatement(const KnString& text, bool inFlight, KnStepRunner& runner) {
  if (!KnStatementTraits::numbersAnew(text)) return runner.runSilent(text);
  bool took = false;
  KnOutcome outcome = inFlight ? runner.tookEffect(text, &took) : KnOutcome::ok();
  if (outcome.isOk() && !took) outcome = runner.markBefore(text);
  if (outcome.isOk() && !took) outcome = runner.runSilent(text);
  return outcome;
}

// One pass of a per-job walk: the highest id, the log line (unless a meter
// on the terminal stands for it), the statements.
KnOutcome runJob(const Data::Action& action, int jobId, bool inFlight, bool metered, Walk& walk) {
  if (jobId > walk.highest) walk.highest = jobId;
  if (action.logJobs && !metered) walk.runner.logUpgradingJob(jobId);
  KnOutcome outcome = KnOutcome::ok();
  for (const Data::JobStatement& statement : action.perJob) {
    if (outcome.isOk())
      outcome =
          runJobStatement(jobStatementText(statement, jobId, walk.runner), inFlight, walk.runner);
  }
  return outcome;
}

// True when a statement of job `jobId` numbers its row anew.
bool numbersAnew(const Data::Action& action, int jobId, KnStepRunner& runner) {
  for (const Data::JobStatement& statement : action.perJob)
    if (KnStatementTraits::numbersAnew(jobStatementText(statement, jobId, runner))) return true;
  return false;
}

// Takes the first `count` gathered ids into the highest id, as their passes
// would have.
void trackHighest(Walk& walk, int count) {
  for (int i = 0; i < count; ++i)
    if (walk.ids.at(i)->id() > walk.highest) walk.highest = walk.ids.at(i)->id();
}

// The jobs a resumed pass skips: those recorded as done, when the gathered
// order still has the recorded job in the recorded place (else all are
// redone, which every per-job statement bears).
int jobsToSkip(const Walk& walk) {
  if (walk.position != walk.resume.position || walk.resume.jobs <= 0) return 0;
  int done = walk.resume.jobs;
  if (done > walk.ids.count() || walk.ids.at(done - 1)->id() != walk.resume.job) return 0;
  return done;
}

// The places in the gathered order of the jobs left to do: past the first
// ones recorded done, and not recorded done apart by the workers of a pass
// cut short.
std::vector<int> jobsLeft(const Walk& walk) {
  const std::vector<int> none;
  const std::vector<int>& apart =
      walk.position == walk.resume.position ? walk.resume.doneApart : none;
  std::vector<int> left;
  for (int i = jobsToSkip(walk); i < walk.ids.count(); ++i)
    if (!std::binary_search(apart.begin(), apart.end(), walk.ids.at(i)->id())) left.push_back(i);
  return left;
}

// How many of the jobs left run here, in order, before the rest goes to
// the workers: all of them on one worker, else those up to the last whose
// jobid row the server numbers anew (its number depends on the rows sent
// before it, so it keeps its place in the order; the rows of the others are
// the same whatever order they come in).
size_t jobsInOrder(const Data::Action& action, const std::vector<int>& left, Walk& walk) {
  if (walk.runner.passWorkers() <= 1) return left.size();
  size_t inOrder = 0;
  for (size_t k = 0; k < left.size(); ++k)
    if (numbersAnew(action, walk.ids.at(left[k])->id(), walk.runner)) inOrder = k + 1;
  return inOrder;
}

// The per-job statements for every gathered job; the count is read again
// before each pass. Each finished job is recorded, so a resumed run sends
// again only the statements of the jobs in flight at the cut: recording
// less often would send again those of jobs already done, and a jobid row
// numbered anew does not bear that. The jobs run here are recorded as the
// first ones done, those on workers each apart.
KnOutcome eachJob(const Data::Action& action, Walk& walk) {
  KnOutcome outcome = KnOutcome::ok();
  std::vector<int> left = jobsLeft(walk);
  trackHighest(walk, walk.ids.count());  // every job is done when the pass ends
  bool resumed = walk.position == walk.resume.position;
  KnProgressMeter meter(
      "upgrading: " + KnString(walk.from) + " to " + KnString(walk.from + 1) + ", per-job pass",
      "jobs", static_cast<int>(left.size()));
  size_t inOrder = jobsInOrder(action, left, walk);
  for (size_t k = 0; outcome.isOk() && k < inOrder; ++k) {
    int i = left[k];
    int id = walk.ids.at(i)->id();
    outcome = runJob(action, id, resumed && k == 0, meter.shown(), walk);
    if (outcome.isOk()) outcome = walk.runner.jobDone(walk.position, i + 1, id);
    meter.advance();
  }
  if (!outcome.isOk() || inOrder == left.size()) return outcome;
  KnIntList apart;
  for (size_t k = inOrder; k < left.size(); ++k) apart.append(walk.ids.at(left[k])->id());
  return walk.runner.runJobsApart(
      walk.position, apart,
      [&](int id, KnStringList* statements) {
        for (const Data::JobStatement& statement : action.perJob)
          statements->append(new KnString(jobStatementText(statement, id, walk.runner)));
      },
      action.logJobs, &meter);
}

// A fixed statement; on the resumed position, not again when it took effect.
KnOutcome runFixed(const Data::Action& action, Walk& walk) {
  KnString text = statementText(action.statement);
  if (walk.position == walk.resume.position) {
    bool took = false;
    KnOutcome outcome = walk.runner.tookEffect(text, &took);
    if (!outcome.isOk() || took) return outcome;
  }
  return walk.runner.runReported(text);
}

// The ids ascending; the last one is the highest.
KnOutcome gatherAscending(Walk& walk) {
  KnIntList ascending;
  KnOutcome outcome = walk.runner.gatherJobIdsAscending(&ascending);
  if (outcome.isOk() && ascending.count() > 0) walk.highest = ascending.at(ascending.count() - 1);
  return outcome;
}

// The mark is only written for a highest id above 0.
KnOutcome writeHigh(Walk& walk, bool withJobIdRow) {
  if (walk.highest <= 0) return KnOutcome::ok();
  return walk.runner.writeJobIdHigh(walk.highest, withJobIdRow);
}

KnOutcome perform(const Data::Action& action, Walk& walk) {
  switch (action.op) {
    case Data::Op::Run:
      return runFixed(action, walk);
    case Data::Op::GatherJobIds:
      walk.ids.clear();
      return walk.runner.gatherJobIds(&walk.ids);
    case Data::Op::GatherJobIdsAscending:
      return gatherAscending(walk);
    case Data::Op::EachJob:
      return eachJob(action, walk);
    case Data::Op::MarkJobIdHigh:
      return walk.runner.markJobIdHigh(walk.ids, true);
    case Data::Op::WriteJobIdHigh:
      return writeHigh(walk, false);
    case Data::Op::WriteJobIdHighWithRow:
      return writeHigh(walk, true);
  }
  return KnOutcome::ok();
}

}  // namespace

int KnUpgradeSteps::positionCount(int from) {
  const Data::Step* step = KnUpgradeData::step(from);
  if (step == nullptr) return -1;
  int count = 0;
  for (const Data::Action& action : step->actions)
    if (hasPosition(action.op)) ++count;
  return count;
}

KnOutcome KnUpgradeSteps::runStep(int from, KnStepRunner& runner, int firstPosition,
                                  const Resume& resume) {
  const Data::Step* step = KnUpgradeData::step(from);
  if (step == nullptr) return KnOutcome::refused("no upgrade step from version " + KnString(from));
  Walk walk{from, runner, {}, 0, firstPosition, resume};
  KnOutcome outcome = KnOutcome::ok();
  for (const Data::Action& action : step->actions) {
    if (!outcome.isOk()) break;
    if (!hasPosition(action.op)) {
      outcome = perform(action, walk);  // reads: always again
      continue;
    }
    if (walk.position >= resume.position) {
      outcome = perform(action, walk);
      if (outcome.isOk()) outcome = runner.positionsDone(walk.position + 1);
    } else if (action.op == Data::Op::EachJob) {
      trackHighest(walk, walk.ids.count());  // a pass done still sets the mark
    }
    ++walk.position;
  }
  return outcome;
}
