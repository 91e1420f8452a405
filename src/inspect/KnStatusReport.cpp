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
  bool setOnly;  // read and shown for a replicated set only
};

// A replica still applying its source's changes shows so, not as a run cut
// short.
std::string catchingUpText(const Facts& f) {
  return "catching up with its source (" +
         (f.secondsBehind < 0 ? std::string("lag unknown")
                              : std::to_string(f.secondsBehind) + " s behind") +
         ")";
}
const FactRow kFacts[] = {
    {"version", "version",
     [](const Facts& f) { return f.version < 0 ? std::string("none") : std::to_string(f.version); },
     [](KnJson& j, const Facts& f) { j.numberOrNull(f.version); }, true, false},
    {"pending steps", "pending_steps", &pendingText, &pendingJson, true, false},
    // What an upgrade discards is each host's own rows' business.
    {"an upgrade discards", "upgrade_discards",
     [](const Facts& f) {
       return f.forecastKnown ? KnUpgradeForecast::describe(f.forecast) : std::string("unknown");
     },
     [](KnJson& j, const Facts& f) {
       if (f.forecastKnown)
         KnUpgradeForecast::writeJson(j, f.forecast);
       else
         j.null();
     },
     false, false},
    {"interrupted step", "interrupted_step",
     [](const Facts& f) {
       if (f.catchingUp) return catchingUpText(f);
       return f.interrupted ? std::string(KnProgressTable::describe(f.place).chars()) : "none";
     },
     &interruptedJson, true, false},
    {"jobs to convert", "jobs_to_convert", [](const Facts& f) { return std::to_string(f.jobs); },
     [](KnJson& j, const Facts& f) { j.number(f.jobs); }, true, false},
    {"bucket databases", "bucket_databases",
     [](const Facts& f) { return std::to_string(f.buckets); },
     [](KnJson& j, const Facts& f) { j.number(f.buckets); }, true, false},
    {"schema", "schema",
     [](const Facts& f) { return f.hasSchema ? f.schema.text() : std::string("not read"); },
     [](KnJson& j, const Facts& f) {
       if (!f.hasSchema) {
         j.null();
         return;
       }
       j.openObject().key("tables").number(f.schema.tables).key("columns").number(f.schema.columns);
       j.key("indexes")
           .number(f.schema.indexes)
           .key("digest")
           .string(f.schema.digest)
           .closeObject();
     },
     true, true},
    {"read-only account", "read_only_account",
     [](const Facts& f) { return KnHostState::describe(f.account); }, &accountJson, false, false},
    {"lock", "lock",
     [](const Facts& f) { return f.lockHolder.empty() ? "free" : "held by " + f.lockHolder; },
     [](KnJson& j, const Facts& f) { j.stringOrNull(f.lockHolder); }, false, false},
    {"last run", "last_run",
     [](const Facts& f) {
       if (f.catchingUp) return catchingUpText(f);
       if (!f.lastRunUnknown.empty()) return "unknown (" + f.lastRunUnknown + ")";
       return f.hasLastRun ? KnRunHistory::describe(f.lastRun, lastRunRunning(f)) : "none";
     },
     &lastRunJson, false, false},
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

// Whether a target's facts are compared: one that answered, unless it is a
// replica still applying what its source has (what it lacks is on its way).
bool comparable(const Target& target) { return target.answered && !target.facts.catchingUp; }

// The compared facts on which the answering targets differ (indices into
// kFacts).
std::vector<size_t> differingFacts(const std::vector<Target>& targets) {
  std::vector<size_t> differing;
  for (size_t i = 0; i < sizeof kFacts / sizeof kFacts[0]; ++i) {
    if (!kFacts[i].compared) continue;
    const Target* first = nullptr;
    bool differ = false;
    for (const Target& target : targets) {
      if (!comparable(target)) continue;
      if (first == nullptr) first = &target;
      differ = differ || factText(target, kFacts[i]) != factText(*first, kFacts[i]);
    }
    if (differ) differing.push_back(i);
  }
  return differing;
}

// What keeps the hosts from agreeing, "; "-separated; empty when they do.
std::string differences(const std::vector<Target>& targets,
                        const std::vector<KnHostProbe::Host>& hosts) {
  std::string out;
  auto add = [&](const std::string& text) { out += (out.empty() ? "" : "; ") + text; };
  for (size_t i : differingFacts(targets)) {
    std::string values;
    for (const Target& target : targets)
      if (comparable(target))
        values +=
            (values.empty() ? "" : ", ") + factText(target, kFacts[i]) + " on " + target.address;
    add(std::string(kFacts[i].name) + " " + values);
  }
  for (const Target& target : targets)
    if (!target.answered) add(target.address + " did not answer");
  // A replica stopped on an error follows its source no more.
  for (const KnHostProbe::Host& host : hosts)
    if (const KnHostIdentity::Source* failed = host.identity.failedSource())
      add(host.address + " stopped replicating on an error (" + failed->failure() + ")");
  return out;
}

// "hosts: agree" (naming the replicas still catching up), or "hosts: differ
// (...)" naming what differs where.
std::string agreement(const std::vector<Target>& targets,
                      const std::vector<KnHostProbe::Host>& hosts) {
  std::string differ = differences(targets, hosts);
  if (!differ.empty()) return "hosts: differ (" + differ + ")";
  std::string catching;
  for (const Target& target : targets)
    if (target.answered && target.facts.catchingUp)
      catching +=
          (catching.empty() ? "" : "; ") + target.address + " " + catchingUpText(target.facts);
  return catching.empty() ? "hosts: agree" : "hosts: agree (" + catching + ")";
}

// The role of every listed host, as lines.
std::vector<std::string> roleLines(const std::vector<KnHostProbe::Host>& hosts) {
  std::vector<std::string> out;
  for (const KnHostProbe::Host& host : hosts) {
    if (!host.identity.reachable) continue;
    std::string prefix = hosts.size() == 1 ? "role: " : host.address + " role: ";
    out.push_back(prefix + host.identity.roleText());
  }
  return out;
}

void roleJson(KnJson& json, const KnHostIdentity& identity) {
  static const char* const kKinds[] = {"unknown", "galera_node", "replica", "primary",
                                       "independent"};
  if (!identity.reachable) {
    json.null();
    return;
  }
  json.openObject().key("kind").string(kKinds[static_cast<int>(identity.role())]);
  json.key("read_only").boolean(identity.readOnly).key("binary_log").boolean(identity.logBin);
  json.key("replicas_attached").numberOrNull(identity.replicasAttached);
  json.key("sources").openArray();
  for (const KnHostIdentity::Source& source : identity.sources) {
    json.openObject().key("address").string(source.address());
    json.key("io_thread").string(source.ioRunning).key("sql_thread").string(source.sqlRunning);
    json.key("seconds_behind").numberOrNull(source.secondsBehind);
    json.key("last_error").stringOrNull(source.failure()).closeObject();
  }
  json.closeArray().closeObject();
}

// What the account could not read on each target, for the ERROR line;
// empty when it read everything.
std::string unknownFacts(const std::vector<Target>& targets) {
  std::string out;
  for (const Target& target : targets) {
    if (!target.answered) continue;
    std::string here;
    if (!target.facts.account.unknown.empty())
      here += "read-only account " + target.facts.account.unknown;
    if (!target.facts.lastRunUnknown.empty())
      here += (here.empty() ? "" : ", ") + std::string("last run ") + target.facts.lastRunUnknown;
    if (!here.empty()) out += (out.empty() ? "" : "; ") + target.address + ": " + here;
  }
  return out;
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
      // Read from a replica of a listed host: a copy that may still be
      // catching up.
      if (target.writer < 0) targets.back().replicaOf = map.listedSource(reader);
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
  if (!state.readAccount(&out->account) || !state.readLockHolder(cluster, &out->lockHolder) ||
      !state.readLastRun(&out->hasLastRun, &out->lastRun, &out->lastRunUnknown) ||
      !state.readMemoryTables(&out->memoryTables))
    return false;
  // Read last: counting the rows of a large table may outlast the report's
  // patience, which then leaves this fact alone unknown.
  out->forecastKnown = KnUpgradeForecast::read(source, storage, target, &out->forecast);
  // A host that went away meanwhile did not answer after all.
  std::vector<KnRowSource::Row> alive;
  return out->forecastKnown || source.rows("SELECT 1", &alive);
}

bool KnStatusReport::readCatchingUp(KnRowSource& source, const KnHostIdentity& replica,
                                    const KnHostIdentity& primary, Facts* out) {
  for (const KnHostIdentity::Source& channel : replica.sources) {
    if (channel.failed()) continue;  // said apart: it is not catching up
    out->secondsBehind = channel.secondsBehind;
    if (channel.usingGtid && !primary.gtidBinlogPos.empty()) {
      // Waits no time: 0 when the replica has applied that position.
      std::vector<KnRowSource::Row> rows;
      if (!source.rows(
              "SELECT MASTER_GTID_WAIT(" + KnCatalog::literal(primary.gtidBinlogPos) + ", 0)",
              &rows))
        return false;
      out->catchingUp = rows.empty() || rows[0].empty() || rows[0][0] != "0";
    } else {
      out->catchingUp = channel.secondsBehind != 0;
    }
  }
  return true;
}

std::vector<std::string> KnStatusReport::lines(const Report& report) {
  std::vector<std::string> out;
  out.push_back("storage: " + report.storage);
  for (const KnHostProbe::Host& host : report.hosts)
    out.push_back("server: " + host.address + " " +
                  (host.version.empty() ? std::string("unreachable") : host.version));
  for (const std::string& line : roleLines(report.hosts)) out.push_back(line);
  if (!report.cluster.empty()) out.push_back("cluster: " + report.cluster);
  std::string targetLine = "target: " + std::to_string(report.target);
  const std::vector<Target>& targets = report.targets;
  // One target: the facts under their own names, the target after the
  // version, as for a single server.
  if (targets.size() == 1) {
    for (const FactRow& fact : kFacts) {
      if (fact.setOnly) continue;
      out.push_back(std::string(fact.name) + ": " + factText(targets[0], fact));
      if (&fact == &kFacts[0]) out.push_back(targetLine);  // after the version
    }
    return out;
  }
  out.push_back(targetLine);
  for (const Target& each : targets)
    for (const FactRow& fact : kFacts)
      out.push_back(each.address + " " + fact.name + ": " + factText(each, fact));
  out.push_back(agreement(targets, report.hosts));
  return out;
}

void KnStatusReport::writeJson(KnJson& json, const Report& report) {
  json.openObject().key("storage").string(report.storage).key("servers").openArray();
  for (const KnHostProbe::Host& host : report.hosts) {
    json.openObject().key("address").string(host.address);
    json.key("server_version").stringOrNull(host.version).key("role");
    roleJson(json, host.identity);
    json.closeObject();
  }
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
    json.key("catching_up").boolean(each.answered && each.facts.catchingUp);
    // What the account may not read: its fact is null above.
    json.key("unknown").openObject();
    if (each.answered && !each.facts.account.unknown.empty())
      json.key("read_only_account").string(each.facts.account.unknown);
    if (each.answered && !each.facts.lastRunUnknown.empty())
      json.key("last_run").string(each.facts.lastRunUnknown);
    json.closeObject().closeObject();
  }
  // Agreement is a question for several targets only.
  bool several = report.targets.size() > 1;
  json.closeArray().key("hosts_agree");
  if (several)
    json.boolean(differences(report.targets, report.hosts).empty());
  else
    json.null();
  json.key("hosts_differ_in").openArray();
  if (several)
    for (size_t i : differingFacts(report.targets)) json.string(kFacts[i].key);
  json.closeArray().closeObject();
}

void KnStatusReport::warnOfMemoryTables(const Report& report) {
  std::vector<KnHostIdentity> identities;
  for (const KnHostProbe::Host& host : report.hosts) identities.push_back(host.identity);
  for (const Target& each : report.targets)
    if (each.answered) {
      std::string line = memoryTablesWarning(identities, each.facts.memoryTables);
      if (!line.empty()) logStream().line(line.c_str());
      return;  // once
    }
}

std::string KnStatusReport::memoryTablesWarning(const std::vector<KnHostIdentity>& hosts,
                                                const std::vector<std::string>& memoryTables) {
  bool replicated = false;
  for (const KnHostIdentity& host : hosts)
    replicated = replicated || !host.sources.empty() || host.replicasAttached > 0;
  if (!replicated || memoryTables.empty()) return std::string();
  std::string names;
  for (const std::string& table : memoryTables) names += (names.empty() ? "" : ", ") + table;
  return "WARNING: " + std::to_string(memoryTables.size()) +
         " tables of the storage are MEMORY tables (" + names +
         "): a replica that restarts comes back with them empty (the supervisor refills them on "
         "the primary; with row-based replication the replica stops at the next change to one of "
         "their rows it lacks). See \"A primary and its replicas\" in the README.";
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
  std::vector<int> replicaOf(probe.hosts().size(), -1);
  for (const Target& each : report.targets) replicaOf[each.host] = each.replicaOf;
  bool several = report.targets.size() > 1;
  probe.readEach(readers, [&](int host, KnRowSource& rows) {
    Facts& f = facts[host];
    if (!read(rows, storage, target, onCluster, &f)) return false;
    // The hosts of a set agree when their tables, columns and indexes do.
    if (several && !KnSchemaFingerprint::read(rows, storage, &f.schema)) return false;
    f.hasSchema = several;
    int source = replicaOf[host];
    return source < 0 ||
           readCatchingUp(rows, probe.hosts()[host].identity, probe.hosts()[source].identity, &f);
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
  warnOfMemoryTables(report);
  std::string unknown = unknownFacts(report.targets);
  if (missing.empty() && !unknown.empty()) {
    KnString text = "ERROR: the account may not read all that the status needs (" +
                    KnString(unknown.c_str()) + "); those facts are unknown.";
    logStream().line(text);
    KnEnv::current()->flushOut();
    return KnOutcome::stop(KnOutcome::kUnreachable, text);
  }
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
