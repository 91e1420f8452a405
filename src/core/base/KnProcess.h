#ifndef KN_PROCESS_H
#define KN_PROCESS_H

#include "core/base/KnString.h"
#include "core/base/KnStringList.h"

// What to run as a child process.
struct KnSpawnRequest {
  // Program path first, then its arguments.
  KnStringList argv;
  // Standard output and error are appended to this file; empty: /dev/null.
  // Standard input is always /dev/null.
  KnString outputPath;
  // When not negative, standard output and error go to this descriptor
  // instead (a memory file: nothing is written to a disk that may be full).
  int outputFd = -1;
  // When not negative, this descriptor stays open in the child under its
  // own number (for a /dev/fd/N path on its command line).
  int passFd = -1;
  // When not negative (and the caller is root), the child takes this user and
  // group (with no supplementary groups) before it runs the program.
  int userId = -1;
  int groupId = -1;
  // Sent to the child when the spawning thread ends (0: nothing), so that it
  // does not outlive a parent killed outright.
  int parentDeathSignal = 0;
  // When not negative, the child's file mode creation mask (077: the files
  // it makes are its user's alone).
  int fileModeMask = -1;
};

// Every platform service needed to run a child program: spawn, wait, signal,
// plus the few file and user services around it (owners, private folders,
// file locks, a socket's readiness). Tests install their own through
// KnProcess::setCurrent to make a program fail or never become ready.
class KnProcess {
 public:
  virtual ~KnProcess() = default;

  // The service in force: the real one unless a test installed another.
  static KnProcess* current();
  // Installs `process` (null restores the real one); returns the previous one.
  static KnProcess* setCurrent(KnProcess* process);
  // The real platform layer.
  static KnProcess* real();
  // A signal's name ("SIGTERM"); "signal N" for one without a name.
  static KnString signalName(int signalNumber);

  // Starts the child; its pid, or 0 with `*error` saying why.
  virtual int spawn(const KnSpawnRequest& request, KnString* error) = 0;
  // Waits up to `timeoutMs` (0: just looks) for a child to end and reaps it;
  // true when it has ended, with its wait status in `*status` (may be null).
  virtual bool waitExit(int pid, int timeoutMs, int* status) = 0;
  // Sends a signal to a spawned child and to the process group it leads
  // (its own children: every spawned child leads a group of its own); false
  // when there is no such process.
  virtual bool sendSignal(int pid, int signalNumber) = 0;
  // True while a process with this pid exists.
  virtual bool exists(int pid) = 0;

  // The first of `names` found as an executable in the system's program
  // folders (/usr/sbin, /usr/bin, /usr/local/sbin, /usr/local/bin, /sbin,
  // /bin); false when none is.
  virtual bool findProgram(const KnStringList& names, KnString* path) = 0;
  // The effective user id of this process.
  virtual int effectiveUserId() = 0;
  // Owner of a file or folder; false when it does not exist.
  virtual bool ownerOf(const KnString& path, int* userId, int* groupId) = 0;
  // Login name of a user id; false when unknown.
  virtual bool userNameOf(int userId, KnString* name) = 0;
  // True when `path` is a folder holding at least one entry.
  virtual bool folderHasEntries(const KnString& path) = 0;
  // Makes a fresh folder `<parent>/<prefix>XXXXXX` with mode 0700, given to
  // the user and group when they are not negative; false when it cannot.
  virtual bool makePrivateFolder(const KnString& parent, const KnString& prefix, int userId,
                                 int groupId, KnString* path) = 0;
  // Removes a folder and everything in it; missing is fine.
  virtual void removeTree(const KnString& path) = 0;
  // Gives the file at `from` the name `to` (same file system) unless a file
  // of that name exists; false with `*error` saying why otherwise.
  virtual bool renameNoReplace(const KnString& from, const KnString& to, KnString* error) = 0;
  // Size of a file in bytes; -1 when there is none.
  virtual long long fileSize(const KnString& path) = 0;
  // True when `path` is a folder this process may create files in.
  virtual bool isWritableFolder(const KnString& path) = 0;
  // Pid of another process holding a lock on the file; 0 when none (or no
  // such file).
  virtual int lockHolder(const KnString& path) = 0;
  // True when a server on the Unix socket at `path` accepts a connection and
  // sends its first bytes (a server that only listens has not begun to serve).
  virtual bool socketGreets(const KnString& path) = 0;

  // This process's id.
  virtual int processId() = 0;
  // The folder the process runs in; false when it cannot be had.
  virtual bool currentFolder(KnString* path) = 0;
  // The names of a folder's entries (not "." and ".."); false when it cannot
  // be read.
  virtual bool folderEntries(const KnString& path, KnStringList* names) = 0;
  // Makes the folder `path` (its parent must exist) with mode 0700; false
  // with `*error` saying why.
  virtual bool makeFolder(const KnString& path, KnString* error) = 0;
  // Makes `path` a symbolic link to `target`; false with `*error` saying why.
  virtual bool makeLink(const KnString& target, const KnString& path, KnString* error) = 0;
  // A file in memory only, holding `bytes`, readable by its owner only and
  // read from its start: its descriptor (closed on exec unless a spawn
  // passes it), or -1 with `*error` saying why. It is gone once every
  // descriptor of it is closed, also when the process is killed outright.
  virtual int memoryFile(const KnString& name, const KnString& bytes, KnString* error) = 0;
  // The whole content of the file open as `fd`, from its start.
  virtual bool readDescriptor(int fd, KnString* out) = 0;
  virtual void closeDescriptor(int fd) = 0;

  // Until releaseSignals: SIGINT, SIGTERM and SIGHUP to this process are
  // held (noted, not acted on), so that work whose end must run (dropping
  // a scratch database, the end of a run that changes a storage) is not cut
  // off. A second signal while one is held acts at once. Holds nest: only
  // the release of the outermost ends the hold.
  virtual void holdSignals() = 0;
  // The first signal held since the outermost holdSignals; 0 when none.
  virtual int heldSignal() = 0;
  // Ends a hold; the outermost one brings the earlier handling back, and a
  // signal held meanwhile is acted on now (which may end the process).
  virtual void releaseSignals() = 0;
  // Forgets the signal held, so that the release acts on none (the work it
  // would have stopped was done already).
  virtual void forgetHeldSignal() = 0;

  // Until unguardChild: SIGINT, SIGTERM and SIGHUP to this process first
  // stop the child and its group (SIGTERM, then SIGKILL after `graceMs`),
  // remove
  // `leftovers` (files, then empty folders, in order), and then end this
  // process with the signal's usual status. One child at a time.
  virtual void guardChild(int pid, const KnStringList& leftovers, int graceMs) = 0;
  virtual void unguardChild() = 0;
};

#endif
