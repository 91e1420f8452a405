#ifndef KN_EMBEDDED_ENGINE_H
#define KN_EMBEDDED_ENGINE_H

#include "core/base/KnString.h"
#include "core/base/KnStringList.h"

// The storage kept in a folder of its own, served by a private MariaDB
// server process for as long as the tool needs it: no server for the
// administrator to install, start or stop, and afterwards a normal
// `mariadbd --datadir=<folder>` serves the same data.
//
// start() initialises a missing or empty folder (mariadb-install-db), then
// runs `mariadbd --no-defaults` on it with networking off and its Unix
// socket, pid file and logs in a private temporary folder
// (`$TMPDIR/kn-engine-XXXXXX`, which names the tool's pid in `tool.pid`; a
// start removes those whose tool is gone, as a tool killed outright leaves
// them). Nothing the engine prints reaches the tool's output: failures come
// back as one clear message naming the engine's own message line (not its
// advice around it), and a start that fails leaves the data folder as it
// found it (a missing one missing, an empty one empty).
//
// Accounts hold no password: the folder is initialised with root and the
// folder owner identified by their system login over the socket
// (unix_socket), and the tool connects as its own effective user with an
// empty password. Files keep their owner: run by root on a folder owned by
// another user, the engine runs as that user.
//
// The engine ends on every path: stop() or the destructor; SIGINT, SIGTERM
// or SIGHUP to the tool (the engine is stopped, then the tool ends with the
// signal's usual status); and SIGKILL from the kernel when the tool is killed
// outright (the storage then recovers at the next start, as after a power
// cut). The latter comes when the thread that called start() ends, so call
// start() from the main thread (or one that outlives the engine).
// The engine counts as started once it greets a client on its socket: a
// server asked to stop before that may hang, so until then it is killed.
class KnEmbeddedEngine {
 public:
  enum Outcome {
    kRunning,  // ready: connect through socketPath() as user()
    kInUse,    // another process holds the folder's lock (still after 2 s) or the
               // server refused it as in use: message() says so
    kFailed    // could not initialise or start: message() says why
  };

  // Bound on the wait for a started engine to accept connections.
  static constexpr int kStartTimeoutMs = 60000;
  // Bound on initialising a fresh folder.
  static constexpr int kInitTimeoutMs = 120000;
  // Bound on a clean shut-down before the engine is killed.
  static constexpr int kStopTimeoutMs = 60000;

  // An engine for this folder, not yet running.
  explicit KnEmbeddedEngine(const KnString& dataFolder);
  // Stops the engine when it runs.
  ~KnEmbeddedEngine();
  KnEmbeddedEngine(const KnEmbeddedEngine&) = delete;
  KnEmbeddedEngine& operator=(const KnEmbeddedEngine&) = delete;

  // Initialises the folder when needed, starts the engine and waits until
  // it accepts connections. kRunning at once when it already runs.
  Outcome start();
  // On: a scratch engine, whose data folder is made fresh inside its private
  // folder at start() and goes with it (the folder given at construction is
  // not used): nothing it holds outlives the engine. Off by default.
  void setScratch(bool scratch) { scratch_ = scratch; }
  // Further mariadbd options, after the tool's own (e.g.
  // "--character-set-server=utf8mb4").
  void setServerOptions(const KnStringList& options);
  // False: a missing or empty folder is not initialised; start() then fails
  // with "no storage folder <folder>" and makes nothing (for a run that
  // changes nothing). True by default.
  void setMayInitialise(bool may) { mayInitialise_ = may; }
  // The name prefix of the private folders in the temporary folder.
  static const char* const kPrivatePrefix;
  // The engine's own message line in a log it wrote: its first error line,
  // else the first "<program>: <message>" line, else its last line; empty
  // when the log is missing or empty.
  static KnString causeIn(const KnString& log);
  // Stops the engine (SIGTERM, then SIGKILL after kStopTimeoutMs) and
  // removes the private folder; false (see message) when it had to be
  // killed. True when it did not run.
  bool stop();

  bool running() const { return pid_ > 0; }
  // Why the last start or stop did not go through; empty when it did.
  const KnString& message() const { return message_; }
  const KnString& dataFolder() const { return dataFolder_; }
  // What a connection needs: the engine's socket, the account and its
  // password (always empty: the account is identified by the system login).
  const KnString& socketPath() const { return socketPath_; }
  const KnString& user() const { return user_; }
  const KnString& password() const { return password_; }
  // The engine's pid file and pid (0 when it does not run).
  const KnString& pidFile() const { return pidFile_; }
  int pid() const { return pid_; }
  // True when the last start initialised the folder.
  bool initialised() const { return initialised_; }

 private:
  struct RunAs {
    int userId = -1;  // -1: this process's own user
    int groupId = -1;
    KnString ownerName;  // the folder owner's login, given a socket account
  };

  Outcome fail(const KnString& message);
  // start() of a scratch engine.
  Outcome startScratch();
  Outcome inUse();
  bool findPrograms();
  bool decideRunAs(RunAs* runAs);
  bool folderHeld();
  bool makePrivateFolder(const RunAs& runAs);
  // Removes the private folders whose tool.pid names a process that is gone.
  void dropStaleFolders();
  // Makes the missing data folder (and its missing parents) for a fresh start.
  bool makeDataFolder();
  // A failed fresh start: the data folder goes back to missing or empty.
  void undoDataFolder();
  // The private folder and what a fresh start made go; kFailed.
  Outcome abandon();
  bool initialise(const RunAs& runAs);
  bool launch(const RunAs& runAs);
  Outcome waitUntilReady();
  bool endProcess(int pid, int graceMs);
  void dropPrivateFolder();
  // ": " and the cause in the log at `path` (the data folder named as
  // given, not by the installer's link to it); empty without one.
  KnString cause(const KnString& path) const;
  void leftovers(KnStringList* paths) const;

  KnString dataFolder_;
  KnString serverProgram_;
  KnString installProgram_;
  KnString privateFolder_;
  KnString socketPath_;
  KnString pidFile_;
  KnString errorLog_;
  KnString user_;
  KnString password_;
  KnString message_;
  int pid_ = 0;
  bool initialised_ = false;
  bool mayInitialise_ = true;
  bool scratch_ = false;
  KnStringList serverOptions_;
  // The last start was on a missing or empty folder.
  bool fresh_ = false;
  // The top-most folder that start made for the data folder; empty: none.
  KnString madeFolder_;
};

#endif
