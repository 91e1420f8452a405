/*
 * Implements the storage manager's operations over a KnStorageSession, each one handing its work
 * to a step object built on the spot over this session. Most operations go through hostScopes,
 * which pairs a label and a per-host reading with the work to run. recordRun installs a
 * KnRunJournal as the session's change gate and notes whether a backup folder was named;
 * foreseeUpgrade passes that note on, and finishRun and waitForReplicas read the same journal at
 * the end. detectStorage may set state().byHost, after which constructStorage and upgradeStorage
 * do nothing.
 */
#include "app/KnTableDef.h"

#include "core/base/KnDebug.h"
#include "core/db/cluster/KnWriteTargets.h"
#include "inspect/KnDatabaseRows.h"
#include "inspect/KnHostFailure.h"
#include "inspect/KnHostState.h"
#include "inspect/KnInspection.h"
#include "inspect/KnSchemaFingerprint.h"
#include "ops/KnAlignStep.h"
#include "ops/KnEraser.h"
#include "ops/KnReadOnlyAccount.h"
#include "ops/KnRepairer.h"
#include "ops/KnRunJournal.h"
#include "run/KnJobConversion.h"
#include "run/KnStorageBuild.h"
#include "run/KnUpgrader.h"

// lock_ is given the session itself, which the base initialiser has already built.
KnTableDef::KnTableDef(std::shared_ptr<const KnDatabaseConfig> settings,
                       KnConnectionFactory& factory)
    : KnStorageSession(std::move(settings), factory), lock_(*this) {}

KnTableDef::~KnTableDef() = default;

// Matches ManagerMaker; the caller takes ownership of the returned object.
KnStorageManager* newTableDef(std::shared_ptr<const KnDatabaseConfig> settings,
                              KnConnectionFactory& factory) {
  return new KnTableDef(std::move(settings), factory);
}

void KnTableDef::recordRun(const KnString& options, const KnString& backupFolder) {
  // A new journal replaces any earlier one and becomes the change gate. backedUp_ tells
  // foreseeUpgrade whether a backup precedes the first change.
  journal_.reset(new KnRunJournal(*this, storageName()));
  journal_->setOptions(options.chars());
  journal_->setBackupFolder(backupFolder);
  backedUp_ = !backupFolder.empty();
  setChangeGate(journal_.get());
}

void KnTableDef::finishRun(int status, const KnString& message) {
  // The upgrader's closing line is logged even without a journal; the journal's end is written
  // only after recordRun.
  std::string refused = KnUpgrader::closingLine(state());
  if (!refused.empty()) logStream().line(refused.c_str());
  if (journal_ != nullptr) journal_->finish(status, message);
}

KnOutcome KnTableDef::openStorage() {
  // With no data-folder file the storage is on servers, so there is nothing to open.
  if (settings().file().empty()) return KnOutcome::ok();
  // The engine's connection is the only one: it answers, or it carries the
  // reason the engine did not start.
  if (queryRows("SELECT 1", kEvery, [](KnRecord&) { return true; })) return KnOutcome::ok();
  return stopSaying(KnOutcome::kUnreachable,
                    "ERROR: " + errorText() + "; nothing was read or changed.");
}

KnOutcome KnTableDef::checkWriteTargets(bool dryRun) {
  const std::vector<KnHostIdentity>& hosts = hostIdentities();
  KnWriteTargets targets(hosts);
  // Only the tail of each message differs between dry and real runs, so a dry run reports what a
  // real run would do.
  KnString nothing = dryRun ? "a real run would change nothing" : "nothing was changed";
  // When no host answered, noHostAnswered gives a more specific stop than the targets' refusal.
  if (targets.noneAnswered()) return noHostAnswered(nothing);
  std::string refusal = targets.refusal(nothing.chars());
  if (!refusal.empty()) {
    if (dryRun) logStream().line("dry run: a real run would refuse to start:");
    return stopSaying(KnOutcome::kUnreachable, refusal.c_str());
  }
  // Warnings do not stop the run: each one is logged and the run goes on.
  for (const std::string& warning : targets.warnings()) logStream().line(warning.c_str());
  return KnOutcome::ok();
}

KnOutcome KnTableDef::noHostAnswered(const KnString& nothing) {
  int count = static_cast<int>(hostIdentities().size());
  // A refused login is said as such: no retry helps.
  for (int i = 0; i < count; ++i)
    if (loginRefused(i))
      return stopSaying(KnOutcome::kUnreachable,
                        "ERROR: " + hostAddress(i) + " " + KnHostFailure::reason(*this, i) +
                            ". Check database_user and database_password in kn.conf. Stopping; " +
                            nothing + ".");
  // With one host, the error names the identity query and that host's error. With several, each
  // host's address and reason are joined by "; ", for example "a reason; b reason".
  if (count == 1)
    return stopSaying(KnOutcome::kUnreachable,
                      "ERROR: no database server could be reached while asking who the host is [" +
                          KnString(KnHostIdentity::kVariablesSql) + "]: " + hostError(0) +
                          ". Stopping; " + nothing + ".");
  KnString each;
  for (int i = 0; i < count; ++i)
    each.append((i > 0 ? "; " : "") + hostAddress(i) + " " + KnHostFailure::reason(*this, i));
  return stopSaying(KnOutcome::kUnreachable,
                    "ERROR: no database server could be reached while asking who the hosts are (" +
                        each + "); " + nothing + ".");
}

KnOutcome KnTableDef::foreseeUpgrade(int target) {
  return KnUpgrader(*this).foresee(target, backedUp_);
}

KnOutcome KnTableDef::detectStorage(int targetVersion) {
  KnHostScopes hosts = hostScopes();
  // Where the storage stands is read on every host first; a reading that is not ok ends the
  // operation.
  KnOutcome outcome = hosts.compare("where the storage stands", &KnHostState::storageReading);
  if (!outcome.isOk()) return outcome;
  // When the hosts agree, detection runs once, and construction and upgrade follow as their own
  // operations.
  if (hosts.alike()) return KnStorageBuild(*this).detect();
  // Hosts at different places: each is brought to the target on its own,
  // from where it stands, before the conversion (which compares again).
  state().byHost = true;
  // Per host: detect, then construct, then upgrade to the target, with the first stop ending that
  // host's sequence.
  return hosts.run([&] {
    KnOutcome done = KnStorageBuild(*this).detect();
    if (!done.isStop()) done = KnStorageBuild(*this).construct(targetVersion);
    if (!done.isStop()) done = KnUpgrader(*this).upgrade(targetVersion);
    return done;
  });
}

KnOutcome KnTableDef::constructStorage(int requested) {
  // When byHost is set, detectStorage has already built and upgraded every host, so this step and
  // upgradeStorage do nothing.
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

KnOutcome KnTableDef::verifyHostsAgree() {
  // A single target has nothing to compare against.
  if (!isReplicatedSet()) return KnOutcome::ok();
  std::vector<std::pair<int, KnSchemaFingerprint>> read;
  // Each target's schema fingerprint of the storage is read; a failed read ends the comparison
  // with an unreachable outcome.
  KnOutcome outcome = hostScopes().eachTarget([&](int target) {
    KnDatabaseRows rows(*this);
    KnSchemaFingerprint fingerprint;
    if (!KnSchemaFingerprint::read(rows, storageName().chars(), &fingerprint))
      return unreachable("comparing the hosts' tables", "information_schema reads");
    read.emplace_back(target, fingerprint);
    return KnOutcome::ok();
  });
  if (!outcome.isOk()) return outcome;
  bool alike = true;
  KnString each;
  for (const auto& host : read) {
    // Every fingerprint is compared with the first one, and every host's text goes into the
    // message. Example: with hosts A, B and C where only C differs, alike becomes false and all
    // three are listed.
    alike = alike && host.second == read.front().second;
    each.append((each.empty() ? "" : "; ") + hostAddress(host.first) + ": " +
                host.second.text().c_str());
  }
  if (alike) return KnOutcome::ok();
  return stopSaying(KnOutcome::kDrift,
                    "ERROR: the hosts of the replicated set do not hold the same tables, columns "
                    "and indexes after this run (" +
                        each + "): kntabledef --check lists what differs on each host.");
}

void KnTableDef::waitForReplicas() {
  // Waits only for a recorded run whose journal has begun.
  if (journal_ != nullptr && journal_->begun()) pacer().waitForReplicas();
}

KnOutcome KnTableDef::repair() {
  return hostScopes().runCompared("the tables and jobs to repair", &KnHostState::repairReading,
                                  [this] { return KnRepairer(*this).repair(); });
}

KnInspection KnTableDef::inspection() {
  // Each report gets a fresh inspection built from the storage name, the scratch suffix and this
  // session's unreachable handler.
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
