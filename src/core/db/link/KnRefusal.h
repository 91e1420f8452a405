#ifndef KN_REFUSAL_H
#define KN_REFUSAL_H

#include "core/base/KnString.h"

// A server's refusal of a statement that a run must not go past: the design
// of the schema work counts a refused statement as done (a step re-run meets
// the changes it already made), but a refusal because the server is
// read-only or the account lacks a privilege means the storage was not
// changed as the run says, and so does a statement that some hosts of a
// replicated set took and others refused.
struct KnRefusal {
  enum class Kind {
    kNone,       // no refusal stops the run
    kReadOnly,   // the server takes no change (--read-only, a read-only transaction)
    kPrivilege,  // the account may not do it
    kDiffering,  // some hosts took it and others refused it (or refused otherwise)
  };

  Kind kind = Kind::kNone;
  int host = -1;      // the connection that refused
  unsigned code = 0;  // the server's error number
  KnString message;   // the server's message
  KnString tookOn;    // kDiffering: the hosts that took it, as people name them

  // The kind of a refusal with the server error `code` on its own (kNone for
  // one that does not stop a run by itself).
  static Kind kindOf(unsigned code);
  // True for a refusal that says the server already holds what the
  // statement makes (a column, key, table or database of that name exists;
  // what it drops, renames or moves is gone): a host that refuses so while
  // others take the statement meets it a second time (a run cut between
  // hosts), no divergence. A host that truly lacks something is found by
  // the comparison of the hosts at the run's end.
  static bool alreadyDone(unsigned code);
  // Why the run stops, for its ERROR line: "the server is read-only", "the
  // account lacks a privilege the run needs" ...
  KnString why() const;
};

#endif
