#include "daemon/KnUpgradeSteps.h"

#include "daemon/KnUpgradeData.h"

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
  KnStepRunner& runner;
  KnJobIdList ids;
  int highest;
};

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

// One pass of a per-job walk: the highest id, the log line, the statements.
KnOutcome runJob(const Data::Action& action, int jobId, Walk& walk) {
  if (jobId > walk.highest) walk.highest = jobId;
  if (action.logJobs) walk.runner.logUpgradingJob(jobId);
  KnOutcome outcome = KnOutcome::ok();
  for (const Data::JobStatement& statement : action.perJob) {
    if (outcome.isOk())
      outcome = walk.runner.runSilent(jobStatementText(statement, jobId, walk.runner));
  }
  return outcome;
}

// The per-job statements for every gathered job; the count is read again
// before each pass.
KnOutcome eachJob(const Data::Action& action, Walk& walk) {
  KnOutcome outcome = KnOutcome::ok();
  for (int i = 0; outcome.isOk() && i < walk.ids.count(); ++i)
    outcome = runJob(action, walk.ids.at(i)->id(), walk);
  return outcome;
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
      return walk.runner.runReported(statementText(action.statement));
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

KnOutcome KnUpgradeSteps::runStep(int from, KnStepRunner& runner) {
  const Data::Step* step = KnUpgradeData::step(from);
  if (step == nullptr) return KnOutcome::refused("no upgrade step from version " + KnString(from));
  Walk walk{runner, {}, 0};
  KnOutcome outcome = KnOutcome::ok();
  for (const Data::Action& action : step->actions) {
    if (outcome.isOk()) outcome = perform(action, walk);
  }
  return outcome;
}
