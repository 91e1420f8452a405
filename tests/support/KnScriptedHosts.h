#ifndef KN_SCRIPTED_HOSTS_H
#define KN_SCRIPTED_HOSTS_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/db/link/KnConnectionFactory.h"

// Database servers whose behaviour is data, for tests that need no real
// server: a connection factory making one KnScriptedHost per configured host
// (per thread, as the database object asks), all sharing the scripts and the
// record kept here. Every call is recorded in order, with its thread (a
// call to a host that could not be reached too); what a host answers is
// looked up by host name:
//
//   KnScriptedHosts hosts;
//   hosts.answer("a", "SHOW DATABASES", {{"kinu"}});
//   hosts.refuse("a", "CREATE", 1044);        // every statement starting so
//   hosts.setReachable("b", false);
//   KnDatabase db(settings, hosts);  ...
//   hosts.calls()                            // what each host received
//
// A statement nothing answers is taken, and a query of it has no row. Safe
// for use by several threads at once.
class KnScriptedHosts : public KnConnectionFactory {
 public:
  using Rows = std::vector<std::vector<std::string>>;

  // One call a host received.
  struct Call {
    enum Kind { kExecute, kQuery, kLock, kUnlock, kConnect };
    std::thread::id thread;
    std::string host;      // the name the connection was made for
    Kind kind = kExecute;  // the connection operation
    std::string text;      // the statement, the lock's name, or (connect) the database opened
    std::string database;  // the connection's default database at the call
    bool reached = true;   // false: the host could not be reached, nothing was sent
    unsigned refusal = 0;  // the server error number answered; 0 when taken
    // "execute", "query", "lock", "unlock" or "connect".
    const char* kindName() const;
  };
  // A connection the factory was asked for.
  struct Request {
    std::string what;                            // "host:port", or "embedded <file>"
    const KnDatabaseConfig* settings = nullptr;  // the settings it was given
  };
  // What a Galera node or a plain server says about itself, answered to the
  // statements KnHostIdentity reads.
  struct Identity {
    bool galera = false;
    bool readOnly = false;
    std::string state = "Synced";      // the node's wsrep_local_state_comment
    std::vector<std::string> members;  // gcomm uuids of the node's view, its own first
  };
  // The answer to one call.
  struct Reply {
    bool reached = true;
    std::string error;  // the client's error when the host was not reached
    unsigned refusal = 0;
    Rows rows;
  };
  // What the client library says of a link lost in the middle of a call.
  static const char kLostLink[];

  KnScriptedHosts();
  ~KnScriptedHosts() override;
  KnScriptedHosts(const KnScriptedHosts&) = delete;
  KnScriptedHosts& operator=(const KnScriptedHosts&) = delete;

  // `host` answers `statement` (exactly that text) with `rows`.
  void answer(const std::string& host, const std::string& statement, Rows rows);
  // `host` answers every statement beginning with `prefix` with `rows`
  // (an exact answer wins, then the longest prefix, then the first given).
  void answerPrefix(const std::string& host, const std::string& prefix, Rows rows);
  // `host` refuses the statements beginning with `prefix` with the server
  // error `errorNumber`, the next `times` of them (negative: every one).
  void refuse(const std::string& host, const std::string& prefix, unsigned errorNumber,
              int times = -1);
  // `host` answers the identity statements as `identity` says.
  void setIdentity(const std::string& host, const Identity& identity);
  // Whether `host` can be reached (the default) or not: a call then fails
  // with the client error `error`.
  void setReachable(const std::string& host, bool reachable, const std::string& error = kLostLink);
  // Every host goes down, the link lost, once `calls` calls in all have
  // reached one (negative: never, the default).
  void setReachableCalls(int calls);
  // embedded() answers a connection of this name (empty: none, the default).
  void offerEngine(const std::string& name);
  // Forgets every script and record.
  void reset();
  // Forgets the calls received so far.
  void clearCalls();

  // Every call in the order received, the unreached ones too.
  std::vector<Call> calls() const;
  // `line` of every call, in order, leaving out those it gives "" for.
  std::vector<std::string> lines(const std::function<std::string(const Call&)>& line) const;
  // Every connection asked for, in order.
  std::vector<Request> requests() const;

  // A connection to `host`, outside any database object (owned by the caller).
  KnDatabaseHost* connection(const std::string& host);
  KnDatabaseHost* embedded(const KnString& databaseFile,
                           const std::shared_ptr<const KnDatabaseConfig>& settings) override;
  KnDatabaseHost* forHost(const KnString& host, int port,
                          const std::shared_ptr<const KnDatabaseConfig>& settings) override;

  // Records a call by a connection of `host` and says how it is answered.
  Reply receive(const std::string& host, Call::Kind kind, const std::string& text,
                const std::string& database);

 private:
  struct Rule {
    Rows rows;
    unsigned refusal = 0;
    int times = -1;  // calls it still answers; negative: every one
  };
  struct Script {
    bool reachable = true;
    std::string error = kLostLink;  // while unreachable
    std::map<std::string, Rule> exact;
    std::vector<std::pair<std::string, Rule>> prefixes;
  };
  // The rule answering `text` on `script` (see answerPrefix), or null.
  static Rule* ruleFor(Script& script, const std::string& text);
  // Whether a call to `script`'s host gets through; `error` gets the
  // client's error when not.
  bool reachable(const Script& script, std::string* error) const;

  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<Call> calls_;
  std::vector<Request> requests_;
  int reachableCalls_ = -1;
  int reachedCalls_ = 0;
  std::string engine_;
};

#endif
