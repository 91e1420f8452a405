/*
 * Prints report lines straight to standard output in text mode, or collects each report's member
 * into one JSON object that document closes after adding the run's exit status and error.
 */
#include "inspect/KnReportOutput.h"

#include "core/base/KnEnv.h"

// The object opens here so that every member written later lands inside it; document writes the
// closing brace.
KnReportOutput::KnReportOutput(Format format) : format_(format) {
  if (json()) json_.openObject();
}

void KnReportOutput::printLines(const std::vector<std::string>& lines) {
  if (json()) return;
  for (const std::string& line : lines) KnEnv::current()->print((line + "\n").c_str());
  KnEnv::current()->flushOut();
}

KnJson& KnReportOutput::member(const std::string& name) { return json_.key(name); }

std::string KnReportOutput::document(int exitStatus, const std::string& error) {
  json_.key("exit_status").number(exitStatus).key("error").stringOrNull(error);
  return json_.closeObject().text();
}

bool KnReportOutput::parseFormat(const std::string& word, Format* format) {
  if (word == "text")
    *format = Format::kText;
  else if (word == "json")
    *format = Format::kJson;
  else
    return false;
  return true;
}
