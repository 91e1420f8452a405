#ifndef KN_DRY_RUN_H
#define KN_DRY_RUN_H

#include <memory>
#include <vector>

#include "core/base/KnString.h"
#include "core/db/link/KnConnectionFactory.h"

// A dry run of the tool. Once started, the database objects made with its
// factory() send only reads to the servers (through connections `servers`
// makes) and print every other statement, in the order a real run sends
// them, as a script that the stock client replays; everything else written
// to standard output becomes a comment of that script.
class KnDryRun {
 public:
  // `servers` must outlive the dry run; `session` are the statements a real
  // connection sends on opening (the script begins with them).
  KnDryRun(KnConnectionFactory& servers, const std::vector<KnString>& session);
  // Ends the dry run: the thread's connections are dropped, and standard
  // output is as before.
  ~KnDryRun();
  KnDryRun(const KnDryRun&) = delete;
  KnDryRun& operator=(const KnDryRun&) = delete;

  // Starts the dry run (once).
  void start();
  // The printing connections' factory (only once started).
  KnConnectionFactory& factory();

 private:
  struct State;
  KnConnectionFactory& servers_;
  std::vector<KnString> session_;
  std::unique_ptr<State> state_;
};

#endif
