#ifndef KN_STEP_PROGRESS_H
#define KN_STEP_PROGRESS_H

#include "core/base/KnString.h"
#include "core/db/KnDatabase.h"
#include "schema/KnProgressTable.h"

// Keeps the progress record (see KnProgressTable) of the storage selected on
// a database object, so that a construction, an upgrade step or an
// alignment cut short resumes where it stopped. Every statement this class
// sends names `tablestep`.
class KnStepProgress {
 public:
  typedef KnProgressTable::Kind Kind;
  typedef KnProgressTable::Place Place;

  explicit KnStepProgress(KnDatabase& database);

  // Reads the place, with the jobs recorded done apart in the pass at it;
  // false when no server answered. A table without a row reads as work
  // just begun.
  bool read(Place* place);
  // Creates the table and its row for work of `kind` on `version`.
  bool begin(Kind kind, int version);
  // Adds the column `mark` to a table made before it had one, which every
  // record names.
  bool addMarks();
  // Records the positions before `next` as done.
  bool positionsDone(int next);
  // Records `jobs` jobs of the current pass as done, the last one `job`.
  bool jobDone(int jobs, int job);
  // Before a statement that numbers its row anew: keeps its table's highest
  // key in the record, which tells a resumed run whether it took effect.
  // True for any other.
  bool markBefore(const KnString& statement);
  // Drops the table: the work is recorded as finished.
  bool finish();
  // Makes and drops the table of jobs done apart (see KnProgressTable).
  bool beginApart();
  bool finishApart();

 private:
  bool send(const KnString& statement);

  KnDatabase& database_;
};

#endif
