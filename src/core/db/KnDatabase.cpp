/*
 * Sends statements, queries and named locks to one or more database hosts. The connection list,
 * the routing plan and the last counts live in thread-local state, so every KnDatabase on a thread
 * shares them. The first KnDatabase built on a thread creates the connections, and later ones
 * reuse them until dropConnections frees them. A non-negative selector names a single connection
 * index; a negative one covers a span that focus_ may narrow, or the plan's writers when the
 * routing plan routes, with cluster retries and fail-over. Changes go through runPass and reads
 * through queryFirst; execute and query then judge the hosts' answers and may turn a statement
 * that went through into a stop.
 */
#include "core/db/KnDatabase.h"

#include <algorithm>
#include <atomic>

#include "core/base/KnDebug.h"
#include "core/db/cluster/KnClusterMap.h"
#include "core/db/cluster/KnRoutingPlan.h"
#include "core/db/link/KnConnectionFactory.h"
#include "core/db/link/KnDatabaseHostList.h"
#include "core/db/link/KnTimingLog.h"

namespace {

// The calling thread's connection state; all zero when the thread starts.
struct ThreadConnections {
  // Copied from the last connection that took a change in runPass or runOnWriter; queries leave
  // these counts as they were.
  int affectedRows = 0;
  int insertId = 0;
  int currentIndex = 0;  // the connection that answered the last query
  KnDatabaseHostList* list = nullptr;
  KnRoutingPlan* plan = nullptr;  // made at the first statement that needs it
  // Who a single listed host is, asked at the first call of hostIdentities.
  std::vector<KnHostIdentity>* identities = nullptr;
};

// Every KnDatabase on this thread reads and writes this one state; other threads each have their
// own, so a connection is never used by two threads.
thread_local ThreadConnections thread;

// A statement refused for a certification conflict is sent this often more.
const int kConflictRetries = 4;
// A route moves on to another member at most this often for one statement.
const int kFailOvers = 8;

// Set once by the tool before any thread connects.
std::atomic<bool> routesByHostIdentity(false);

int connectionCount() { return thread.list != nullptr ? thread.list->count() : 0; }

// The thread's routing plan: hosts of a list of several are asked who they
// are once; the finding is logged when it routes anything.
KnRoutingPlan& routingPlan() {
  // The first call fixes the plan for this thread until dropConnections, whatever
  // routesByHostIdentity becomes afterwards.
  if (thread.plan != nullptr) return *thread.plan;
  // Discovery asks every listed host who it is; with a single host there is nothing to route, so a
  // plain plan over the connection count is made.
  if (routesByHostIdentity && connectionCount() > 1) {
    thread.plan = new KnRoutingPlan(KnRoutingPlan::discover(*thread.list));
    if (thread.plan->routed()) logStream().line(thread.plan->description().c_str());
  } else {
    thread.plan = new KnRoutingPlan(connectionCount());
  }
  return *thread.plan;
}

// Only negative selectors can be routed: a given index always goes straight to that connection.
bool routed(int selector) {
  return selector < 0 && thread.list != nullptr && routingPlan().routed();
}

KnDatabaseHost* connectionAt(int index) {
  return thread.list != nullptr ? thread.list->at(index) : nullptr;
}

}  // namespace

// The constructing thread's connections are made here, or reused when that thread already has
// them; a later object's settings then do not change the connections.
KnDatabase::KnDatabase(std::shared_ptr<const KnDatabaseConfig> settings,
                       KnConnectionFactory& factory)
    : settings_(std::move(settings)), factory_(&factory) {
  ensureConnections(factory);
}

KnDatabase::~KnDatabase() = default;

int KnDatabase::classNumber() const { return 83; }
const char* KnDatabase::className() const { return "KnDatabase"; }
const KnDatabaseConfig& KnDatabase::settings() const { return *settings_; }
KnString& KnDatabase::databaseName() { return databaseName_; }
KnString& KnDatabase::errorText() { return errorText_; }
void KnDatabase::setErrorText(const KnString& text) { errorText_ = text; }

void KnDatabase::ensureConnections(KnConnectionFactory& factory) {
  // Returns at once when this thread already has a list, so the first KnDatabase made on a thread
  // decides its hosts.
  if (thread.list != nullptr) return;
  thread.list = new KnDatabaseHostList;
  if (settings_->flags() & KnDatabaseConfig::kLogTimes) {
    KnTimingLog log(settings_->logFile(), settings_->logThreshold());
    log.write(log.now(), 0, "initializing database connection");
  }
  // An embedded engine's connection, when there is one, is the only one.
  if (KnDatabaseHost* engine = factory.embedded(settings_->file(), settings_)) {
    engine->setDefaultDatabase(databaseName_);
    // A connection the list does not take is freed here, since nothing else holds it.
    if (!thread.list->append(engine)) delete engine;
    return;
  }
  const KnHostnameList& hosts = settings_->hosts();
  for (int i = 0; i < hosts.count(); ++i) {
    const KnHostname* host = hosts.at(i);
    // A host listed with port 0 takes the configured default port.
    int port = host->port() != 0 ? host->port() : settings_->port();
    KnDatabaseHost* connection = factory.forHost(host->host(), port, settings_);
    connection->setDefaultDatabase(databaseName_);
    if (!thread.list->append(connection)) delete connection;
  }
}

const std::vector<KnHostIdentity>& KnDatabase::hostIdentities() const {
  // With discovery in force the plan's findings are reused; otherwise each connection is
  // identified once and the answer is cached for the thread until dropConnections.
  if (routesByHostIdentity && connectionCount() > 1) return routingPlan().identities();
  if (thread.identities == nullptr) {
    thread.identities = new std::vector<KnHostIdentity>;
    for (int i = 0; i < connectionCount(); ++i)
      thread.identities->push_back(KnRoutingPlan::identify(*connectionAt(i)));
  }
  return *thread.identities;
}

void KnDatabase::setDatabaseName(const KnString& name) {
  databaseName_ = name;
  // The connections are shared by every KnDatabase on this thread, so their default database
  // changes for all of them, while only this object's databaseName_ is updated.
  for (int i = connectionCount() - 1; i >= 0; --i) connectionAt(i)->setDefaultDatabase(name);
}

bool KnDatabase::timed(const KnString& statement, const std::function<bool()>& run) {
  // Without time logging the statement runs untimed; with it, a fresh KnTimingLog records the
  // start and end of each call.
  if ((settings_->flags() & KnDatabaseConfig::kLogTimes) == 0) return run();
  KnTimingLog log(settings_->logFile(), settings_->logThreshold());
  long long before = log.now();
  bool ok = run();
  log.record(before, log.now(), statement);
  return ok;
}

void KnDatabase::span(int selector, int* first, int* last) const {
  // A set focus_ narrows every negative selector to that one member. Example: three connections
  // and no focus give first 1, last 2 for kEveryButFirst, and 0 to 2 for any other negative
  // selector.
  if (selector < 0 && focus_ >= 0) selector = focus_;
  *first = selector >= 0 ? selector : (selector == kEveryButFirst ? 1 : 0);
  *last = selector >= 0 ? selector : connectionCount() - 1;
}

// -1 for a connection outside this thread's list, such as one from scratchConnection.
int KnDatabase::indexOf(const KnDatabaseHost* connection) {
  for (int i = 0; i < connectionCount(); ++i)
    if (connectionAt(i) == connection) return i;
  return -1;
}

KnRefusal KnDatabase::judge(const std::vector<Answer>& answers, bool differing) const {
  KnRefusal found;
  // Nothing stops when no stop bits are set or the hosts' refusals are silenced.
  if (refusalsStop_ == 0 || KnDatabaseHost::quietRefusals()) return found;
  // The first answer whose kind matches a set stop bit decides, so read-only and privilege
  // refusals outrank a difference between hosts.
  for (const Answer& answer : answers) {
    KnRefusal::Kind kind = KnRefusal::kindOf(answer.code);
    bool stops = (kind == KnRefusal::Kind::kReadOnly && (refusalsStop_ & kStopReadOnly)) ||
                 (kind == KnRefusal::Kind::kPrivilege && (refusalsStop_ & kStopPrivilege));
    if (!stops) continue;
    found.kind = kind;
    found.host = answer.host;
    found.code = answer.code;
    found.message = answer.message;
    return found;
  }
  // A difference needs at least two answers and is only looked for by execute; query passes false.
  if (!differing || (refusalsStop_ & kStopDiffering) == 0 || answers.size() < 2) return found;
  // A host that already holds what the statement makes reads as one that
  // took it (see KnRefusal::alreadyDone); what it holds is compared when
  // the run ends.
  auto outcome = [](unsigned code) { return KnRefusal::alreadyDone(code) ? 0u : code; };
  for (const Answer& answer : answers) {
    // Each answer is compared with the front one. Example: answers host 2 code 0 and host 1 code
    // 1234 have outcomes 0 and 1234, so host 1 is named and tookOn lists host 2's address alone.
    if (outcome(answer.code) == outcome(answers.front().code)) continue;
    // Name a host that refused, and where it went through.
    const Answer& refused = outcome(answer.code) != 0 ? answer : answers.front();
    found.kind = KnRefusal::Kind::kDiffering;
    found.host = refused.host;
    found.code = refused.code;
    found.message = refused.message;
    // Every host whose code differs from the named one is listed, with its own code added when it
    // refused as well.
    for (const Answer& other : answers)
      if (other.code != refused.code)
        found.tookOn.append(
            (found.tookOn.empty() ? "" : ", ") + hostAddress(other.host) +
            (other.code == 0 ? KnString()
                             : " (refused with " + KnString(static_cast<int>(other.code)) + ")"));
    return found;
  }
  return found;
}

// Returns false so callers can return its result as their own; errorText_ becomes the message
// followed by the code in brackets.
bool KnDatabase::stoppedBy(const KnRefusal& refusal) {
  stopping_ = refusal;
  failedHost_ = refusal.host;
  errorText_ = refusal.message + " (" + KnString(static_cast<int>(refusal.code)) + ")";
  return false;
}

// failedHost_ keeps the index even when no connection is there, and errorText_ is then left as it
// was.
bool KnDatabase::failedAt(int index) {
  failedHost_ = index;
  if (KnDatabaseHost* connection = connectionAt(index)) errorText_ = connection->lastError();
  return false;
}

bool KnDatabase::runPass(int selector, const std::function<bool(KnDatabaseHost*)>& run) {
  // Cleared first so that a success leaves no index from an earlier failure.
  failedHost_ = -1;
  if (thread.list == nullptr) return false;
  if (routed(selector)) return runRouted(selector, run);
  int first = 0, last = -1;
  span(selector, &first, &last);
  bool any = false;
  int failed = -1;
  // Runs from the last connection down to the first, so the counts kept are those of the
  // lowest-index connection that took the change.
  for (int i = last; i >= first; --i) {
    KnDatabaseHost* connection = connectionAt(i);
    if (connection == nullptr) continue;
    if (!run(connection)) {
      failed = i;
      // A replicated set takes a change on all of its hosts or on none:
      // nothing more goes to the others.
      if (routesByHostIdentity) break;
      // Outside a replicated set a failing host is skipped and the rest still run; failed ends as
      // the lowest failing index.
      continue;
    }
    any = true;
    thread.affectedRows = connection->affectedRows();
    thread.insertId = connection->insertId();
  }
  // One pass only: when no server could be reached (or, for a replicated
  // set, one of them), say why and give up.
  if (failed >= 0 && (!any || routesByHostIdentity)) return failedAt(failed);
  return any;
}

std::vector<int> KnDatabase::routedWriters(int selector) const {
  KnRoutingPlan& plan = routingPlan();
  // A focus_ reduces the writers to the one serving the focused member; runRouted reports a
  // negative writer index against that member.
  if (focus_ >= 0) return std::vector<int>{plan.writerOf(focus_)};
  std::vector<int> writers;
  for (int writer : plan.writers())
    if (selector != kEveryButFirst || writer != 0) writers.push_back(writer);
  return writers;
}

bool KnDatabase::runRouted(int selector, const std::function<bool(KnDatabaseHost*)>& run) {
  std::vector<int> writers = routedWriters(selector);
  bool any = false;
  int failed = -1;
  // Writers run from last to first, as runPass does, with the same all-or-nothing rule for a
  // replicated set.
  for (auto writer = writers.rbegin(); writer != writers.rend(); ++writer) {
    int lost = focus_;  // a member that belongs to no route
    if (*writer < 0 || !runOnWriter(*writer, run, &lost)) {
      failed = lost;
      if (routesByHostIdentity) break;
      continue;
    }
    any = true;
  }
  if (failed >= 0 && (!any || routesByHostIdentity)) return failedAt(failed);
  return any;
}

bool KnDatabase::runOnWriter(int index, const std::function<bool(KnDatabaseHost*)>& run,
                             int* failed) {
  KnRoutingPlan& plan = routingPlan();
  // Each pass tries one member and moves counts the fail-overs, so with kFailOvers at 8 at most
  // nine members are tried.
  for (int moves = 0;; ++moves) {
    KnDatabaseHost* connection = connectionAt(index);
    bool cluster = plan.writesForCluster(index);
    bool done = run(connection);
    // done only says the call went through. A certification conflict shows in the last error
    // number, and the statement is then sent again to the same member up to kConflictRetries more
    // times.
    for (int retry = 0; cluster && done && retry < kConflictRetries &&
                        KnClusterMap::errorAction(connection->lastErrorNumber()) ==
                            KnClusterMap::ErrorAction::kRetry;
         ++retry)
      done = run(connection);
    // An answer that asks for another member counts as a failure, which starts a fail-over below.
    if (cluster && done &&
        KnClusterMap::errorAction(connection->lastErrorNumber()) ==
            KnClusterMap::ErrorAction::kNextMember)
      done = false;
    if (done) {
      thread.affectedRows = connection->affectedRows();
      thread.insertId = connection->insertId();
      return true;
    }
    *failed = index;
    // A plain host has no other member to move to; a cluster member stops once kFailOvers moves
    // are used.
    if (!cluster || moves == kFailOvers) return false;
    int next = plan.failOver(index, *thread.list);
    // A negative answer means the plan has no member left to take over.
    if (next < 0) return false;
    KnDatabaseHost* now = connectionAt(next);
    // Its link may have opened (to be asked who it is) before the storage
    // was selected: it opens again on the current default database.
    now->disconnect();
    logStream().line("host " + connection->hostName() + ":" + KnString(connection->port()) +
                     " left the cluster or cannot be reached; continuing through " +
                     now->hostName() + ":" + KnString(now->port()));
    index = next;
  }
}

// Bypasses routing, timing, judging and counting: the statement goes to that one connection alone.
bool KnDatabase::executeOn(const KnString& statement, int index) {
  failedHost_ = -1;
  KnDatabaseHost* connection = connectionAt(index);
  if (connection == nullptr) return false;
  if (connection->execute(statement)) return true;
  return failedAt(index);
}

namespace {
// Process-wide: one hook serves every thread and every KnDatabase.
KnDatabase::StatementHook afterExecute = nullptr;
// Conversion workers execute on threads of their own.
std::atomic<long long> statementsSent{0};
std::atomic<long long> statementsRefused{0};
// Per thread, so one thread can stop counting without affecting the others; on by default.
thread_local bool counting = true;
}  // namespace

void KnDatabase::setCounting(bool on) { counting = on; }

unsigned KnDatabase::refusalNumber(int index) const {
  KnDatabaseHost* connection = indexed(index);
  return connection != nullptr ? connection->lastErrorNumber() : 0;
}

KnString KnDatabase::refusalText(int index) const {
  KnDatabaseHost* connection = indexed(index);
  // Empty when the connection's last answer carries no error number, whatever text it holds.
  return connection != nullptr && connection->lastErrorNumber() != 0 ? connection->lastRefusal()
                                                                     : KnString();
}

void KnDatabase::setAfterExecute(StatementHook hook) { afterExecute = hook; }

void KnDatabase::statementCounts(long long* sent, long long* refused) {
  *sent = statementsSent;
  *refused = statementsRefused;
}

bool KnDatabase::execute(const KnString& statement, int selector) {
  stopping_ = KnRefusal();
  std::vector<Answer> answers;
  bool taken = runPass(selector, [&](KnDatabaseHost* connection) {
    bool took = timed(statement, [&] { return connection->execute(statement); });
    if (took) {
      // A statement sent again to the same host (a certification conflict)
      // is judged by its last answer there.
      Answer answer{indexOf(connection), connection->lastErrorNumber(), connection->lastRefusal()};
      auto same = std::find_if(answers.begin(), answers.end(),
                               [&](const Answer& a) { return a.host == answer.host; });
      if (same != answers.end())
        *same = answer;
      else
        answers.push_back(answer);
    }
    return took;
  });
  // A statement counts as refused when any host's last answer carried an error number, even if
  // other hosts took it.
  bool refused = std::any_of(answers.begin(), answers.end(),
                             [](const Answer& answer) { return answer.code != 0; });
  // Only statements that went through are counted, and only while this thread's counting is on;
  // the totals are shared by all threads.
  if (taken && counting) {
    ++statementsSent;
    if (refused) ++statementsRefused;
  }
  // A stop makes execute return false even though the statement was sent, and the hook is then not
  // called.
  KnRefusal stop = taken ? judge(answers, true) : KnRefusal();
  if (stop.kind != KnRefusal::Kind::kNone) return stoppedBy(stop);
  if (taken && afterExecute != nullptr) afterExecute(statement);
  return taken;
}

bool KnDatabase::clientTarget(KnClientTarget* out) {
  // Only the first connection that receives changes is asked: if its connect or target query
  // fails, later connections are not tried.
  for (int i = 0; hasConnection(i); ++i)
    if (receivesChanges(i)) return clientTargetAt(i, out);
  return false;
}

bool KnDatabase::clientTargetAt(int index, KnClientTarget* out) {
  KnDatabaseHost* connection = connectionAt(index);
  // The connection is opened first, and its target is read only once connect succeeds.
  return connection != nullptr && connection->connect() && connection->clientTarget(out);
}

bool KnDatabase::query(const KnString& statement, int selector) {
  stopping_ = KnRefusal();
  if (!queryFirst(statement, selector)) return false;
  // Reads the connection that queryFirst recorded in thread.currentIndex as the one that answered.
  KnDatabaseHost* answered = indexed(kCurrent);
  KnRefusal stop =
      judge({{thread.currentIndex, answered->lastErrorNumber(), answered->lastRefusal()}}, false);
  if (stop.kind != KnRefusal::Kind::kNone) return stoppedBy(stop);
  return true;
}

bool KnDatabase::queryFirst(const KnString& statement, int selector) {
  failedHost_ = -1;
  if (thread.list == nullptr) return false;
  int failed = -1;
  if (routed(selector)) {
    // Reads go to the writers, first to last: a cluster answers through the
    // member it is written through.
    for (int writer : routedWriters(selector)) {
      int lost = focus_;  // a member that belongs to no route
      bool answered = writer >= 0 &&
                      runOnWriter(
                          writer,
                          [&](KnDatabaseHost* connection) {
                            // After a fail-over, run is handed another member, so the current
                            // index is looked up from the connection itself.
                            thread.currentIndex = writer;
                            for (int i = 0; i < connectionCount(); ++i)
                              if (connectionAt(i) == connection) thread.currentIndex = i;
                            return timed(statement, [&] { return connection->query(statement); });
                          },
                          &lost);
      if (answered) return true;
      failed = lost;
      // A replicated set is read from its first target alone.
      if (routesByHostIdentity) break;
    }
    return failed >= 0 ? failedAt(failed) : false;
  }
  int first = 0, last = -1;
  span(selector, &first, &last);
  // Reads try the span in order and stop at the first connection that answers; a failure passes to
  // the next connection unless the hosts form a replicated set.
  for (int i = first; i <= last; ++i) {
    KnDatabaseHost* connection = connectionAt(i);
    if (connection == nullptr) continue;
    thread.currentIndex = i;
    if (timed(statement, [&] { return connection->query(statement); })) return true;
    failed = i;
    if (routesByHostIdentity) break;
  }
  // Returns false without setting failedHost_ when the span holds no connection.
  return failed >= 0 ? failedAt(failed) : false;
}

bool KnDatabase::queryRows(const KnString& statement, int selector, const RowCallback& onRow) {
  bool answered = query(statement, selector);
  if (answered && onRow) {
    KnRecord row;
    // Fetching ends at the last row or as soon as onRow returns false.
    while (fetchRow(row, kCurrent) && onRow(row)) {
    }
  }
  // Released on every path, including a failed query or a callback that stopped early.
  release(selector);
  return answered;
}

bool KnDatabase::lock(const KnString& name, int timeoutSeconds, int selector) {
  // Locks follow runPass: every connection in the span, or every routed writer, takes the lock
  // under the same failure rules.
  return runPass(
      selector, [&](KnDatabaseHost* connection) { return connection->lock(name, timeoutSeconds); });
}

bool KnDatabase::unlock(const KnString& name, int selector) {
  return runPass(selector, [&](KnDatabaseHost* connection) { return connection->unlock(name); });
}

KnDatabaseHost* KnDatabase::indexed(int index) const {
  // A negative index means the connection that answered the last query on this thread.
  return connectionAt(index < 0 ? thread.currentIndex : index);
}

bool KnDatabase::fetchRow(KnRecord& record, int index) {
  KnDatabaseHost* connection = indexed(index);
  return connection != nullptr && connection->fetchRow(record);
}

bool KnDatabase::fieldNames(KnStringList& names, int index) {
  KnDatabaseHost* connection = indexed(index);
  return connection != nullptr && connection->fieldNames(names);
}

bool KnDatabase::lockLost() const {
  // True when any connection in this thread's list reports a lost lock.
  for (int i = 0; i < connectionCount(); ++i)
    if (connectionAt(i)->lockLost()) return true;
  return false;
}

bool KnDatabase::isLocked(int index) {
  KnDatabaseHost* connection = indexed(index);
  return connection != nullptr && connection->isLocked();
}

void KnDatabase::release(int selector) {
  // kEvery and kEveryButFirst both cover every connection, first to last.
  int first = selector >= 0 ? selector : 0;
  int last = selector >= 0 ? selector : connectionCount() - 1;
  for (int i = first; i <= last; ++i)
    if (KnDatabaseHost* connection = connectionAt(i)) connection->release();
}

bool KnDatabase::connect(int selector) {
  // Without a list there is nothing to open, which counts as success.
  if (thread.list == nullptr) return true;
  if (selector >= 0) {
    KnDatabaseHost* connection = connectionAt(selector);
    return connection != nullptr && connection->connect();
  }
  bool all = true;
  // Negative selectors ignore focus_, and only kEveryButFirst skips connection 0; the result is
  // true only when every connection opened.
  for (int i = selector == kEveryButFirst ? 1 : 0; i < connectionCount(); ++i)
    all = connectionAt(i)->connect() && all;  // every connection is tried
  return all;
}

void KnDatabase::disconnect(int selector) {
  // Ranges like span, but without focus_.
  int first = selector >= 0 ? selector : (selector == kEveryButFirst ? 1 : 0);
  int last = selector >= 0 ? selector : connectionCount() - 1;
  for (int i = first; i <= last; ++i)
    if (KnDatabaseHost* connection = connectionAt(i)) connection->disconnect();
}

bool KnDatabase::ping(int selector) {
  if (selector >= 0) {
    KnDatabaseHost* connection = connectionAt(selector);
    return connection != nullptr && connection->ping();
  }
  bool any = false;
  // Every connection in range is pinged, last to first; one answering host is enough for true.
  for (int i = connectionCount() - 1; i >= (selector == kEveryButFirst ? 1 : 0); --i)
    any = connectionAt(i)->ping() || any;
  return any;
}

KnString KnDatabase::escape(const KnString& text) {
  // Routed: the first writer, which is reachable (connection 0 may not be).
  int index = focus_ >= 0 ? focus_ : 0;
  // routedWriters honours focus_, so a focused member escapes through its own writer.
  if (thread.list != nullptr && routingPlan().routed() && !routedWriters(kEvery).empty())
    index = routedWriters(kEvery).front();
  KnDatabaseHost* first = connectionAt(index);
  return first != nullptr ? first->escape(text) : KnString();
}

void KnDatabase::threadInit() {
  // Covers the connections of the calling thread's list only.
  for (int i = 0; i < connectionCount(); ++i) connectionAt(i)->threadInit();
}

void KnDatabase::threadEnd() {
  for (int i = 0; i < connectionCount(); ++i) connectionAt(i)->threadEnd();
}

// Per thread: another thread's statements never change what these return.
int KnDatabase::affectedRows() const { return thread.affectedRows; }
int KnDatabase::insertId() const { return thread.insertId; }

bool KnDatabase::hasConnection(int index) const { return index >= 0 && index < connectionCount(); }

void KnDatabase::setRoutesByHostIdentity(bool on) { routesByHostIdentity = on; }

bool KnDatabase::receivesChanges(int index) const {
  if (!hasConnection(index)) return false;
  return routingPlan().receivesChanges(index);
}

KnString KnDatabase::routingDescription() const {
  if (thread.list == nullptr || !routingPlan().routed()) return KnString();
  return KnString(routingPlan().description().c_str());
}

bool KnDatabase::writesToCluster() const {
  return thread.list != nullptr && routingPlan().writesToCluster();
}

std::vector<int> KnDatabase::targets() const {
  if (thread.list == nullptr) return std::vector<int>();
  // A routed plan's writers stand for the hosts; otherwise every connection index is a target.
  if (routingPlan().routed()) return routingPlan().writers();
  std::vector<int> all;
  for (int i = 0; i < connectionCount(); ++i) all.push_back(i);
  return all;
}

// A replicated set needs routing by host identity and more than one target.
bool KnDatabase::isReplicatedSet() const { return routesByHostIdentity && targets().size() > 1; }

std::vector<int> KnDatabase::unansweredHosts() const {
  if (thread.list == nullptr) return std::vector<int>();
  return routingPlan().unanswered();
}

KnString KnDatabase::hostAddress(int index) const {
  KnDatabaseHost* connection = connectionAt(index);
  return connection != nullptr ? connection->address() : KnString();
}

KnString KnDatabase::hostError(int index) const {
  KnDatabaseHost* connection = connectionAt(index);
  return connection != nullptr ? connection->lastError() : KnString();
}

bool KnDatabase::loginRefused(int index) const {
  KnDatabaseHost* connection = connectionAt(index);
  return connection != nullptr && connection->loginRefused();
}

std::unique_ptr<KnDatabase> KnDatabase::sibling() const {
  // The constructor runs on the calling thread, so a sibling made on a thread that already has
  // connections shares them; on a thread without any, it makes new ones from the same settings.
  return std::unique_ptr<KnDatabase>(new KnDatabase(settings_, *factory_));
}

std::unique_ptr<KnDatabaseHost> KnDatabase::scratchConnection(int index) const {
  KnDatabaseHost* connection = connectionAt(index);
  if (connection == nullptr) return nullptr;
  // A separate connection to the same host and port, owned by the caller and outside the thread's
  // list.
  return std::unique_ptr<KnDatabaseHost>(
      factory_->scratchForHost(connection->hostName(), connection->port(), settings_));
}

void KnDatabase::dropConnections() {
  // Frees this thread's plan, identity cache and list. Afterwards runPass and queryFirst fail and
  // connect returns true, until a newly constructed KnDatabase builds the list again.
  delete thread.plan;
  thread.plan = nullptr;
  delete thread.identities;
  thread.identities = nullptr;
  delete thread.list;
  thread.list = nullptr;
}
