#ifndef KN_DATABASE_H
#define KN_DATABASE_H

#include <functional>
#include <memory>
#include <vector>

#include "core/base/KnBase.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "core/config/KnDatabaseConfig.h"
#include "core/db/cluster/KnHostIdentity.h"
#include "core/db/link/KnDatabaseHost.h"
#include "core/db/link/KnRecord.h"
#include "core/db/link/KnRefusal.h"

class KnConnectionFactory;
class KnDatabaseHostList;

// The database object every statement goes through. It holds the settings,
// the storage database name and an error text; the connections belong to the
// calling thread and are shared by every database object on it.
//
// Selectors: kEvery, kEveryButFirst, or an index from 0. Operations report success as booleans:
// false means that no server could be reached; a statement a server refuses counts as done.
// Under the tool's host-set policy (setRoutesByHostIdentity) a list of
// several hosts is a replicated set: a change must reach every target (an
// independent server, or a Galera cluster through its writer) and fails
// when one misses it, reads come from the first target alone, and the
// object can be restricted to one target (focusOn) to work on it alone.
class KnDatabase : public KnBase {
 public:
  // Selectors: every connection (execute: last to first; query: the first
  // that answers), and every connection but the first.
  static constexpr int kEvery = -1;
  static constexpr int kEveryButFirst = -2;
  // Index of fetchRow, fieldNames and isLocked: the connection that answered
  // the last query.
  static constexpr int kCurrent = -1;

  // Works with `settings`, with no database named (see setDatabaseName);
  // when the thread has no connections yet, `factory` makes them (it is
  // kept for sibling() and must outlive the object).
  KnDatabase(std::shared_ptr<const KnDatabaseConfig> settings, KnConnectionFactory& factory);
  // The thread's connections stay open.
  ~KnDatabase() override;
  int classNumber() const override;
  // "KnDatabase"; derived classes answer their own name.
  virtual const char* className() const;

  // The settings given at construction.
  const KnDatabaseConfig& settings() const;
  // The same settings, to share with a database object of another thread.
  std::shared_ptr<const KnDatabaseConfig> sharedSettings() const { return settings_; }
  // The factory given at construction: another thread builds its own
  // connections through it.
  KnConnectionFactory& factory() const { return *factory_; }
  // The database the connections select (empty: none).
  KnString& databaseName();
  // Sets the name and every connection's default database (last to first).
  void setDatabaseName(const KnString& name);
  // The last client error of a failed operation, or what a caller set.
  KnString& errorText();
  // Replaces the error text.
  void setErrorText(const KnString& text);

  // That connection's execute (untimed); false without connections.
  virtual bool executeOn(const KnString& statement, int index);
  // Runs the statement on the selected connections, last to first; with
  // kEvery or kEveryButFirst true once some server took it, false after a pass reaching none.
  virtual bool execute(const KnString& statement, int selector);
  // Asks the selected connections first to last; true from the first that
  // answers, whose result fetchRow then reads.
  virtual bool query(const KnString& statement, int selector);
  // GET_LOCK on the selected connections, as execute; see isLocked.
  virtual bool lock(const KnString& name, int timeoutSeconds, int selector);
  // RELEASE_LOCK on the selected connections, as execute.
  virtual bool unlock(const KnString& name, int selector);

  // What queryRows hands each row to; false stops the reading.
  typedef std::function<bool(KnRecord& row)> RowCallback;
  // Runs `query`, hands the rows of the answer to `onRow` (none when it is
  // empty) and releases the result: true when some server answered.
  bool queryRows(const KnString& statement, int selector, const RowCallback& onRow);

  // Next row of the stored result (negative index: the connection that
  // answered the last query) into `record`; false when there is none.
  bool fetchRow(KnRecord& record, int index);
  // Appends the stored result's column names; false when there is none.
  bool fieldNames(KnStringList& names, int index);
  // Whether the last GET_LOCK/RELEASE_LOCK answer was non-zero.
  bool isLocked(int index);
  // True when some connection lost a named lock to another session while
  // it reconnected (see KnDatabaseHost::lockLost).
  bool lockLost() const;
  // Frees results and closes links unless the "lazy" flag is set.
  void release(int selector);
  // Opens the selected links; kEvery: true only when all opened.
  bool connect(int selector);
  // Closes the selected links (links holding locks stay open).
  void disconnect(int selector);
  // kEvery, kEveryButFirst: true when any selected connection answers (last to first).
  bool ping(int selector);
  // The text escaped by the first connection (the first taking changes
  // when the hosts are routed); unchanged when it cannot connect, empty
  // without connections.
  KnString escape(const KnString& text);
  // Client library per-thread set-up on every connection.
  void threadInit();
  // Client library per-thread clean-up on every connection.
  void threadEnd();
  // Rows touched by the last successful execute on this thread.
  int affectedRows() const;
  // Generated key of the last successful execute on this thread.
  int insertId() const;
  // True when the thread has a connection at `index`.
  bool hasConnection(int index) const;
  // On: the hosts of a list of several are asked who they are at the first
  // statement after connecting, so that the nodes of a Galera cluster take
  // each changing statement once (through one Synced member, which answers
  // the reads too) and read-only hosts and replicas take
  // none; and a change goes to every target or fails at the first one that
  // cannot be reached (nothing more is sent, to that target or any other),
  // reads come from the first target (or the focus) alone. Off (the
  // default): every connection takes every statement, and an operation
  // succeeds when any server took it.
  static void setRoutesByHostIdentity(bool on);
  // The connections taking changes, one per target, in listed order (every
  // connection unless routed).
  std::vector<int> targets() const;
  // True under the host-set policy with more than one target: a change
  // must reach each of them.
  bool isReplicatedSet() const;
  // Restricts kEvery and kEveryButFirst to the target of the connection at
  // `index` (through its cluster's writer, failing over as usual); -1 lifts
  // the restriction.
  void focusOn(int index) { focus_ = index; }
  // The connection the object is restricted to; -1: none.
  int focus() const { return focus_; }
  // The listed hosts that must answer before a change and did not (see
  // KnRoutingPlan::unanswered); asks every host who it is first.
  std::vector<int> unansweredHosts() const;
  // What each listed host says about itself (see KnHostIdentity), in listed
  // order: asked once per thread, with the routing of a list of several or
  // at the first call for a single host. An unreachable host has a record
  // saying so.
  const std::vector<KnHostIdentity>& hostIdentities() const;
  // The connection at `index` as people name it (host:port, or its socket).
  KnString hostAddress(int index) const;
  // The connection whose failure made the last operation fail; -1 when none.
  int failedHost() const { return failedHost_; }

  // Refusals that make execute and query fail (answer false) instead of
  // counting as done, as bits; none by default (the design's rule: a
  // refused statement is logged and the work goes on). A refusal while
  // KnDatabaseHost::quietRefusals() is on is an answer and never stops.
  static constexpr int kStopReadOnly = 1;   // the server is read-only
  static constexpr int kStopPrivilege = 2;  // the account lacks a privilege
  static constexpr int kStopDiffering = 4;  // hosts of a set answered otherwise (execute only)
  static constexpr int kStopAll = kStopReadOnly | kStopPrivilege | kStopDiffering;
  void setRefusalsStop(int kinds) { refusalsStop_ = kinds; }
  int refusalsStop() const { return refusalsStop_; }
  // While it lives, no refusal makes `database`'s operations fail: for work
  // that reads the server's answer itself (a scratch build, the storage
  // database's creation).
  class RefusalsAnswered {
   public:
    explicit RefusalsAnswered(KnDatabase& database)
        : database_(database), before_(database.refusalsStop()) {
      database_.setRefusalsStop(0);
    }
    ~RefusalsAnswered() { database_.setRefusalsStop(before_); }
    RefusalsAnswered(const RefusalsAnswered&) = delete;
    RefusalsAnswered& operator=(const RefusalsAnswered&) = delete;

   private:
    KnDatabase& database_;
    int before_;
  };
  // Why the last operation failed when a refusal made it fail; kind kNone
  // otherwise.
  const KnRefusal& stoppingRefusal() const { return stopping_; }
  // True when the server of the connection at `index` refused the login.
  bool loginRefused(int index) const;
  // The client error of the last failure of the connection at `index`.
  KnString hostError(int index) const;
  // True when the connection at `index` takes changing statements: every
  // connection of independent servers; of a Galera cluster's nodes only the
  // one written through; no read-only host or replica.
  bool receivesChanges(int index) const;
  // What was found about the hosts, one line, when some are one Galera
  // cluster or take no change (see KnClusterMap::description); empty when
  // every connection takes every statement.
  KnString routingDescription() const;
  // True when some changing statement goes to a Galera cluster's node.
  bool writesToCluster() const;
  // How a client program reaches the first connection that takes changes
  // (the writer of a cluster), opening its link when needed; false when it
  // cannot be reached.
  bool clientTarget(KnClientTarget* out);
  // The same for the connection at `index` (a target: see targets()).
  bool clientTargetAt(int index, KnClientTarget* out);
  // Statements sent by execute in this process that some server took, and
  // those of them that a server refused (logged and counted as done).
  static void statementCounts(long long* sent, long long* refused);
  // While off (for the calling thread), execute counts nothing: the
  // statements are not the storage's (a scratch database, the history of
  // runs), so their refusals are no refused statements of the run.
  static void setCounting(bool on);
  // The server's error number and message for the last statement the
  // connection at `index` refused (kCurrent: the connection that answered
  // the last query); 0 and empty when it took it.
  unsigned refusalNumber(int index) const;
  KnString refusalText(int index) const;
  // A database object with these settings and connection factory, for use
  // on another thread (which gets its own connections).
  std::unique_ptr<KnDatabase> sibling() const;
  // A new connection of its own (not in any list) to the server of the
  // connection at `index`, for scratch work in a session apart (see
  // KnConnectionFactory::scratchForHost); null without such a connection.
  std::unique_ptr<KnDatabaseHost> scratchConnection(int index) const;
  // Deletes the thread's connections; the next database object builds anew.
  static void dropConnections();
  // Called after every statement that execute got a server to take (for
  // tests that cut a run short at a chosen statement); null: none.
  typedef void (*StatementHook)(const KnString& statement);
  static void setAfterExecute(StatementHook hook);

 private:
  // Builds the thread's connections through `factory` when it has none.
  void ensureConnections(KnConnectionFactory& factory);
  // Runs `run` on the connections a selector picks, last to first (an index:
  // that one alone); true when any returned true (under the host-set
  // policy: when every one did).
  bool runPass(int selector, const std::function<bool(KnDatabaseHost*)>& run);
  // runPass over the connections taking changes when the hosts are routed.
  bool runRouted(int selector, const std::function<bool(KnDatabaseHost*)>& run);
  // Runs `run` on the writer at `index`; for a cluster, sends again after a
  // certification conflict and moves on to the next Synced member when the
  // writer is gone. `failed` receives the index of the last connection that
  // failed.
  bool runOnWriter(int index, const std::function<bool(KnDatabaseHost*)>& run, int* failed);
  // The writers a routed operation with `selector` goes to, in listed order.
  std::vector<int> routedWriters(int selector) const;
  // The connections an unrouted selector picks (the focus for kEvery and
  // kEveryButFirst when there is one).
  void span(int selector, int* first, int* last) const;
  // Keeps the failing connection's error and index; answers false.
  bool failedAt(int index);
  // query without judging the answer's refusal.
  bool queryFirst(const KnString& statement, int selector);
  // One connection's answer to a statement it took: its index and the
  // server's error number (0: done).
  struct Answer {
    int host;
    unsigned code;
    KnString message;
  };
  // The refusal among `answers` that stops the work under the policy (kind
  // kNone when none does); `differing` whether hosts answering otherwise
  // counts.
  KnRefusal judge(const std::vector<Answer>& answers, bool differing) const;
  // Keeps `refusal` as the reason of the failure; answers false.
  bool stoppedBy(const KnRefusal& refusal);
  // The index of `connection` in the thread's list.
  static int indexOf(const KnDatabaseHost* connection);
  // Runs a statement, timing it into the timing log under "log_times".
  bool timed(const KnString& statement, const std::function<bool()>& run);
  // The connection selected by an index; negative: the current one.
  KnDatabaseHost* indexed(int index) const;

  std::shared_ptr<const KnDatabaseConfig> settings_;
  KnConnectionFactory* factory_;  // kept for sibling()
  KnString errorText_;
  KnString databaseName_;
  int focus_ = -1;
  int failedHost_ = -1;
  int refusalsStop_ = 0;
  KnRefusal stopping_;
};

#endif
