#include "core/config/KnDatabaseConfig.h"

#include "core/base/KnProcess.h"
#include "core/config/KnPaths.h"

namespace {

KnString valueOr(const KnConfig& config, const char* key, const KnString& fallback) {
  const KnString& value = config.value(key);
  return value.empty() ? fallback : value;
}

bool isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

KnString trim(const KnString& word) {
  int start = 0;
  int end = word.length();
  while (start < end && isTrimmed(word.charAt(start))) ++start;
  while (end > start && isTrimmed(word.charAt(end - 1))) --end;
  KnString out;
  out.assign(word.chars() + start, end - start);
  return out;
}

// Blanks in the configuration file's sense and commas cut a host list:
// "db1,db2" is written as readily as "db1 db2", and a comma is never part of
// a host name.
bool isCut(char c) { return c == ' ' || c == '\t' || c == '\r' || c == ','; }

void appendHost(const KnString& name, KnHostnameList* hosts) {
  if (name.empty()) return;
  KnHostname* host = new KnHostname(name);
  if (!hosts->append(host)) delete host;
}

int flagOfWord(const KnString& word) {
  KnString w = trim(word);
  if (w == KnString("lazy")) return KnDatabaseConfig::kLazy;
  if (w == KnString("log_times")) return KnDatabaseConfig::kLogTimes;
  return 0;
}

// A relative `path` against the folder the tool runs in: the engine's
// programs are handed it, and they resolve a relative one elsewhere.
KnString absolutePath(const KnString& path) {
  KnString folder;
  if (path.empty() || path.charAt(0) == '/' || !KnProcess::current()->currentFolder(&folder))
    return path;
  int start = 0;  // "./" adds nothing
  while (path.length() - start > 2 && path.charAt(start) == '.' && path.charAt(start + 1) == '/')
    start += 2;
  KnString relative;
  relative.assign(path.chars() + start, path.length() - start);
  bool slash = folder.length() > 0 && folder.charAt(folder.length() - 1) == '/';
  return folder + (slash ? "" : "/") + relative;
}

}  // namespace

KnDatabaseConfig::KnDatabaseConfig() {
  KnConfig config(KnPaths::pathFor(KnPaths::kConfigFile));
  load(config);
}

KnDatabaseConfig::KnDatabaseConfig(const KnConfig& config) { load(config); }

void KnDatabaseConfig::load(const KnConfig& config) {
  KnString defaultHost = KnPaths::pathFor(KnPaths::kDefaultHost);
  splitHosts(valueOr(config, "database_host", defaultHost), &hosts_);
  // A quoted value of blanks only names no host; the database layer needs
  // one, so it gets the default host as for an empty value.
  if (hosts_.count() == 0) splitHosts(defaultHost, &hosts_);
  if (config.nulLine() > 0)
    fileProblem_ = "ERROR: " + config.path() + " holds a NUL byte on line " +
                   KnString(config.nulLine()) + "; remove it (nothing was read or changed).";
  const KnString& port = config.value("database_port");
  port_ = KnPaths::defaultFor(KnPaths::kDefaultPort);
  if (!port.empty()) portProblem_ = parsePort(port, "database_port", &port_);
  socket_ = valueOr(config, "database_socket", KnPaths::pathFor(KnPaths::kDefaultSocket));
  user_ = valueOr(config, "database_user", KnPaths::pathFor(KnPaths::kDefaultUser));
  password_ = valueOr(config, "database_password", KnPaths::pathFor(KnPaths::kDefaultPassword));
  prefix_ = config.value("database_prefix");
  file_ = absolutePath(config.value("database_file"));
  logFile_ = config.value("database_log_file");
  const KnString& flags = config.value("database_flags");
  flags_ = flags.empty() ? KnPaths::defaultFor(KnPaths::kDefaultFlags) : parseFlags(flags);
  logThreshold_ = config.value("database_log_threshold").toInt();
  keyFile_ = config.value("database_key_file");
  readonlyPassword_ = config.value("database_readonly_password");
  backupDir_ = config.value("database_backup_dir");
  const KnString& lockWait = config.value("database_lock_wait");
  // A negative wait means none; GET_LOCK would take it as "for ever".
  lockWait_ = lockWait.empty() ? kDefaultLockWait : lockWait.toInt() < 0 ? 0 : lockWait.toInt();
  // Waits in seconds: a bad value is refused before any server is asked.
  const struct {
    const char* key;
    int least;
    int* value;
  } waits[] = {{"database_max_replica_lag", 0, &maxReplicaLag_},
               {"database_timeout", 1, &timeout_}};
  for (const auto& wait : waits) {
    const KnString& text = config.value(wait.key);
    KnString problem;
    if (!text.empty()) problem = parseSeconds(text, wait.key, wait.least, wait.value);
    if (secondsProblem_.empty()) secondsProblem_ = problem;
  }
  const KnString& jobs = config.value("database_jobs");
  if (!jobs.empty()) jobsProblem_ = parseJobs(jobs, "database_jobs", &jobs_);
  password_.setWipe(true);
  readonlyPassword_.setWipe(true);
}

KnDatabaseConfig::KnDatabaseConfig(const KnDatabaseConfig& other, CopyTag)
    : port_(other.port_),
      socket_(other.socket_),
      user_(other.user_),
      password_(other.password_),
      file_(other.file_),
      logFile_(other.logFile_),
      prefix_(other.prefix_),
      flags_(other.flags_),
      logThreshold_(other.logThreshold_),
      keyFile_(other.keyFile_),
      readonlyPassword_(other.readonlyPassword_),
      backupDir_(other.backupDir_),
      lockWait_(other.lockWait_),
      maxReplicaLag_(other.maxReplicaLag_),
      timeout_(other.timeout_),
      secondsProblem_(other.secondsProblem_),
      jobs_(other.jobs_),
      jobsProblem_(other.jobsProblem_),
      portProblem_(other.portProblem_),
      fileProblem_(other.fileProblem_) {
  password_.setWipe(true);
  readonlyPassword_.setWipe(true);
}

std::shared_ptr<const KnDatabaseConfig> KnDatabaseConfig::overSocket(
    const KnString& socket, const KnString& user, const KnString& password) const {
  std::shared_ptr<KnDatabaseConfig> copy(new KnDatabaseConfig(*this, CopyTag()));
  splitHosts("localhost", &copy->hosts_);
  copy->socket_ = socket;
  copy->user_ = user;
  copy->password_ = password;
  copy->password_.setWipe(true);
  copy->keyFile_.clear();
  return copy;
}

KnString KnDatabaseConfig::problem(bool jobsGiven) const {
  for (const KnString* found : {&fileProblem_, &portProblem_, &secondsProblem_})
    if (!found->empty()) return *found;
  KnString prefix = prefixProblem(prefix_);
  if (!prefix.empty() || jobsGiven) return prefix;
  return jobsProblem_;
}

KnString KnDatabaseConfig::parsePort(const KnString& text, const char* source, int* port) {
  // Digits only, as for a worker count. The client library keeps a port in
  // 16 bits: 68915 would reach 3379.
  int number = text.isDigits() ? text.toInt() : 0;
  if (number < 1 || number > 65535)
    return "ERROR: " + KnString(source) + " takes a port number from 1 to 65535; \"" + text +
           "\" is not one.";
  *port = number;
  return KnString();
}

KnString KnDatabaseConfig::parseSeconds(const KnString& text, const char* source, int least,
                                        int* seconds) {
  // Digits only: a sign, blanks or a fraction are not a number of seconds.
  int number = text.isDigits() ? text.toInt() : -1;
  if (number < least)
    return "ERROR: " + KnString(source) + " takes a whole number of seconds, " + KnString(least) +
           " or more; \"" + text + "\" is not one.";
  *seconds = number;
  return KnString();
}

KnString KnDatabaseConfig::parseJobs(const KnString& text, const char* source, int* jobs) {
  *jobs = 0;
  // Digits only: a sign, blanks or a fraction are not a worker count
  // (toInt saturates a number too long for an int).
  int count = text.isDigits() ? text.toInt() : 0;
  if (count < 1)
    return "ERROR: " + KnString(source) + " takes a whole number of workers, 1 or more (at most " +
           KnString(kMaxJobs) + " are used); \"" + text + "\" is not one.";
  *jobs = count < kMaxJobs ? count : kMaxJobs;
  return KnString();
}

int KnDatabaseConfig::parseFlags(const KnString& value) {
  if (value.isNumber()) return value.toInt();
  int flags = 0;
  KnString word;
  char quote = 0;
  int braces = 0;
  for (int i = 0; i < value.length(); ++i) {
    char c = value.charAt(i);
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (braces > 0) {
      if (c == '{') ++braces;
      if (c == '}') --braces;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '{') {
      ++braces;
    } else if (c == ',') {
      flags += flagOfWord(word);
      word.clear();
      continue;
    }
    word.append(c);
  }
  flags += flagOfWord(word);
  return flags;
}

void KnDatabaseConfig::splitHosts(const KnString& value, KnHostnameList* hosts) {
  KnString name;
  for (int i = 0; i < value.length(); ++i) {
    char c = value.charAt(i);
    if (isCut(c)) {
      appendHost(name, hosts);
      name.clear();
    } else {
      name.append(c);
    }
  }
  appendHost(name, hosts);
}

// The server's limit on a database name, less the four letters the storage
// name adds to the prefix, less the digits of the highest bucket number (the
// highest job id shifted right by 7 bits).
const int KnDatabaseConfig::kMaxPrefixLength = 64 - 4 - 8;

KnString KnDatabaseConfig::prefixProblem(const KnString& prefix) {
  if (!prefix.empty() && prefix.charAt(0) >= '0' && prefix.charAt(0) <= '9')
    return "ERROR: database_prefix \"" + prefix +
           "\" must not begin with a digit: bucket databases are named by digits followed by "
           "the storage name.";
  if (prefix.length() > kMaxPrefixLength)
    return "ERROR: database_prefix is " + KnString(prefix.length()) + " characters long; at most " +
           KnString(kMaxPrefixLength) +
           " are allowed, so that every bucket database name fits the server's 64 characters.";
  return KnString();
}
