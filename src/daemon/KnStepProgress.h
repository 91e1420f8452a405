#ifndef KN_STEP_PROGRESS_H
#define KN_STEP_PROGRESS_H

#include "core/base/KnString.h"
#include "core/db/KnDatabase.h"

// Where a construction or an upgrade step stands, kept in the storage's own
// table `tablestep` so that a run cut short resumes where it stopped. The
// table is created when the work begins and dropped right after it is
// recorded as finished: a storage at rest holds exactly its version's tables.
//
// Every statement this class sends names `tablestep`.
class KnStepProgress {
 public:
  enum class Kind { kNone, kBuild, kUpgrade, kAlign };

  // What the table holds.
  struct Place {
    Kind kind = Kind::kNone;  // kNone: no work was cut short
    int version = 0;          // the version built or aligned to, or the step's from-version
    int positions = 0;        // positions done
    int jobs = 0;             // jobs done in the per-job pass at `positions`
    int job = 0;              // the last of them
    bool marks = true;        // false: a table from before the column `mark`
  };

  explicit KnStepProgress(KnDatabase& database);

  // Reads the place of the storage selected on the connections; false when
  // no server answered. A table without a row reads as work just begun.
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
  // Whether `statement` numbers its row anew each time it is sent.
  static bool numbersAnew(const KnString& statement);
  // Before such a statement: keeps its table's highest key in the record,
  // which tells a resumed run whether it took effect. True for any other.
  bool markBefore(const KnString& statement);
  // Drops the table: the work is recorded as finished.
  bool finish();

  // The statement that tells whether `statement` already took effect, for
  // the statements that would leave a second row or index when sent twice
  // (for one that numbers its row anew: when it was marked before it);
  // empty for every other statement (they are refused, or change nothing,
  // the second time).
  static KnString effectQuery(const KnString& statement);

  // Where the work stands, for people: "step 17 to 18 at position 3, after
  // job 200 (2 jobs of the pass done)", "the construction of version 32 at
  // position 12", or "a step just begun" for a table without its row.
  static KnString describe(const Place& place);

  // "build", "upgrade" or "align", as kept in the table.
  static const char* kindName(Kind kind);

 private:
  KnDatabase& database_;
};

#endif
