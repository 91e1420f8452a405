#ifndef KN_UPGRADE_FORECAST_H
#define KN_UPGRADE_FORECAST_H

#include <string>
#include <vector>

#include "core/base/KnJson.h"
#include "inspect/KnCatalog.h"

// The pre-flight reading of an upgrade: what the steps a run would take
// from a storage's recorded version will discard of the rows it holds, and
// which of their statements the server will refuse because of those rows.
// Reads only. It walks the steps' own data (KnUpgradeData) over a model of
// the storage as each statement leaves it, reading from the server only
// what a statement acts on: the rows of a table it drops, empties, creates
// anew or moves to the memory engine, the values of a column it drops or
// narrows, the rows that would share a key it adds, a key an insert
// repeats. The upgrade itself goes on as before: this is information.
class KnUpgradeForecast {
 public:
  // What a step discards.
  enum class Loss {
    kAnew,       // the rows of a table the step drops and creates anew
    kDropped,    // the rows of a table the step drops
    kEmptied,    // the rows of a table the step empties
    kMemory,     // the rows of a table the step moves to the memory engine
    kReplaced,   // rows a REPLACE writes anew (their other columns are lost)
    kColumn,     // the values (not NULL) of a column the step drops
    kCut,        // values longer than the type the step narrows a column to
    kBlanks,     // values whose trailing blanks the CHAR type drops
    kNullToZero  // NULLs a NOT NULL type turns into the type's zero
  };
  struct Discard {
    int step = 0;  // the step from this version to the next
    Loss loss = Loss::kDropped;
    std::string table;
    std::string column;  // empty for rows
    long long count = 0;
    std::string detail;  // the type narrowed to, the key value replaced
  };
  // A statement of a step the server will refuse, and why.
  struct Refusal {
    int step = 0;
    std::string statement;  // its first line, as the step sends it
    std::string what;       // "host primary key"
    std::string why;        // "2 rows share macaddress ''"
  };
  struct Forecast {
    int from = -1;  // the steps read: from `from` to `to`; -1: none pending
    int to = -1;
    std::vector<Discard> discards;
    std::vector<Refusal> refusals;
  };

  // Reads what the steps from the recorded version of `storage` (through
  // `source`, which reaches one host) up to `target` will discard and have
  // refused. No steps pending (or a storage still to be built, which holds
  // no rows): an empty forecast. False when the host did not answer.
  static bool read(KnRowSource& source, const std::string& storage, int target, Forecast* out);

  // The --status value: "passwd 52 rows, restriction 10 rows (step 17 to
  // 18 creates these tables anew); refused: host primary key (2 rows share
  // macaddress '')", or "nothing".
  static std::string describe(const Forecast& forecast);
  // The status member {"from", "to", "discards", "refusals",
  // "refused_statements"}.
  static void writeJson(KnJson& json, const Forecast& forecast);
  // The lines a changing run logs before its first change: one WARNING
  // line per step that discards, one line per step with refusals.
  static std::vector<std::string> stepLines(const Forecast& forecast);
  // What one step discards ("passwd 52 rows, ... (creates these tables
  // anew)"), empty when nothing.
  static std::string stepDiscards(const Forecast& forecast, int step);
};

#endif
