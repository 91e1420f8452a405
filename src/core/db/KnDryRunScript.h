#ifndef KN_DRY_RUN_SCRIPT_H
#define KN_DRY_RUN_SCRIPT_H

#include <vector>

#include "core/base/KnCommentingEnv.h"
#include "core/base/KnString.h"

// The script a dry run prints, which the stock client replays: every
// statement ends with ";" at the end of its last line, and the statements a
// real run's connection sends on opening come first.
class KnDryRunScript {
 public:
  // Writes through `out`; `session` are the statements a connection sends
  // right after it opens.
  KnDryRunScript(KnCommentingEnv& out, const std::vector<KnString>& session);

  // Adds a statement (the session statements first, once).
  void add(const KnString& statement);
  // The statement as a script line: without its trailing line feeds, then
  // ";" and a line feed.
  static KnString scriptText(const KnString& statement);

 private:
  KnCommentingEnv& out_;
  std::vector<KnString> session_;
  bool started_ = false;
};

#endif
