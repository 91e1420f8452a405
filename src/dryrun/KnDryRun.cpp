/*
 * Owns a dry run's state, which is built on the first start(). That state holds the commenting
 * output, which replaces the current environment, along with the plan, the script and the factory
 * that wraps `servers`. The destructor drops the thread's connections while the plan and script
 * they refer to still exist, then restores the previous environment.
 */
#include "dryrun/KnDryRun.h"

#include "core/base/KnCommentingEnv.h"
#include "core/db/KnDatabase.h"
#include "dryrun/KnDryRunConnectionFactory.h"

// Members are built in declaration order. `commented` must exist before `script`, which is given
// it, and `plan` and `script` must exist before `factory`, which refers to both.
struct KnDryRun::State {
  State(KnEnv* output, KnConnectionFactory& servers, const std::vector<KnString>& session)
      : previous(output),
        commented(output),
        script(commented, session),
        factory(servers, plan, script) {}

  KnEnv* previous;
  KnCommentingEnv commented;
  KnDryRunPlan plan;
  KnDryRunScript script;
  KnDryRunConnectionFactory factory;
};

KnDryRun::KnDryRun(KnConnectionFactory& servers, const std::vector<KnString>& session)
    : servers_(servers), session_(session) {}

KnDryRun::~KnDryRun() {
  if (state_ == nullptr) return;
  // The connections refer to the plan and the script.
  KnDatabase::dropConnections();
  KnEnv::setCurrent(state_->previous);
}

void KnDryRun::start() {
  // A second start keeps the running state and does not replace the environment again.
  if (state_ != nullptr) return;
  state_.reset(new State(KnEnv::current(), servers_, session_));
  KnEnv::setCurrent(&state_->commented);
}

KnConnectionFactory& KnDryRun::factory() { return state_->factory; }
