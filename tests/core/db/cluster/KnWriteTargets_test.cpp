// Where a changing run may write, from what the listed hosts say: never to a
// replica or a read-only host, not while a listed replica's replication
// stands stopped on an error, and, with no writable host at all, one line
// naming every host and what it is.
#include "core/db/cluster/KnWriteTargets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds the identity of a host that answered and takes writes; logBin defaults to true, and the
// cases pass false where they label the host an independent server rather than a primary.
KnHostIdentity server(const std::string& address, bool logBin = true) {
  KnHostIdentity id;
  id.address = address;
  id.reachable = true;
  id.logBin = logBin;
  return id;
}

// Takes the identity by value and returns a changed copy, so it can wrap server() or replicaOf()
// directly inside a case's host list.
KnHostIdentity readOnly(KnHostIdentity id) {
  id.readOnly = true;
  return id;
}

// A replica of `source` ("host:port") whose threads run, or whose SQL
// thread stopped on `sqlErrno`.
KnHostIdentity replicaOf(KnHostIdentity id, const std::string& host, int port, int sqlErrno = 0,
                         const std::string& io = "Yes") {
  // The SQL thread reads "Yes" only when no error is given and the IO thread runs. For example,
  // sqlErrno 1032 gives "No" with an error text, while io "No" with sqlErrno 0 gives "No" with an
  // empty text, which the warning test treats as stopped by hand.
  KnHostIdentity::Source source;
  source.host = host;
  source.port = port;
  source.ioRunning = io;
  source.sqlRunning = sqlErrno == 0 && io == "Yes" ? "Yes" : "No";
  source.sqlErrno = sqlErrno;
  source.sqlError = sqlErrno == 0 ? "" : "Could not execute Delete_rows_v1 event";
  id.sources.push_back(source);
  return id;
}

// Each case pairs a host list with the exact refusal expected; an empty text means the run may
// write. The text passed to refusal() comes back as the last clause of every refusal, and a host
// that did not answer yields no refusal.
TEST(KnWriteTargets, RefusesWhatNoRunMayWriteTo) {
  const char kNothing[] = "nothing was changed";
  static const struct {
    const char* name;
    std::vector<KnHostIdentity> hosts;
    const char* refusal;
  } cases[] = {
      {"a primary alone", {server("p:1")}, ""},
      {"an independent server alone", {server("s:1", false)}, ""},
      {"the replica alone, listed by mistake",
       {readOnly(replicaOf(server("r:1"), "p", 1))},
       "ERROR: r:1 is a replica of p:1 (read-only): run kntabledef against the primary; nothing "
       "was changed."},
      {"a writable replica alone: still a replica",
       {replicaOf(server("r:1"), "p", 1)},
       "ERROR: r:1 is a replica of p:1: run kntabledef against the primary; nothing was "
       "changed."},
      {"a read-only server alone",
       {readOnly(server("s:1", false))},
       "ERROR: s:1 is read-only: run kntabledef against the primary; nothing was changed."},
      {"primary and its replica", {server("p:1"), readOnly(replicaOf(server("r:1"), "p", 1))}, ""},
      {"a write freeze",
       {readOnly(server("p:1")), readOnly(replicaOf(server("r:1"), "p", 1))},
       "ERROR: no listed host takes changes (p:1 is read-only; r:1 is a replica of p:1 "
       "(read-only)): run kntabledef against the primary, or lift the write freeze (SET GLOBAL "
       "read_only = 0); nothing was changed."},
      {"a listed replica stopped on an error",
       {server("p:1"), readOnly(replicaOf(server("r:1"), "p", 1, 1032))},
       "ERROR: r:1, a replica of p:1, has stopped replicating on an error (SQL thread 1032: Could "
       "not execute Delete_rows_v1 event): the changes of this run would never reach it; mend "
       "its replication (SHOW SLAVE STATUS) or leave it out of database_host; nothing was "
       "changed."},
      {"hosts that did not answer are left to the run", {KnHostIdentity::unreachable("d:1")}, ""},
  };
  // A fresh KnWriteTargets per case, so nothing from one host list carries into the next.
  for (const auto& c : cases)
    EXPECT_EQ(c.refusal, KnWriteTargets(c.hosts).refusal(kNothing)) << c.name;
}

// Both replica threads are off with no error, so there is no refusal but exactly one warning.
TEST(KnWriteTargets, WarnsOfAReplicaStoppedByHand) {
  KnWriteTargets targets({server("p:1"), readOnly(replicaOf(server("r:1"), "p", 1, 0, "No"))});
  EXPECT_EQ("", targets.refusal("nothing was changed"));
  ASSERT_EQ(1u, targets.warnings().size());
  EXPECT_EQ(
      "WARNING: r:1, a replica of p:1, is not replicating (replication stopped (IO thread No, SQL "
      "thread No)): it takes this run's changes once it replicates again",
      targets.warnings()[0]);
  // noneAnswered holds for a list whose only host is unreachable, and fails for the p and r pair,
  // where both answered.
  EXPECT_TRUE(KnWriteTargets({KnHostIdentity::unreachable("d:1")}).noneAnswered());
  EXPECT_FALSE(targets.noneAnswered());
}

}  // namespace
