#ifndef KN_DRY_RUN_CONNECTION_H
#define KN_DRY_RUN_CONNECTION_H

#include <memory>
#include <string>
#include <vector>

#include "core/db/link/KnDatabaseHost.h"
#include "dryrun/KnDryRunPlan.h"
#include "dryrun/KnDryRunScript.h"

// A connection of a dry run: reads go to the server through the wrapped
// connection (or are answered by the plan, where the script so far would
// have changed their answer); every other statement is added to the script
// instead of being sent, and counts as taken (a dry run asks for no lock; a
// named lock asked for anyway is answered granted, without the server).
class KnDryRunConnection : public KnDatabaseHost {
 public:
  // Reads through `inner` (owned); every connection of a run prints into
  // the one `script` (see KnDryRunScript::add).
  KnDryRunConnection(KnDatabaseHost* inner, KnDryRunPlan& plan, KnDryRunScript& script);
  ~KnDryRunConnection() override;

  // Answers granted without asking the server.
  bool lock(const KnString& name, int timeoutSeconds) override;
  // Answers released without asking the server.
  bool unlock(const KnString& name) override;
  // A read, or a statement on the scratch database, goes to the server; any
  // other statement goes to the script.
  bool execute(const KnString& statement) override;
  // A read goes to the server or the plan; any other statement (REPAIR
  // TABLE) goes to the script and answers no rows.
  bool query(const KnString& statement) override;
  void threadInit() override;
  void threadEnd() override;
  bool fetchRow(KnRecord& record) override;
  bool fieldNames(KnStringList& names) override;
  bool isLocked() override { return lockAnswer_; }
  void setHostName(const KnString& name) override;
  void setPort(int port) override;
  void release() override;
  // Kept; the server is asked with it only while the script has neither
  // created nor dropped that database.
  void setDefaultDatabase(const KnString& name) override;
  KnString escape(const KnString& text) override;
  bool ping() override;
  void disconnect() override;
  bool connect() override;

 private:
  // Adds the statement to the script and the plan (once for a statement
  // sent to every host).
  void take(const KnString& statement);
  // Points the wrapped connection at the default database when the server
  // has it as the script does, else at none.
  void selectServerDatabase();
  // Copies the wrapped connection's error and link state; passes `ok` on.
  bool kept(bool ok);

  std::unique_ptr<KnDatabaseHost> inner_;
  KnDryRunPlan& plan_;
  KnDryRunScript& script_;
  bool lockAnswer_ = false;
  // The kept result: the plan's rows (column 0) instead of the server's.
  bool planRows_ = false;
  std::vector<std::string> rows_;
  size_t next_ = 0;
  char* cell_ = nullptr;
  unsigned long cellLength_ = 0;
};

#endif
