/*
 * Builds the ERROR lines for work that could not reach a server or was stopped by one. line()
 * tries three cases in order: a stopping refusal, then a refused login on the failed host, then an
 * unreached host or no server at all. So a refusal is reported before any connection error.
 * reason() gives the clause for one host and is shared by line() and unanswered(). Only the first
 * line of a statement is quoted, which keeps multi-line SQL out of the ERROR line.
 */
#include "inspect/KnHostFailure.h"

// Counts characters up to the first newline. With no newline the whole statement is kept; an empty
// statement gives an empty line.
KnString KnHostFailure::firstLine(const KnString& statement) {
  KnString line;
  int end = 0;
  while (end < statement.length() && statement.charAt(end) != '\n') ++end;
  line.assign(statement.chars(), end);
  return line;
}

KnString KnHostFailure::reason(bool loginRefused, const KnString& user, const KnString& error) {
  if (loginRefused) return "refused the login of user '" + user + "': " + error;
  // An empty client error becomes "no server answered", so the clause never ends in a bare colon.
  // A refused login keeps its error as given.
  return "did not answer: " + (error.empty() ? KnString("no server answered") : error);
}

KnString KnHostFailure::reason(const KnDatabase& database, int index) {
  return reason(database.loginRefused(index), database.settings().user(),
                database.hostError(index));
}

KnString KnHostFailure::line(KnDatabase& database, const char* what, const KnString& statement,
                             const char* then) {
  const KnRefusal& refusal = database.stoppingRefusal();
  // A refusal the work must not go past wins over any host failure, even when a host was also
  // lost.
  if (refusal.kind != KnRefusal::Kind::kNone)
    return "ERROR: " + database.hostAddress(refusal.host) + " refused [" + firstLine(statement) +
           "] while " + what + ": " + refusal.message + " (" +
           KnString(static_cast<int>(refusal.code)) + "); " + refusal.why() + ". " + then;
  // A negative failedHost names no host, so the login case is skipped and the generic line is
  // built.
  int host = database.failedHost();
  if (host >= 0 && database.loginRefused(host))
    return "ERROR: " + database.hostAddress(host) + " " + reason(database, host) +
           ". Check database_user and database_password in kn.conf. " + then;
  KnString error =
      database.errorText().empty() ? KnString("no server answered") : database.errorText();
  KnString where = "[" + firstLine(statement) + "]: " + error + ". " + then;
  // Without a named host, or off a replicated set, no single host is blamed.
  if (host < 0 || !database.isReplicatedSet())
    return "ERROR: no database server could be reached while " + KnString(what) + " " + where;
  return "ERROR: host " + database.hostAddress(host) + " could not be reached while " + what + " " +
         where +
         " A replicated set is changed on all of its hosts or on none: nothing more went to any "
         "host, and a later run brings every host to the same end.";
}

KnString KnHostFailure::unanswered(const KnDatabase& database, const std::vector<int>& hosts,
                                   const char* nothing) {
  KnString list;
  // Each host is joined with "; ", e.g. two hosts give "<a> did not answer: x; <b> refused the
  // login of user 'u': y".
  for (int host : hosts) {
    if (!list.empty()) list.append("; ");
    list.append(database.hostAddress(host) + " " + reason(database, host));
  }
  return "ERROR: not every host of the replicated set answered (" + list + "); " + nothing +
         ": a replicated set is changed on all of its hosts or on none.";
}
