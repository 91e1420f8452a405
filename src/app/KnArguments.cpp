/*
 * Checks a parsed command line beyond what the parser enforces and turns each problem into one
 * ERROR line, where an empty return means the value is usable. Each checker first writes a default
 * into its out-parameter, then reads the option through KnParam::text and refuses what it cannot
 * accept. jsonAsked alone scans the raw argv, so a JSON request is still seen when parsing fails.
 * The anonymous helpers build the shared --runs message and decide whether a typed word names a
 * given option.
 */
#include "app/KnArguments.h"

#include <cstring>

#include "core/base/KnToolVersion.h"
#include "schema/KnSchemaData.h"

KnString KnArguments::targetVersion(const KnParam& param, int* target) {
  *target = KnSchemaData::kLatest;
  KnString table;
  param.text("table", table);
  // No --table, or an empty one, leaves the latest version in place with no error.
  if (table.empty()) return KnString();
  // Digits only (no sign, blank or fraction); a long run of them saturates
  // toInt and is refused as too high.
  int version = table.isDigits() ? table.toInt() : -1;
  // For instance, were kLatest 12: "12" passes, while "13", "-1" and "3a" are refused, because
  // anything that is not all digits becomes -1.
  if (version < 0 || version > KnSchemaData::kLatest)
    return "ERROR: --table takes a schema version from 0 to " + KnString(KnSchemaData::kLatest) +
           "; \"" + table + "\" is not one.";
  *target = version;
  return KnString();
}

namespace {

KnString badRuns(const KnString& value) {
  return "ERROR: --runs takes a whole number of runs, 1 or more; \"" + value + "\" is not one.";
}

// True when `word` types the option `name`: one or more dashes, then a
// prefix of the name that no other declared option shares (or the name).
bool typesOption(const KnParam& param, const KnString& word, const char* name) {
  int dashes = 0;
  while (dashes < word.length() && word.charAt(dashes) == '-') ++dashes;
  // A word with no dash, a word made only of dashes, or a negative number such as "-3" is not an
  // option word.
  if (dashes == 0 || dashes == word.length() || word.isNumber()) return false;
  KnString typed;
  typed.assign(word.chars() + dashes, word.length() - dashes);
  auto startsWith = [&](const KnString& option) {
    return option.length() >= typed.length() &&
           strncmp(option.chars(), typed.chars(), static_cast<size_t>(typed.length())) == 0;
  };
  // An exact name matches even when it prefixes other option names; otherwise the typed prefix
  // must start exactly one declared option, so "--fo" counts for format only if no other option
  // begins with "fo".
  if (!startsWith(KnString(name))) return false;
  if (typed == KnString(name)) return true;
  int matches = 0;
  for (int i = 0; i < param.options().count(); ++i)
    if (startsWith(param.options().at(i)->name())) ++matches;
  return matches == 1;
}

}  // namespace

KnString KnArguments::unexpectedWord(const KnParam& param) {
  if (param.argumentCount() == 0) return KnString();
  const KnString& word = param.argument(0);
  KnString runs;
  // "--runs -1" leaves --runs empty and "-1" as the first stray word, so that word is reported as
  // a bad count instead of an unexpected argument.
  if (word.isNumber() && param.text("runs", runs) && runs.empty()) return badRuns(word);
  return "ERROR: unexpected argument \"" + word +
         "\": the tool takes options (beginning with a dash, such as --check) and the values "
         "of --table, --jobs, --backup, --runs and --format only; nothing was done.";
}

KnString KnArguments::runsCount(const KnParam& param, int* count) {
  *count = kDefaultRuns;
  KnString text;
  if (!param.text("runs", text) || text.empty()) return KnString();
  // The parser takes digits only; toInt saturates a long run of them.
  *count = text.toInt();
  // Example: "--runs 0" gives 0 and is refused, while "25" passes; on refusal *count keeps the
  // parsed value, not kDefaultRuns.
  return *count >= 1 ? KnString() : badRuns(text);
}

KnString KnArguments::backupValue(const KnParam& param) {
  KnString folder;
  // Only a --backup that is given but empty is refused here; an absent option or any non-empty
  // folder passes.
  if (!param.text("backup", folder) || !folder.empty()) return KnString();
  return KnString(
      "ERROR: --backup takes the folder a backup goes to; \"\" names none (leave --backup out "
      "to use database_backup_dir), so nothing was done.");
}

bool KnArguments::jsonAsked(const KnParam& param, int argc, const char* const* argv) {
  // The option word and "json" must be adjacent words; argv[0] is skipped, and a null entry in
  // either position is passed over.
  for (int i = 1; i + 1 < argc; ++i)
    if (argv[i] != nullptr && argv[i + 1] != nullptr &&
        typesOption(param, KnString(argv[i]), "format") && strcmp(argv[i + 1], "json") == 0)
      return true;
  return false;
}

KnString KnArguments::reportFormat(const KnParam& param, bool inspecting,
                                   KnReportOutput::Format* format) {
  *format = KnReportOutput::Format::kText;
  KnString word;
  if (!param.text("format", word)) return KnString();
  if (!KnReportOutput::parseFormat(word.chars(), format))
    return "ERROR: --format takes text or json; \"" + word + "\" is not one.";
  // Format is set back to text before the refusal, so the caller prints the error as a plain line.
  if (*format == KnReportOutput::Format::kJson && !inspecting) {
    *format = KnReportOutput::Format::kText;
    return KnString(
        "ERROR: --format json is for --status, --check and --runs, which print a report; "
        "this run prints none, so nothing was done.");
  }
  return KnString();
}

KnString KnArguments::versionLine() {
  return "kntabledef " + KnString(knToolVersion()) + " (builds schema version " +
         KnString(KnSchemaData::kLatest) + ")\n";
}
