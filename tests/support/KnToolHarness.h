#ifndef KN_TOOL_HARNESS_H
#define KN_TOOL_HARNESS_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/KnServersEnvironment.h"
#include "support/KnTestConfig.h"
#include "support/KnToolServer.h"

// Runs the built kntabledef executable the way an administrator does and
// keeps what it printed, its exit status and how long it took.
struct KnToolRun {
  int status = -1;
  std::string out;  // standard output and standard error, interleaved (runToolApart: output only)
  std::string err;  // standard error, when kept apart (runToolApart)
  double seconds = 0;

  // The printed lines, each without a log prefix ("[date] host[tid]: ").
  std::vector<std::string> messages() const;
  // True when some message equals `text` (a trailing '*' matches any rest).
  bool hasLine(const std::string& text) const;
  // True when the messages contain all of `texts`, in this order.
  bool hasLinesInOrder(const std::vector<std::string>& texts) const;
};

// A temporary configuration folder whose kn.conf points the tool at
// 127.0.0.1:`port`, followed by `extra` lines.
class KnToolConfig : public KnTestConfig {
 public:
  KnToolConfig(int port, const std::string& extra)
      : KnTestConfig("database_host = 127.0.0.1\ndatabase_port = " + std::to_string(port) + "\n" +
                     extra) {}
};

// The tool running in the background, read line by line.
class KnToolProcess {
 public:
  KnToolProcess(const std::string& args, const std::string& configFolder);
  // Kills the tool if it still runs.
  ~KnToolProcess();
  KnToolProcess(const KnToolProcess&) = delete;
  KnToolProcess& operator=(const KnToolProcess&) = delete;
  bool started() const { return pid_ > 0; }
  // The tool's own pid (the shell execs it); -1 once it was killed.
  int pid() const { return pid_; }
  // The next output line, without its line feed; false at the end.
  bool readLine(std::string* line);
  // Kills the tool (by its own pid) and waits for it.
  void kill();
  // Waits for the tool to end by itself: its exit status (128 + the signal
  // when one ended it); -1 when it was not started or is already waited for.
  int wait();

 private:
  int pid_ = -1;
  FILE* out_ = nullptr;
};

// The login name of the account running the tests (what the tool seeds).
std::string knLoginName();

// Runs build/kntabledef with `args` (split at blanks) and the given
// configuration folder.
KnToolRun runTool(const std::string& args, const std::string& configFolder);
// Runs the tool as runTool does, keeping standard output in `out` and
// standard error apart in `err`.
KnToolRun runToolApart(const std::string& args, const std::string& configFolder);
// Runs the tool as runTool does with its statement trace on: `trace` gets
// the statements a server took, in order (first lines).
KnToolRun runToolTraced(const std::string& args, const std::string& configFolder,
                        std::vector<std::string>* trace);
// True for a statement of the tool's own history of runs (in the database
// kntabledef_lock), which every run that changes a storage sends besides
// the storage's own statements.
bool knIsRunRecord(const std::string& statement);
// Runs the tool as runTool does, ending it, as a crash would, right after
// the k-th statement a server took (its status is then 137).
KnToolRun runToolCut(const std::string& args, const std::string& configFolder, size_t k);
// Runs a shell command line, keeping what it printed and its exit status
// (128 + the signal when one ended it), and how long it took.
KnToolRun knRunCaptured(const std::string& command);

#endif
