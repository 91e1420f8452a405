#include "app/KnTableDef.h"

#include "core/base/KnDebug.h"
#include "inspect/KnHostState.h"
#include "inspect/KnInspection.h"
#include "ops/KnAlignStep.h"
#include "ops/KnEraser.h"
#include "ops/KnReadOnlyAccount.h"
#include "ops/KnRepairer.h"
#include "ops/KnRunJournal.h"
#include "run/KnJobConversion.h"
#include "run/KnStorageBuild.h"
#include "run/KnUpgrader.h"

KnTableDef::KnTableDef(std::shared_ptr<const KnDatabaseConfig> settings,
                       KnConnectionFactory& factory)
    : KnStorageSession(std::move(settings), factory), lock_(*this) {}

KnTableDef::~KnTableDef() = default;

KnStorageManager* newTableDef(std::shared_ptr<const KnDatabaseConfig> settings,
                              KnConnectionFactory& factory) {
  return new KnTableDef(std::move(settings), factory);
}

void KnTableDef::recordRun(const KnString& options, const KnString& backupFolder) {
  journal_.reset(new KnRunJournal(*this, storageName()));
  journal_->setOptions(options.chars());
  journal_->setBackupFolder(backupFolder);
  backedUp_ = !backupFolder.empty();
  setChangeGate(journal_.get());
}

void KnTableDef::finishRun(int status, const KnString& message) {
  std::string refused = KnUpgrader::closingLine(state());
  if (!refused.empty()) logStream().line(refused.c_str());
  if (journal_ != nullptr) journal_->finish(status, message);
}

KnOutcome KnTableDef::openStorage() {
  if (settings().file().empty()) return KnOutcome::ok();
  // The engine's connection is the only one: it answers, or it carries the
  // reason the engine did not start.
  if (queryRows("SELECT 1", kEvery, [](KnRecord&) { return true; })) return KnOutcome::ok();
  return stopSaying(KnOutcome::kUnreachable,
                    "ERROR: " + errorText() + "; nothing was read or changed.");
}

KnOutcome KnTableDef::foreseeUpgrade(int target) {
  return KnUpgrader(*this).foresee(target, backedUp_);
}

KnOutcome KnTableDef::detectStorage(int targetVersion) {
  KnHostScopes hosts = hostScopes();
  KnOutcome outcome = hosts.compare("where the storage stands", &KnHostState::storageReading);
  if (!outcome.isOk()) return outcome;
  if (hosts.alike()) return KnStorageBuild(*this).detect();
  // Hosts at different places: each is brought to the target on its own,
  // from where it stands, before the conversion (which compares again).
  state().byHost = true;
  return hosts.run([&] {
    KnOutcome done = KnStorageBuild(*this).detect();
    if (!done.isStop()) done = KnStorageBuild(*this).construct(targetVersion);
    if (!done.isStop()) done = KnUpgrader(*this).upgrade(targetVersion);
    return done;
  });
}

KnOutcome KnTableDef::constructStorage(int requested) {
  return state().byHost ? KnOutcome::ok() : KnStorageBuild(*this).construct(requested);
}

KnOutcome KnTableDef::upgradeStorage(int target) {
  return state().byHost ? KnOutcome::ok() : KnUpgrader(*this).upgrade(target);
}

KnOutcome KnTableDef::convertJobTables() {
  return hostScopes().runCompared("the jobs to convert", &KnHostState::conversionReading,
                                  [this] { return KnJobConversion(*this).run(); });
}

KnOutcome KnTableDef::ensureReadOnlyUser() {
  return hostScopes().runCompared("the read-only account", &KnHostState::accountReading,
                                  [this] { return KnReadOnlyAccount(*this).ensure(); });
}

KnOutcome KnTableDef::alignStorage(bool asked) { return KnAlignStep(*this).run(asked); }

KnOutcome KnTableDef::erase() {
  return hostScopes().runCompared("the storage's databases", &KnHostState::databasesReading,
                                  [this] { return KnEraser(*this).erase(); });
}

KnOutcome KnTableDef::repair() {
  return hostScopes().runCompared("the tables and jobs to repair", &KnHostState::repairReading,
                                  [this] { return KnRepairer(*this).repair(); });
}

KnInspection KnTableDef::inspection() {
  return KnInspection(*this, storageName(), scratchSuffix(),
                      [this](const char* what, const KnString& s) { return unreachable(what, s); });
}

KnOutcome KnTableDef::reportStatus(int target, KnReportOutput& output) {
  return inspection().status(target, output);
}

KnOutcome KnTableDef::checkDrift(KnReportOutput& output) { return inspection().check(output); }

KnOutcome KnTableDef::reportRuns(int count, KnReportOutput& output) {
  return inspection().runs(count, output);
}
