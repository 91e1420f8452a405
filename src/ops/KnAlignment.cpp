#include "ops/KnAlignment.h"

#include <cstdlib>

#include "core/base/KnDebug.h"
#include "inspect/KnDriftCheck.h"
#include "schema/KnLeftovers.h"

namespace {

// The database layer's error lines: a change the scratch copy refuses is an
// answer here, not a fault.

const char* const kAlgorithms[] = {"INSTANT", "NOCOPY"};

std::string q(const std::string& name) { return KnAlignPlan::quoted(name); }

std::string replaced(std::string text, const std::string& what, const std::string& with) {
  size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// A CREATE TABLE statement made in `database` instead.
std::string createIn(const std::string& statement, const std::string& database) {
  static const std::string kCreate = "CREATE TABLE ";
  size_t end = statement.find('\n');
  std::string table = statement.substr(kCreate.size(), end - kCreate.size());
  return kCreate + q(database) + "." + q(table) + statement.substr(end);
}

// Keeps the refusals of the server's answers about copying out of the log
// while it lives: a refusal is the answer.
class QuietErrors {
 public:
  QuietErrors() { KnDatabaseHost::setQuietRefusals(true); }
  ~QuietErrors() { KnDatabaseHost::setQuietRefusals(false); }
};

}  // namespace

KnAlignment::KnAlignment(KnDatabase& storage, const std::string& storageName,
                         const std::string& scratchSuffix, bool dryRun, const Send& send)
    : storage_(storage),
      rows_(storage),
      scratch_(storage, true),
      storageName_(storageName),
      scratchSuffix_(scratchSuffix),
      probeDatabase_(probeDatabase(storageName)),
      dryRun_(dryRun),
      send_(send) {}

std::string KnAlignment::probeDatabase(const std::string& storageName) {
  return storageName + "_align";
}

void KnAlignment::log(const std::string& line) { logStream().line(line.c_str()); }

bool KnAlignment::run(bool resumed, Result* result) {
  *result = Result();
  KnDriftCheck check(scratch_, storageName_, scratchSuffix_);
  KnCatalog expected, actual;
  std::vector<KnCatalog::Difference> problems;
  result->where = "reading what a fresh build holds";
  if (!check.catalogs(&result->version, &expected, &actual, &problems)) {
    result->problem = check.problem();
    return false;
  }
  if (result->version < 0) {
    for (const KnCatalog::Difference& problem : problems)
      log("align: cannot align: " + problem.line());
    result->left = static_cast<int>(problems.size());
    return true;
  }
  std::vector<KnAlignPlan::Mend> mends =
      KnAlignPlan::compute(storageName_, result->version, expected, actual);
  std::string fresh = "a fresh build at " + std::to_string(result->version);
  if (resumed) log("resuming the alignment with " + fresh + " cut short");
  if (mends.empty() && !resumed) return verify(result);
  log("aligning the storage with " + fresh + ": " + std::to_string(mends.size()) + " changes");
  result->where = "beginning to change the storage";
  if (beforeWrites_ && !beforeWrites_()) return false;
  KnStepProgress progress(storage_);
  result->where = "recording progress";
  if (!resumed && !progress.begin(KnStepProgress::Kind::kAlign, result->version)) return false;
  result->where = "preparing the scratch database " + probeDatabase_;
  if (!scratch_.run("DROP DATABASE IF EXISTS " + q(probeDatabase_)) ||
      !scratch_.run("CREATE DATABASE " + q(probeDatabase_)))
    return false;
  for (size_t i = 0; i < mends.size(); ++i) {
    if (!apply(mends[i], result)) return false;
    result->where = "recording progress";
    if (!progress.positionsDone(static_cast<int>(i) + 1)) return false;
  }
  result->where = "dropping the scratch database " + probeDatabase_;
  if (!scratch_.run("DROP DATABASE IF EXISTS " + q(probeDatabase_))) return false;
  result->where = "recording progress";
  if (!progress.finish()) return false;
  return verify(result);
}

bool KnAlignment::apply(const KnAlignPlan::Mend& mend, Result* result) {
  result->where = mend.announce;
  log("align: " + mend.announce);
  // The column order and the engine carry the columns' definitions: they
  // wait while a change of a definition is left.
  bool dependent =
      mend.kind == KnAlignPlan::Kind::kOrderColumns || mend.kind == KnAlignPlan::Kind::kEngine;
  if (dependent && left_.count(mend.table) > 0) {
    log("align: left: " + storageName_ + "." + mend.table + ": waits for the change left above");
    return true;
  }
  bool reached = true;
  if (!conditionHolds(mend, &reached)) {
    if (mend.kind == KnAlignPlan::Kind::kModifyColumn) left_.insert(mend.table);
    return reached;
  }
  std::string statement = mend.statement;
  if (mend.kind == KnAlignPlan::Kind::kCreateTable) {
    if (!scratch_.run(createIn(mend.statement, probeDatabase_))) return false;
  } else {
    std::string algorithm;
    if (!probe(mend, mend.onlyWithoutCopy, &algorithm)) return false;
    if (algorithm.empty()) {
      long long rows = 0;
      if (!countRows(mend.table, &rows)) return false;
      if (mend.onlyWithoutCopy) {
        log("align: kept as it stands: the server would copy " + storageName_ + "." + mend.table +
            " (" + std::to_string(rows) + " rows) for it");
        return true;
      }
      log("align: the server copies " + storageName_ + "." + mend.table + " (" +
          std::to_string(rows) + " rows) for this change");
    } else {
      statement += ", ALGORITHM=" + algorithm;
    }
  }
  if (!send_(statement)) return false;
  ++result->sent;
  return true;
}

bool KnAlignment::conditionHolds(const KnAlignPlan::Mend& mend, bool* reached) {
  *reached = true;
  if (mend.condition.empty()) return true;
  std::vector<KnRowSource::Row> rows;
  *reached = rows_.rows(mend.condition, &rows);
  if (!*reached) return false;
  std::string value = rows.empty() || rows[0].empty() ? "0" : rows[0][0];
  if (std::atoll(value.c_str()) == 0) return true;
  log("align: left: " + replaced(mend.refusal, "N ", value + " "));
  return false;
}

bool KnAlignment::scratchCopy(const std::string& table) {
  if (copied_.count(table) > 0) return true;
  copied_.insert(table);
  std::string copy = q(probeDatabase_) + "." + q(table);
  return scratch_.run("DROP TABLE IF EXISTS " + copy) &&
         scratch_.run("CREATE TABLE " + copy + " LIKE " + q(storageName_) + "." + q(table));
}

bool KnAlignment::showCreate(const std::string& qualified, std::string* text) {
  std::vector<KnRowSource::Row> rows;
  if (!rows_.rows("SHOW CREATE TABLE " + qualified, &rows)) return false;
  *text = rows.empty() || rows[0].size() < 2 ? std::string() : rows[0][1];
  return true;
}

bool KnAlignment::probe(const KnAlignPlan::Mend& mend, bool tryOnly, std::string* algorithm) {
  algorithm->clear();
  if (!scratchCopy(mend.table)) return false;
  std::string copy = q(probeDatabase_) + "." + q(mend.table);
  std::string alter = "ALTER TABLE " + copy + mend.alteration;
  if (mend.probe) {
    std::string before, after;
    if (!showCreate(copy, &before)) return false;
    for (const char* candidate : kAlgorithms) {
      {
        QuietErrors quiet;
        if (!scratch_.run(alter + ", ALGORITHM=" + candidate)) return false;
      }
      if (!showCreate(copy, &after)) return false;
      if (after != before) {
        *algorithm = candidate;
        return true;
      }
    }
  }
  // The copy follows the storage, which takes the change as a copy.
  return tryOnly || scratch_.run(alter);
}

bool KnAlignment::countRows(const std::string& table, long long* rows) {
  std::vector<KnRowSource::Row> answer;
  if (!rows_.rows("SELECT COUNT(*) FROM " + q(table), &answer)) return false;
  *rows = answer.empty() || answer[0].empty() ? 0 : std::atoll(answer[0][0].c_str());
  return true;
}

bool KnAlignment::verify(Result* result) {
  std::string fresh = "a fresh build at " + std::to_string(result->version);
  if (dryRun_) {
    log("align: what is left shows once the script has run: kntabledef --check lists it");
    return true;
  }
  KnDriftCheck check(scratch_, storageName_, scratchSuffix_);
  KnCatalog expected, actual;
  std::vector<KnCatalog::Difference> problems;
  int version = -1;
  result->where = "comparing the storage with " + fresh;
  if (!check.catalogs(&version, &expected, &actual, &problems)) {
    result->problem = check.problem();
    return false;
  }
  for (const KnCatalog::Difference& difference :
       KnCatalog::compare(storageName_, expected, actual, KnLeftovers::at(result->version))) {
    log(std::string(difference.leftover() ? "align: kept: " : "align: difference left: ") +
        difference.line());
    ++(difference.leftover() ? result->kept : result->left);
  }
  std::string kept =
      result->kept > 0 ? " (" + std::to_string(result->kept) + " leftovers kept)" : "";
  if (result->left == 0)
    log("the storage is aligned with " + fresh + kept);
  else
    log("align: " + std::to_string(result->left) + " differences left" + kept +
        ": kntabledef --check lists them");
  return true;
}
