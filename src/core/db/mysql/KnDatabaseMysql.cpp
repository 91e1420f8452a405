/*
 * Implements the working connection over the MySQL C client. connect() opens the handle with
 * retries and sets the session dialect. execute, query, lock and unlock each free any kept result,
 * connect, and go through send(), which watches each statement for stalls, tells refusals from a
 * lost link, and reconnects and resends within limits. The lock count and the held lock names are
 * shared state: while any lock is counted, disconnect() keeps the link, and reconnect() takes the
 * named locks again. release() closes the link after each operation unless the settings mark links
 * lazy.
 */
#include "core/db/mysql/KnDatabaseMysql.h"

#include <mysql.h>

#include <atomic>

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/config/KnPasswordCipher.h"
#include "core/db/mysql/KnStallWatch.h"

namespace {

const int kErrorBit = KnDebug::kErrorBit;
const int kInfoBit = KnDebug::kInformationBit;
const int kDetailBit = KnDebug::kDetailBit;
const int kReconnectRetries = 8;
const int kAttemptPauseMs = 1000;
const int kReconnectPauseMs = 5000;
// A statement that loses the link again after every reconnect is sent at
// most this often; then the operation reports the server unreachable.
const int kMaxSends = 8;
// The server refused the account's login (ER_ACCESS_DENIED_ERROR): no
// attempt can change that.
const unsigned kAccessDenied = 1045;
// Right after connecting: the schema statements are written for servers
// without strict mode and with double-quoted strings.
const char kSessionDialect[] = "SET SESSION sql_mode=''";
const char kPasswordMask[] = "********";
// Server errors that mean the server is closing this link: handled like the
// client-side errors (2000 and above), by reconnecting and sending again.
const unsigned kLinkClosingErrors[] = {1053 /* shutdown */, 1927 /* connection killed */};

// Process-wide: the first connection built in any thread logs the client version, and exchange
// lets no other do so.
std::atomic<bool> clientVersionLogged(false);

void logLine(int bit, const KnString& text) {
  if (debugBit(bit)) logStream().line(text);
}

bool viaSocketFor(const KnString& hostName, const KnDatabaseConfig& settings) {
  return hostName == KnString("localhost") && !settings.socket().empty();
}

// e.g. 2013, a client-side error, or 1927 count as lost and lead to a reconnect; 1064 or 1142 are
// refusals by a live server.
bool linkLost(unsigned error) {
  if (error >= 2000) return true;
  for (unsigned closing : kLinkClosingErrors)
    if (error == closing) return true;
  return false;
}

KnString errorNumber(MYSQL* handle) {
  KnString text;
  text.appendInt(static_cast<int>(mysql_errno(handle)));
  return text;
}

}  // namespace

KnDatabaseMysql::KnDatabaseMysql(const KnString& hostName, int port,
                                 std::shared_ptr<const KnDatabaseConfig> settings)
    : settings_(std::move(settings)) {
  // Settings are dereferenced on every connect and address call, so the shared pointer passed in
  // must not be null.
  hostName_ = hostName;
  port_ = port;
  if (!clientVersionLogged.exchange(true))
    logLine(kInfoBit, KnString("INFO: Mysql Client Version: ") + mysql_get_client_info());
}

KnDatabaseMysql::~KnDatabaseMysql() {
  // Zeroed first so disconnect() closes the handle even while locks are counted; the server drops
  // the session's named locks with the link.
  lockCount_ = 0;
  disconnect();
}

bool KnDatabaseMysql::connect() {
  // An open link is reused without a round trip; ping() is what checks it.
  if (connected_) return true;
  handle_ = mysql_init(nullptr);
  if (handle_ == nullptr) {
    logLine(kErrorBit, "ERROR: Unable To Init Database.");
    lastError_ = "Unable To Init Database.";
    return false;
  }
  bool viaSocket = viaSocketFor(hostName_, *settings_);
  KnPasswordCipher cipher;
  KnString deciphered;
  bool haveKey = cipher.useKeyInForce(*settings_);
  // False without a key in force or when deciphering fails; then only the password setting as
  // written is tried.
  bool useDeciphered = haveKey && cipher.decipher(settings_->password(), &deciphered);
  if (haveKey && !useDeciphered)
    logLine(kErrorBit, "ERROR: database password does not decipher with the key in force");
  // The attempts end with the count, or once database_timeout has passed.
  long long giveUpAt = KnEnv::current()->monotonicMs() + settings_->timeout() * 1000LL;
  for (int attempt = 1;; ++attempt) {
    // The deciphered form first, then the setting as written (a plain one)
    // when the server refused the first: a server that did not answer would
    // only be waited for twice.
    bool opened = useDeciphered && tryConnect(deciphered, viaSocket);
    // A second try is made when nothing was deciphered, or when the server itself answered (errors
    // below 2000, such as 1045); an error of 2000 or above means no answer, so the plain password
    // is not tried.
    if (!opened && (!useDeciphered || mysql_errno(handle_) < 2000))
      opened = tryConnect(settings_->password(), viaSocket);
    // An attempt succeeds only when the link opened and the session set-up did not lose it.
    if (opened && startSession()) {
      connected_ = true;
      loginRefused_ = false;
      return true;
    }
    keepError();
    // Set only when the last password tried got error 1045 from the server; a link that opened but
    // lost its session is not a refused login.
    loginRefused_ = !opened && mysql_errno(handle_) == kAccessDenied;
    if (attempt >= patience_.attempts || loginRefused_ ||
        KnEnv::current()->monotonicMs() >= giveUpAt)
      break;
    // A handle that failed is closed and replaced before the 1 s pause, so each attempt starts on
    // a fresh handle.
    mysql_close(handle_);
    handle_ = mysql_init(nullptr);
    if (handle_ == nullptr) {
      logLine(kErrorBit, "ERROR: Unable To Init Database.");
      lastError_ = "Unable To Init Database.";
      return false;
    }
    KnEnv::current()->sleepMs(kAttemptPauseMs);
  }
  giveUp();
  return false;
}

void KnDatabaseMysql::giveUp() {
  // Quiet patience keeps lastError_ but logs nothing; the password itself is never logged, only a
  // mask.
  if (!patience_.quiet) {
    logLine(kErrorBit,
            "ERROR: Can't Contact Database:  " + lastError_ + " (" + errorNumber(handle_) + ")");
    logLine(kDetailBit, "user: " + settings_->user());
    logLine(kDetailBit, KnString("password: ") + kPasswordMask);
    logLine(kDetailBit, "host: " + hostName_);
    logLine(kDetailBit, KnString("port: ") + KnString(port_));
  }
  // The handle is read for its error number before it is closed; afterwards handle_ is null and
  // connected_ false, so the next operation starts a new connect cycle.
  mysql_close(handle_);
  handle_ = nullptr;
  connected_ = false;
}

KnString KnDatabaseMysql::address() const {
  if (viaSocketFor(hostName_, *settings_))
    return hostName_ + " (socket " + settings_->socket() + ")";
  return KnDatabaseHost::address();
}

bool KnDatabaseMysql::tryConnect(const KnString& password, bool viaSocket) {
  // TCP unless a socket is configured: the client library would otherwise
  // turn "localhost" into its own default socket and ignore the port.
  unsigned protocol = viaSocket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
  // The lower of the patience timeout and database_timeout bounds the connect, e.g. quick patience
  // 3 s with database_timeout 10 gives 3.
  int bound = patience_.timeoutSeconds < settings_->timeout() ? patience_.timeoutSeconds
                                                               : settings_->timeout();
  unsigned timeout = static_cast<unsigned>(bound);
  mysql_optionsv(handle_, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(handle_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  if (!patience_.resend) {
    // A server that stops answering in the middle of a read is given up
    // too (a statement of the schema work may run long: only without resend).
    mysql_optionsv(handle_, MYSQL_OPT_READ_TIMEOUT, &timeout);
    mysql_optionsv(handle_, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
  }
  // An empty default database is passed as null, so no database is selected.
  const char* database = defaultDatabase_.empty() ? nullptr : defaultDatabase_.chars();
  const char* socket = viaSocket ? settings_->socket().chars() : nullptr;
  // Compression is asked for only over TCP; a socket link uses no client flags.
  unsigned long flags = viaSocket ? 0 : CLIENT_COMPRESS;
  if (mysql_real_connect(handle_, hostName_.chars(), settings_->user().chars(), password.chars(),
                         database, static_cast<unsigned>(port_), socket, flags) == nullptr)
    return false;
  // Kept only when the login succeeded, marked for wiping; clientTarget() and endpoint() read it.
  loginPassword_ = password;
  loginPassword_.setWipe(true);
  return true;
}

bool KnDatabaseMysql::clientTarget(KnClientTarget* out) const {
  // Before the first successful connect, and after a give-up or disconnect, nothing is filled in
  // and false comes back.
  if (!connected_) return false;
  bool viaSocket = hostName_ == KnString("localhost") && !settings_->socket().empty();
  out->host = hostName_;
  out->port = port_;
  out->socket = viaSocket ? settings_->socket() : KnString();
  out->user = settings_->user();
  out->password = loginPassword_;
  out->password.setWipe(true);
  return true;
}

const char* KnDatabaseMysql::sessionDialect() { return kSessionDialect; }

bool KnDatabaseMysql::startSession() {
  if (mysql_query(handle_, kSessionDialect) == 0) return true;
  // A lost link makes the attempt fail so connect() tries again; any other refusal is logged and
  // the session goes on.
  if (linkLost(mysql_errno(handle_))) return false;
  logFailure("ERROR: database exec error: ", kSessionDialect);
  return true;  // a server without sql_mode still takes the statements
}

bool KnDatabaseMysql::reconnect() {
  logLine(kInfoBit, "INFO: reconnecting to database: " + hostName_);
  lockCount_ = 0;  // the lost link's locks went with it; let disconnect close it
  disconnect();
  // One deadline covers the retries: up to nine connect() cycles, each with its own attempts,
  // stopping once database_timeout has passed or the login is refused.
  long long giveUpAt = KnEnv::current()->monotonicMs() + settings_->timeout() * 1000LL;
  bool connected = connect();
  for (int retry = 0; !connected && !loginRefused_ && retry < kReconnectRetries &&
                      KnEnv::current()->monotonicMs() < giveUpAt;
       ++retry) {
    logLine(kErrorBit, "ERROR: unable to contact database: " + hostName_);
    connected = connect();
  }
  // A reconnected link counts as usable only with all its former named locks back.
  return connected && retakeLocks();
}

bool KnDatabaseMysql::retakeLocks() {
  // heldLocks_ survives the reconnect while lockCount_ was zeroed; each lock granted again is
  // counted again, with timeout 0 so none is waited for.
  for (const KnString& name : heldLocks_) {
    KnString statement = "SELECT GET_LOCK('" + escapeText(name) + "',0)";
    // Any failure here ends the reconnect without retrying, so the caller reports the server
    // unreachable.
    if (mysql_query(handle_, statement.chars()) != 0) return false;
    if (!storeResult(statement)) return false;
    bool granted = firstColumnNonZero();
    freeResult();
    if (!granted) {
      logLine(kErrorBit,
              "ERROR: lock " + name + " was taken by another session while the link was down");
      lastError_ = "the lock " + name + " is held by another session";
      lockLost_ = true;
      return false;
    }
    ++lockCount_;
  }
  return true;
}

KnDatabaseMysql::SendOutcome KnDatabaseMysql::send(const KnString& statement,
                                                   const char* errorLabel) {
  // Cleared up front, so after a statement that was taken both read 0 and empty.
  lastErrorNumber_ = 0;
  lastRefusal_.clear();
  // e.g. a statement that loses the link each time: send, 5 s pause, reconnect, up to 8 sends,
  // then kUnreachable; without resend the first loss ends it.
  for (int sends = 1;; ++sends) {
    bool sent = false;
    bool cut = false;
    {
      KnStallWatch watch(handle_, endpoint(), settings_->timeout());
      sent = mysql_query(handle_, statement.chars()) == 0;
      cut = watch.cut();
    }
    // A cut reported by the watch ends the send through stalled(), never resent.
    if (cut) return stalled();
    if (sent) return kSent;
    bool lost = linkLost(mysql_errno(handle_));
    // A lost link is always logged; a refusal is logged unless quiet refusals are on for this
    // thread.
    if (lost || !quietRefusals()) logFailure(errorLabel, statement);
    if (!lost) {
      // The server's number and message are kept for lastErrorNumber() and lastRefusal();
      // lastError_ keeps its previous text.
      lastErrorNumber_ = mysql_errno(handle_);
      lastRefusal_ = mysql_error(handle_);
      return kRefused;
    }
    keepError();
    if (sends == kMaxSends || !patience_.resend) return kUnreachable;
    KnEnv::current()->sleepMs(kReconnectPauseMs);
    // A failed reconnect, including one that found a lock lost, ends the send as unreachable.
    if (!reconnect()) return kUnreachable;
  }
}

KnStallWatch::Endpoint KnDatabaseMysql::endpoint() const {
  KnStallWatch::Endpoint out;
  bool viaSocket = viaSocketFor(hostName_, *settings_);
  out.host = hostName_.chars();
  out.port = port_;
  if (viaSocket) out.socket = settings_->socket().chars();
  out.user = settings_->user().chars();
  // The endpoint holds character pointers into this object's strings and its settings, so it is
  // used only while they live, as inside send() and storeResult().
  out.password = loginPassword_.chars();
  return out;
}

KnDatabaseMysql::SendOutcome KnDatabaseMysql::stalled() {
  // Waiting longer or sending again would wait on the same silence.
  lastError_ = "the server stopped answering (no answer for " + KnString(settings_->timeout()) +
               " s, database_timeout)";
  logLine(kErrorBit, "ERROR: " + address() + ": " + lastError_);
  lockCount_ = 0;  // the link is gone; its locks with it
  disconnect();
  return kUnreachable;
}

void KnDatabaseMysql::logFailure(const char* label, const KnString& statement) {
  // A null host description is printed as nothing.
  const char* info = mysql_get_host_info(handle_);
  // Both lines at once: workers on other threads log theirs too.
  logLock().lock();
  logLine(kErrorBit, KnString(label) + (info != nullptr ? info : "") + " - " +
                         mysql_error(handle_) + " (" + errorNumber(handle_) + ")");
  logLine(kErrorBit, statement);
  logLock().unlock();
}

void KnDatabaseMysql::keepError() {
  // A null handle, after a failed init or a give-up, leaves the previous error text.
  if (handle_ != nullptr) lastError_ = mysql_error(handle_);
}

bool KnDatabaseMysql::execute(const KnString& statement) {
  // An empty statement sends nothing and succeeds; affected rows and insert id keep their previous
  // values.
  if (statement.empty()) return true;
  affectedRows_ = 0;
  insertId_ = 0;
  freeResult();
  if (!connect()) return false;
  SendOutcome outcome = send(statement, "ERROR: database exec error: ");
  if (outcome == kUnreachable) return false;
  if (outcome == kRefused) return true;  // logged; counts as done with 0 rows
  // Read before release() may close the handle.
  affectedRows_ = static_cast<int>(mysql_affected_rows(handle_));
  insertId_ = static_cast<int>(mysql_insert_id(handle_));
  if (mysql_field_count(handle_) > 0) {
    // Rows of an executed select are not wanted, but must be read before the
    // link takes the next statement.
    MYSQL_RES* rows = mysql_store_result(handle_);
    if (rows != nullptr) mysql_free_result(rows);
  }
  // Lock bookkeeping follows the statement text, e.g. "LOCK TABLES t WRITE" raises lockCount_, so
  // release() below keeps the link open.
  adjustLockCount(statementKind(statement));
  // Unless links are lazy, the link closes here when no lock is counted.
  release();
  return true;
}

bool KnDatabaseMysql::query(const KnString& statement) {
  if (statement.empty()) return true;
  freeResult();
  if (!connect()) return false;
  SendOutcome outcome = send(statement, "ERROR: database query error: ");
  if (outcome == kUnreachable) return false;
  if (outcome == kRefused) return true;
  // A store failure still answers true with no result kept, so fetchRow then finds nothing; query
  // never releases, since its result is read after it returns.
  if (!storeResult(statement)) return true;
  adjustLockCount(statementKind(statement));
  return true;
}

bool KnDatabaseMysql::storeResult(const KnString& statement) {
  bool cut = false;
  {
    KnStallWatch watch(handle_, endpoint(), settings_->timeout());
    result_ = mysql_store_result(handle_);
    cut = watch.cut();
  }
  if (cut) {
    if (result_ != nullptr) mysql_free_result(result_);
    result_ = nullptr;
    stalled();
    return false;
  }
  if (result_ == nullptr) {
    logFailure("ERROR: database store error: ", statement);
    return false;
  }
  // fetchRow hands this count to each record it fills.
  fieldCount_ = static_cast<int>(mysql_num_fields(result_));
  return true;
}

// Reads the first row's first column, e.g. GET_LOCK answering 1 gives true; 0, NULL or no row give
// false.
bool KnDatabaseMysql::firstColumnNonZero() {
  KnRecord record;
  return fetchRow(record) && record.integer(0) != 0;
}

// Needs a connected handle: the escape follows the link's character set.
KnString KnDatabaseMysql::escapeText(const KnString& text) {
  // 2n+1 bytes is the client library's bound for n escaped bytes plus the terminator.
  char* buffer = new char[2 * text.length() + 1];
  unsigned long length = mysql_real_escape_string(handle_, buffer, text.chars(), text.length());
  KnString escaped;
  escaped.assign(buffer, static_cast<int>(length));
  delete[] buffer;
  return escaped;
}

bool KnDatabaseMysql::lock(const KnString& name, int timeoutSeconds) {
  // An empty name takes nothing and answers true.
  if (name.empty()) return true;
  freeResult();
  if (!connect()) return false;
  KnString statement =
      "SELECT GET_LOCK('" + escapeText(name) + "'," + KnString(timeoutSeconds) + ")";
  SendOutcome outcome = send(statement, "ERROR: database query error: ");
  if (outcome == kUnreachable) return false;
  // A refused statement answers true while lockAnswer_ keeps its previous value.
  if (outcome == kRefused) return true;
  if (!storeResult(statement)) return false;
  // Only a granted lock is counted and remembered, so reconnect() can take it again.
  lockAnswer_ = firstColumnNonZero();
  if (lockAnswer_) {
    ++lockCount_;
    heldLocks_.push_back(name);
  } else
    logLine(kErrorBit, "KnDatabaseMysql::lock(): GET_LOCK timed out [" + statement + "]");
  release();
  return true;
}

bool KnDatabaseMysql::unlock(const KnString& name) {
  if (name.empty()) return true;
  freeResult();
  if (!connect()) return false;
  KnString statement = "SELECT RELEASE_LOCK('" + escapeText(name) + "')";
  SendOutcome outcome = send(statement, "ERROR: database query error: ");
  if (outcome == kUnreachable) return false;
  if (outcome == kRefused) return true;
  // As in query, a store failure answers true and leaves the counts unchanged.
  if (!storeResult(statement)) return true;
  lockAnswer_ = firstColumnNonZero();
  if (lockAnswer_) {
    --lockCount_;
    // Only the first matching name is removed, so a name taken twice stays listed once.
    for (auto it = heldLocks_.begin(); it != heldLocks_.end(); ++it) {
      if (*it == name) {
        heldLocks_.erase(it);
        break;
      }
    }
  }
  release();
  return true;
}

void KnDatabaseMysql::adjustLockCount(StatementKind kind) {
  // disconnect() closes whenever the count is not above zero, so a release without a matching take
  // still lets the link close.
  if (kind == kTakesLock) ++lockCount_;
  if (kind == kReleasesLock) --lockCount_;
}

void KnDatabaseMysql::freeResult() {
  if (result_ == nullptr) return;
  // Rows not yet read are fetched before the free, so a partly read result is drained first.
  while (mysql_fetch_row(result_) != nullptr) {
  }
  mysql_free_result(result_);
  result_ = nullptr;
}

void KnDatabaseMysql::disconnect() {
  freeResult();
  if (lockCount_ > 0) return;  // its locks live as long as the link
  lockCount_ = 0;
  if (handle_ != nullptr) mysql_close(handle_);
  handle_ = nullptr;
  connected_ = false;
}

void KnDatabaseMysql::release() {
  // kLazy keeps the link open between operations; otherwise each operation ends by closing it.
  if ((settings_->flags() & KnDatabaseConfig::kLazy) == 0) disconnect();
}

bool KnDatabaseMysql::fetchRow(KnRecord& record) {
  if (result_ == nullptr) return false;
  MYSQL_ROW row = mysql_fetch_row(result_);
  // A null row ends the result; the record keeps pointing at its previous row.
  if (row == nullptr) return false;
  unsigned long* lengths = mysql_fetch_lengths(result_);
  if (lengths == nullptr) return false;
  // The record points into result_'s memory, valid until the next freeResult().
  record.setRow(row, lengths, fieldCount_);
  return true;
}

bool KnDatabaseMysql::fieldNames(KnStringList& names) {
  if (result_ == nullptr) return false;
  MYSQL_FIELD* fields = mysql_fetch_fields(result_);
  unsigned count = mysql_num_fields(result_);
  for (unsigned i = 0; i < count; ++i) {
    KnString* name = new KnString;
    name->assign(fields[i].name, static_cast<int>(fields[i].name_length));
    // A name the list does not take is deleted here; a taken one passes to the list.
    if (!names.append(name)) delete name;
  }
  return true;
}

bool KnDatabaseMysql::isLocked() { return lockAnswer_; }

KnString KnDatabaseMysql::escape(const KnString& text) {
  freeResult();
  // Empty text answers empty without connecting; when no link can be made the text comes back
  // unescaped.
  if (text.empty()) return KnString();
  if (!connect()) return text;
  return escapeText(text);
}

bool KnDatabaseMysql::ping() {
  freeResult();
  // A link connect() just opened is pinged as well; a lazy link opened earlier is checked by
  // mysql_ping.
  return connect() && mysql_ping(handle_) == 0;
}

// Each worker thread's use of the client library is bracketed by these two calls.
void KnDatabaseMysql::threadInit() { mysql_thread_init(); }
void KnDatabaseMysql::threadEnd() { mysql_thread_end(); }
