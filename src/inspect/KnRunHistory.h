#ifndef KN_RUN_HISTORY_H
#define KN_RUN_HISTORY_H

#include <string>
#include <vector>

#include "core/base/KnJson.h"
#include "core/base/KnString.h"
#include "inspect/KnCatalog.h"
#include "inspect/KnReportOutput.h"

// The history of the runs that changed a storage: one row per run in
// kntabledef_lock.run_history, a table of the tool's own outside the storage
// (the database that holds a cluster's storage lock), so that it outlives an
// erase. A run writes its row when it begins to change something and fills
// in its end when it ends; a row without an end is a run that was cut (or,
// while the storage lock is held, one still running).
//
// This class holds the statements and the reading of rows; KnRunJournal
// sends them.
class KnRunHistory {
 public:
  static const char kDatabase[];
  static const char kTable[];

  // What a run is when it begins.
  struct Start {
    std::string run;  // unique id of the run
    std::string storage;
    std::string started;  // UTC, "YYYY-MM-DD HH:MM:SS"
    std::string toolVersion;
    std::string systemUser;
    std::string systemHost;
    std::string options;
    int versionBefore = -1;  // -1: no storage yet
    std::string backupFile;
  };
  // What it came to.
  struct End {
    std::string ended;
    int versionAfter = -1;
    long long statementsSent = 0;
    long long statementsRefused = 0;
    long long jobsConverted = 0;
    int exitStatus = 0;
    std::string message;
  };
  // A row as read back; `ended` empty and `exitStatus` -1 for a run that
  // recorded no end.
  struct Run {
    Start start;
    End end;
    bool finished = false;
  };

  // The statements that make the table where it is missing.
  static std::vector<std::string> createStatements();
  // The row of a run that begins (`quote` makes a string literal).
  static std::string startStatement(const Start& start, std::string (*quote)(const std::string&));
  static std::string endStatement(const std::string& run, const End& end,
                                  std::string (*quote)(const std::string&));
  // The last `count` runs of `storage`, newest first, in the column order
  // fromRow reads.
  static std::string readStatement(const std::string& storage, int count,
                                   std::string (*quote)(const std::string&));
  static Run fromRow(const std::vector<std::string>& row);
  // The last `count` runs of `storage` read through `source`, newest first;
  // none before the first recorded run. When the account may not read the
  // history, none either, and `denied` (when given) says what it needs.
  // False when no server answered.
  static bool readRuns(KnRowSource& source, const std::string& storage, int count,
                       std::vector<Run>* runs, std::string* denied = nullptr);
  // What an account needs to read the history.
  static std::string readPrivilege();

  // One line for people: when, versions, outcome, counts, who, options,
  // backup. `running` says what a run without an end is.
  static std::string describe(const Run& run, bool running);
  // The run for scripts: every column under its own name (null where the
  // row holds none; every end column of a run without an end) and "state":
  // "finished", "running" or "interrupted".
  static void writeJson(KnJson& json, const Run& run, bool running);
  // --runs: `runs` (newest first; the newest still running when
  // `newestRunning`) one line each, or a line saying the storage has none;
  // or the member "runs" of the JSON document, an array of writeJson's
  // objects.
  static void report(KnReportOutput& output, const std::string& storage,
                     const std::vector<Run>& runs, bool newestRunning);
  // `when` as "YYYY-MM-DD HH:MM:SS" (UTC).
  static std::string utcText(long long seconds);
};

#endif
