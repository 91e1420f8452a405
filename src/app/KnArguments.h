#ifndef KN_ARGUMENTS_H
#define KN_ARGUMENTS_H

#include "core/base/KnString.h"
#include "core/param/KnParam.h"
#include "inspect/KnReportOutput.h"

// What the command line asks beyond the parser's own rules: the target
// version of --table, words that are no option's value, and the --version
// line. Each check answers the ERROR line that ends the run with status 1
// (empty when the command line is usable), before any server is contacted.
class KnArguments {
 public:
  // The --table value as the target version into `target`: a whole number
  // from 0 to the current version; an empty value keeps the current one.
  // Anything else is refused: a target is asked for on purpose, and a typo
  // taken as 0 or as its leading number would build or upgrade to a
  // version nobody asked for.
  static KnString targetVersion(const KnParam& param, int* target);
  // A word that is no option's value: the parser ends the options there and
  // would ignore it and everything after it (a mistyped "check" for
  // "--check" then runs a full upgrade), so it is refused. A number after a
  // --runs that took no count ("--runs -1") is refused as --runs' value.
  static KnString unexpectedWord(const KnParam& param);
  // The --runs count into `count` (kDefaultRuns when it is given without
  // one): a whole number of 1 or more; 0 would list nothing and read as
  // "no run yet".
  static KnString runsCount(const KnParam& param, int* count);
  // Runs --runs lists when it is given no count.
  static const int kDefaultRuns = 10;
  // The --backup value: a folder; an empty one names none (and would
  // silently override database_backup_dir), so it is refused.
  static KnString backupValue(const KnParam& param);
  // True when "--format json" (any unique abbreviation of the option, then
  // "json") stands anywhere in `argv`, also where the parser would refuse
  // the line or stop reading it: a script that asked for a document gets
  // one whatever goes wrong.
  static bool jsonAsked(const KnParam& param, int argc, const char* const* argv);
  // The --format value into `format`: "text" (also when not given) or
  // "json". JSON is refused unless `inspecting` (--status, --check or
  // --runs): no other run prints a report, and a script that asked for a
  // document would get log lines it cannot read.
  static KnString reportFormat(const KnParam& param, bool inspecting,
                               KnReportOutput::Format* format);
  // "kntabledef <release> (builds schema version <current>)" and a line end.
  static KnString versionLine();
};

#endif
