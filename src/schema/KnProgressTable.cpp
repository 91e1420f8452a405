/*
 * Builds the SQL text that creates, updates, reads and drops the progress tables tablestep and
 * tablestep_jobs, and turns a row read back into a Place. Work begins with createStatement then
 * beginStatement. It advances through positionsStatement and jobStatement, or apartJobStatement on
 * the side table for passes run on workers. It ends with apartDropStatement and finishStatement.
 * The queries read the record back, so interrupted work can be resumed or described.
 */
#include "schema/KnProgressTable.h"

#include <cstdlib>

const char* KnProgressTable::kindName(Kind kind) {
  switch (kind) {
    case Kind::kBuild:
      return "build";
    case Kind::kUpgrade:
      return "upgrade";
    case Kind::kAlign:
      return "align";
    case Kind::kNone:
      break;
  }
  // kNone has no stored name and yields the empty string.
  return "";
}

KnProgressTable::Kind KnProgressTable::kindOf(const std::string& name) {
  if (name == "build") return Kind::kBuild;
  if (name == "align") return Kind::kAlign;
  // Only "build" and "align" are tested, so "upgrade" itself reaches this line together with every
  // unknown name.
  return Kind::kUpgrade;
}

KnString KnProgressTable::describe(const Place& place) {
  if (place.kind == Kind::kBuild)
    return "the construction of version " + KnString(place.version) + " at position " +
           KnString(place.positions);
  if (place.kind == Kind::kAlign)
    return "the alignment with version " + KnString(place.version) + " at position " +
           KnString(place.positions);
  // A negative version on an upgrade place stands for a table without its row, so no position is
  // given.
  if (place.version < 0) return KnString("a step just begun");
  KnString where = "step " + KnString(place.version) + " to " + KnString(place.version + 1) +
                   " at position " + KnString(place.positions);
  // Jobs done apart take precedence: with 2 in-order jobs and 3 apart it reports 5 done, 3 of them
  // by workers, and omits the last in-order job.
  if (!place.doneApart.empty())
    where.append(", " + KnString(place.jobsDone()) + " jobs of the pass done (" +
                 KnString(static_cast<int>(place.doneApart.size())) + " of them by workers)");
  else if (place.jobs > 0)
    where.append(", after job " + KnString(place.job) + " (" + KnString(place.jobs) +
                 " jobs of the pass done)");
  return where;
}

KnString KnProgressTable::createStatement() {
  // The table is made empty; beginStatement inserts its single row and leaves `mark` null.
  return "CREATE TABLE tablestep (kind CHAR(8), version INTEGER, positions INTEGER, jobs INTEGER, "
         "job INTEGER, mark INTEGER) ENGINE=InnoDB";
}

KnString KnProgressTable::beginStatement(Kind kind, int version) {
  return "INSERT INTO tablestep (kind, version, positions, jobs, job) VALUES ('" +
         KnString(kindName(kind)) + "', " + KnString(version) + ", 0, 0, 0)";
}

KnString KnProgressTable::addMarkStatement() {
  return "ALTER TABLE tablestep ADD COLUMN mark INTEGER";
}

KnString KnProgressTable::positionsStatement(int next) {
  // Moving to a new position resets the job count, the last job and the mark, so a resume at
  // `next` starts that pass from its first job.
  return "UPDATE tablestep SET positions = " + KnString(next) + ", jobs = 0, job = 0, mark = NULL";
}

KnString KnProgressTable::jobStatement(int jobs, int job) {
  // Each recorded job also clears `mark`.
  return "UPDATE tablestep SET jobs = " + KnString(jobs) + ", job = " + KnString(job) +
         ", mark = NULL";
}

KnString KnProgressTable::finishStatement() { return "DROP TABLE tablestep"; }

KnString KnProgressTable::apartCreateStatement() {
  // The composite key lets the same job be recorded once per position only.
  return "CREATE TABLE tablestep_jobs (position INTEGER NOT NULL, job INTEGER NOT NULL, PRIMARY "
         "KEY (position, job)) ENGINE=InnoDB";
}

KnString KnProgressTable::apartJobStatement(int position, int job) {
  return "INSERT INTO tablestep_jobs (position, job) VALUES (" + KnString(position) + ", " +
         KnString(job) + ")";
}

KnString KnProgressTable::apartDropStatement() { return "DROP TABLE tablestep_jobs"; }

std::string KnProgressTable::apartQuery(const std::string& table, int position) {
  return "SELECT job FROM " + table + " WHERE position = " + std::to_string(position) +
         " ORDER BY job";
}

std::string KnProgressTable::columnsQuery(const std::string& schema) {
  // COALESCE turns the SUM into 0 when tablestep has no columns (it does not exist), so the query
  // returns one row either way.
  return "SELECT COUNT(*), COALESCE(SUM(COLUMN_NAME = 'mark'), 0), (SELECT COUNT(*) FROM "
         "information_schema.TABLES WHERE TABLE_SCHEMA = " +
         schema +
         " AND TABLE_NAME = 'tablestep_jobs') FROM information_schema.COLUMNS WHERE TABLE_SCHEMA "
         "= " +
         schema + " AND TABLE_NAME = 'tablestep'";
}

std::string KnProgressTable::rowQuery(const std::string& table) {
  return "SELECT kind, version, positions, jobs, job FROM " + table;
}

void KnProgressTable::fromRow(const std::vector<std::string>& row, Place* place) {
  // A short row leaves `place` untouched; marks, apartTable and doneApart are never set from this
  // row.
  if (row.size() < 5) return;
  place->kind = kindOf(row[0]);
  // atoi gives 0 for text that does not begin with a number.
  place->version = std::atoi(row[1].c_str());
  place->positions = std::atoi(row[2].c_str());
  place->jobs = std::atoi(row[3].c_str());
  place->job = std::atoi(row[4].c_str());
}
