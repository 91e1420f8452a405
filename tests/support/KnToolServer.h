#ifndef KN_TOOL_SERVER_H
#define KN_TOOL_SERVER_H

#include <string>
#include <vector>

#include "support/KnTestServer.h"

// A private server with the reads the end-to-end tests need.
class KnToolServer : public KnTestServer {
 public:
  using KnTestServer::KnTestServer;
  // Drops every database but the server's own, and the read-only account.
  void wipe() const;
  // Every database but the server's own and the tool's (kntabledef_lock).
  std::vector<std::string> userDatabases() const;
  // True when `user` can log in over TCP with `password`.
  bool canLogin(const std::string& user, const std::string& password) const;
  // Runs `statements` as `user` without a password over TCP; true on
  // success. `output` receives the rows, or the client's error text.
  bool sqlAs(const std::string& user, const std::string& statements, std::string* output) const;
  // Starts the server again on the data it has (after a crash, say).
  bool resume();
};

#endif
