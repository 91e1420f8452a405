#include "run/KnStorageBuild.h"

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "inspect/KnDatabaseRows.h"
#include "schema/KnSchemaData.h"
#include "schema/KnSchemaHistory.h"
#include "schema/KnStorageNames.h"

namespace {

void logLine(const KnString& text) { logStream().line(text); }

}  // namespace

KnStorageBuild::KnStorageBuild(KnStorageSession& session) : session_(session) {}

KnOutcome KnStorageBuild::detect() {
  logLine("detecting current storage state...");
  const KnString& storage = session_.storageName();
  KnStorageSession::State& state = session_.state();
  bool found = false;
  KnOutcome outcome =
      session_.readRows("SHOW DATABASES", "listing the databases", [&](KnRecord& row) {
        found = row.text(0) == storage;
        return !found;
      });
  if (!outcome.isOk()) return outcome;
  if (!found) {
    logLine("kinu's primary storage doesn't exist...  creating.");
    state.constructionDue = true;
    state.createdStorage = true;
    outcome = session_.beforeChange(false);
    if (!outcome.isOk()) return outcome;
    // The storage takes the server's default character set, so the
    // supervisor's texts keep every character; the one memory table whose row
    // is too long for a multi-byte set names latin1 itself.
    {
      KnDatabase::RefusalsAnswered answered(session_);  // said below, with what follows
      outcome = session_.mustExecute("CREATE DATABASE " + KnStorageNames::quoteIdentifier(storage),
                                     "creating the storage database");
    }
    if (outcome.isOk()) outcome = stopOnRefusal("created", "nothing was built");
    if (!outcome.isOk()) return outcome;
  }
  session_.setDatabaseName(storage);
  {
    KnDatabase::RefusalsAnswered answered(session_);
    outcome = session_.mustExecute("use " + KnStorageNames::quoteIdentifier(storage),
                                   "selecting the storage database");
  }
  if (outcome.isOk()) outcome = stopOnRefusal("selected", "nothing was changed");
  if (!outcome.isOk() || state.constructionDue) return outcome;
  return detectUnfinishedBuild();
}

KnOutcome KnStorageBuild::stopOnRefusal(const char* done, const char* consequence) {
  // Every later statement needs the storage database: once it cannot be
  // had, nothing more is sent.
  KnDatabaseRows rows(session_);
  std::string why;
  if (!KnBuildCheck::refusal(rows, &why))
    return session_.unreachable("reading the server's answer", "show errors");
  if (why.empty()) return KnOutcome::ok();
  return session_.stopSaying(KnOutcome::kUnreachable, "ERROR: the storage database " +
                                                          session_.storageName() +
                                                          " could not be " + done + ": " +
                                                          why.c_str() + "; " + consequence + ".");
}

KnOutcome KnStorageBuild::detectUnfinishedBuild() {
  // A build cut before its first table left the storage empty (or holding
  // only the progress table): it is built as if it were missing.
  int tables = 0;
  KnOutcome outcome = session_.readRows(
      "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND "
      "TABLE_NAME <> 'tablestep'",
      "reading the storage's tables", [&](KnRecord& row) {
        tables = row.integer(0);
        return false;
      });
  if (outcome.isOk()) outcome = session_.readPlace();
  if (!outcome.isOk()) return outcome;
  KnStorageSession::State& state = session_.state();
  if (tables == 0 || state.place.kind == KnStepProgress::Kind::kBuild) state.constructionDue = true;
  return outcome;
}

KnOutcome KnStorageBuild::construct(int requested) {
  KnStorageSession::State& state = session_.state();
  if (!state.constructionDue) return KnOutcome::ok();
  state.constructionDue = false;
  // A build cut short is finished at the version it began with.
  if (state.place.kind == KnStepProgress::Kind::kBuild && state.place.version >= 0)
    requested = state.place.version;
  // A build into a storage found (empty, or holding a build cut short).
  if (!state.createdStorage) {
    KnOutcome outcome = session_.beforeChange(true);
    if (!outcome.isOk()) return outcome;
  }
  logLine("constructing primary storage structure - version: " + KnString(requested));
  if (requested < 0 || requested > KnSchemaData::kLatest) {
    KnString message("ERROR: couldn't identify default storage version.");
    logLine(message);
    return KnOutcome::refused(message);
  }
  KnString login;
  bool known = KnEnv::current()->userName(&login);
  KnString escaped;
  if (known) escaped = session_.escape(login);
  KnStringList statements;
  KnSchemaHistory::constructionStatements(requested, known ? &escaped : nullptr, &statements);
  KnUpgradeSteps::Resume resume;
  state.built = true;
  KnOutcome outcome = session_.startRecord(KnStepProgress::Kind::kBuild, requested, &resume);
  KnBuildCheck built(statements);
  if (outcome.isOk()) outcome = readTables(&built);
  // A storage where not even the progress table could be made takes
  // nothing more: every statement would be refused.
  if (outcome.isOk() && built.has("tablestep")) {
    for (int i = 0; outcome.isOk() && i < statements.count(); ++i)
      outcome = session_.runPositioned(i, *statements.at(i), resume, "building the storage");
    if (outcome.isOk()) outcome = session_.finishRecord();
    if (outcome.isOk()) outcome = readTables(&built);
  }
  if (!outcome.isOk() || built.missing().empty()) return outcome;
  return session_.stopSaying(
      KnOutcome::kDrift,
      built.constructionVerdict(requested, session_.storageName().chars()).c_str());
}

KnOutcome KnStorageBuild::readTables(KnBuildCheck* built) {
  KnDatabaseRows rows(session_);
  if (built->readTables(rows, "")) return KnOutcome::ok();
  return session_.unreachable("reading the storage's tables", "SHOW TABLES");
}
