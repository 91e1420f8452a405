#ifndef KN_DATABASE_CONFIG_H
#define KN_DATABASE_CONFIG_H

#include <memory>
#include <vector>

#include "core/base/KnBase.h"
#include "core/base/KnString.h"
#include "core/config/KnConfig.h"
#include "core/config/KnHostnameList.h"

// The database settings, read from the configuration file on every
// construction; every key that is absent or empty takes its default. A
// value that cannot be used is never taken silently: problem() names it,
// and the run is refused before any server is contacted. The settings whose
// values are checked are rows of one table (kRules in the source): a further
// one adds a row.
class KnDatabaseConfig : public KnBase {
 public:
  enum Flags { kLazy = 1, kLogTimes = 2 };

  // Reads the configuration file that the path service names.
  KnDatabaseConfig();
  // Reads the given configuration (for tests and tools).
  explicit KnDatabaseConfig(const KnConfig& config);
  int classNumber() const override { return 82; }

  const KnHostnameList& hosts() const { return hosts_; }
  int port() const { return port_; }
  const KnString& socket() const { return socket_; }
  const KnString& user() const { return user_; }
  const KnString& password() const { return password_; }
  const KnString& file() const { return file_; }
  const KnString& logFile() const { return logFile_; }
  const KnString& prefix() const { return prefix_; }
  int flags() const { return flags_; }
  int logThreshold() const { return logThreshold_; }
  // File holding the password cipher key; empty: the built-in key.
  const KnString& keyFile() const { return keyFile_; }
  // Password given to the read-only account when the tool creates it.
  const KnString& readonlyPassword() const { return readonlyPassword_; }
  // Folder a backup of the storage goes to before a run's first change
  // (database_backup_dir); empty: none.
  const KnString& backupDir() const { return backupDir_; }
  // Seconds a run waits for another run's storage lock; 0: not at all.
  int lockWait() const { return lockWait_; }
  // The configuration file read, and whether it was found and read: without
  // one every setting is its default (localhost:3300, root, the built-in
  // password).
  const KnString& filePath() const { return filePath_; }
  bool fileRead() const { return fileRead_; }
  // The wait when database_lock_wait is absent or empty.
  static const int kDefaultLockWait = 30;
  // Workers of the per-job conversion (database_jobs; 1 when absent or
  // empty, 0 when its value is unusable).
  int jobs() const { return jobs_; }
  // Seconds a listed replica may fall behind before the workers of a run
  // pause between jobs (database_max_replica_lag); 0: they never wait, nor
  // does the run wait for its replicas at its end.
  int maxReplicaLag() const { return maxReplicaLag_; }
  static const int kDefaultMaxReplicaLag = 10;
  // Seconds after which a host that stopped answering is given up
  // (database_timeout); also the bound of every wait for replicas.
  int timeout() const { return timeout_; }
  static const int kDefaultTimeout = 60;
  // Reads a number of seconds written as `text` into `seconds`: a whole
  // number of at least `least`. Empty when it is one; else the ERROR line
  // naming `source`.
  static KnString parseSeconds(const KnString& text, const char* source, int least, int* seconds);
  // The most workers a run uses; a larger count is taken as this one.
  static const int kMaxJobs = 64;
  // Reads a worker count written as `text` (the database_jobs value or the
  // --jobs argument) into `jobs`, clamped to kMaxJobs. Empty when it is a
  // whole number of at least 1; else the ERROR line naming `source` and the
  // value, and `jobs` is 0.
  static KnString parseJobs(const KnString& text, const char* source, int* jobs);

  // Why the settings cannot be used, as one ERROR line naming the setting
  // (the first in the table's order); empty when they can. database_jobs
  // counts only when `jobsGiven` is false (--jobs replaces it).
  KnString problem(bool jobsGiven) const;
  // Reads a port written as `text` into `port`: a whole number from 1 to
  // 65535. Empty when it is one; else the ERROR line naming `source`.
  static KnString parsePort(const KnString& text, const char* source, int* port);
  // Reads database_flags' `text` into `flags` by the flag rule; the ERROR
  // line when it holds a word other than "lazy" and "log_times".
  static KnString parseFlagWords(const KnString& text, int* flags);
  // Reads database_lock_wait's `text` into `seconds`: a whole number of 0 or
  // more; else the ERROR line.
  static KnString parseLockWait(const KnString& text, int* seconds);

  // These settings for a local server reached through the Unix socket
  // `socket` as `user` with a plain `password` (no key file): the one host is
  // "localhost", everything else stays.
  std::shared_ptr<const KnDatabaseConfig> overSocket(const KnString& socket, const KnString& user,
                                                     const KnString& password) const;

  // The flag rule: a number as is, else comma-separated words ("lazy" adds
  // 1, "log_times" 2); `unknown` (may be null) counts the other words.
  static int parseFlags(const KnString& value, int* unknown = nullptr);
  // Cuts a host list at runs of blanks and commas.
  static void splitHosts(const KnString& value, KnHostnameList* hosts);
  // Why `prefix` cannot name a storage, as an ERROR line; empty when it can.
  // Bucket databases are named by digits followed by the storage name, so a
  // prefix that begins with a digit would make one storage's buckets look
  // like another storage, and every bucket name must fit the server's limit;
  // a name is UTF-8 text (the server would refuse or mangle other bytes).
  static KnString prefixProblem(const KnString& prefix);
  // The longest prefix whose bucket names all fit the server's limit.
  static const int kMaxPrefixLength;

 private:
  // A copy of `other`'s values but its hosts (see overSocket).
  struct CopyTag {};
  KnDatabaseConfig(const KnDatabaseConfig& other, CopyTag);
  void load(const KnConfig& config);

  // A setting whose value is checked: `read` takes its non-empty value into
  // the settings and answers why it cannot be used (empty when it can).
  struct Rule {
    const char* key;
    KnString (*read)(KnDatabaseConfig& into, const KnString& value);
  };
  static const Rule kRules[];
  // What a rule refused: its key and the ERROR line.
  struct Refusal {
    const char* key;
    KnString line;
  };

  KnHostnameList hosts_;
  int port_ = 0;
  KnString socket_;
  KnString user_;
  KnString password_;
  KnString file_;
  KnString logFile_;
  KnString prefix_;
  int flags_ = 0;
  int logThreshold_ = 0;
  KnString keyFile_;
  KnString readonlyPassword_;
  KnString backupDir_;
  int lockWait_ = kDefaultLockWait;
  int maxReplicaLag_ = kDefaultMaxReplicaLag;
  int timeout_ = kDefaultTimeout;
  int jobs_ = 1;
  KnString filePath_;
  bool fileRead_ = false;
  // A configuration file holding a NUL byte; then what the rules refused.
  KnString fileProblem_;
  std::vector<Refusal> refusals_;
};

#endif
