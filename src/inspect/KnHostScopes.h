#ifndef KN_HOST_SCOPES_H
#define KN_HOST_SCOPES_H

#include <functional>
#include <string>
#include <vector>

#include "core/base/KnOutcome.h"
#include "core/db/KnDatabase.h"
#include "inspect/KnHostState.h"

// The storage work on a replicated set: a list of several targets (each an
// independent server, or a Galera cluster through its writer), every one
// holding its own copy, which a run must leave the same on all of them.
//
// Before each phase of the work a run reads what that phase acts on from
// every target, with the database object restricted to that one. When they
// read alike the phase runs once, on all of them together, as on a single
// server; when they differ (a set left divergent by an older build, or by a
// cut that reached some hosts and not others) it runs once on each target
// alone, from where that one stands, and the log says what each needed.
// With one target nothing is read and the work runs as it always did.
class KnHostScopes {
 public:
  // Reads one phase's state of a target (see KnHostState).
  typedef bool (KnHostState::*Reader)(KnHostState::Reading* out);
  // Answers the stop for a target that did not answer.
  typedef std::function<KnOutcome(const char* what, const KnString& statement)> Unreached;
  typedef std::function<KnOutcome()> Work;

  KnHostScopes(KnDatabase& database, const std::string& storage, Unreached unreached);

  // Every host that must answer before a change did (see
  // KnDatabase::unansweredHosts); else logs the one ERROR line, ending with
  // `nothing` ("nothing was changed on any host"), and answers a stop with
  // status 2.
  KnOutcome requireEveryHost(const char* nothing);
  // Reads every target's state with `read`; `what` names it in the log when
  // the targets differ ("where the storage stands").
  KnOutcome compare(const char* what, Reader read);
  // True when the targets read alike (always with one target).
  bool alike() const { return alike_; }
  // Runs `work` once on every target together when they read alike, else
  // once on each target alone, logging "on <address> alone: <its reading>";
  // a stop ends it.
  KnOutcome run(const Work& work);
  // compare, then run.
  KnOutcome runCompared(const char* what, Reader read, const Work& work);
  // Runs `work` with the index of each target, the database restricted to
  // that one (with one target: once, unrestricted, with index -1); a stop
  // ends it. Nothing is logged.
  KnOutcome eachTarget(const std::function<KnOutcome(int target)>& work);
  // Runs `work` with the index of each of `targets`, the database
  // restricted to that one; a stop ends it. Nothing is logged.
  KnOutcome onTargets(const std::vector<int>& targets,
                      const std::function<KnOutcome(int target)>& work);

 private:
  // The targets when there are several; empty otherwise.
  std::vector<int> severalTargets() const;

  KnDatabase& database_;
  std::string storage_;
  Unreached unreached_;
  std::vector<int> targets_;
  std::vector<KnHostState::Reading> readings_;
  bool alike_ = true;
};

#endif
