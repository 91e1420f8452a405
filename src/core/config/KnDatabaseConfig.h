#ifndef KN_DATABASE_CONFIG_H
#define KN_DATABASE_CONFIG_H

#include <memory>

#include "core/base/KnBase.h"
#include "core/base/KnString.h"
#include "core/config/KnConfig.h"
#include "core/config/KnHostnameList.h"

// The database settings, read from the configuration file on every
// construction; every key that is absent or empty takes its default.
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
  // The wait when database_lock_wait is absent or empty.
  static const int kDefaultLockWait = 30;
  // Workers of the per-job conversion (database_jobs; 1 when absent or
  // empty, 0 when its value is unusable).
  int jobs() const { return jobs_; }
  // Why the database_jobs value is unusable, as an ERROR line; empty when
  // it is usable.
  const KnString& jobsProblem() const { return jobsProblem_; }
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

  // Why the settings cannot be used, as one ERROR line naming the setting;
  // empty when they can. database_jobs counts only when `jobsGiven` is
  // false (--jobs replaces it).
  KnString problem(bool jobsGiven) const;
  // Reads a port written as `text` into `port`: a whole number from 1 to
  // 65535. Empty when it is one; else the ERROR line naming `source`.
  static KnString parsePort(const KnString& text, const char* source, int* port);

  // These settings for a local server reached through the Unix socket
  // `socket` as `user` with a plain `password` (no key file): the one host is
  // "localhost", everything else stays.
  std::shared_ptr<const KnDatabaseConfig> overSocket(const KnString& socket, const KnString& user,
                                                     const KnString& password) const;

  // The flag rule: a number as is, else comma-separated words.
  static int parseFlags(const KnString& value);
  // Cuts a host list at runs of blanks and commas.
  static void splitHosts(const KnString& value, KnHostnameList* hosts);
  // Why `prefix` cannot name a storage, as an ERROR line; empty when it can.
  // Bucket databases are named by digits followed by the storage name, so a
  // prefix that begins with a digit would make one storage's buckets look
  // like another storage, and every bucket name must fit the server's limit.
  static KnString prefixProblem(const KnString& prefix);
  // The longest prefix whose bucket names all fit the server's limit.
  static const int kMaxPrefixLength;

 private:
  // A copy of `other`'s values but its hosts (see overSocket).
  struct CopyTag {};
  KnDatabaseConfig(const KnDatabaseConfig& other, CopyTag);
  void load(const KnConfig& config);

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
  KnString secondsProblem_;
  int jobs_ = 1;
  KnString jobsProblem_;
  // An unusable database_port, or a configuration file holding a NUL byte.
  KnString portProblem_;
  KnString fileProblem_;
};

#endif
