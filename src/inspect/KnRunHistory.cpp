/*
 * Builds the SQL that creates, fills and reads the run history table, turns rows read back into
 * Run values, and renders runs as lines for people or JSON objects for scripts. The kColumns table
 * fixes one column order that the SELECT list, fromRow's indices and writeJson's keys all share.
 * startStatement writes only a run's start columns, and endStatement fills in the end columns
 * later. A row whose ended column is still NULL reads back as unfinished. readRuns sends the read
 * with refusals silenced and treats a refused read as an answer with no runs.
 */
#include "inspect/KnRunHistory.h"

#include <cstdlib>
#include <ctime>

#include "core/db/link/KnDatabaseHost.h"
#include "core/db/link/KnRefusal.h"

// kTable is the qualified name that every statement uses, so none of them depends on the
// connection's current database.
const char KnRunHistory::kDatabase[] = "kntabledef_lock";
const char KnRunHistory::kTable[] = "kntabledef_lock.run_history";

namespace {

typedef KnRunHistory::Run Run;

// The end columns of a run that recorded no end are null.
const std::string& ended(const Run& r, const std::string& text) {
  // A static empty string keeps the returned reference valid after the call.
  static const std::string none;
  return r.finished ? text : none;
}
// For a run without an end, fromRow reads a NULL count as 0 through atoll; this turns it into -1,
// the same no-value mark versionOf gives a NULL version.
long long endedNumber(const Run& r, long long value) { return r.finished ? value : -1; }

// The columns in the order every statement and fromRow use, each with its
// value for scripts (null where the row holds none).
const struct {
  // The position of each entry must match the index fromRow reads; the table's own id column is
  // left out of the list.
  const char* name;
  void (*json)(KnJson& json, const Run& r);
} kColumns[] = {
    {"run", [](KnJson& j, const Run& r) { j.string(r.start.run); }},
    {"storage", [](KnJson& j, const Run& r) { j.string(r.start.storage); }},
    {"started", [](KnJson& j, const Run& r) { j.string(r.start.started); }},
    {"ended", [](KnJson& j, const Run& r) { j.stringOrNull(r.end.ended); }},
    {"tool_version", [](KnJson& j, const Run& r) { j.string(r.start.toolVersion); }},
    {"system_user", [](KnJson& j, const Run& r) { j.string(r.start.systemUser); }},
    {"system_host", [](KnJson& j, const Run& r) { j.string(r.start.systemHost); }},
    {"options", [](KnJson& j, const Run& r) { j.string(r.start.options); }},
    {"version_before", [](KnJson& j, const Run& r) { j.numberOrNull(r.start.versionBefore); }},
    {"version_after",
     [](KnJson& j, const Run& r) { j.numberOrNull(endedNumber(r, r.end.versionAfter)); }},
    {"statements_sent",
     [](KnJson& j, const Run& r) { j.numberOrNull(endedNumber(r, r.end.statementsSent)); }},
    {"statements_refused",
     [](KnJson& j, const Run& r) { j.numberOrNull(endedNumber(r, r.end.statementsRefused)); }},
    {"jobs_converted",
     [](KnJson& j, const Run& r) { j.numberOrNull(endedNumber(r, r.end.jobsConverted)); }},
    {"backup_file", [](KnJson& j, const Run& r) { j.stringOrNull(r.start.backupFile); }},
    {"exit_status",
     [](KnJson& j, const Run& r) { j.numberOrNull(endedNumber(r, r.end.exitStatus)); }},
    {"message", [](KnJson& j, const Run& r) { j.stringOrNull(ended(r, r.end.message)); }}};
// This is 16, and fromRow rejects any row with another number of fields.
const int kColumnCount = sizeof kColumns / sizeof kColumns[0];

// A negative version becomes SQL NULL, so -1 gives "NULL" and 31 gives "31".
std::string version(int v) { return v < 0 ? "NULL" : std::to_string(v); }

// Joins the names with commas, giving "run, storage, started, ..., message" in kColumns order.
std::string columnList() {
  std::string list;
  for (int i = 0; i < kColumnCount; ++i)
    list += (i > 0 ? ", " : "") + std::string(kColumns[i].name);
  return list;
}

// This is the inverse of version for text read back: "NULL" gives -1, and "31" gives 31 through
// atoi.
int versionOf(const std::string& text) { return text == "NULL" ? -1 : std::atoi(text.c_str()); }

std::string versionText(int v) { return v < 0 ? "none" : std::to_string(v); }

}  // namespace

std::vector<std::string> KnRunHistory::createStatements() {
  // IF NOT EXISTS lets both statements be sent again without harm; AUTO_INCREMENT id keeps
  // insertion order, and INDEX (storage, id) serves readStatement's filter and descending order.
  return {std::string("CREATE DATABASE IF NOT EXISTS ") + kDatabase,
          std::string("CREATE TABLE IF NOT EXISTS ") + kTable +
              " (id BIGINT NOT NULL AUTO_INCREMENT PRIMARY KEY, run VARCHAR(64) NOT NULL, "
              "storage VARCHAR(64) NOT NULL, started DATETIME NOT NULL, ended DATETIME NULL, "
              "tool_version VARCHAR(32) NOT NULL, system_user VARCHAR(128) NOT NULL, "
              "system_host VARCHAR(255) NOT NULL, options TEXT NOT NULL, version_before INT NULL, "
              "version_after INT NULL, statements_sent BIGINT NULL, statements_refused BIGINT "
              "NULL, jobs_converted BIGINT NULL, backup_file TEXT NULL, exit_status INT NULL, "
              "message TEXT NULL, UNIQUE (run), INDEX (storage, id)) ENGINE=InnoDB"};
}

std::string KnRunHistory::startStatement(const Start& s, std::string (*quote)(const std::string&)) {
  // The end columns are left NULL, which marks the run as cut until endStatement fills them; an
  // empty backupFile and a versionBefore of -1 are both stored as NULL.
  return std::string("INSERT INTO ") + kTable +
         " (run, storage, started, tool_version, system_user, system_host, options, "
         "version_before, backup_file) VALUES (" +
         quote(s.run) + ", " + quote(s.storage) + ", " + quote(s.started) + ", " +
         quote(s.toolVersion) + ", " + quote(s.systemUser) + ", " + quote(s.systemHost) + ", " +
         quote(s.options) + ", " + version(s.versionBefore) + ", " +
         (s.backupFile.empty() ? "NULL" : quote(s.backupFile)) + ")";
}

std::string KnRunHistory::endStatement(const std::string& run, const End& e,
                                       std::string (*quote)(const std::string&)) {
  // The WHERE clause matches one row at most because run is UNIQUE; an empty message is stored as
  // NULL, while the counts and exit status are always written as numbers.
  return std::string("UPDATE ") + kTable + " SET ended = " + quote(e.ended) +
         ", version_after = " + version(e.versionAfter) +
         ", statements_sent = " + std::to_string(e.statementsSent) +
         ", statements_refused = " + std::to_string(e.statementsRefused) +
         ", jobs_converted = " + std::to_string(e.jobsConverted) +
         ", exit_status = " + std::to_string(e.exitStatus) +
         ", message = " + (e.message.empty() ? "NULL" : quote(e.message)) +
         " WHERE run = " + quote(run);
}

std::string KnRunHistory::readStatement(const std::string& storage, int count,
                                        std::string (*quote)(const std::string&)) {
  // ORDER BY id DESC puts the newest run first, and `count` goes straight into LIMIT.
  return "SELECT " + columnList() + " FROM " + kTable + " WHERE storage = " + quote(storage) +
         " ORDER BY id DESC LIMIT " + std::to_string(count);
}

KnRunHistory::Run KnRunHistory::fromRow(const std::vector<std::string>& row) {
  Run r;
  // A row of the wrong width yields a default Run: empty fields, versions -1, and finished false.
  if (row.size() != static_cast<size_t>(kColumnCount)) return r;
  // The source gives SQL NULL as the text "NULL"; text columns turn it into an empty string.
  auto text = [&](int i) { return row[i] == "NULL" ? std::string() : row[i]; };
  r.start.run = row[0];
  r.start.storage = row[1];
  r.start.started = row[2];
  r.end.ended = text(3);
  r.start.toolVersion = row[4];
  r.start.systemUser = row[5];
  r.start.systemHost = row[6];
  r.start.options = row[7];
  r.start.versionBefore = versionOf(row[8]);
  r.end.versionAfter = versionOf(row[9]);
  // On a NULL count, atoll returns 0.
  r.end.statementsSent = std::atoll(row[10].c_str());
  r.end.statementsRefused = std::atoll(row[11].c_str());
  r.end.jobsConverted = std::atoll(row[12].c_str());
  r.start.backupFile = text(13);
  r.end.exitStatus = row[14] == "NULL" ? -1 : std::atoi(row[14].c_str());
  r.end.message = text(15);
  // Only a non-empty ended column decides whether the run counts as finished; the exit status and
  // message play no part.
  r.finished = !r.end.ended.empty();
  return r;
}

std::string KnRunHistory::describe(const Run& run, bool running) {
  // For a finished run this gives "<started> UTC to <ended>, version none to 31, exit status 0, 12
  // statements sent (0 refused), 3 jobs converted, by user@host: kntabledef <toolVersion>".
  std::string line = run.start.started + " UTC";
  if (run.finished) {
    line += " to " + run.end.ended + ", version " + versionText(run.start.versionBefore) + " to " +
            versionText(run.end.versionAfter) + ", exit status " +
            std::to_string(run.end.exitStatus);
    if (!run.end.message.empty()) line += " (" + run.end.message + ")";
    line += ", " + std::to_string(run.end.statementsSent) + " statements sent (" +
            std::to_string(run.end.statementsRefused) + " refused), " +
            std::to_string(run.end.jobsConverted) + " jobs converted";
  } else {
    // Only the caller knows whether a run without an end still holds the lock, so `running`
    // chooses between the two words.
    line += running ? ", running" : ", interrupted (no end recorded)";
    line += ", from version " + versionText(run.start.versionBefore);
  }
  line += ", by " + run.start.systemUser + "@" + run.start.systemHost + ": kntabledef " +
          run.start.toolVersion + (run.start.options.empty() ? "" : " " + run.start.options);
  if (!run.start.backupFile.empty()) line += ", backup " + run.start.backupFile;
  return line;
}

void KnRunHistory::writeJson(KnJson& json, const Run& run, bool running) {
  json.openObject();
  // Each column's lambda writes the value under the key that json.key has just begun.
  for (const auto& column : kColumns) column.json(json.key(column.name), run);
  // A finished run is always "finished", whatever `running` says.
  json.key("state").string(run.finished ? "finished" : running ? "running" : "interrupted");
  json.closeObject();
}

std::string KnRunHistory::utcText(long long seconds) {
  std::time_t when = static_cast<std::time_t>(seconds);
  struct tm utc;
  // gmtime_r fills the caller's struct tm in place, so no shared static result is used.
  gmtime_r(&when, &utc);
  // The format yields 19 characters, which leaves room for the terminating NUL in 32 bytes.
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  return text;
}

void KnRunHistory::report(KnReportOutput& output, const std::string& storage,
                          const std::vector<Run>& runs, bool newestRunning) {
  if (output.json()) {
    KnJson& json = output.member("runs").openArray();
    // Only the first run in the list, the newest, can be marked running.
    for (size_t i = 0; i < runs.size(); ++i) writeJson(json, runs[i], i == 0 && newestRunning);
    json.closeArray();
    return;
  }
  std::vector<std::string> lines;
  for (size_t i = 0; i < runs.size(); ++i)
    lines.push_back(describe(runs[i], i == 0 && newestRunning));
  // Only text output gets this line; JSON output receives an empty array instead.
  if (lines.empty()) lines.push_back("no run has changed the storage " + storage + " yet");
  output.printLines(lines);
}

std::string KnRunHistory::readPrivilege() { return std::string("SELECT on ") + kTable; }

bool KnRunHistory::readRuns(KnRowSource& source, const std::string& storage, int count,
                            std::vector<Run>* runs, std::string* denied) {
  // Read at once: before the first recorded run the table is missing, and
  // an account that may not read it is refused whether it exists or not
  // (information_schema would hide it either way). Both refusals are
  // answers, not errors to log.
  std::vector<KnRowSource::Row> rows;
  // The flag is saved and restored, so a caller's own quiet setting survives this read.
  bool quiet = KnDatabaseHost::quietRefusals();
  KnDatabaseHost::setQuietRefusals(true);
  bool reached = source.rows(readStatement(storage, count, &KnCatalog::literal), &rows);
  KnDatabaseHost::setQuietRefusals(quiet);
  if (!reached) return false;
  // Any refusal, such as the table not existing yet, is answered as no runs; only a privilege
  // refusal fills `denied`.
  if (source.refusal() != 0) {
    if (denied != nullptr && KnRefusal::kindOf(source.refusal()) == KnRefusal::Kind::kPrivilege)
      *denied = "needs " + readPrivilege();
    return true;
  }
  // Rows are appended, so any runs already in the vector stay in front of them.
  for (const KnRowSource::Row& row : rows) runs->push_back(fromRow(row));
  return true;
}
