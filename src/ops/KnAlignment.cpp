/*
 * Aligns the storage with a fresh build at its version. It opens a place for the fresh build, has
 * KnDriftCheck read the expected and actual catalogs, and lets KnAlignPlan turn their differences
 * into ordered mends. Except for a table to create, each mend is first tried on a copy of its
 * table in a scratch database named after the storage with "_align", with INSTANT and then NOCOPY,
 * to learn whether the server would copy the table. Only then does the real statement go out
 * through `send_`. Progress is recorded after each mend, `left_` holds back later mends of tables
 * whose column change was left, and the run ends with a fresh comparison in verify.
 */
#include "ops/KnAlignment.h"

#include <cstdlib>

#include "core/base/KnDebug.h"
#include "inspect/KnDriftCheck.h"
#include "inspect/KnHostScopes.h"
#include "schema/KnLeftovers.h"

namespace {

// The database layer's error lines: a change the scratch copy refuses is an
// answer here, not a fault.

const char* const kAlgorithms[] = {"INSTANT", "NOCOPY"};

std::string q(const std::string& name) { return KnAlignPlan::quoted(name); }

// Replaces only the first occurrence: replaced("N rows share a key", "N ", "3 ") gives "3 rows
// share a key".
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

// A table's definition as SHOW CREATE TABLE gives it ("CREATE TABLE `t`
// (..."), made in `database` instead; empty when it does not read so.
std::string definitionIn(const std::string& definition, const std::string& database,
                         const std::string& table) {
  std::string head = "CREATE TABLE " + q(table);
  // A definition that does not start with the table's quoted name gives an empty text, which makes
  // scratchCopy fail.
  if (definition.compare(0, head.size(), head) != 0) return std::string();
  return "CREATE TABLE " + q(database) + "." + q(table) + definition.substr(head.size());
}

// Keeps the refusals of the server's answers about copying out of the log
// while it lives: a refusal is the answer.
class QuietErrors {
 public:
  // Scoped around a single probe attempt, so refusals are quiet only while that ALTER runs.
  QuietErrors() { KnDatabaseHost::setQuietRefusals(true); }
  ~QuietErrors() { KnDatabaseHost::setQuietRefusals(false); }
};

}  // namespace

KnAlignment::KnAlignment(KnDatabase& storage, const std::string& storageName,
                         const std::string& scratchSuffix, bool dryRun, const Send& send)
    : storage_(storage),
      rows_(storage),
      place_(storage),
      storageName_(storageName),
      scratchSuffix_(scratchSuffix),
      probeDatabase_(probeDatabase(storageName)),
      dryRun_(dryRun),
      send_(send) {}

std::string KnAlignment::probeDatabase(const std::string& storageName) {
  return storageName + "_align";
}

void KnAlignment::log(const std::string& line) { logStream().line(line.c_str()); }

// `where` is set before each stage, so a false return tells the caller what was being done when it
// failed.
bool KnAlignment::run(bool resumed, Result* result) {
  *result = Result();
  result->where = "finding a place for the fresh build to compare with";
  if (!place_.open()) {
    result->problem = place_.problem();
    return false;
  }
  KnDriftCheck check(rows_, scratch(), storageName_, scratchSuffix_);
  KnCatalog expected, actual;
  std::vector<KnCatalog::Difference> problems;
  result->where = "reading what a fresh build holds";
  if (!check.catalogs(&result->version, &expected, &actual, &problems)) {
    result->problem = check.problem();
    return false;
  }
  // A negative version means no fresh build could be settled: each problem is logged and counted
  // as left, and the run still returns true.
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
  // Nothing to mend on a fresh start: no backup, no progress record and no scratch database, just
  // the comparison.
  if (mends.empty() && !resumed) return verify(result);
  log("aligning the storage with " + fresh + ": " + std::to_string(mends.size()) + " changes");
  result->where = "beginning to change the storage";
  if (beforeWrites_ && !beforeWrites_()) return false;
  KnStepProgress progress(storage_);
  result->where = "recording progress";
  // A resumed alignment already holds its progress record, so only a fresh one begins it.
  if (!resumed && !progress.begin(KnStepProgress::Kind::kAlign, result->version)) return false;
  result->where = "preparing the scratch database " + probeDatabase_;
  // Dropping first clears copies a cut-short run may have left in the scratch database.
  if (!scratch().run("DROP DATABASE IF EXISTS " + q(probeDatabase_)) ||
      !scratch().run("CREATE DATABASE " + q(probeDatabase_)))
    return false;
  for (size_t i = 0; i < mends.size(); ++i) {
    if (!apply(mends[i], result)) return false;
    result->where = "recording progress";
    // Records the count of mends done, including those skipped or left.
    if (!progress.positionsDone(static_cast<int>(i) + 1)) return false;
  }
  result->where = "dropping the scratch database " + probeDatabase_;
  // The scratch database goes before the record is finished, so a failure here leaves the
  // alignment recorded as unfinished.
  if (!scratch().run("DROP DATABASE IF EXISTS " + q(probeDatabase_))) return false;
  result->where = "recording progress";
  if (!progress.finish()) return false;
  return verify(result);
}

// Returning true without sending counts the mend as done; only a sent statement raises
// `result->sent`.
bool KnAlignment::apply(const KnAlignPlan::Mend& mend, Result* result) {
  result->where = mend.announce;
  log("align: " + mend.announce);
  // The column order and the engine carry the columns' definitions: they
  // wait while a change of a definition is left.
  bool dependent =
      mend.kind == KnAlignPlan::Kind::kOrderColumns || mend.kind == KnAlignPlan::Kind::kEngine;
  // For example, a column change left on `hosts` makes a later column order or engine mend of
  // `hosts` wait too.
  if (dependent && left_.count(mend.table) > 0) {
    log("align: left: " + storageName_ + "." + mend.table + ": waits for the change left above");
    return true;
  }
  bool reached = true;
  // An unreached host returns false and ends the run; guards that fail only leave this mend, and a
  // left column change also marks its table.
  if (!guardsHold(mend, &reached)) {
    if (mend.kind == KnAlignPlan::Kind::kModifyColumn) left_.insert(mend.table);
    return reached;
  }
  if (mend.kind == KnAlignPlan::Kind::kEngine && !warnOfMemory(mend)) return false;
  std::string statement = mend.statement;
  // A table to create has no storage table to copy from, so it is created in the scratch database
  // as it stands, and no algorithm is added.
  if (mend.kind == KnAlignPlan::Kind::kCreateTable) {
    if (!scratch().run(createIn(mend.statement, probeDatabase_))) return false;
  } else {
    std::string algorithm;
    if (!probe(mend, mend.onlyWithoutCopy, &algorithm)) return false;
    // An empty algorithm means neither INSTANT nor NOCOPY changed the copy, so the server would
    // copy the table.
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

// A read that returns false stops the walk over hosts with kUnreachable; the result is true only
// when every host's read succeeded.
bool KnAlignment::onEveryHost(const std::function<bool(int host)>& read) {
  KnHostScopes hosts(storage_, storageName_, [](const char*, const KnString& statement) {
    return KnOutcome::stop(KnOutcome::kUnreachable, statement);
  });
  KnOutcome outcome = hosts.eachTarget([&](int host) {
    return read(host) ? KnOutcome::ok() : KnOutcome::stop(KnOutcome::kUnreachable, "");
  });
  return outcome.isOk();
}

std::string KnAlignment::hostPrefix(int host) const {
  return host >= 0 ? "on " + std::string(storage_.hostAddress(host).chars()) + ": " : "";
}

// Each guard's condition is a query whose first cell counts rows in the way; a missing cell counts
// as 0. Every guard is checked on every host, so all refusals get logged, e.g. a count of 4 turns
// "N rows ..." into "4 rows ...".
bool KnAlignment::guardsHold(const KnAlignPlan::Mend& mend, bool* reached) {
  bool holds = true;
  *reached = onEveryHost([&](int host) {
    for (const KnAlignPlan::Guard& guard : mend.guards) {
      std::vector<KnRowSource::Row> rows;
      if (!rows_.rows(guard.condition, &rows)) return false;
      std::string value = rows.empty() || rows[0].empty() ? "0" : rows[0][0];
      if (std::atoll(value.c_str()) == 0) continue;
      log("align: left: " + hostPrefix(host) + replaced(guard.refusal, "N ", value + " "));
      holds = false;
    }
    return true;
  });
  return *reached && holds;
}

// Only warns; false comes only from a count that could not be read.
bool KnAlignment::warnOfMemory(const KnAlignPlan::Mend& mend) {
  return onEveryHost([&](int host) {
    long long rows = 0;
    if (!countRows(mend.table, &rows)) return false;
    if (rows > 0)
      log("WARNING: align: " + hostPrefix(host) + storageName_ + "." + mend.table + " holds " +
          std::to_string(rows) + (rows == 1 ? " row" : " rows") +
          " that the server's next restart empties once the table is on the memory engine (as "
          "a fresh build's are); a backup (--backup) keeps them");
    return true;
  });
}

// The table is marked before its copy is made, so a failed copy is not tried again in this run.
// Beside the storage the copy is made LIKE the storage's table; elsewhere it is built from that
// table's definition.
bool KnAlignment::scratchCopy(const std::string& table) {
  if (copied_.count(table) > 0) return true;
  copied_.insert(table);
  std::string copy = q(probeDatabase_) + "." + q(table);
  if (!scratch().run("DROP TABLE IF EXISTS " + copy)) return false;
  if (place_.besideStorage())
    return scratch().run("CREATE TABLE " + copy + " LIKE " + q(storageName_) + "." + q(table));
  // Elsewhere the storage's tables cannot be named: its definition is.
  std::string definition;
  if (!showCreate(rows_, q(storageName_) + "." + q(table), &definition)) return false;
  std::string create = definitionIn(definition, probeDatabase_, table);
  return !create.empty() && scratch().run(create);
}

// The definition is the second cell of the first row; an answer without one gives an empty text
// and still returns true.
bool KnAlignment::showCreate(KnRowSource& source, const std::string& qualified, std::string* text) {
  std::vector<KnRowSource::Row> rows;
  if (!source.rows("SHOW CREATE TABLE " + qualified, &rows)) return false;
  *text = rows.empty() || rows[0].size() < 2 ? std::string() : rows[0][1];
  return true;
}

// When the mend asks for probing, each candidate is tried in order, and the first whose attempt
// changes the copy's SHOW CREATE text is the algorithm.
bool KnAlignment::probe(const KnAlignPlan::Mend& mend, bool tryOnly, std::string* algorithm) {
  algorithm->clear();
  if (!scratchCopy(mend.table)) return false;
  std::string copy = q(probeDatabase_) + "." + q(mend.table);
  std::string alter = "ALTER TABLE " + copy + mend.alteration;
  if (mend.probe) {
    std::string before, after;
    if (!showCreate(scratch(), copy, &before)) return false;
    for (const char* candidate : kAlgorithms) {
      {
        QuietErrors quiet;
        if (!scratch().run(alter + ", ALGORITHM=" + candidate)) return false;
      }
      if (!showCreate(scratch(), copy, &after)) return false;
      if (after != before) {
        *algorithm = candidate;
        return true;
      }
    }
  }
  // The copy follows the storage, which takes the change as a copy.
  return tryOnly || scratch().run(alter);
}

// The table name is unqualified, so the count is read from the database `rows_` reaches.
bool KnAlignment::countRows(const std::string& table, long long* rows) {
  std::vector<KnRowSource::Row> answer;
  if (!rows_.rows("SELECT COUNT(*) FROM " + q(table), &answer)) return false;
  *rows = answer.empty() || answer[0].empty() ? 0 : std::atoll(answer[0][0].c_str());
  return true;
}

// A dry run has sent nothing, so there is nothing to compare yet.
bool KnAlignment::verify(Result* result) {
  std::string fresh = "a fresh build at " + std::to_string(result->version);
  if (dryRun_) {
    log("align: what is left shows once the script has run: kntabledef --check lists it");
    return true;
  }
  // The comparison --check makes, per-job tables included, so that the
  // count left agrees with it.
  KnDriftCheck check(rows_, scratch(), storageName_, scratchSuffix_);
  std::vector<KnCatalog::Difference> found;
  result->where = "comparing the storage with " + fresh;
  if (!check.run(&found)) {
    result->problem = check.problem();
    return false;
  }
  for (const KnCatalog::Difference& difference : found) {
    const char* kind = difference.leftover()    ? "align: kept: "
                       : difference.indexName() ? "align: index name left: "
                                                : "align: difference left: ";
    log(kind + difference.line());
    // Each difference counts once: leftovers as kept, index names as names, any other as left.
    ++(difference.leftover()    ? result->kept
       : difference.indexName() ? result->names
                                : result->left);
  }
  std::string apart;
  if (result->kept > 0) apart = std::to_string(result->kept) + " leftovers kept";
  if (result->names > 0)
    apart += (apart.empty() ? "" : ", ") + std::to_string(result->names) + " index names differ";
  std::string kept = apart.empty() ? "" : " (" + apart + ")";
  // For example, 2 leftovers, 1 index name and nothing left log "the storage is aligned with a
  // fresh build at 18 (2 leftovers kept, 1 index names differ)".
  if (result->left == 0)
    log("the storage is aligned with " + fresh + kept);
  else
    log("align: " + std::to_string(result->left) + " differences left" + kept +
        ": kntabledef --check lists them");
  return true;
}
