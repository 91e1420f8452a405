#include "core/db/KnMysqlConnectionFactory.h"

#include <memory>
#include <mutex>

#include "core/base/KnDebug.h"
#include "core/db/KnDatabaseMysql.h"
#include "core/db/KnEmbeddedEngine.h"

namespace {

const int kInfoBit = 0x100000;

// A connection to an engine that did not start: it reaches nothing and
// tells why.
class KnEngineDown : public KnDatabaseHost {
 public:
  KnEngineDown(const KnString& folder, const KnString& reason) {
    hostName_ = folder;
    lastError_ = reason;
  }
};

// The process's one engine, shared by every thread's connection list.
std::mutex engineMutex;
std::unique_ptr<KnEmbeddedEngine> engine;
bool mayInitialise = true;

void logInfo(const KnString& text) {
  if (debugBit(kInfoBit)) logStream().line(text);
}

// Starts the engine on `folder` unless it already runs there (or failed
// there); the engine of another folder is stopped first.
KnEmbeddedEngine& engineOn(const KnString& folder) {
  if (engine != nullptr && !(engine->dataFolder() == folder)) engine.reset();
  if (engine == nullptr) {
    engine.reset(new KnEmbeddedEngine(folder));
    engine->setMayInitialise(mayInitialise);
    if (engine->start() == KnEmbeddedEngine::kRunning)
      logInfo("INFO: database engine started on the data folder " + folder +
              (engine->initialised() ? KnString(" (new storage files made)") : KnString()));
  }
  return *engine;
}

}  // namespace

KnDatabaseHost* KnMysqlConnectionFactory::embedded(
    const KnString& databaseFile, const std::shared_ptr<const KnDatabaseConfig>& settings) {
  if (databaseFile.empty()) return nullptr;
  std::lock_guard<std::mutex> locked(engineMutex);
  KnEmbeddedEngine& running = engineOn(databaseFile);
  if (!running.running()) return new KnEngineDown(databaseFile, running.message());
  return new KnDatabaseMysql(
      "localhost", 0,
      settings->overSocket(running.socketPath(), running.user(), running.password()));
}

KnDatabaseHost* KnMysqlConnectionFactory::forHost(
    const KnString& host, int port, const std::shared_ptr<const KnDatabaseConfig>& settings) {
  return new KnDatabaseMysql(host, port, settings);
}

void KnMysqlConnectionFactory::setMayInitialise(bool may) {
  std::lock_guard<std::mutex> locked(engineMutex);
  mayInitialise = may;
}

KnString KnMysqlConnectionFactory::stopEngine() {
  std::lock_guard<std::mutex> locked(engineMutex);
  if (engine == nullptr) return KnString();
  KnString message = engine->stop() ? KnString() : engine->message();
  engine.reset();
  return message;
}

int KnMysqlConnectionFactory::enginePid() {
  std::lock_guard<std::mutex> locked(engineMutex);
  return engine != nullptr ? engine->pid() : 0;
}
