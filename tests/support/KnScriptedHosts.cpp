/*
 * Keeps per-host scripts of answers and refusals and answers each call a KnScriptedHost sends
 * through receive, all under one mutex. receive checks reachability first, counting reached calls
 * against the global cut-off. For executes and queries it then picks a rule: the exact text first,
 * otherwise the longest live prefix. Each call is appended to calls_ whether or not it got
 * through. The factory methods make connections that point back here and log each forHost and
 * embedded request.
 */
#include "support/KnScriptedHosts.h"

#include "core/db/cluster/KnHostIdentity.h"
#include "support/KnScriptedHost.h"

const char* KnScriptedHosts::Call::kindName() const {
  switch (kind) {
    case kExecute:
      return "execute";
    case kQuery:
      return "query";
    case kLock:
      return "lock";
    case kUnlock:
      return "unlock";
    case kConnect:
      return "connect";
  }
  // Reached only for a value outside the enum.
  return "?";
}

const char KnScriptedHosts::kLostLink[] = "Lost connection to server during query";

KnScriptedHosts::KnScriptedHosts() = default;
KnScriptedHosts::~KnScriptedHosts() = default;

void KnScriptedHosts::answer(const std::string& host, const std::string& statement, Rows rows) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Replaces any earlier exact rule for this text, with its refusal and count reset.
  Rule& rule = scripts_[host].exact[statement];
  rule = Rule();
  rule.rows = std::move(rows);
}

void KnScriptedHosts::answerPrefix(const std::string& host, const std::string& prefix, Rows rows) {
  std::lock_guard<std::mutex> hold(mutex_);
  Rule rule;
  rule.rows = std::move(rows);
  // Prefix rules are appended; ruleFor prefers only a strictly longer prefix, so of two equal
  // prefixes the first given wins.
  scripts_[host].prefixes.emplace_back(prefix, std::move(rule));
}

void KnScriptedHosts::refuse(const std::string& host, const std::string& prefix,
                             unsigned errorNumber, int times) {
  std::lock_guard<std::mutex> hold(mutex_);
  Rule rule;
  rule.refusal = errorNumber;
  rule.times = times;
  scripts_[host].prefixes.emplace_back(prefix, std::move(rule));
}

void KnScriptedHosts::setIdentity(const std::string& host, const Identity& identity) {
  // A Galera identity answers wsrep_on ON and the cluster status rows; a plain server answers
  // empty status and member lists.
  auto onOff = [](bool on) { return std::string(on ? "ON" : "OFF"); };
  answer(host, KnHostIdentity::kVariablesSql,
         {{"wsrep_on", onOff(identity.galera)},
          {"read_only", onOff(identity.readOnly)},
          {"server_id", "1"}});
  Rows status, members;
  if (identity.galera) {
    status = {{"WSREP_CLUSTER_STATE_UUID", "state-1"},
              {"WSREP_CLUSTER_STATUS", "Primary"},
              {"WSREP_READY", "ON"},
              {"WSREP_LOCAL_STATE_COMMENT", identity.state},
              {"WSREP_GCOMM_UUID", identity.members.at(0)}};
    for (const std::string& member : identity.members) members.push_back({member});
  }
  answer(host, KnHostIdentity::kStatusSql, status);
  answer(host, KnHostIdentity::kMembersSql, members);
  answer(host, KnHostIdentity::kReplicaSql, {});
}

void KnScriptedHosts::setReachable(const std::string& host, bool reachable,
                                   const std::string& error) {
  std::lock_guard<std::mutex> hold(mutex_);
  scripts_[host].reachable = reachable;
  scripts_[host].error = error;
}

void KnScriptedHosts::setReachableCalls(int calls) {
  std::lock_guard<std::mutex> hold(mutex_);
  reachableCalls_ = calls;
}

void KnScriptedHosts::offerEngine(const std::string& name) {
  std::lock_guard<std::mutex> hold(mutex_);
  engine_ = name;
}

void KnScriptedHosts::reset() {
  std::lock_guard<std::mutex> hold(mutex_);
  scripts_.clear();
  calls_.clear();
  requests_.clear();
  reachableCalls_ = -1;
  reachedCalls_ = 0;
  engine_.clear();
}

void KnScriptedHosts::clearCalls() {
  std::lock_guard<std::mutex> hold(mutex_);
  calls_.clear();
}

std::vector<KnScriptedHosts::Call> KnScriptedHosts::calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

std::vector<std::string> KnScriptedHosts::lines(
    const std::function<std::string(const Call&)>& line) const {
  std::vector<std::string> out;
  for (const Call& call : calls()) {
    std::string text = line(call);
    if (!text.empty()) out.push_back(text);
  }
  return out;
}

std::vector<KnScriptedHosts::Request> KnScriptedHosts::requests() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return requests_;
}

KnDatabaseHost* KnScriptedHosts::connection(const std::string& host) {
  // Not logged in requests_, unlike the factory's own connections.
  return new KnScriptedHost(this, host);
}

KnDatabaseHost* KnScriptedHosts::embedded(const KnString& databaseFile,
                                          const std::shared_ptr<const KnDatabaseConfig>& settings) {
  std::lock_guard<std::mutex> hold(mutex_);
  requests_.push_back({std::string("embedded ") + databaseFile.chars(), settings.get()});
  // Returns null when no engine is offered; the connection answers under the engine's name.
  return engine_.empty() ? nullptr : new KnScriptedHost(this, engine_);
}

KnDatabaseHost* KnScriptedHosts::forHost(const KnString& host, int port,
                                         const std::shared_ptr<const KnDatabaseConfig>& settings) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    requests_.push_back({std::string(host.chars()) + ":" + std::to_string(port), settings.get()});
  }
  KnDatabaseHost* connection = new KnScriptedHost(this, host.chars());
  connection->setPort(port);
  return connection;
}

// An exact rule wins even over a longer prefix. Exact rules keep times at -1, so they never run
// out.
KnScriptedHosts::Rule* KnScriptedHosts::ruleFor(Script& script, const std::string& text) {
  auto exact = script.exact.find(text);
  if (exact != script.exact.end()) return &exact->second;
  Rule* longest = nullptr;
  size_t length = 0;
  for (auto& prefixed : script.prefixes) {
    // A spent rule is skipped, so a shorter prefix, or no rule at all, answers. For example, after
    // refuse("a", "CREATE", 1044, 1), the first CREATE is refused and the second is taken.
    bool live = prefixed.second.times != 0;
    // A text shorter than the prefix compares unequal, and an empty prefix matches every text.
    bool matches = text.compare(0, prefixed.first.size(), prefixed.first) == 0;
    if (live && matches && (longest == nullptr || prefixed.first.size() > length)) {
      longest = &prefixed.second;
      length = prefixed.first.size();
    }
  }
  return longest;
}

bool KnScriptedHosts::reachable(const Script& script, std::string* error) const {
  // Only reached calls count. With setReachableCalls(2), the first two calls get through and the
  // third finds 2 >= 2 and loses the link.
  bool cut = reachableCalls_ >= 0 && reachedCalls_ >= reachableCalls_;
  *error = !script.reachable ? script.error : cut ? kLostLink : "";
  return script.reachable && !cut;
}

KnScriptedHosts::Reply KnScriptedHosts::receive(const std::string& host, Call::Kind kind,
                                                const std::string& text,
                                                const std::string& database) {
  std::lock_guard<std::mutex> hold(mutex_);
  Script& script = scripts_[host];
  Reply reply;
  reply.reached = reachable(script, &reply.error);
  if (reply.reached) {
    ++reachedCalls_;
    // Lock, unlock and connect never consult rules, so they succeed whenever the host is reached.
    Rule* rule = kind == Call::kExecute || kind == Call::kQuery ? ruleFor(script, text) : nullptr;
    if (rule != nullptr) {
      reply.rows = rule->rows;
      reply.refusal = rule->refusal;
      // A negative count is never decremented, so that rule answers every time.
      if (rule->times > 0) --rule->times;
    }
  }
  // Recorded whether or not the host was reached, with the refusal that was answered.
  calls_.push_back(
      {std::this_thread::get_id(), host, kind, text, database, reply.reached, reply.refusal});
  return reply;
}
