/*
 * Prints each statement as a script line, writing the session statements before the first one, and
 * prints a changing statement once even though it is sent to several connections in turn.
 */
#include "dryrun/KnDryRunScript.h"

KnDryRunScript::KnDryRunScript(KnCommentingEnv& out, const std::vector<KnString>& session)
    : out_(out), session_(session) {}

KnString KnDryRunScript::scriptText(const KnString& statement) {
  int end = statement.length();
  while (end > 0 && (statement.charAt(end - 1) == '\n' || statement.charAt(end - 1) == '\r')) --end;
  KnString text;
  text.assign(statement.chars(), end);
  text.append(";\n");
  return text;
}

bool KnDryRunScript::add(const void* from, const KnString& statement) {
  // A repeat from a connection not yet sent it is skipped; a repeat to a connection that already
  // had it prints again.
  if (started_ && statement == last_ && sentTo_.insert(from).second) return false;
  last_ = statement;
  sentTo_ = {from};
  if (!started_) {
    started_ = true;
    for (const KnString& setting : session_) out_.writeScript(scriptText(setting));
  }
  out_.writeScript(scriptText(statement));
  return true;
}
