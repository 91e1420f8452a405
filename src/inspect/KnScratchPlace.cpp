/*
 * Picks and opens the place where scratch work runs for the database's target host. It is the
 * run's own session on a writable independent server or Galera node, otherwise a separate unlogged
 * session on a writable primary, otherwise a private engine. open() tries these in that order, and
 * it falls through to openEngine only when the primary refused, not when it stopped answering.
 * Both side paths wrap their connection in ScratchConnectionRows, and rows() then returns that
 * wrapper instead of the session rows.
 */
#include "inspect/KnScratchPlace.h"

#include "core/base/KnStringList.h"
#include "core/db/link/KnConnectionFactory.h"
#include "schema/KnStatementTraits.h"

namespace {

// Rows of a connection of the scratch place's own; its changing statements
// are scratch work (a dry run sends them).
class ScratchConnectionRows : public KnRowSource {
 public:
  explicit ScratchConnectionRows(KnDatabaseHost& connection)
      : rows_(connection), connection_(connection) {}
  bool rows(const std::string& sql, std::vector<Row>* out) override { return rows_.rows(sql, out); }
  // Only run() adds kScratchMark; queries through rows() go out unmarked.
  bool run(const std::string& sql) override {
    return connection_.execute((KnStatementTraits::kScratchMark + sql).c_str());
  }

 private:
  KnConnectionRows rows_;
  KnDatabaseHost& connection_;
};

// The first column of the first row of `sql` ("" when none).
bool firstValue(KnRowSource& source, const std::string& sql, std::string* value) {
  std::vector<KnRowSource::Row> rows;
  if (!source.rows(sql, &rows)) return false;
  *value = rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  return true;
}

}  // namespace

KnScratchPlace::KnScratchPlace(KnDatabase& database)
    : database_(database), sessionRows_(database, true) {}

KnScratchPlace::~KnScratchPlace() {
  // The row wrapper refers to side_, so it is destroyed before the connection is disconnected.
  sideRows_.reset();
  if (side_ != nullptr) side_->disconnect();
}

int KnScratchPlace::targetHost() const {
  // A focused host wins; otherwise the first target, and host 0 when there are no targets.
  if (database_.focus() >= 0) return database_.focus();
  std::vector<int> targets = database_.targets();
  return targets.empty() ? 0 : targets.front();
}

KnRowSource& KnScratchPlace::rows() {
  if (sideRows_ != nullptr) return *sideRows_;
  return sessionRows_;
}

bool KnScratchPlace::open() {
  problem_.clear();
  int host = targetHost();
  const std::vector<KnHostIdentity>& identities = database_.hostIdentities();
  // An out-of-range or unreachable host returns false with problem() empty, as for a server that
  // did not answer.
  if (host < 0 || host >= static_cast<int>(identities.size())) return false;
  const KnHostIdentity& identity = identities[host];
  if (!identity.reachable) return false;
  bool plain = identity.role() == KnHostIdentity::Role::kIndependent ||
               identity.role() == KnHostIdentity::Role::kGaleraNode;
  // A read-only independent server or Galera node skips the primary branch and goes to the private
  // engine.
  if (plain && !identity.readOnly) {
    description_ = std::string(database_.hostAddress(host).chars());
    return true;
  }
  if (identity.role() == KnHostIdentity::Role::kPrimary && !identity.readOnly) {
    bool reached = true;
    if (openUnlogged(host, &reached)) return true;
    // A refusal leaves reached true and falls back to the engine; a lost connection gives up.
    if (!reached) return false;
  }
  return openEngine(host);
}

bool KnScratchPlace::openUnlogged(int host, bool* reached) {
  side_ = database_.scratchConnection(host);
  if (side_ == nullptr) return false;
  // Refused without the privilege (BINLOG ADMIN or SUPER): then elsewhere.
  bool quiet = KnDatabaseHost::quietRefusals();
  KnDatabaseHost::setQuietRefusals(true);
  *reached = side_->execute(
      (KnStatementTraits::kScratchMark + std::string("SET SESSION sql_log_bin = 0")).c_str());
  KnDatabaseHost::setQuietRefusals(quiet);
  // A refusal shows as a nonzero error number even when execute reports the server was reached.
  if (!*reached || side_->lastErrorNumber() != 0) {
    side_->disconnect();
    side_.reset();
    return false;
  }
  sideRows_.reset(new ScratchConnectionRows(*side_));
  // Marks this connection as being on the storage's server, so besideStorage() stays true.
  sideOnStorage_ = true;
  description_ = std::string(database_.hostAddress(host).chars()) + " without binary logging";
  return true;
}

bool KnScratchPlace::openEngine(int host) {
  // The engine answers as the server would: the same character set.
  std::string charset, collation;
  KnDatabaseRows storage(database_);
  if (!firstValue(storage, "SELECT @@character_set_server", &charset) ||
      !firstValue(storage, "SELECT @@collation_server", &collation))
    return false;
  KnStringList options;
  if (!charset.empty()) options.append(new KnString(("--character-set-server=" + charset).c_str()));
  if (!collation.empty()) options.append(new KnString(("--collation-server=" + collation).c_str()));
  KnDatabaseHost* engine = database_.factory().scratchServer(database_.sharedSettings(), options);
  std::string where = database_.hostAddress(host).chars();
  std::string why = database_.hostIdentities()[host].notWritable();
  // When notWritable() gives no reason, the host is taken to be a primary whose account was
  // refused.
  if (why.empty()) why = "a primary whose account may not switch binary logging off";
  if (engine == nullptr) {
    problem_ = "nothing may be built on " + where + " (" + why +
               ") and no private engine can be started here";
    return false;
  }
  side_.reset(engine);
  std::vector<KnRowSource::Row> answer;
  KnConnectionRows probe(*side_);
  // A trivial query proves the engine started before any work is sent to it; on failure its error
  // goes into problem().
  if (!probe.rows("SELECT 1", &answer)) {
    problem_ = "nothing may be built on " + where + " (" + why +
               ") and the private engine did not start: " + side_->lastError().chars();
    side_.reset();
    return false;
  }
  sideRows_.reset(new ScratchConnectionRows(*side_));
  description_ = "the tool's private engine (" + where + " is " + why + ")";
  return true;
}
