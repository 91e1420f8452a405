#include "inspect/KnStatusReport.h"

#include <algorithm>
#include <utility>

#include "core/base/KnDebug.h"
#include "core/base/KnEnv.h"
#include "core/db/cluster/KnClusterMap.h"
#include "core/db/cluster/KnRoutingPlan.h"
#include "inspect/KnHostState.h"
#include "schema/KnSchemaData.h"

namespace {

// Every fact of a target in printed order, with its name, and whether the
// hosts of a replicated set must agree on it (the lock and the account's
// passwords are each server's own).
typedef std::string KnStatusReport::Facts::*Fact;
const struct {
  const char* name;
  Fact fact;
  bool compared;
} kFacts[] = {
    {"version", &KnStatusReport::Facts::version, true},
    {"pending steps", &KnStatusReport::Facts::pending, true},
    {"interrupted step", &KnStatusReport::Facts::interrupted, true},
    {"jobs to convert", &KnStatusReport::Facts::jobs, true},
    {"bucket databases", &KnStatusReport::Facts::buckets, true},
    {"read-only account", &KnStatusReport::Facts::account, false},
    {"lock", &KnStatusReport::Facts::lock, false},
};

// As detection decides: a missing or empty storage, or a build cut short,
// is built (again).
bool buildCut(const KnHostState::Storage& storage) {
  return storage.interrupted && storage.place.kind == KnProgressTable::Kind::kBuild;
}
bool buildDue(const KnHostState::Storage& storage) {
  return !storage.exists || storage.tables == 0 || buildCut(storage);
}

// What a run would do to reach `target` from `storage`.
std::string pendingWork(const KnHostState::Storage& storage, int target) {
  if (buildDue(storage)) {
    int built = buildCut(storage) && storage.place.version >= 0 ? storage.place.version : target;
    std::string text = "build version " + std::to_string(built);
    if (built < target) text += ", then " + std::to_string(built) + " to " + std::to_string(target);
    return text;
  }
  int at = storage.versioned ? storage.version : 0;
  return at < target ? std::to_string(at) + " to " + std::to_string(target) : "none";
}

// "hosts: agree", or "hosts: differ (...)" naming what differs where.
std::string agreement(const std::vector<KnStatusReport::Target>& targets) {
  std::string differences;
  for (const auto& fact : kFacts) {
    if (!fact.compared) continue;
    std::string values;
    bool differ = false;
    const KnStatusReport::Target* first = nullptr;
    for (const KnStatusReport::Target& target : targets) {
      if (!target.answered) continue;
      if (first == nullptr) first = &target;
      differ = differ || target.facts.*fact.fact != first->facts.*fact.fact;
      values += (values.empty() ? "" : ", ") + target.facts.*fact.fact + " on " + target.address;
    }
    if (differ)
      differences += (differences.empty() ? "" : "; ") + std::string(fact.name) + " " + values;
  }
  for (const KnStatusReport::Target& target : targets)
    if (!target.answered)
      differences += (differences.empty() ? "" : "; ") + target.address + " did not answer";
  return differences.empty() ? "hosts: agree" : "hosts: differ (" + differences + ")";
}

// The targets of the listed hosts: each with the host it is read from, or
// (not answered) the host that did not answer. `cluster` receives the
// routing line, `onCluster` whether the storage lock is the Galera one.
std::vector<KnStatusReport::Target> targetsOf(const std::vector<KnHostProbe::Host>& hosts,
                                              std::string* cluster, bool* onCluster) {
  std::vector<KnStatusReport::Target> targets;
  auto add = [&](int host, bool answered) {
    KnStatusReport::Target target;
    target.address = hosts[host].address;
    target.host = host;
    target.answered = answered;
    targets.push_back(target);
  };
  if (hosts.size() == 1) {
    add(0, !hosts[0].version.empty());
    return targets;
  }
  std::vector<KnHostIdentity> identities;
  for (const KnHostProbe::Host& host : hosts) identities.push_back(host.identity);
  KnRoutingPlan plan = KnRoutingPlan::fromIdentities(identities);
  *cluster = plan.description();
  *onCluster = plan.writesToCluster();
  const std::vector<int>& unanswered = plan.unanswered();
  KnClusterMap map(identities);
  for (const KnClusterMap::Target& target : map.targets()) {
    int reader = target.writer;
    for (int host : target.hosts)
      if (reader < 0 && identities[host].reachable) reader = host;
    if (reader >= 0) {
      add(reader, true);
      continue;
    }
    // A host that did not answer matters only where a change would need it.
    int host = target.hosts.front();
    if (std::find(unanswered.begin(), unanswered.end(), host) != unanswered.end()) add(host, false);
  }
  return targets;
}

}  // namespace

bool KnStatusReport::read(KnRowSource& source, const std::string& storage, int target, bool cluster,
                          Facts* out) {
  KnHostState state(source, storage);
  KnHostState::Storage where;
  if (!state.readStorage(&where)) return false;
  out->pending = pendingWork(where, target);
  bool built = !buildDue(where);
  // A storage with tables but no version record is at version 0.
  out->version = where.versioned ? std::to_string(where.version) : built ? "0" : "none";
  out->interrupted =
      where.interrupted ? std::string(KnProgressTable::describe(where.place).chars()) : "none";
  int jobs = 0;
  bool converting = false;
  std::vector<int> unconverted;
  if (built && where.version >= KnSchemaData::kLatest) {
    if (!state.readUnconverted(&converting, &unconverted)) return false;
    jobs = static_cast<int>(unconverted.size());
  } else if (built && !state.countJobs(&jobs)) {
    // Before the current version every job will need converting.
    return false;
  }
  out->jobs = std::to_string(jobs);
  std::vector<std::string> buckets;
  if (!state.readBuckets(&buckets)) return false;
  out->buckets = std::to_string(buckets.size());
  return state.readAccount(&out->account) && state.readLockHolder(cluster, &out->lock);
}

std::vector<std::string> KnStatusReport::lines(const std::string& storage, int target,
                                               const std::vector<KnHostProbe::Host>& hosts,
                                               const std::string& cluster,
                                               const std::vector<Target>& targets) {
  std::vector<std::string> out;
  out.push_back("storage: " + storage);
  for (const KnHostProbe::Host& host : hosts)
    out.push_back("server: " + host.address + " " +
                  (host.version.empty() ? std::string("unreachable") : host.version));
  if (!cluster.empty()) out.push_back("cluster: " + cluster);
  std::string targetLine = "target: " + std::to_string(target);
  // One target: the facts under their own names, the target after the
  // version, as for a single server.
  if (targets.size() == 1) {
    for (const auto& fact : kFacts) {
      out.push_back(std::string(fact.name) + ": " + targets[0].facts.*fact.fact);
      if (fact.fact == &Facts::version) out.push_back(targetLine);
    }
    return out;
  }
  out.push_back(targetLine);
  for (const Target& each : targets)
    for (const auto& fact : kFacts)
      out.push_back(each.address + " " + fact.name + ": " + each.facts.*fact.fact);
  out.push_back(agreement(targets));
  return out;
}

KnOutcome KnStatusReport::report(KnHostProbe& probe, const std::string& storage, int target) {
  probe.identify();
  std::string cluster;
  bool onCluster = false;
  std::vector<Target> targets = targetsOf(probe.hosts(), &cluster, &onCluster);
  std::vector<int> readers;
  for (const Target& each : targets)
    if (each.answered) readers.push_back(each.host);
  std::vector<Facts> facts(probe.hosts().size());
  probe.readEach(readers, [&](int host, KnRowSource& rows) {
    return read(rows, storage, target, onCluster, &facts[host]);
  });
  std::string missing;
  bool anyAnswered = false;
  for (Target& each : targets) {
    const KnHostProbe::Host& host = probe.hosts()[each.host];
    each.answered = !host.version.empty();  // false also when it stopped answering meanwhile
    if (each.answered) each.facts = facts[each.host];
    if (!each.answered)
      missing += (missing.empty() ? "" : "; ") + each.address + " " + host.failure;
    anyAnswered = anyAnswered || each.answered;
  }
  for (const std::string& line : lines(storage, target, probe.hosts(), cluster, targets))
    KnEnv::current()->print((line + "\n").c_str());
  KnEnv::current()->flushOut();
  if (missing.empty()) return KnOutcome::ok();
  KnString text = KnString(anyAnswered ? "ERROR: not every host answered while reading the "
                                         "storage's status ("
                                       : "ERROR: no database server could be reached while "
                                         "reading the storage's status (") +
                  missing.c_str() + ").";
  logStream().line(text);
  KnEnv::current()->flushOut();
  return KnOutcome::stop(KnOutcome::kUnreachable, text);
}
