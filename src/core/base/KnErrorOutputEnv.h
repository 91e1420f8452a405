#ifndef KN_ERROR_OUTPUT_ENV_H
#define KN_ERROR_OUTPUT_ENV_H

#include "core/base/KnEnvWrapper.h"

// Standard output kept for one document: everything written through this
// layer (log lines, WARNING and ERROR lines, reports) goes to standard error
// of the layer below, so that what the caller prints through target()
// stands alone on standard output and a script can parse it.
class KnErrorOutputEnv : public KnEnvWrapper {
 public:
  // Writes through `target`, which must outlive the wrapper.
  explicit KnErrorOutputEnv(KnEnv* target) : KnEnvWrapper(target) {}

  // The bytes go to standard error.
  void writeOut(const char* bytes, int count) override { target()->writeErr(bytes, count); }
  // Standard error is not buffered: nothing to flush.
  void flushOut() override {}
  // A line is never redrawn in place on standard error.
  bool outputIsTerminal() override { return false; }
  int terminalColumns() override { return 0; }
};

#endif
