/*
 * Judges from each listed host's self-description whether a changing run may start. refusal()
 * returns an ERROR line when no host takes changes or a replica stopped on an error, and
 * warnings() lists replicas stopped without one. With several hosts, KnClusterMap decides
 * writability; a lone host is judged by its own notWritable().
 */
#include "core/db/cluster/KnWriteTargets.h"

#include "core/db/cluster/KnClusterMap.h"

namespace {

const char kToPrimary[] = "run kntabledef against the primary";

}  // namespace

KnWriteTargets::KnWriteTargets(std::vector<KnHostIdentity> hosts) : hosts_(std::move(hosts)) {}

bool KnWriteTargets::noneAnswered() const {
  for (const KnHostIdentity& host : hosts_)
    if (host.reachable) return false;
  return true;
}

bool KnWriteTargets::anyWritable() const {
  // A single host is judged on its own record: an empty notWritable() means it takes changes.
  if (hosts_.size() == 1) return hosts_[0].notWritable().empty();
  return !KnClusterMap(hosts_).writers().empty();
}

std::string KnWriteTargets::refusal(const std::string& nothing) const {
  // No host answered at all: the run's own checks report that, so no refusal is written here.
  if (noneAnswered()) return std::string();
  if (!anyWritable()) {
    if (hosts_.size() == 1)
      return "ERROR: " + hosts_[0].address + " is " + hosts_[0].notWritable() + ": " + kToPrimary +
             "; " + nothing + ".";
    std::string each;
    for (const KnHostIdentity& host : hosts_) {
      // A host that answered and reports nothing against writing, yet was not picked as a writer,
      // is named "writable".
      std::string why = !host.reachable ? "did not answer"
                        : host.wsrepOn  ? "a Galera node with no Synced, writable member"
                        : host.notWritable().empty() ? "writable"
                                                     : host.notWritable();
      each += (each.empty() ? "" : "; ") + host.address + " is " + why;
    }
    return "ERROR: no listed host takes changes (" + each + "): " + kToPrimary +
           ", or lift the write freeze (SET GLOBAL read_only = 0); " + nothing + ".";
  }
  // Reached only when some host takes changes; the first replica whose replication failed refuses
  // the run.
  for (const KnHostIdentity& host : hosts_) {
    const KnHostIdentity::Source* failed = host.failedSource();
    if (failed == nullptr) continue;
    return "ERROR: " + host.address + ", a replica of " + failed->address() +
           ", has stopped replicating on an error (" + failed->failure() +
           "): the changes of this run would never reach it; mend its replication (SHOW SLAVE "
           "STATUS) or leave it out of database_host; " +
           nothing + ".";
  }
  return std::string();
}

std::vector<std::string> KnWriteTargets::warnings() const {
  std::vector<std::string> lines;
  for (const KnHostIdentity& host : hosts_)
    for (const KnHostIdentity::Source& source : host.sources)
      if (!source.running() && !source.failed())
        lines.push_back("WARNING: " + host.address + ", a replica of " + source.address() +
                        ", is not replicating (" + source.health() +
                        "): it takes this run's changes once it replicates again");
  return lines;
}
