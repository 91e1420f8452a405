#ifndef KN_REPORT_OUTPUT_H
#define KN_REPORT_OUTPUT_H

#include <string>
#include <vector>

#include "core/base/KnJson.h"

// Where the inspection commands (--status, --check, --runs) put what they
// found: lines on standard output as they come (text, the default), or one
// member each of a single JSON document that the driver prints when the
// run ends (--format json). Each report builds its data once and renders
// it either way.
class KnReportOutput {
 public:
  enum class Format { kText, kJson };

  explicit KnReportOutput(Format format = Format::kText);

  bool json() const { return format_ == Format::kJson; }
  // Text: prints each line with a line end, then flushes. JSON: nothing.
  void printLines(const std::vector<std::string>& lines);
  // JSON: the document's writer with the member `name` begun; the caller
  // writes its value.
  KnJson& member(const std::string& name);
  // The whole document: the members written so far, then "exit_status" and
  // "error" (the message of a run that failed, null otherwise).
  std::string document(int exitStatus, const std::string& error);

  // "text" or "json" into `format`; false for any other word.
  static bool parseFormat(const std::string& word, Format* format);

 private:
  Format format_;
  KnJson json_;
};

#endif
