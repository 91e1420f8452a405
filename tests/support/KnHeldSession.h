#ifndef KN_HELD_SESSION_H
#define KN_HELD_SESSION_H

#include <cstdio>
#include <string>

#include "support/KnTestServer.h"

// A session of the stock client that takes something on a private server
// (a lock, a global read lock) and holds it until end(): the way tests hold
// the tool still at a chosen point, or hold a replica back.
class KnHeldSession {
 public:
  // Runs `statements` as root on `server`; they must print one line once
  // they hold what they take, and the session then sleeps.
  KnHeldSession(const KnTestServer& server, const std::string& statements);
  ~KnHeldSession();
  KnHeldSession(const KnHeldSession&) = delete;
  KnHeldSession& operator=(const KnHeldSession&) = delete;

  bool holding() const { return holding_; }
  // Ends the session (what it held goes with it).
  void end();

 private:
  const KnTestServer& server_;
  FILE* pipe_ = nullptr;
  int id_ = 0;
  bool holding_ = false;
};

#endif
