/*
 * Start makes the current output environment a commenting one that wraps it and makes the dry-run
 * factory the default; the destructor drops the thread's connections, clears the default factory
 * and restores the earlier environment.
 */
#include "core/db/KnDryRun.h"

#include <vector>

#include "core/base/KnCommentingEnv.h"
#include "core/db/KnDatabase.h"
#include "core/db/KnDatabaseMysql.h"
#include "core/db/KnDryRunConnectionFactory.h"
#include "core/db/KnMysqlConnectionFactory.h"

struct KnDryRun::State {
  explicit State(KnEnv* output)
      : previous(output),
        commented(output),
        script(commented, {KnDatabaseMysql::sessionDialect()}),
        factory(servers, plan, script) {}

  KnEnv* previous;
  // Members are built in declaration order, so commented exists before script writes through it,
  // and servers, plan and script exist before factory refers to them.
  KnCommentingEnv commented;
  KnDryRunPlan plan;
  KnDryRunScript script;
  KnMysqlConnectionFactory servers;
  KnDryRunConnectionFactory factory;
};

KnDryRun::KnDryRun() = default;

KnDryRun::~KnDryRun() {
  if (state_ == nullptr) return;
  // The connections refer to the plan and the script.
  KnDatabase::dropConnections();
  KnDatabase::setDefaultFactory(nullptr);
  KnEnv::setCurrent(state_->previous);
}

void KnDryRun::start() {
  if (state_ != nullptr) return;
  state_.reset(new State(KnEnv::current()));
  KnEnv::setCurrent(&state_->commented);
  KnDatabase::setDefaultFactory(&state_->factory);
}
