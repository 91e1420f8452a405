#ifndef KN_COMMENTING_ENV_H
#define KN_COMMENTING_ENV_H

#include "core/base/KnEnvWrapper.h"
#include "core/base/KnString.h"

// Standard output as an SQL script: every line written through this layer
// (log lines, announcements, progress) starts with "-- ", so that a client
// replaying the script skips it; the script's own lines go out through
// writeScript, as they stand.
class KnCommentingEnv : public KnEnvWrapper {
 public:
  // Writes through `target`, which must outlive the wrapper.
  explicit KnCommentingEnv(KnEnv* target) : KnEnvWrapper(target) {}

  // The bytes, each line begun with "-- ".
  void writeOut(const char* bytes, int count) override;
  // A script is read by a client, never redrawn on a terminal.
  bool outputIsTerminal() override { return false; }
  // `text` as it stands, after ending a comment line left open.
  void writeScript(const KnString& text);

 private:
  // True while a comment line has been begun and not ended.
  bool lineOpen_ = false;
};

#endif
