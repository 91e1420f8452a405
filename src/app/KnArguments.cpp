#include "app/KnArguments.h"

#include "core/base/KnToolVersion.h"
#include "schema/KnSchemaData.h"

KnString KnArguments::targetVersion(const KnParam& param, int* target) {
  *target = KnSchemaData::kLatest;
  KnString table;
  param.text("table", table);
  if (table.empty()) return KnString();
  // Digits only (no sign, blank or fraction); a long run of them saturates
  // toInt and is refused as too high.
  int version = table.isDigits() ? table.toInt() : -1;
  if (version < 0 || version > KnSchemaData::kLatest)
    return "ERROR: --table takes a schema version from 0 to " + KnString(KnSchemaData::kLatest) +
           "; \"" + table + "\" is not one.";
  *target = version;
  return KnString();
}

KnString KnArguments::unexpectedWord(const KnParam& param) {
  if (param.argumentCount() == 0) return KnString();
  return "ERROR: unexpected argument \"" + param.argument(0) +
         "\": the tool takes options (beginning with a dash, such as --check) and the values "
         "of --table and --jobs only; nothing was done.";
}

KnString KnArguments::reportFormat(const KnParam& param, bool inspecting,
                                   KnReportOutput::Format* format) {
  *format = KnReportOutput::Format::kText;
  KnString word;
  if (!param.text("format", word)) return KnString();
  if (!KnReportOutput::parseFormat(word.chars(), format))
    return "ERROR: --format takes text or json; \"" + word + "\" is not one.";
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
