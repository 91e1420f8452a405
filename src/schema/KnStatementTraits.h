#ifndef KN_STATEMENT_TRAITS_H
#define KN_STATEMENT_TRAITS_H

#include "core/base/KnString.h"

// What the tool's statements do beyond their text: which would leave a
// second row or index when the one in flight at a cut is sent again, which
// number their row anew each time they are sent, which only read, and
// which work on a scratch database rather than the storage.
class KnStatementTraits {
 public:
  // The mark that begins a statement on the tool's own scratch databases:
  // it changes nothing of the storage (a dry run sends it as it sends reads).
  static constexpr const char* kScratchMark = "/* scratch */ ";

  // True for a statement that only reads (SELECT, SHOW).
  static bool isRead(const KnString& statement);
  // True for a statement that begins with kScratchMark.
  static bool isScratch(const KnString& statement);
  // True for a statement that sets up the session ("use", "SET SESSION").
  static bool isSession(const KnString& statement);

  // Whether `statement` numbers its row anew each time it is sent (an
  // AUTO_INCREMENT key given 0).
  static bool numbersAnew(const KnString& statement);
  // For such a statement, what keeps its table's highest key in the
  // progress record before it is sent; empty for any other.
  static KnString markStatement(const KnString& statement);
  // The read that tells whether `statement` already took effect, for the
  // statements that would leave a second row or index when sent twice (for
  // one that numbers its row anew: when it was marked before it); empty for
  // every other statement (they are refused, or change nothing, the second
  // time).
  static KnString effectQuery(const KnString& statement);
};

#endif
