#ifndef KN_ALIGNMENT_H
#define KN_ALIGNMENT_H

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/db/KnDatabase.h"
#include "inspect/KnAlignPlan.h"
#include "inspect/KnDatabaseRows.h"
#include "inspect/KnScratchPlace.h"
#include "run/KnStepProgress.h"

// Brings the storage selected on a database object to what a fresh build of
// its recorded version holds: compares the two as --check does, then sends
// the mends of KnAlignPlan one at a time, each announced on its own line.
//
// Whether a change copies the table is asked of the server, not guessed: the
// change is first made on an empty copy of the table in a scratch database
// with ALGORITHM=INSTANT, then NOCOPY; the storage gets it with the first
// algorithm the server took there (it would refuse it otherwise), or without
// one after a line saying that it copies the table and how many rows. The
// scratch copy takes every change the storage takes, so a dry run, whose
// storage is not changed, decides exactly as a real run does.
//
// On a replicated set every guard of a mend is read on every host that
// takes it: a mend one host cannot take safely is taken by none.
//
// The work is kept in the progress record like an upgrade step: a run cut
// short leaves it, and the next run aligns again from what the storage then
// holds (every mend is computed from it, so none is sent twice).
class KnAlignment {
 public:
  // What happened.
  struct Result {
    int version = -1;   // the version aligned to
    int sent = 0;       // mends sent
    int left = 0;       // differences left (leftovers are none)
    int kept = 0;       // leftovers kept
    int names = 0;      // indexes still named otherwise than in a fresh build
    std::string where;  // what was being done when no server answered
    // Why the fresh build to compare with could not be made (a scratch
    // database the account may not create, a full disk); empty when the
    // run failed for want of a server.
    std::string problem;
  };

  // Sends a mend to the storage; false when no server took it.
  typedef std::function<bool(const std::string& statement)> Send;

  // `storage` has the storage selected; `scratchSuffix` keeps the scratch
  // databases of two runs apart; a dry run plans against the server as it
  // stands and prints instead of sending.
  KnAlignment(KnDatabase& storage, const std::string& storageName, const std::string& scratchSuffix,
              bool dryRun, const Send& send);

  // Aligns; `resumed` when a cut alignment left its record. False when no
  // server answered (`result->where` says at what) or the fresh build could
  // not be made (`result->problem` says why).
  bool run(bool resumed, Result* result);
  // Called once before the alignment's first write that outlives the
  // comparison (its progress record, its scratch database): the run's
  // backup comes before it. False stops the alignment (the caller says why).
  void setBeforeWrites(const std::function<bool()>& beforeWrites) { beforeWrites_ = beforeWrites; }

  // The name of the scratch database the changes are tried on first.
  static std::string probeDatabase(const std::string& storageName);

 private:
  // One mend: its condition, the server's answer about copying, the
  // statement. False when no server answered.
  bool apply(const KnAlignPlan::Mend& mend, Result* result);
  // True when every guard of the mend holds on every host that takes it;
  // else logs one line per host and guard that does not, naming the host
  // on a replicated set. `reached` false when a host did not answer.
  bool guardsHold(const KnAlignPlan::Mend& mend, bool* reached);
  // Before a table goes to the memory engine: one WARNING line per host
  // where it holds rows, which the server's next restart empties.
  bool warnOfMemory(const KnAlignPlan::Mend& mend);
  // Runs `read` on every host that takes the storage's changes (with the
  // database restricted to it; -1 for a single target); false when one did
  // not answer.
  bool onEveryHost(const std::function<bool(int host)>& read);
  // "on 127.0.0.2:3300: " on a replicated set, else nothing.
  std::string hostPrefix(int host) const;
  // The algorithm the server takes the mend with on the scratch copy
  // ("INSTANT", "NOCOPY"), or empty when it would copy the table; the copy
  // has the change afterwards in every case.
  bool probe(const KnAlignPlan::Mend& mend, bool tryOnly, std::string* algorithm);
  bool scratchCopy(const std::string& table);
  // The table's definition as the server shows it (empty when missing).
  bool showCreate(KnRowSource& source, const std::string& qualified, std::string* text);
  // Where changes are tried first (see KnScratchPlace).
  KnRowSource& scratch() { return place_.rows(); }
  bool countRows(const std::string& table, long long* rows);
  // Re-reads both catalogs and logs what is left and what is kept.
  bool verify(Result* result);
  void log(const std::string& line);

  KnDatabase& storage_;
  KnDatabaseRows rows_;
  KnScratchPlace place_;
  std::string storageName_;
  std::string scratchSuffix_;
  std::string probeDatabase_;
  bool dryRun_;
  Send send_;
  std::function<bool()> beforeWrites_;
  std::set<std::string> copied_;  // tables with a scratch copy
  std::set<std::string> left_;    // tables with a mend left
};

#endif
