#ifndef KN_PROGRESS_TABLE_H
#define KN_PROGRESS_TABLE_H

#include <string>
#include <vector>

#include "core/base/KnString.h"

// The progress record of a construction, an upgrade step or an alignment:
// the storage's own table `tablestep`, made when the work begins and
// dropped right after it is recorded as finished. A per-job pass run in
// order records how many of its jobs are done (they are the first ones); a
// pass run on several workers finishes its jobs in no order and records
// each one as a row of `tablestep_jobs` (made for the first such pass of the
// work, dropped just before `tablestep`). This class holds what the record
// is and the statements that keep it; they all name the tables.
class KnProgressTable {
 public:
  enum class Kind { kNone, kBuild, kUpgrade, kAlign };

  // What the table holds.
  struct Place {
    Kind kind = Kind::kNone;     // kNone: no work was cut short
    int version = 0;             // the version built or aligned to, or the step's from-version
    int positions = 0;           // positions done
    int jobs = 0;                // jobs done in the per-job pass at `positions`
    int job = 0;                 // the last of them
    bool marks = true;           // false: a table from before the column `mark`
    bool apartTable = false;     // the table tablestep_jobs stands
    std::vector<int> doneApart;  // jobs of that pass recorded done by its workers, ascending
    // Jobs of the pass at `positions` done, in order or apart.
    int jobsDone() const { return jobs + static_cast<int>(doneApart.size()); }
  };

  // "build", "upgrade" or "align", as kept in the table.
  static const char* kindName(Kind kind);
  // The kind a kept name stands for (an unknown one: an upgrade step).
  static Kind kindOf(const std::string& name);
  // Where the work stands, for people: "step 17 to 18 at position 3, after
  // job 200 (2 jobs of the pass done)", "the construction of version 32 at
  // position 12", or "a step just begun" for a table without its row.
  static KnString describe(const Place& place);

  // The table made, with its row for work of `kind` on `version`.
  static KnString createStatement();
  static KnString beginStatement(Kind kind, int version);
  // The column `mark` added to a table made before it had one.
  static KnString addMarkStatement();
  // The positions before `next` recorded as done.
  static KnString positionsStatement(int next);
  // `jobs` jobs of the current pass recorded as done, the last one `job`.
  static KnString jobStatement(int jobs, int job);
  // The table dropped: the work is finished.
  static KnString finishStatement();
  // The table of jobs done apart made, a job of the pass at `position`
  // recorded in it, the table dropped.
  static KnString apartCreateStatement();
  static KnString apartJobStatement(int position, int job);
  static KnString apartDropStatement();

  // How many columns the table has, whether `mark` is one of them, and
  // whether the table of jobs done apart stands, in the database `schema`
  // names (an SQL expression: "DATABASE()" or a string literal).
  static std::string columnsQuery(const std::string& schema);
  // The jobs recorded done apart in the pass at `position`, ascending, from
  // the table named `table` ("tablestep_jobs", or qualified).
  static std::string apartQuery(const std::string& table, int position);
  // The row of the table named `table` ("tablestep", or qualified).
  static std::string rowQuery(const std::string& table);
  // The place a row of rowQuery holds (kind, version, positions, jobs, job).
  static void fromRow(const std::vector<std::string>& row, Place* place);
};

#endif
