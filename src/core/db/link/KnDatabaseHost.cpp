/*
 * Gives the base connection kind its neutral answers: sending, locking, connect and ping report
 * failure, while fetchRow and fieldNames report success and add nothing. It also keeps the
 * per-thread quiet-refusals switch and builds the quick patience preset. It sorts statements by
 * their leading bytes into lock-taking, lock-releasing and other.
 */
#include "core/db/link/KnDatabaseHost.h"

KnDatabaseHost::KnDatabaseHost() = default;
KnDatabaseHost::~KnDatabaseHost() = default;

bool KnDatabaseHost::lock(const KnString&, int) { return false; }
bool KnDatabaseHost::unlock(const KnString&) { return false; }
bool KnDatabaseHost::execute(const KnString&) { return false; }
bool KnDatabaseHost::query(const KnString&) { return false; }
void KnDatabaseHost::threadInit() {}
void KnDatabaseHost::threadEnd() {}
bool KnDatabaseHost::fetchRow(KnRecord&) { return true; }
bool KnDatabaseHost::fieldNames(KnStringList&) { return true; }
bool KnDatabaseHost::isLocked() { return false; }
namespace {
// One flag per thread: turning quiet refusals on in one worker leaves other threads logging; false
// until set.
thread_local bool quietRefusalsOn = false;
}  // namespace

void KnDatabaseHost::setQuietRefusals(bool quiet) { quietRefusalsOn = quiet; }

bool KnDatabaseHost::quietRefusals() { return quietRefusalsOn; }

KnDatabaseHost::Patience KnDatabaseHost::quickPatience() {
  Patience quick;
  quick.attempts = 2;
  quick.timeoutSeconds = 3;
  quick.resend = false;
  quick.quiet = true;
  return quick;
}

// Built from the stored host and port, e.g. host "db1" with port 3306 gives "db1:3306"; a fresh
// connection gives ":0".
KnString KnDatabaseHost::address() const { return hostName_ + ":" + KnString(port_); }

void KnDatabaseHost::setHostName(const KnString& name) { hostName_ = name; }
const KnString& KnDatabaseHost::hostName() const { return hostName_; }
void KnDatabaseHost::setPort(int port) { port_ = port; }
int KnDatabaseHost::port() const { return port_; }
void KnDatabaseHost::release() {}
void KnDatabaseHost::setDefaultDatabase(const KnString& name) { defaultDatabase_ = name; }
KnString KnDatabaseHost::escape(const KnString&) { return KnString(); }
bool KnDatabaseHost::ping() { return false; }
void KnDatabaseHost::disconnect() {}
bool KnDatabaseHost::connect() { return false; }

KnDatabaseHost::StatementKind KnDatabaseHost::statementKind(const KnString& s) const {
  // Byte tests, case-sensitive: LOCK TABLES / SELECT GET_LOCK take a lock,
  // UNLOCK TABLES / SELECT RELEASE_LOCK give one back.
  bool longSelect = s.length() > 8 && s.charAt(0) == 'S';
  // Only fixed positions are checked, e.g. "SELECT GET_LOCK('a',0)" is longer than 8 with 'S'
  // first and 'G' at byte 7, so kTakesLock; "UNLOCK TABLES" starts with "UN", so kReleasesLock;
  // any statement starting with 'L' counts as taking a lock.
  if (s.charAt(0) == 'L' || (longSelect && s.charAt(7) == 'G')) return kTakesLock;
  if ((s.charAt(0) == 'U' && s.charAt(1) == 'N') || (longSelect && s.charAt(7) == 'R'))
    return kReleasesLock;
  return kOther;
}
