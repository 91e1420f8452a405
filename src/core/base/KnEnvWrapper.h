/*
 * Forwards each platform call unchanged to another layer, so a subclass such as the commenting or
 * error-output layer overrides only the calls it changes and inherits the rest. The wrapper holds
 * a borrowed pointer that it never deletes, so the target must outlive it. Layers can stack, one
 * wrapper serving as another's target, and KnEnv::print reaches the outermost override of writeOut
 * because writeOut is virtual.
 */
#ifndef KN_ENV_WRAPPER_H
#define KN_ENV_WRAPPER_H

#include "core/base/KnEnv.h"

// A platform layer that hands every call to another one, so that a
// substitute overrides only what it changes.
class KnEnvWrapper : public KnEnv {
 public:
  // Forwards to `target`, which must outlive the wrapper.
  explicit KnEnvWrapper(KnEnv* target) : target_(target) {}
  // The platform layer calls go to.
  KnEnv* target() const { return target_; }

  bool localTime(struct tm* out) override { return target_->localTime(out); }
  long long nowSeconds() override { return target_->nowSeconds(); }
  long long monotonicMs() override { return target_->monotonicMs(); }
  void sleepMs(int milliseconds) override { target_->sleepMs(milliseconds); }
  KnString hostName() override { return target_->hostName(); }
  int threadId() override { return target_->threadId(); }
  bool userName(KnString* out) override { return target_->userName(out); }
  bool commonDataFolder(KnString* out) override { return target_->commonDataFolder(out); }
  bool makeCommonDataFolder() override { return target_->makeCommonDataFolder(); }
  KnString tempDirectory() override { return target_->tempDirectory(); }
  bool readFile(const KnString& path, KnString* out) override {
    return target_->readFile(path, out);
  }
  bool appendFile(const KnString& path, const KnString& bytes) override {
    return target_->appendFile(path, bytes);
  }
  bool fileExists(const KnString& path) override { return target_->fileExists(path); }
  void writeOut(const char* bytes, int count) override { target_->writeOut(bytes, count); }
  void flushOut() override { target_->flushOut(); }
  void writeErr(const char* bytes, int count) override { target_->writeErr(bytes, count); }
  bool outputIsTerminal() override { return target_->outputIsTerminal(); }
  int terminalColumns() override { return target_->terminalColumns(); }

 private:
  // Not owned; set once at construction and never changed, so every call goes to the same layer.
  KnEnv* target_;
};

#endif
