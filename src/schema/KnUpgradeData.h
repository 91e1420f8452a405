#ifndef KN_UPGRADE_DATA_H
#define KN_UPGRADE_DATA_H

#include <vector>

// The own work of every upgrade step N to N+1 (N = 0 to the current version - 1) as tables of
// actions that KnUpgradeSteps walks. The step's frame (announcement, the
// tableversion record, the CREATE TABLE tableversion of step 0 to 1) is not
// in here: the schema manager runs it.
//
// Fixed statements are always reported; per-job statements are always
// silent. That is how every step lists them, so no entry carries a flag.
class KnUpgradeData {
 public:
  // Leading whitespace of the column lines of a multi-line statement.
  enum class Indent {
    Tab,                  // one tab before each column line
    EightSpaces,          // eight spaces before each column line
    ThreeSpaces,          // three spaces before each column line
    TabsLastThreeSpaces,  // a tab before each, three spaces before the last
  };

  // A fixed statement: one line when `columns` is empty, otherwise the first
  // line, "(", the indented column lines and the closing line.
  struct Statement {
    const char* first;
    std::vector<const char*> columns;
    Indent indent;
    const char* closing;
  };

  // How a per-job statement is built for job J.
  enum class JobKind {
    CreateBucket,  // "CREATE DATABASE IF NOT EXISTS " + J's bucket database
    Rename,        // "RENAME TABLE " J suffix " TO " + J's table in its bucket
    Alter,         // "ALTER TABLE " + J's table in its bucket + rest
    JobIdQuarter,  // the version-18 jobid row: J/4 and server 0
    JobIdPair,     // the version-21 jobid row: J as id and realid, server 0
  };

  // One per-job statement: its kind, the table suffix and the text after the
  // table name (both only where the kind uses them).
  struct JobStatement {
    JobKind kind;
    const char* suffix;
    const char* rest;
  };

  // What one action of a step does.
  enum class Op {
    Run,                    // runReported the statement
    GatherJobIds,           // the job ids in server order
    GatherJobIdsAscending,  // the ids ascending; the highest is the last one
    EachJob,                // per job: track the highest, log, statements
    MarkJobIdHigh,          // markJobIdHigh over the gathered ids, jobid row
    WriteJobIdHigh,         // the highest id found, without the jobid row
    WriteJobIdHighWithRow,  // the highest id found, with the jobid row
  };

  // One action of a step; `statement` is used by Run, `logJobs` and
  // `perJob` by EachJob.
  struct Action {
    Op op;
    Statement statement;
    bool logJobs;
    std::vector<JobStatement> perJob;
  };

  // One upgrade step: the versions it goes between and its actions in order.
  struct Step {
    int from;
    int to;
    std::vector<Action> actions;
  };

  // The step that starts at version `from`, or null when there is none.
  static const Step* step(int from);
};

#endif
