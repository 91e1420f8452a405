/*
 * Answers database calls from a shared KnScriptedHosts. Every operation goes through send, which
 * records the call under this connection's host name and default database, resets the row cursor,
 * and keeps the reply's rows or its refusal number. fetchRow then hands those rows out one at a
 * time.
 */
#include "support/KnScriptedHost.h"

#include "core/db/link/KnRecord.h"

KnScriptedHost::KnScriptedHost(KnScriptedHosts* hosts, const std::string& name)
    : hosts_(hosts), name_(name) {
  hostName_ = name.c_str();
}

bool KnScriptedHost::send(KnScriptedHosts::Call::Kind kind, const KnString& text) {
  KnScriptedHosts::Reply reply =
      hosts_->receive(name_, kind, text.chars(), defaultDatabase_.chars());
  rows_.clear();
  next_ = 0;
  // An unreachable host marks the link down and takes the client's error text, so the caller sees
  // what a lost link shows.
  if (!reply.reached) {
    connected_ = false;
    lastError_ = reply.error.c_str();
    return false;
  }
  connected_ = true;
  lastErrorNumber_ = reply.refusal;
  lastRefusal_ =
      reply.refusal == 0 ? "" : ("refused (" + std::to_string(reply.refusal) + ")").c_str();
  // A refused statement keeps no rows, so a query of it fetches nothing.
  if (reply.refusal == 0) rows_ = std::move(reply.rows);
  return true;
}

bool KnScriptedHost::execute(const KnString& statement) {
  affectedRows_ = 0;
  insertId_ = 0;
  return send(KnScriptedHosts::Call::kExecute, statement);
}

bool KnScriptedHost::query(const KnString& statement) {
  return send(KnScriptedHosts::Call::kQuery, statement);
}

bool KnScriptedHost::fetchRow(KnRecord& record) {
  if (next_ >= rows_.size()) return false;
  cells_.clear();
  lengths_.clear();
  for (std::string& cell : rows_[next_]) {
    // The record points into rows_, so these cells stay valid only until the next send clears it.
    cells_.push_back(&cell[0]);
    lengths_.push_back(cell.size());
  }
  ++next_;
  record.setRow(cells_.data(), lengths_.data(), static_cast<int>(cells_.size()));
  return true;
}

bool KnScriptedHost::lock(const KnString& name, int) {
  // receive looks up no rule for a lock, so the lock is granted whenever the host is reached.
  lockAnswer_ = send(KnScriptedHosts::Call::kLock, name);
  return lockAnswer_;
}

bool KnScriptedHost::unlock(const KnString& name) {
  lockAnswer_ = send(KnScriptedHosts::Call::kUnlock, name);
  return lockAnswer_;
}

bool KnScriptedHost::connect() { return send(KnScriptedHosts::Call::kConnect, defaultDatabase_); }

KnString KnScriptedHost::escape(const KnString& text) {
  std::string escaped;
  for (const char* c = text.chars(); *c != '\0'; ++c) {
    // For example, it's becomes it\'s.
    if (*c == '\'' || *c == '"' || *c == '\\') escaped += '\\';
    escaped += *c;
  }
  return escaped.c_str();
}
