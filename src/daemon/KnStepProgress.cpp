#include "daemon/KnStepProgress.h"

#include <cstring>
#include <string>

namespace {

const int kEvery = KnDatabase::kEvery;

// The queries below carry the table's name in a comment, so that a reader of
// the server's log tells the bookkeeping from the schema's own statements.
//
// Statements that would add a second row (or index) when the one in flight
// at a cut is sent again. Each INSERT adds one row to a table with no key
// that holds no equal row before it: the version record (the table holds
// only the previous version), master_database (created just before, step 10
// to 11), jobidmax (emptied or created just before). The unnamed UNIQUE
// index of step 23 to 24 would be added a second time as address_2.
//
// A statement that numbers its row anew each time it is sent (an
// AUTO_INCREMENT key given 0) leaves no trace a read could tell from older
// rows: before it is sent, the table's highest key is kept in the record's
// `mark` (cleared by the next record), and a row above the mark is its.
struct Effect {
  const char* statement;  // the statement's leading text
  const char* query;      // counts its trace; null: derived from the INSERT
};
struct Numbering {
  const char* statement;  // the statement's leading text
  const char* markQuery;  // keeps the table's highest key in the record
  const char* query;      // counts the rows above the mark
};
const Numbering kNumberings[] = {
    {"REPLACE INTO jobid (id, serverid) VALUES (0,",
     "UPDATE tablestep SET mark = (SELECT COALESCE(MAX(id), 0) FROM jobid)",
     "SELECT /* tablestep */ COUNT(*) FROM jobid, tablestep WHERE tablestep.mark IS NOT NULL AND "
     "jobid.id > tablestep.mark"},
};
const Effect kEffects[] = {
    {"INSERT INTO tableversion (version) VALUES (", nullptr},
    {"INSERT INTO master_database (assignment) VALUES (", nullptr},
    {"INSERT INTO jobidmax (id) VALUES (", nullptr},
    {"ALTER TABLE restriction ADD UNIQUE (address, jobid)",
     "SELECT /* tablestep */ COUNT(*) FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = "
     "DATABASE() AND "
     "TABLE_NAME = 'restriction' AND NON_UNIQUE = 0 AND COLUMN_NAME = 'jobid'"},
};

bool startsWith(const KnString& text, const char* start) {
  return std::strncmp(text.chars(), start, std::strlen(start)) == 0;
}

const Numbering* numberingOf(const KnString& statement) {
  for (const Numbering& numbering : kNumberings)
    if (startsWith(statement, numbering.statement)) return &numbering;
  return nullptr;
}

// "INSERT INTO t (c) VALUES (v)" read as "SELECT COUNT(*) FROM t WHERE c = v".
KnString countOfInsert(const KnString& statement) {
  std::string text(statement.chars(), static_cast<size_t>(statement.length()));
  size_t into = text.find("INTO ") + 5;
  size_t open = text.find(" (", into);
  size_t close = text.find(')', open);
  size_t value = text.find("VALUES (", close) + 8;
  size_t end = text.find(')', value);
  if (open == std::string::npos || close == std::string::npos || end == std::string::npos)
    return KnString();
  std::string table = text.substr(into, open - into);
  std::string column = text.substr(open + 2, close - open - 2);
  std::string number = text.substr(value, end - value);
  return KnString(
      ("SELECT /* tablestep */ COUNT(*) FROM " + table + " WHERE " + column + " = " + number)
          .c_str());
}

}  // namespace

KnStepProgress::KnStepProgress(KnDatabase& database) : database_(database) {}

const char* KnStepProgress::kindName(Kind kind) {
  switch (kind) {
    case Kind::kBuild:
      return "build";
    case Kind::kUpgrade:
      return "upgrade";
    case Kind::kAlign:
      return "align";
    case Kind::kNone:
      break;
  }
  return "";
}

KnString KnStepProgress::describe(const Place& place) {
  if (place.kind == Kind::kBuild)
    return "the construction of version " + KnString(place.version) + " at position " +
           KnString(place.positions);
  if (place.version < 0) return KnString("a step just begun");
  KnString where = "step " + KnString(place.version) + " to " + KnString(place.version + 1) +
                   " at position " + KnString(place.positions);
  if (place.jobs > 0)
    where.append(", after job " + KnString(place.job) + " (" + KnString(place.jobs) +
                 " jobs of the pass done)");
  return where;
}

bool KnStepProgress::read(Place* place) {
  *place = Place();
  bool exists = false;
  bool marks = false;
  if (!database_.queryRows("SELECT COUNT(*), COALESCE(SUM(COLUMN_NAME = 'mark'), 0) FROM "
                           "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                           "TABLE_NAME = 'tablestep'",
                           kEvery, [&](KnRecord& row) {
                             exists = row.integer(0) > 0;
                             marks = row.integer(1) > 0;
                             return false;
                           }))
    return false;
  if (!exists) return true;
  place->marks = marks;
  place->kind = Kind::kUpgrade;  // refined by the row; a table without one: just begun
  bool hasRow = false;
  bool reached = database_.queryRows(
      "SELECT kind, version, positions, jobs, job FROM tablestep", kEvery, [&](KnRecord& row) {
        hasRow = true;
        place->kind = row.text(0) == KnString("build")   ? Kind::kBuild
                      : row.text(0) == KnString("align") ? Kind::kAlign
                                                         : Kind::kUpgrade;
        place->version = row.integer(1);
        place->positions = row.integer(2);
        place->jobs = row.integer(3);
        place->job = row.integer(4);
        return false;
      });
  if (reached && !hasRow) place->version = -1;  // unknown: the caller decides
  return reached;
}

bool KnStepProgress::begin(Kind kind, int version) {
  return database_.execute(
             "CREATE TABLE tablestep (kind CHAR(8), version INTEGER, positions INTEGER, "
             "jobs INTEGER, job INTEGER, mark INTEGER) ENGINE=InnoDB",
             kEvery) &&
         database_.execute("INSERT INTO tablestep (kind, version, positions, jobs, job) VALUES ('" +
                               KnString(kindName(kind)) + "', " + KnString(version) + ", 0, 0, 0)",
                           kEvery);
}

bool KnStepProgress::addMarks() {
  return database_.execute("ALTER TABLE tablestep ADD COLUMN mark INTEGER", kEvery);
}

bool KnStepProgress::positionsDone(int next) {
  return database_.execute(
      "UPDATE tablestep SET positions = " + KnString(next) + ", jobs = 0, job = 0, mark = NULL",
      kEvery);
}

bool KnStepProgress::jobDone(int jobs, int job) {
  return database_.execute("UPDATE tablestep SET jobs = " + KnString(jobs) +
                               ", job = " + KnString(job) + ", mark = NULL",
                           kEvery);
}

bool KnStepProgress::numbersAnew(const KnString& statement) {
  return numberingOf(statement) != nullptr;
}

bool KnStepProgress::markBefore(const KnString& statement) {
  const Numbering* numbering = numberingOf(statement);
  return numbering == nullptr || database_.execute(numbering->markQuery, kEvery);
}

bool KnStepProgress::finish() { return database_.execute("DROP TABLE tablestep", kEvery); }

KnString KnStepProgress::effectQuery(const KnString& statement) {
  if (const Numbering* numbering = numberingOf(statement)) return KnString(numbering->query);
  for (const Effect& effect : kEffects) {
    if (!startsWith(statement, effect.statement)) continue;
    return effect.query != nullptr ? KnString(effect.query) : countOfInsert(statement);
  }
  return KnString();
}
