#ifndef KN_DATABASE_HOST_H
#define KN_DATABASE_HOST_H

#include "core/base/KnPack.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "core/db/link/KnRecord.h"

// How a client program reaches the server of a connection, as it logged in.
struct KnClientTarget {
  KnString host;
  int port = 0;
  KnString socket;  // the Unix socket when the link goes through one, else empty
  KnString user;
  KnString password;  // the one that opened the link (deciphered); wiped when dropped
};

// A connection to one database server. This base kind does nothing: its
// operations answer neutral values; KnDatabaseMysql is the working kind.
class KnDatabaseHost : public KnPack {
 public:
  // Empty names, port 0, not connected.
  KnDatabaseHost();
  ~KnDatabaseHost() override;
  int classNumber() const override { return 117; }
  const char* elementName() const override { return "database_host"; }

  // Takes the named lock (see isLocked); false when unreachable.
  virtual bool lock(const KnString& name, int timeoutSeconds);
  // Releases the named lock; false when unreachable.
  virtual bool unlock(const KnString& name);
  // Sends a statement; false only when the server cannot be reached.
  virtual bool execute(const KnString& statement);
  // Sends a statement and keeps its result for fetchRow.
  virtual bool query(const KnString& statement);
  // Client library per-thread set-up.
  virtual void threadInit();
  // Client library per-thread clean-up.
  virtual void threadEnd();
  // Next row of the kept result into `record`.
  virtual bool fetchRow(KnRecord& record);
  // Appends the kept result's column names.
  virtual bool fieldNames(KnStringList& names);
  // Whether the last lock or unlock answer was non-zero.
  virtual bool isLocked();
  // True once a named lock this link held could not be taken again after a
  // reconnect (another session had it by then); the operation that found it
  // answered false, as for an unreachable server.
  virtual bool lockLost() const { return false; }
  // True once the server refused the account's login (error 1045): no
  // further attempt can help, so none was made.
  virtual bool loginRefused() const { return false; }
  // While on (for the calling thread), a statement a server refuses is not
  // logged: the caller says once what it could not do.
  static void setQuietRefusals(bool quiet);
  static bool quietRefusals();
  // How long the connection keeps trying a server that does not answer.
  struct Patience {
    int attempts = 8;         // connection attempts, 1 s apart
    int timeoutSeconds = 10;  // bounds each attempt (and, without resend, each read and write)
    bool resend = true;       // a lost link is opened again and the statement sent again
    bool quiet = false;       // connection failures are kept (lastError) but not logged
  };
  // A few seconds at most, for a report that asks many hosts at once: two
  // attempts of 3 s, no resend, nothing logged.
  static Patience quickPatience();
  // Replaces the patience (the default: as above, 8 attempts, resend, logged).
  virtual void setPatience(const Patience& /*patience*/) {}
  // The server as people name it: host:port, or the socket it is reached through.
  virtual KnString address() const;
  // Sets the server host.
  virtual void setHostName(const KnString& name);
  // The server host.
  virtual const KnString& hostName() const;
  // Sets the server port.
  virtual void setPort(int port);
  // The server port.
  virtual int port() const;
  // Ends the use of the link: closes it unless links are "lazy".
  virtual void release();
  // Database selected at the next connect; empty selects none.
  virtual void setDefaultDatabase(const KnString& name);
  // The text escaped for use between quotes in a statement.
  virtual KnString escape(const KnString& text);
  // True when the link is (or can be made) alive.
  virtual bool ping();
  // Closes the link unless it holds locks.
  virtual void disconnect();
  // Opens the link; true when it is open.
  virtual bool connect();
  // What a statement does to the locks held on its link.
  enum StatementKind { kTakesLock = 1, kReleasesLock = 2, kOther = 3 };
  // How a client program reaches this connection's server, once the link
  // has opened; false before, and for connections that reach no server.
  virtual bool clientTarget(KnClientTarget* /*out*/) const { return false; }
  // The statement's kind, from its leading bytes.
  virtual StatementKind statementKind(const KnString& statement) const;

  // Rows touched by the last successful execute.
  int affectedRows() const { return affectedRows_; }
  // Generated key of the last successful execute.
  int insertId() const { return insertId_; }
  // True while a live link exists.
  bool isConnected() const { return connected_; }
  // The database selected at the next connect.
  const KnString& defaultDatabase() const { return defaultDatabase_; }
  // The client error of the last operation that failed; empty before.
  const KnString& lastError() const { return lastError_; }
  // The server's error number of the last statement it refused; 0 after
  // one it took.
  unsigned lastErrorNumber() const { return lastErrorNumber_; }
  // The server's message for the last statement it refused (see
  // lastErrorNumber); empty before.
  const KnString& lastRefusal() const { return lastRefusal_; }

 protected:
  KnString defaultDatabase_;
  KnString hostName_;
  int port_ = 0;
  int affectedRows_ = 0;
  int insertId_ = 0;
  bool connected_ = false;
  KnString lastError_;
  unsigned lastErrorNumber_ = 0;
  KnString lastRefusal_;
};

#endif
