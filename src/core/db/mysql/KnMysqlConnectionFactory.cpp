/*
 * Hands out database connections: a plain client connection to a named host, or a connection over
 * a local socket to one of two engines the factory owns, the engine on a data folder and a private
 * scratch engine. Each engine starts at its first ask while the factory mutex is held, and stays
 * until stopEngine or the factory ends. A failed start is kept, and each ask then gets a
 * connection that reaches nothing and carries the engine's message.
 */
#include "core/db/mysql/KnMysqlConnectionFactory.h"

#include "core/base/KnDebug.h"
#include "core/db/engine/KnEmbeddedEngine.h"
#include "core/db/mysql/KnDatabaseMysql.h"

namespace {

// A connection to an engine that did not start: it reaches nothing and
// tells why.
class KnEngineDown : public KnDatabaseHost {
 public:
  // Only the host name and last error are set, so lastError() on this connection gives the
  // engine's reason.
  KnEngineDown(const KnString& folder, const KnString& reason) {
    hostName_ = folder;
    lastError_ = reason;
  }
};

void logInfo(const KnString& text) {
  if (debugBit(KnDebug::kInformationBit)) logStream().line(text);
}

}  // namespace

KnMysqlConnectionFactory::KnMysqlConnectionFactory() = default;

KnMysqlConnectionFactory::~KnMysqlConnectionFactory() { stopEngine(); }

KnEmbeddedEngine& KnMysqlConnectionFactory::engineOn(const KnString& folder) {
  // An engine on a different folder is dropped before one is made for the new folder. One on the
  // same folder is reused, even a failed one, so a failed start is not retried until the folder
  // changes or stopEngine runs.
  if (engine_ != nullptr && !(engine_->dataFolder() == folder)) engine_.reset();
  if (engine_ == nullptr) {
    engine_.reset(new KnEmbeddedEngine(folder));
    engine_->setMayInitialise(mayInitialise_);
    if (engine_->start() == KnEmbeddedEngine::kRunning)
      logInfo("INFO: database engine started on the data folder " + folder +
              (engine_->initialised() ? KnString(" (new storage files made)") : KnString()));
  }
  return *engine_;
}

KnDatabaseHost* KnMysqlConnectionFactory::embedded(
    const KnString& databaseFile, const std::shared_ptr<const KnDatabaseConfig>& settings) {
  // Checked before the mutex is taken: with no folder there is no embedded engine, and the caller
  // gets null.
  if (databaseFile.empty()) return nullptr;
  std::lock_guard<std::mutex> locked(mutex_);
  KnEmbeddedEngine& running = engineOn(databaseFile);
  if (!running.running()) return new KnEngineDown(databaseFile, running.message());
  return new KnDatabaseMysql(
      "localhost", 0,
      settings->overSocket(running.socketPath(), running.user(), running.password()));
}

KnDatabaseHost* KnMysqlConnectionFactory::scratchServer(
    const std::shared_ptr<const KnDatabaseConfig>& settings, const KnStringList& serverOptions) {
  std::lock_guard<std::mutex> locked(mutex_);
  // The options matter only at the first ask. Later asks reuse the scratch engine, running or
  // failed, with the options it started with.
  if (scratch_ == nullptr) {
    scratch_.reset(new KnEmbeddedEngine(KnString()));
    scratch_->setScratch(true);
    scratch_->setServerOptions(serverOptions);
    if (scratch_->start() == KnEmbeddedEngine::kRunning)
      logInfo("INFO: private database engine started for scratch work");
  }
  if (!scratch_->running())
    return new KnEngineDown("the private scratch engine", scratch_->message());
  return new KnDatabaseMysql(
      "localhost", 0,
      settings->overSocket(scratch_->socketPath(), scratch_->user(), scratch_->password()));
}

KnDatabaseHost* KnMysqlConnectionFactory::forHost(
    const KnString& host, int port, const std::shared_ptr<const KnDatabaseConfig>& settings) {
  return new KnDatabaseMysql(host, port, settings);
}

void KnMysqlConnectionFactory::setMayInitialise(bool may) {
  std::lock_guard<std::mutex> locked(mutex_);
  mayInitialise_ = may;
}

KnString KnMysqlConnectionFactory::stopEngine() {
  std::lock_guard<std::mutex> locked(mutex_);
  // The scratch engine holds nothing to keep: it goes with its folder.
  if (scratch_ != nullptr) scratch_.reset();
  if (engine_ == nullptr) return KnString();
  // Empty when stop() succeeds; otherwise the engine's message.
  KnString message = engine_->stop() ? KnString() : engine_->message();
  engine_.reset();
  return message;
}

int KnMysqlConnectionFactory::enginePid() {
  std::lock_guard<std::mutex> locked(mutex_);
  return engine_ != nullptr ? engine_->pid() : 0;
}
