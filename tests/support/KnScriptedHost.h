#ifndef KN_SCRIPTED_HOST_H
#define KN_SCRIPTED_HOST_H

#include <string>
#include <vector>

#include "core/db/link/KnDatabaseHost.h"
#include "support/KnScriptedHosts.h"

// A connection to a scripted server: each call is recorded by, and answered
// from, the KnScriptedHosts that made it (which must outlive it). A host
// that cannot be reached fails the call as a lost link does; a refused
// statement counts as sent and leaves its error number; a lock is granted.
class KnScriptedHost : public KnDatabaseHost {
 public:
  KnScriptedHost(KnScriptedHosts* hosts, const std::string& name);

  bool execute(const KnString& statement) override;
  bool query(const KnString& statement) override;
  bool fetchRow(KnRecord& record) override;
  bool lock(const KnString& name, int timeoutSeconds) override;
  bool unlock(const KnString& name) override;
  bool isLocked() override { return lockAnswer_; }
  bool connect() override;
  void disconnect() override { connected_ = false; }
  // Backslashes before quotes and backslashes, as the client library does.
  KnString escape(const KnString& text) override;

 private:
  // Records the call and keeps its answer; false when the host is unreachable.
  bool send(KnScriptedHosts::Call::Kind kind, const KnString& text);

  KnScriptedHosts* hosts_;
  std::string name_;  // the host the connection was made for
  KnScriptedHosts::Rows rows_;
  size_t next_ = 0;
  std::vector<char*> cells_;
  std::vector<unsigned long> lengths_;
  bool lockAnswer_ = false;
};

#endif
