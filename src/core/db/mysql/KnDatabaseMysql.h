#ifndef KN_DATABASE_MYSQL_H
#define KN_DATABASE_MYSQL_H

#include <memory>
#include <vector>

#include "core/base/KnString.h"
#include "core/config/KnDatabaseConfig.h"
#include "core/db/link/KnDatabaseHost.h"
#include "core/db/mysql/KnStallWatch.h"

struct st_mysql;
struct st_mysql_res;

// A MySQL client connection. It opens its link at the first statement
// (8 attempts, 1 s apart), logs and accepts statements the server refuses,
// waits 5 s and reconnects after a lost link, keeps the last query result
// for fetchRow, and counts the locks held on its link (a link holding locks
// is not closed).
class KnDatabaseMysql : public KnDatabaseHost {
 public:
  // A connection to host:port with these settings (user, password, socket,
  // flags), not yet connected; the first one built in the process logs the
  // client library version.
  KnDatabaseMysql(const KnString& hostName, int port,
                  std::shared_ptr<const KnDatabaseConfig> settings);
  // Drops the lock count and closes the link.
  ~KnDatabaseMysql() override;

  // SELECT GET_LOCK on this link; true once sent (see isLocked), false when
  // unreachable or when no answer could be stored.
  bool lock(const KnString& name, int timeoutSeconds) override;
  // SELECT RELEASE_LOCK on this link; false only when unreachable.
  bool unlock(const KnString& name) override;
  // Sends the statement; a server refusal is logged and counts as done.
  bool execute(const KnString& statement) override;
  // Sends the statement and stores its result for fetchRow.
  bool query(const KnString& statement) override;
  // mysql_thread_init.
  void threadInit() override;
  // mysql_thread_end.
  void threadEnd() override;
  // Next row of the stored result; false when there is none.
  bool fetchRow(KnRecord& record) override;
  // Appends the stored result's column names; false without a result.
  bool fieldNames(KnStringList& names) override;
  // Whether the last GET_LOCK / RELEASE_LOCK answered non-zero.
  bool isLocked() override;
  bool lockLost() const override { return lockLost_; }
  bool loginRefused() const override { return loginRefused_; }
  void setPatience(const Patience& patience) override { patience_ = patience; }
  // host:port, or "localhost (socket <path>)" when the socket is used.
  KnString address() const override;
  // Closes the link unless the "lazy" flag is set.
  void release() override;
  // The client library's escape of `text`; unchanged when unreachable.
  KnString escape(const KnString& text) override;
  // True when the link opens and answers mysql_ping.
  bool ping() override;
  // Frees the result; closes the link unless it holds locks.
  void disconnect() override;
  // Opens the link: 8 attempts, 1 s apart.
  bool connect() override;
  // Host, port or socket, user and the password that opened the link.
  bool clientTarget(KnClientTarget* out) const override;

  // The statement sent right after the link opens, before any other.
  static const char* sessionDialect();

  // Named and table locks taken on this link minus those released.
  int lockCount() const { return lockCount_; }
  // True while a query result is stored.
  bool hasResult() const { return result_ != nullptr; }

 private:
  enum SendOutcome { kSent, kRefused, kUnreachable };

  bool tryConnect(const KnString& password, bool viaSocket);
  // After the last attempt failed: logs why and forgets the handle.
  void giveUp();
  bool startSession();
  bool reconnect();
  // Takes again, without waiting, the named locks the lost link held.
  bool retakeLocks();
  SendOutcome send(const KnString& statement, const char* errorLabel);
  // How the stall watch reaches this link's server.
  KnStallWatch::Endpoint endpoint() const;
  // After the stall watch cut the link: says so and drops the link.
  SendOutcome stalled();
  bool storeResult(const KnString& statement);
  bool firstColumnNonZero();
  void freeResult();
  void adjustLockCount(StatementKind kind);
  void logFailure(const char* label, const KnString& statement);
  void keepError();
  KnString escapeText(const KnString& text);

  std::shared_ptr<const KnDatabaseConfig> settings_;
  bool lockAnswer_ = false;
  int lockCount_ = 0;
  // Named locks granted on this link and not released, one entry a grant.
  std::vector<KnString> heldLocks_;
  bool lockLost_ = false;
  // The password that opened the link last (kept for clientTarget).
  KnString loginPassword_;
  bool loginRefused_ = false;
  Patience patience_;
  st_mysql* handle_ = nullptr;
  int fieldCount_ = 0;
  st_mysql_res* result_ = nullptr;
};

#endif
