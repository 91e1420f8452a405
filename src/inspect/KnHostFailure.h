#ifndef KN_HOST_FAILURE_H
#define KN_HOST_FAILURE_H

#include <vector>

#include "core/base/KnString.h"
#include "core/db/KnDatabase.h"

// The ERROR lines of work that could not reach a server it needed, naming
// the server and why: one that refused the login (no retry helps), a host of
// a replicated set lost in the middle of the work, or no server at all; or
// of work stopped by a refusal it must not go past (see KnRefusal).
class KnHostFailure {
 public:
  // The line for the failure of the last operation of `database`: `what` it
  // was doing, the first line of `statement`, the client's error, then
  // `then` (what the run does now, e.g. "Stopping; nothing more was sent.").
  // A host of a replicated set is named, with why nothing more went to any
  // host; a refused login names the host and the account, never the password.
  static KnString line(KnDatabase& database, const char* what, const KnString& statement,
                       const char* then);
  // The line when `hosts` (connection indices) did not answer before the
  // first change; `nothing` says what was not done ("nothing was changed on
  // any host").
  static KnString unanswered(const KnDatabase& database, const std::vector<int>& hosts,
                             const char* nothing);
  // Why the connection at `index` did not answer: its client error, or the
  // refused login.
  static KnString reason(const KnDatabase& database, int index);
  // "did not answer: <error>", or "refused the login of user '<user>': <error>".
  static KnString reason(bool loginRefused, const KnString& user, const KnString& error);
  // The first line of `statement`.
  static KnString firstLine(const KnString& statement);
};

#endif
