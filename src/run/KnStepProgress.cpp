/*
 * Reads and writes the progress record of the storage selected on the given database object. Each
 * write builds one statement from KnProgressTable or KnStatementTraits, sends it with kEvery, and
 * returns false when the send fails. read fills a Place in up to three queries: first whether the
 * table, its mark column and the table of jobs done apart exist; then the record's row; then, only
 * when that row and the apart table both exist, the jobs recorded done apart at the row's
 * positions. begin sends the create statement before the row's statement and stops at the first
 * that fails.
 */
#include "run/KnStepProgress.h"

#include "schema/KnStatementTraits.h"

namespace {
const int kEvery = KnDatabase::kEvery;
}  // namespace

KnStepProgress::KnStepProgress(KnDatabase& database) : database_(database) {}

bool KnStepProgress::send(const KnString& statement) {
  return database_.execute(statement, kEvery);
}

bool KnStepProgress::read(Place* place) {
  *place = Place();
  bool exists = false;
  bool marks = false;
  bool apart = false;
  if (!database_.queryRows(KnProgressTable::columnsQuery("DATABASE()").c_str(), kEvery,
                           [&](KnRecord& row) {
                             exists = row.integer(0) > 0;
                             marks = row.integer(1) > 0;
                             apart = row.integer(2) > 0;
                             // Returning false stops after the first row; the query answers a
                             // single row of three counts.
                             return false;
                           }))
    return false;
  // apartTable is reported even when the main table is missing.
  place->apartTable = apart;
  // With no table, kind keeps its Place() default, and a reached query counts as success.
  if (!exists) return true;
  place->marks = marks;
  place->kind = Kind::kUpgrade;  // refined by the row; a table without one: just begun
  bool hasRow = false;
  bool reached = database_.queryRows(KnProgressTable::rowQuery("tablestep").c_str(), kEvery,
                                     [&](KnRecord& row) {
                                       hasRow = true;
                                       std::vector<std::string> columns;
                                       for (int i = 0; i < 5; ++i)
                                         columns.push_back(row.text(i).chars());
                                       KnProgressTable::fromRow(columns, place);
                                       return false;
                                     });
  // A table without a row gives version -1, which no requested version of 0 or above matches.
  if (reached && !hasRow) place->version = -1;  // unknown: the caller decides
  // Without a row or without the apart table, no apart query is sent, and the result of the row
  // query is returned; false here also covers an unreached row query.
  if (!reached || !apart || !hasRow) return reached;
  return database_.queryRows(
      KnProgressTable::apartQuery("tablestep_jobs", place->positions).c_str(), kEvery,
      [&](KnRecord& row) {
        place->doneApart.push_back(row.integer(0));
        // Returning true keeps reading, so every job id recorded apart is collected in server
        // order.
        return true;
      });
}

bool KnStepProgress::begin(Kind kind, int version) {
  return send(KnProgressTable::createStatement()) &&
         send(KnProgressTable::beginStatement(kind, version));
}

bool KnStepProgress::addMarks() { return send(KnProgressTable::addMarkStatement()); }

bool KnStepProgress::positionsDone(int next) {
  return send(KnProgressTable::positionsStatement(next));
}

bool KnStepProgress::jobDone(int jobs, int job) {
  return send(KnProgressTable::jobStatement(jobs, job));
}

bool KnStepProgress::markBefore(const KnString& statement) {
  KnString mark = KnStatementTraits::markStatement(statement);
  // An empty mark means the statement needs none, so nothing is sent and the result is true.
  return mark.empty() || send(mark);
}

bool KnStepProgress::finish() { return send(KnProgressTable::finishStatement()); }

bool KnStepProgress::beginApart() { return send(KnProgressTable::apartCreateStatement()); }

bool KnStepProgress::finishApart() { return send(KnProgressTable::apartDropStatement()); }
