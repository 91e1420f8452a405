#ifndef KN_BACKUP_H
#define KN_BACKUP_H

#include <vector>

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "core/db/link/KnDatabaseHost.h"

// A dump of the storage and its bucket databases, made with the stock
// mariadb-dump before a run changes anything: consistent (one transaction),
// no routines, one file, compressed, named
// "<storage>-v<version>-<UTC time>.sql.gz" in the backup folder (with
// "-2", "-3", ... before ".sql.gz" when that name is taken: a file is never
// replaced). It is written under a private folder in the backup folder
// (mode 0700, holding the pid of the run) and gets its name only once
// complete; the file is readable by its owner only: it holds the storage's
// rows.
//
// The password never touches a disk: the option file the dump reads is a
// file in memory (KnProcess::memoryFile, mode 0600) handed to it as
// /dev/fd/N, gone with the two processes whatever ends them. The dump's own
// messages go to a memory file too, so a full disk cannot swallow them.
// A signal the run holds (KnProcess::holdSignals) stops the dump, and the
// private folder is removed; a folder that a run killed outright left is
// removed by the next run (removeAbandoned).
class KnBackup {
 public:
  // What a finished dump left.
  struct Made {
    KnString path;
    long long bytes = 0;
    long long milliseconds = 0;
  };

  // The file name of a dump of `storage` at `version` taken at `utcSeconds`;
  // with `host` (one host of several), its address after the time.
  static KnString fileName(const KnString& storage, int version, long long utcSeconds,
                           const KnString& host = KnString());
  // `name` when no file of that name is in `folder`, else the first free
  // one with "-2", "-3", ... before its ".sql.gz".
  static KnString freeName(const KnString& folder, const KnString& name);

  // Dumps `databases` (the storage first) from the server `target` reaches
  // into `folder` under `name` (or the next free name). A stop with status
  // 2 naming the dump's own message when it fails, leaving nothing behind;
  // a stop with the signal's status when a held signal came.
  static KnOutcome make(const KnClientTarget& target, const std::vector<KnString>& databases,
                        const KnString& folder, const KnString& name, Made* made);

  // The private folders in `folder` whose run is gone (killed outright):
  // removed, their paths into `removed`.
  static void removeAbandoned(const KnString& folder, KnStringList* removed);

  // The option file's text for `target` (the [client] group).
  static KnString optionFile(const KnClientTarget& target);
  // The mariadb-dump arguments after the program, for an option file at
  // `options` and a result file at `result`.
  static std::vector<KnString> dumpArguments(const KnString& options, const KnString& result,
                                             const std::vector<KnString>& databases);
  // A program's last line of output, with "errno N" said in words (a full
  // disk: "Got errno 28 on write (No space left on device)").
  static KnString programMessage(const KnString& output);
};

#endif
