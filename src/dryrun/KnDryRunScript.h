#ifndef KN_DRY_RUN_SCRIPT_H
#define KN_DRY_RUN_SCRIPT_H

#include <set>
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

  // Adds a statement that the connection `from` was sent (the session
  // statements first, once), unless it is the one just added and `from` has
  // not had it yet: the database object sends a changing statement to each
  // connection that takes changes in turn, and whichever is first (a
  // read-only host or replica takes none) prints it. True when added.
  bool add(const void* from, const KnString& statement);
  // The statement as a script line: without its trailing line feeds, then
  // ";" and a line feed.
  static KnString scriptText(const KnString& statement);

 private:
  KnCommentingEnv& out_;
  std::vector<KnString> session_;
  bool started_ = false;
  // The statement added last and the connections it was sent to since.
  KnString last_;
  std::set<const void*> sentTo_;
};

#endif
