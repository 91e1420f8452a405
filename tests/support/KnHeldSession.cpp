/*
 * Holds a server session by reading the stock client through a pipe: the first line it prints is
 * the connection id, a second line means the statements hold what they took, and end() kills that
 * connection before closing the pipe.
 */
#include "support/KnHeldSession.h"

#include <cstdlib>

KnHeldSession::KnHeldSession(const KnTestServer& server, const std::string& statements)
    : server_(server) {
  std::string command = "mariadb --no-defaults -S '" + server.socket() +
                        "' -u root -pvexpa --unbuffered -N -e \"SELECT CONNECTION_ID(); " +
                        statements + "; SELECT SLEEP(120)\"";
  pipe_ = popen(command.c_str(), "r");
  char line[64] = {0};
  if (pipe_ != nullptr && fgets(line, sizeof line, pipe_) != nullptr) id_ = std::atoi(line);
  if (pipe_ != nullptr && fgets(line, sizeof line, pipe_) != nullptr) holding_ = true;
}

KnHeldSession::~KnHeldSession() { end(); }

void KnHeldSession::end() {
  if (pipe_ == nullptr) return;
  // The KILL ends the client's SLEEP, so pclose need not wait out its two minutes.
  if (id_ > 0) server_.sql("KILL " + std::to_string(id_));
  pclose(pipe_);
  pipe_ = nullptr;
}
