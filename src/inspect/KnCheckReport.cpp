/*
 * Collects each host's Differences in the order they are added and prints them either as text
 * lines closed by a count line or as three JSON arrays with their counts. The entries split three
 * ways by Difference: leftovers, index names and the rest, and only the rest decide print's
 * outcome.
 */
#include "inspect/KnCheckReport.h"

void KnCheckReport::add(const std::string& host, const std::vector<KnCatalog::Difference>& found) {
  for (const KnCatalog::Difference& difference : found) entries_.push_back({host, difference});
}

int KnCheckReport::leftovers() const {
  int count = 0;
  for (const Entry& entry : entries_)
    if (entry.difference.leftover()) ++count;
  return count;
}

int KnCheckReport::indexNames() const {
  int count = 0;
  for (const Entry& entry : entries_)
    if (entry.difference.indexName()) ++count;
  return count;
}

int KnCheckReport::differences() const {
  // The leftover and index-name kinds never overlap, so subtracting both leaves the differences
  // proper.
  return static_cast<int>(entries_.size()) - leftovers() - indexNames();
}

std::vector<std::string> KnCheckReport::lines() const {
  std::vector<std::string> out;
  for (const Entry& entry : entries_)
    out.push_back((entry.host.empty() ? "" : entry.host + " ") + entry.difference.line());
  std::string apart;
  if (leftovers() > 0) apart = std::to_string(leftovers()) + " leftovers kept";
  if (indexNames() > 0)
    apart += (apart.empty() ? "" : ", ") + std::to_string(indexNames()) + " index names differ";
  std::string kept = apart.empty() ? "" : " (" + apart + ")";
  // For example, three entries with one leftover and one index name give "check: 1 differences (1
  // leftovers kept, 1 index names differ)".
  out.push_back(differences() == 0
                    ? "check: no differences" + kept
                    : "check: " + std::to_string(differences()) + " differences" + kept);
  return out;
}

void KnCheckReport::writeEntries(KnJson& json,
                                 bool (*belongs)(const KnCatalog::Difference& d)) const {
  json.openArray();
  for (const Entry& entry : entries_) {
    const KnCatalog::Difference& d = entry.difference;
    if (!belongs(d)) continue;
    json.openObject().key("host").stringOrNull(entry.host);
    json.key("table").string(d.table).key("what").string(d.what());
    json.key("expected").stringOrNull(d.expected).key("found").stringOrNull(d.found);
    json.closeObject();
  }
  json.closeArray();
}

void KnCheckReport::writeJson(KnJson& json) const {
  json.openObject().key("differences");
  // Captureless lambdas convert to the function pointer that writeEntries takes.
  writeEntries(json, [](const KnCatalog::Difference& d) { return d.counts(); });
  json.key("leftovers");
  writeEntries(json, [](const KnCatalog::Difference& d) { return d.leftover(); });
  json.key("index_names");
  writeEntries(json, [](const KnCatalog::Difference& d) { return d.indexName(); });
  json.key("difference_count").number(differences());
  json.key("leftover_count").number(leftovers());
  json.key("index_name_count").number(indexNames());
  json.closeObject();
}

KnOutcome KnCheckReport::print(KnReportOutput& output) const {
  if (output.json())
    writeJson(output.member("check"));
  else
    output.printLines(lines());
  // Leftovers and index names alone still give ok.
  if (differences() == 0) return KnOutcome::ok();
  return KnOutcome::stop(KnOutcome::kDrift, "differences found");
}
