/*
 * Runs storage work on the targets of a replicated set, either once for all of them or target by
 * target. compare() fills targets_, readings_ and alike_, and run() relies on them, so run()
 * belongs after compare(); runCompared does both. Before any compare, alike_ is true and run()
 * just calls the work. Focus restricts the database to one target for a scope and then puts back
 * the focus it found, so restrictions unwind even on early return. eachTarget and onTargets loop
 * over targets without reading or comparing anything.
 */
#include "inspect/KnHostScopes.h"

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "inspect/KnDatabaseRows.h"
#include "inspect/KnHostFailure.h"

namespace {

// Restricts the database to one target for its lifetime.
class Focus {
 public:
  // The focus in force before is saved so the destructor restores it, including the unrestricted
  // value.
  Focus(KnDatabase& database, int target) : database_(database), before_(database.focus()) {
    database_.focusOn(target);
  }
  ~Focus() { database_.focusOn(before_); }

 private:
  KnDatabase& database_;
  int before_;
};

}  // namespace

KnHostScopes::KnHostScopes(KnDatabase& database, const std::string& storage, Unreached unreached)
    : database_(database), storage_(storage), unreached_(std::move(unreached)) {}

std::vector<int> KnHostScopes::severalTargets() const {
  // Already restricted (inside a phase run target by target): one target.
  if (database_.focus() >= 0 || !database_.isReplicatedSet()) return std::vector<int>();
  return database_.targets();
}

KnOutcome KnHostScopes::requireEveryHost(const char* nothing) {
  std::vector<int> missing = database_.unansweredHosts();
  if (missing.empty()) return KnOutcome::ok();
  KnString text = KnHostFailure::unanswered(database_, missing, nothing);
  logStream().line(text);
  KnEnv::current()->flushOut();
  return KnOutcome::stop(KnOutcome::kUnreachable, text);
}

KnOutcome KnHostScopes::compare(const char* what, Reader read) {
  // State from any earlier compare is dropped first. With one target, targets_ is empty and alike_
  // stays true.
  targets_ = severalTargets();
  readings_.clear();
  alike_ = true;
  for (int target : targets_) {
    Focus focus(database_, target);
    KnDatabaseRows rows(database_);
    KnHostState state(rows, storage_);
    KnHostState::Reading reading;
    // A target that cannot be read ends compare at once, returning whatever unreached_ answers;
    // later targets are not read.
    if (!(state.*read)(&reading))
      return unreached_("reading where each host stands", "information_schema reads");
    // Each key is compared with the first target's key. For example, keys A, A, B make alike_
    // false; once false it stays false.
    alike_ = alike_ && (readings_.empty() || readings_.front().key == reading.key);
    readings_.push_back(reading);
  }
  if (alike_) return KnOutcome::ok();
  KnString line = "the hosts differ in " + KnString(what) + ":";
  for (size_t i = 0; i < targets_.size(); ++i)
    line.append((i > 0 ? "; " : " ") + database_.hostAddress(targets_[i]) + " " +
                readings_[i].text.c_str());
  // Targets that differ are logged, not treated as failure: compare still answers ok and run()
  // then goes target by target.
  logStream().line(line + "; each host is taken on its own");
  return KnOutcome::ok();
}

KnOutcome KnHostScopes::run(const Work& work) {
  if (alike_) return work();
  KnOutcome outcome = KnOutcome::ok();
  // Only a stop ends the loop. A non-ok outcome that is not a stop is kept while later targets
  // still run, and the last such outcome is returned.
  for (size_t i = 0; i < targets_.size() && !outcome.isStop(); ++i) {
    Focus focus(database_, targets_[i]);
    logStream().line("on " + database_.hostAddress(targets_[i]) +
                     " alone: " + readings_[i].text.c_str());
    KnOutcome done = work();
    if (!done.isOk()) outcome = done;
  }
  return outcome;
}

KnOutcome KnHostScopes::runCompared(const char* what, Reader read, const Work& work) {
  KnOutcome outcome = compare(what, read);
  return outcome.isOk() ? run(work) : outcome;
}

KnOutcome KnHostScopes::eachTarget(const std::function<KnOutcome(int target)>& work) {
  std::vector<int> targets = severalTargets();
  // With no several targets the work runs once, unrestricted, with index -1.
  if (targets.empty()) return work(-1);
  return onTargets(targets, work);
}

KnOutcome KnHostScopes::onTargets(const std::vector<int>& targets,
                                  const std::function<KnOutcome(int target)>& work) {
  KnOutcome outcome = KnOutcome::ok();
  for (size_t i = 0; i < targets.size() && !outcome.isStop(); ++i) {
    Focus focus(database_, targets[i]);
    KnOutcome done = work(targets[i]);
    if (!done.isOk()) outcome = done;
  }
  return outcome;
}
