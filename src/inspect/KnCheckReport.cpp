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

int KnCheckReport::differences() const { return static_cast<int>(entries_.size()) - leftovers(); }

std::vector<std::string> KnCheckReport::lines() const {
  std::vector<std::string> out;
  for (const Entry& entry : entries_)
    out.push_back((entry.host.empty() ? "" : entry.host + " ") + entry.difference.line());
  std::string kept = leftovers() > 0 ? " (" + std::to_string(leftovers()) + " leftovers kept)" : "";
  out.push_back(differences() == 0
                    ? "check: no differences" + kept
                    : "check: " + std::to_string(differences()) + " differences" + kept);
  return out;
}

void KnCheckReport::writeEntries(KnJson& json, bool leftovers) const {
  json.openArray();
  for (const Entry& entry : entries_) {
    const KnCatalog::Difference& d = entry.difference;
    if (d.leftover() != leftovers) continue;
    json.openObject().key("host").stringOrNull(entry.host);
    json.key("table").string(d.table).key("what").string(d.what());
    json.key("expected").stringOrNull(d.expected).key("found").stringOrNull(d.found);
    json.closeObject();
  }
  json.closeArray();
}

void KnCheckReport::writeJson(KnJson& json) const {
  json.openObject().key("differences");
  writeEntries(json, false);
  json.key("leftovers");
  writeEntries(json, true);
  json.key("difference_count").number(differences());
  json.key("leftover_count").number(leftovers());
  json.closeObject();
}

KnOutcome KnCheckReport::print(KnReportOutput& output) const {
  if (output.json())
    writeJson(output.member("check"));
  else
    output.printLines(lines());
  if (differences() == 0) return KnOutcome::ok();
  return KnOutcome::stop(KnOutcome::kDrift, "differences found");
}
