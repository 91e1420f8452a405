/*
 * Wraps one real connection for a dry run. execute and query sort each statement with
 * KnStatementTraits. Reads, and statements on the scratch database, reach the wrapped connection
 * after selectServerDatabase points it at the right database. Anything else goes through take into
 * the shared script and plan, and reports success. Plan-answered reads keep their rows in rows_,
 * and fetchRow and fieldNames serve those while planRows_ is set. After each call to the wrapped
 * connection, kept copies its error and link state, so callers see the server's outcome.
 */
#include "dryrun/KnDryRunConnection.h"

#include "core/base/KnDebug.h"
#include "core/db/link/KnRecord.h"
#include "schema/KnStatementTraits.h"

KnDryRunConnection::KnDryRunConnection(KnDatabaseHost* inner, KnDryRunPlan& plan,
                                       KnDryRunScript& script)
    : inner_(inner), plan_(plan), script_(script) {
  // The wrapped connection's settings are the starting values; setDefaultDatabase later changes
  // only the copy kept here.
  hostName_ = inner_->hostName();
  port_ = inner_->port();
  defaultDatabase_ = inner_->defaultDatabase();
}

KnDryRunConnection::~KnDryRunConnection() = default;

bool KnDryRunConnection::kept(bool ok) {
  lastError_ = inner_->lastError();
  lastErrorNumber_ = inner_->lastErrorNumber();
  lastRefusal_ = inner_->lastRefusal();
  connected_ = inner_->isConnected();
  return ok;
}

void KnDryRunConnection::take(const KnString& statement) {
  // A printed statement is taken: no refusal of an earlier one stands.
  lastErrorNumber_ = 0;
  lastRefusal_.clear();
  // The plan records only the statements that add accepts, so its state follows exactly the text
  // the script holds.
  if (script_.add(this, statement)) plan_.record(statement);
}

void KnDryRunConnection::selectServerDatabase() {
  // Example: after the script creates or drops the default database, onServer is false, so the
  // wrapped connection is pointed at no database at all.
  KnString wanted = plan_.onServer(defaultDatabase_) ? defaultDatabase_ : KnString();
  if (inner_->defaultDatabase() == wanted) return;
  inner_->disconnect();  // an open link keeps the database it opened with
  inner_->setDefaultDatabase(wanted);
}

bool KnDryRunConnection::lock(const KnString&, int) {
  lockAnswer_ = true;
  return true;
}

bool KnDryRunConnection::unlock(const KnString&) {
  lockAnswer_ = true;
  return true;
}

bool KnDryRunConnection::execute(const KnString& statement) {
  affectedRows_ = 0;
  insertId_ = 0;
  // Cleared so that a later fetchRow does not serve rows from an earlier plan-answered query.
  planRows_ = false;
  lastErrorNumber_ = 0;  // a printed statement is refused by nobody
  if (statement.empty()) return true;
  if (KnStatementTraits::isRead(statement) || KnStatementTraits::isScratch(statement)) {
    selectServerDatabase();
    return kept(inner_->execute(statement));
  }
  // Session statements ("use") go to the script only: the wrapped
  // connection opens with the database selected already.
  take(statement);
  return true;
}

bool KnDryRunConnection::query(const KnString& statement) {
  planRows_ = false;
  rows_.clear();
  next_ = 0;
  lastErrorNumber_ = 0;
  if (statement.empty()) return true;
  if (!KnStatementTraits::isRead(statement)) {
    take(statement);
    // Set so that fetchRow answers from the rows_ cleared above: no rows, rather than a stale
    // server result.
    planRows_ = true;
    return true;
  }
  selectServerDatabase();
  KnDryRunPlan::Read read = plan_.readFor(statement);
  // A read whose answer the script cannot have changed goes straight to the server, and its rows
  // are fetched from there.
  if (!read.fromPlan) return kept(inner_->query(statement));
  std::vector<std::string> serverRows;
  // An empty serverQuery means the plan answers alone, for example SHOW TABLES in a database the
  // script created.
  if (!read.serverQuery.empty()) {
    // A failed server read is returned with its error already copied by kept, and no plan rows are
    // set up.
    if (!kept(inner_->query(read.serverQuery))) return false;
    KnRecord row;
    while (inner_->fetchRow(row)) {
      const char* cell = row.column(0);
      // Only column 0 of each server row is kept; a NULL cell becomes an empty string.
      serverRows.push_back(cell != nullptr ? std::string(cell, row.columnLength(0)) : "");
    }
  }
  rows_ = plan_.answer(statement, serverRows);
  planRows_ = true;
  return true;
}

bool KnDryRunConnection::fetchRow(KnRecord& record) {
  if (!planRows_) return inner_->fetchRow(record);
  if (next_ >= rows_.size()) return false;
  // The record points into rows_[next_], which stays in place until the next query clears or
  // replaces rows_.
  cell_ = &rows_[next_][0];
  cellLength_ = rows_[next_].size();
  ++next_;
  record.setRow(&cell_, &cellLength_, 1);
  return true;
}

bool KnDryRunConnection::fieldNames(KnStringList& names) {
  if (!planRows_) return inner_->fieldNames(names);
  names.append(new KnString(""));  // the plan's answers have one unnamed column
  return true;
}

void KnDryRunConnection::threadInit() { inner_->threadInit(); }
void KnDryRunConnection::threadEnd() { inner_->threadEnd(); }

void KnDryRunConnection::setHostName(const KnString& name) {
  hostName_ = name;
  inner_->setHostName(name);
}

void KnDryRunConnection::setPort(int port) {
  port_ = port;
  inner_->setPort(port);
}

void KnDryRunConnection::release() {
  inner_->release();
  // release reports no result, so kept is called only to copy the wrapped connection's state.
  kept(true);
}

// The wrapped connection learns this name only in selectServerDatabase, on its next call to the
// server.
void KnDryRunConnection::setDefaultDatabase(const KnString& name) { defaultDatabase_ = name; }

KnString KnDryRunConnection::escape(const KnString& text) {
  selectServerDatabase();
  KnString escaped = inner_->escape(text);
  kept(true);
  return escaped;
}

bool KnDryRunConnection::ping() {
  selectServerDatabase();
  return kept(inner_->ping());
}

void KnDryRunConnection::disconnect() {
  planRows_ = false;
  inner_->disconnect();
  kept(true);
}

bool KnDryRunConnection::connect() {
  selectServerDatabase();
  return kept(inner_->connect());
}
