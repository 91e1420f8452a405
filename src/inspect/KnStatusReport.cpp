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

typedef KnStatusReport::Facts Facts;
typedef KnStatusReport::Target Target;

// The newest run is still running while it has no end and the lock is held.
bool lastRunRunning(const Facts& f) { return !f.lastRun.finished && !f.lockHolder.empty(); }

std::string pendingText(const Facts& f) {
  std::string steps = std::to_string(f.upgradeFrom) + " to " + std::to_string(f.upgradeTo);
  if (f.build >= 0)
    return "build version " + std::to_string(f.build) +
           (f.upgradeFrom >= 0 ? ", then " + steps : "");
  return f.upgradeFrom >= 0 ? steps : "none";
}

void pendingJson(KnJson& json, const Facts& f) {
  if (f.build < 0 && f.upgradeFrom < 0) {
    json.null();
    return;
  }
  json.openObject().key("build").numberOrNull(f.build);
  json.key("from").numberOrNull(f.upgradeFrom).key("to").numberOrNull(f.upgradeTo).closeObject();
}

void interruptedJson(KnJson& json, const Facts& f) {
  if (!f.interrupted) {
    json.null();
    return;
  }
  const KnProgressTable::Place& p = f.place;
  json.openObject().key("kind").string(KnProgressTable::kindName(p.kind));
  json.key("version").numberOrNull(p.version).key("position").number(p.positions);
  json.key("jobs_done").number(p.jobsDone()).key("last_job").numberOrNull(p.jobs > 0 ? p.job : -1);
  json.key("description").string(KnProgressTable::describe(p).chars()).closeObject();
}

void accountJson(KnJson& json, const Facts& f) {
  if (f.account.hosts.empty()) {
    json.null();
    return;
  }
  json.openObject().key("hosts").openArray();
  for (const std::string& host : f.account.hosts) json.string(host);
  json.closeArray().key("password_set").boolean(f.account.passwords).closeObject();
}

void lastRunJson(KnJson& json, const Facts& f) {
  if (f.hasLastRun)
    KnRunHistory::writeJson(json, f.lastRun, lastRunRunning(f));
  else
    json.null();
}

// Every fact of a target in printed order: its name in the lines and in the
// JSON document, its text and JSON value, and whether the hosts of a
// replicated set must agree on it (the lock, the account's passwords and
// the history of runs are each server's own).
struct FactRow {
  const char* name;
  const char* key;
  std::string (*text)(const Facts& f);
  void (*json)(KnJson& json, const Facts& f);
  bool compared;
};
const FactRow kFacts[] = {
    {"version", "version",
     [](const Facts& f) { return f.version < 0 ? std::string("none") : std::to_string(f.version); },
     [](KnJson& j, const Facts& f) { j.numberOrNull(f.version); }, true},
    {"pending steps", "pending_steps", &pendingText, &pendingJson, true},
    {"interrupted step", "interrupted_step",
     [](const Facts& f) {
       return f.interrupted ? std::string(KnProgressTable::describe(f.place).chars()) : "none";
     },
     &interruptedJson, true},
    {"jobs to convert", "jobs_to_convert", [](const Facts& f) { return std::to_string(f.jobs); },
     [](KnJson& j, const Facts& f) { j.number(f.jobs); }, true},
    {"bucket databases", "bucket_databases",
     [](const Facts& f) { return std::to_string(f.buckets); },
     [](KnJson& j, const Facts& f) { j.number(f.buckets); }, true},
    {"read-only account", "read_only_account",
     [](const Facts& f) { return KnHostState::describe(f.account); }, &accountJson, false},
    {"lock", "lock",
     [](const Facts& f) { return f.lockHolder.empty() ? "free" : "held by " + f.lockHolder; },
     [](KnJson& j, const Facts& f) { j.stringOrNull(f.lockHolder); }, false},
    {"last run", "last_run",
     [](const Facts& f) {
       return f.hasLastRun ? KnRunHistory::describe(f.lastRun, lastRunRunning(f)) : "none";
     },
     &lastRunJson, false},
};

// A fact as the lines print it: "unknown" where the target did not answer.
std::string factText(const Target& target, const FactRow& fact) {
  return target.answered ? fact.text(target.facts) : "unknown";
}

// As detection decides: a missing or empty storage, or a build cut short,
// is built (again).
bool buildCut(const KnHostState::Storage& storage) {
  return storage.interrupted && storage.place.kind == KnProgressTable::Kind::kBuild;
}
bool buildDue(const KnHostState::Storage& storage) {
  return !storage.exists || storage.tables == 0 || buildCut(storage);
}

// What a run would do to reach `target` from `storage`.
void pendingWork(const KnHostState::Storage& storage, int target, Facts* out) {
  int at = storage.versioned ? storage.version : 0;
  if (buildDue(storage)) {
    out->build = buildCut(storage) && storage.place.version >= 0 ? storage.place.version : target;
    at = out->build;
  }
  if (at < target) {
    out->upgradeFrom = at;
    out->upgradeTo = target;
  }
}

// The compared facts on which the answering targets differ (indices into
// kFacts).
std::vector<size_t> differingFacts(const std::vector<Target>& targets) {
  std::vector<size_t> differing;
  for (size_t i = 0; i < sizeof kFacts / sizeof kFacts[0]; ++i) {
    if (!kFacts[i].compared) continue;
    const Target* first = nullptr;
    bool differ = false;
    for (const Target& target : targets) {
      if (!target.answered) continue;
      if (first == nullptr) first = &target;
      differ = differ || factText(target, kFacts[i]) != factText(*first, kFacts[i]);
    }
    if (differ) differing.push_back(i);
  }
  return differing;
}

// "hosts: agree", or "hosts: differ (...)" naming what differs where.
std::string agreement(const std::vector<Target>& targets) {
  std::string differences;
  for (size_t i : differingFacts(targets)) {
    std::string values;
    for (const Target& target : targets)
      if (target.answered)
        values +=
            (values.empty() ? "" : ", ") + factText(target, kFacts[i]) + " on " + target.address;
    differences += (differences.empty() ? "" : "; ") + std::string(kFacts[i].name) + " " + values;
  }
  for (const Target& target : targets)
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
  pendingWork(where, target, out);
  bool built = !buildDue(where);
  // A storage with tables but no version record is at version 0.
  out->version = where.versioned ? where.version : built ? 0 : -1;
  out->interrupted = where.interrupted;
  out->place = where.place;
  bool converting = false;
  std::vector<int> unconverted;
  if (built && where.version >= KnSchemaData::kLatest) {
    if (!state.readUnconverted(&converting, &unconverted)) return false;
    out->jobs = static_cast<int>(unconverted.size());
  } else if (built && !state.countJobs(&out->jobs)) {
    // Before the current version every job will need converting.
    return false;
  }
  std::vector<std::string> buckets;
  if (!state.readBuckets(&buckets)) return false;
  out->buckets = static_cast<int>(buckets.size());
  return state.readAccount(&out->account) && state.readLockHolder(cluster, &out->lockHolder) &&
         state.readLastRun(&out->hasLastRun, &out->lastRun);
}

std::vector<std::string> KnStatusReport::lines(const Report& report) {
  std::vector<std::string> out;
  out.push_back("storage: " + report.storage);
  for (const KnHostProbe::Host& host : report.hosts)
    out.push_back("server: " + host.address + " " +
                  (host.version.empty() ? std::string("unreachable") : host.version));
  if (!report.cluster.empty()) out.push_back("cluster: " + report.cluster);
  std::string targetLine = "target: " + std::to_string(report.target);
  const std::vector<Target>& targets = report.targets;
  // One target: the facts under their own names, the target after the
  // version, as for a single server.
  if (targets.size() == 1) {
    for (const FactRow& fact : kFacts) {
      out.push_back(std::string(fact.name) + ": " + factText(targets[0], fact));
      if (&fact == &kFacts[0]) out.push_back(targetLine);  // after the version
    }
    return out;
  }
  out.push_back(targetLine);
  for (const Target& each : targets)
    for (const FactRow& fact : kFacts)
      out.push_back(each.address + " " + fact.name + ": " + factText(each, fact));
  out.push_back(agreement(targets));
  return out;
}

void KnStatusReport::writeJson(KnJson& json, const Report& report) {
  json.openObject().key("storage").string(report.storage).key("servers").openArray();
  for (const KnHostProbe::Host& host : report.hosts)
    json.openObject()
        .key("address")
        .string(host.address)
        .key("server_version")
        .stringOrNull(host.version)
        .closeObject();
  json.closeArray().key("cluster").stringOrNull(report.cluster);
  json.key("target").number(report.target).key("hosts").openArray();
  for (const Target& each : report.targets) {
    json.openObject().key("address").string(each.address).key("answered").boolean(each.answered);
    for (const FactRow& fact : kFacts) {
      json.key(fact.key);
      if (each.answered)
        fact.json(json, each.facts);
      else
        json.null();
    }
    json.closeObject();
  }
  // Agreement is a question for several targets only.
  bool several = report.targets.size() > 1;
  json.closeArray().key("hosts_agree");
  if (several)
    json.boolean(agreement(report.targets) == "hosts: agree");
  else
    json.null();
  json.key("hosts_differ_in").openArray();
  if (several)
    for (size_t i : differingFacts(report.targets)) json.string(kFacts[i].key);
  json.closeArray().closeObject();
}

KnOutcome KnStatusReport::report(KnHostProbe& probe, const std::string& storage, int target,
                                 KnReportOutput& output) {
  probe.identify();
  Report report;
  report.storage = storage;
  report.target = target;
  bool onCluster = false;
  report.targets = targetsOf(probe.hosts(), &report.cluster, &onCluster);
  std::vector<int> readers;
  for (const Target& each : report.targets)
    if (each.answered) readers.push_back(each.host);
  std::vector<Facts> facts(probe.hosts().size());
  probe.readEach(readers, [&](int host, KnRowSource& rows) {
    return read(rows, storage, target, onCluster, &facts[host]);
  });
  report.hosts = probe.hosts();
  std::string missing;
  bool anyAnswered = false;
  for (Target& each : report.targets) {
    const KnHostProbe::Host& host = report.hosts[each.host];
    each.answered = !host.version.empty();  // false also when it stopped answering meanwhile
    if (each.answered) each.facts = facts[each.host];
    if (!each.answered)
      missing += (missing.empty() ? "" : "; ") + each.address + " " + host.failure;
    anyAnswered = anyAnswered || each.answered;
  }
  if (output.json())
    writeJson(output.member("status"), report);
  else
    output.printLines(lines(report));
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
