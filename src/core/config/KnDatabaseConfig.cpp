#include "core/config/KnDatabaseConfig.h"

#include <cstring>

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

// The flag a word stands for; 0 for a word that is none (`known` false
// unless it is empty: a stray comma names nothing).
int flagOfWord(const KnString& word, bool* known) {
  KnString w = trim(word);
  *known = true;
  if (w == KnString("lazy")) return KnDatabaseConfig::kLazy;
  if (w == KnString("log_times")) return KnDatabaseConfig::kLogTimes;
  *known = w.empty();
  return 0;
}

// A database setting written bare whose value a byte of 128 or above ended
// (the format ends a bare value there): the setting read would not be the
// one written, so it is refused.
KnString cutValueProblem(const KnConfig& config) {
  KnString prefix("database_");
  for (int i = 0; i < config.keys().count(); ++i) {
    const KnString& key = *config.keys().at(i);
    if (key.length() < prefix.length() || strncmp(key.chars(), prefix.chars(), 9) != 0 ||
        !config.valueCut(key))
      continue;
    return "ERROR: " + key + " in " + config.path() +
           " holds a byte of 128 or above in a value written without quotes, which ends the "
           "value there (it reads \"" +
           config.value(key) + "\"); put the value in quotes.";
  }
  return KnString();
}

}  // namespace

KnDatabaseConfig::KnDatabaseConfig() {
  KnConfig config(KnPaths::pathFor(KnPaths::kConfigFile));
  load(config);
}

KnDatabaseConfig::KnDatabaseConfig(const KnConfig& config) { load(config); }

// The checked settings, in the order their refusals are said.
const KnDatabaseConfig::Rule KnDatabaseConfig::kRules[] = {
    {"database_port",
     [](KnDatabaseConfig& into, const KnString& value) {
       return parsePort(value, "database_port", &into.port_);
     }},
    {"database_prefix",
     [](KnDatabaseConfig& into, const KnString& value) {
       into.prefix_ = value;
       return prefixProblem(value);
     }},
    {"database_flags", [](KnDatabaseConfig& into,
                          const KnString& value) { return parseFlagWords(value, &into.flags_); }},
    {"database_lock_wait",
     [](KnDatabaseConfig& into, const KnString& value) {
       return parseLockWait(value, &into.lockWait_);
     }},
    {"database_jobs",
     [](KnDatabaseConfig& into, const KnString& value) {
       return parseJobs(value, "database_jobs", &into.jobs_);
     }},
    {"database_max_replica_lag",
     [](KnDatabaseConfig& into, const KnString& value) {
       return parseSeconds(value, "database_max_replica_lag", 0, &into.maxReplicaLag_);
     }},
    {"database_timeout",
     [](KnDatabaseConfig& into, const KnString& value) {
       return parseSeconds(value, "database_timeout", 1, &into.timeout_);
     }},
};

void KnDatabaseConfig::load(const KnConfig& config) {
  filePath_ = config.path();
  fileRead_ = config.isLoaded();
  KnString defaultHost = KnPaths::pathFor(KnPaths::kDefaultHost);
  splitHosts(valueOr(config, "database_host", defaultHost), &hosts_);
  // A quoted value of blanks only names no host; the database layer needs
  // one, so it gets the default host as for an empty value.
  if (hosts_.count() == 0) splitHosts(defaultHost, &hosts_);
  if (config.nulLine() > 0)
    fileProblem_ = "ERROR: " + config.path() + " holds a NUL byte on line " +
                   KnString(config.nulLine()) + "; remove it (nothing was read or changed).";
  if (fileProblem_.empty()) fileProblem_ = cutValueProblem(config);
  port_ = KnPaths::defaultFor(KnPaths::kDefaultPort);
  flags_ = KnPaths::defaultFor(KnPaths::kDefaultFlags);
  socket_ = valueOr(config, "database_socket", KnPaths::pathFor(KnPaths::kDefaultSocket));
  user_ = valueOr(config, "database_user", KnPaths::pathFor(KnPaths::kDefaultUser));
  password_ = valueOr(config, "database_password", KnPaths::pathFor(KnPaths::kDefaultPassword));
  file_ = KnPaths::absolutePath(config.value("database_file"));
  logFile_ = config.value("database_log_file");
  logThreshold_ = config.value("database_log_threshold").toInt();
  keyFile_ = config.value("database_key_file");
  readonlyPassword_ = config.value("database_readonly_password");
  backupDir_ = KnPaths::absolutePath(config.value("database_backup_dir"));
  for (const Rule& rule : kRules) {
    const KnString& value = config.value(rule.key);
    if (value.empty()) continue;
    KnString refused = rule.read(*this, value);
    if (!refused.empty()) refusals_.push_back({rule.key, refused});
  }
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
      jobs_(other.jobs_),
      filePath_(other.filePath_),
      fileRead_(other.fileRead_),
      fileProblem_(other.fileProblem_),
      refusals_(other.refusals_) {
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
  if (!fileProblem_.empty()) return fileProblem_;
  for (const Refusal& refusal : refusals_)
    if (!(jobsGiven && KnString(refusal.key) == KnString("database_jobs"))) return refusal.line;
  return KnString();
}

KnString KnDatabaseConfig::parseFlagWords(const KnString& text, int* flags) {
  int unknown = 0;
  int value = parseFlags(text, &unknown);
  if (unknown > 0)
    return "ERROR: database_flags takes a number or the words lazy and log_times, separated by "
           "commas; \"" +
           text + "\" is neither.";
  *flags = value;
  return KnString();
}

KnString KnDatabaseConfig::parseLockWait(const KnString& text, int* seconds) {
  // Digits only: a negative wait would be taken by GET_LOCK as "for ever".
  if (!text.isDigits())
    return "ERROR: database_lock_wait takes a whole number of seconds, 0 or more (0: do not "
           "wait); \"" +
           text + "\" is not one.";
  *seconds = text.toInt();
  return KnString();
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

int KnDatabaseConfig::parseFlags(const KnString& value, int* unknown) {
  if (unknown != nullptr) *unknown = 0;
  if (value.isNumber()) return value.toInt();
  int flags = 0;
  bool known = true;
  auto count = [&](const KnString& word) {
    flags += flagOfWord(word, &known);
    if (!known && unknown != nullptr) ++*unknown;
  };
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
      count(word);
      word.clear();
      continue;
    }
    word.append(c);
  }
  count(word);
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
  if (!prefix.isUtf8())
    return "ERROR: database_prefix holds bytes that are not UTF-8 text; a database name is text, "
           "so write the prefix in UTF-8.";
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
