#ifndef KN_DRY_RUN_H
#define KN_DRY_RUN_H

#include <memory>

// A dry run of the tool. Once started, the database objects made with the
// default connections send only reads to the servers and print every other
// statement, in the order a real run sends them, as a script that the
// stock client replays; everything else written to standard output becomes
// a comment of that script.
class KnDryRun {
 public:
  KnDryRun();
  // Ends the dry run: the thread's connections are dropped, and standard
  // output and the default connections are as before.
  ~KnDryRun();
  KnDryRun(const KnDryRun&) = delete;
  KnDryRun& operator=(const KnDryRun&) = delete;

  // Starts the dry run (once).
  void start();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

#endif
