#ifndef KN_BACKUP_H
#define KN_BACKUP_H

#include <vector>

#include "core/base/KnOutcome.h"
#include "core/base/KnString.h"
#include "core/db/link/KnDatabaseHost.h"

// A dump of the storage and its bucket databases, made with the stock
// mariadb-dump before a run changes anything: consistent (one transaction),
// no routines, one file, compressed, named
// "<storage>-v<version>-<UTC time>.sql.gz" in the backup folder. It is
// written under a private temporary folder in the backup folder and gets its
// name only once complete; an existing file of that name is never replaced.
// The file is readable by its owner only: it holds the storage's rows. The
// password travels in an option file of that private folder, never on a
// command line.
class KnBackup {
 public:
  // What a finished dump left.
  struct Made {
    KnString path;
    long long bytes = 0;
    long long milliseconds = 0;
  };

  // The file name of a dump of `storage` at `version` taken at `utcSeconds`.
  static KnString fileName(const KnString& storage, int version, long long utcSeconds);

  // Dumps `databases` (the storage first) from the server `target` reaches
  // into `folder`. A stop with status 2 naming the dump's own message when
  // it fails, leaving nothing behind.
  static KnOutcome make(const KnClientTarget& target, const std::vector<KnString>& databases,
                        const KnString& folder, const KnString& name, Made* made);

  // The option file's text for `target` (the [client] group).
  static KnString optionFile(const KnClientTarget& target);
  // The mariadb-dump arguments after the program, for an option file at
  // `options` and a result file at `result`.
  static std::vector<KnString> dumpArguments(const KnString& options, const KnString& result,
                                             const std::vector<KnString>& databases);
};

#endif
