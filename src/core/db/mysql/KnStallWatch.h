#ifndef KN_STALL_WATCH_H
#define KN_STALL_WATCH_H

#include <string>

struct st_mysql;

// Gives up a statement whose server stopped answering (a hung host, a host
// stopped with SIGSTOP, a network partition) without cutting one the server
// is still working on (a long table copy): while a statement is in flight,
// a watch thread asks the server, on a connection of its own, whether it
// answers (its greeting is enough; each ask bounded by a few seconds).
// When it has not answered for the statement's bound, the statement's link
// is cut (mariadb_cancel), and the statement ends at once, as on a lost
// link, with cut() true.
class KnStallWatch {
 public:
  // How the watch reaches the statement's server.
  struct Endpoint {
    std::string host;
    int port = 0;
    std::string socket;  // empty: TCP
    std::string user;
    std::string password;
  };

  // Watches the statement about to be sent on `handle` until destroyed;
  // `seconds` is how long its server may stay silent (0: not watched).
  KnStallWatch(st_mysql* handle, const Endpoint& endpoint, int seconds);
  ~KnStallWatch();
  KnStallWatch(const KnStallWatch&) = delete;
  KnStallWatch& operator=(const KnStallWatch&) = delete;

  // True when the watch cut the statement's link.
  bool cut() const;

  // Whether the server of `endpoint` greets a new connection within a few
  // seconds (also when it then refuses the login: it answers).
  static bool answers(const Endpoint& endpoint);

 private:
  int ticket_ = 0;
};

#endif
