#ifndef KN_POSIX_PROCESS_H
#define KN_POSIX_PROCESS_H

#include "core/base/KnProcess.h"

// Child processes on Linux: fork and exec, waitpid, kill, fcntl lock
// queries, prctl(PR_SET_PDEATHSIG) and signal handlers.
class KnPosixProcess : public KnProcess {
 public:
  // fork + execv; the child leaves the terminal's process group (so that a
  // Ctrl-C reaches only this process, which stops the child in order), takes
  // the asked user, asks for its parent-death signal, and gets
  // /dev/null as input. An exec failure comes back as the error.
  int spawn(const KnSpawnRequest& request, KnString* error) override;
  // waitpid polled every 10 ms; a pid that is not our child counts as ended
  // once it no longer exists.
  bool waitExit(int pid, int timeoutMs, int* status) override;
  bool sendSignal(int pid, int signalNumber) override;
  bool exists(int pid) override;
  bool findProgram(const KnStringList& names, KnString* path) override;
  int effectiveUserId() override;
  bool ownerOf(const KnString& path, int* userId, int* groupId) override;
  bool userNameOf(int userId, KnString* name) override;
  bool folderHasEntries(const KnString& path) override;
  // mkdtemp, chmod 0700, chown.
  bool makePrivateFolder(const KnString& parent, const KnString& prefix, int userId, int groupId,
                         KnString* path) override;
  void removeTree(const KnString& path) override;
  // renameat2 with RENAME_NOREPLACE.
  bool renameNoReplace(const KnString& from, const KnString& to, KnString* error) override;
  long long fileSize(const KnString& path) override;
  // stat says a folder, access(W_OK | X_OK) allows it.
  bool isWritableFolder(const KnString& path) override;
  // fcntl(F_GETLK) for a write lock over the whole file.
  int lockHolder(const KnString& path) override;
  // connect, then poll up to 200 ms for a byte.
  bool socketGreets(const KnString& path) override;
  int processId() override;
  bool currentFolder(KnString* path) override;
  bool folderEntries(const KnString& path, KnStringList* names) override;
  bool makeFolder(const KnString& path, KnString* error) override;
  bool makeLink(const KnString& target, const KnString& path, KnString* error) override;
  // memfd_create with close-on-exec, fchmod 0600.
  int memoryFile(const KnString& name, const KnString& bytes, KnString* error) override;
  // pread from offset 0.
  bool readDescriptor(int fd, KnString* out) override;
  void closeDescriptor(int fd) override;
  // sigaction with SA_RESTART: a client call in progress goes on.
  void holdSignals() override;
  int heldSignal() override;
  void releaseSignals() override;
  void forgetHeldSignal() override;
  // sigaction; the handler uses async-signal-safe calls only.
  void guardChild(int pid, const KnStringList& leftovers, int graceMs) override;
  void unguardChild() override;
};

#endif
