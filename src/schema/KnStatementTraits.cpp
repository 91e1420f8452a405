#include "schema/KnStatementTraits.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <string>

namespace {

// The queries below carry the progress table's name in a comment, so that
// a reader of the server's log tells the bookkeeping from the schema's own
// statements.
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
// The jobid rows of steps 17 to 18 (jobs 0 to 3 have key 0) and 20 to 21
// (job 0).
const char kJobIdMark[] = "UPDATE tablestep SET mark = (SELECT COALESCE(MAX(id), 0) FROM jobid)";
const char kJobIdAboveMark[] =
    "SELECT /* tablestep */ COUNT(*) FROM jobid, tablestep WHERE tablestep.mark IS NOT NULL AND "
    "jobid.id > tablestep.mark";
const Numbering kNumberings[] = {
    {"REPLACE INTO jobid (id, serverid) VALUES (0,", kJobIdMark, kJobIdAboveMark},
    {"REPLACE INTO jobid (id, realid, serverid) VALUES (0,", kJobIdMark, kJobIdAboveMark},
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

// "SELECT /* tablestep */ COUNT(*) FROM t WHERE c = v" for "INSERT INTO t (c) VALUES (v)".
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

// True when the statement, after leading blanks, begins with the word or
// words `head` (letters compared without case; a word of the statement must
// not go on past the head's last letter).
bool beginsWith(const KnString& statement, const char* head) {
  const char* text = statement.chars();
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') ++text;
  size_t length = std::strlen(head);
  if (strncasecmp(text, head, length) != 0) return false;
  char next = text[length];
  bool headEndsInLetter = std::isalnum(static_cast<unsigned char>(head[length - 1])) != 0;
  return !headEndsInLetter || !(std::isalnum(static_cast<unsigned char>(next)) || next == '_');
}

}  // namespace

bool KnStatementTraits::isRead(const KnString& statement) {
  return beginsWith(statement, "SELECT") || beginsWith(statement, "SHOW");
}

bool KnStatementTraits::isScratch(const KnString& statement) {
  return startsWith(statement, kScratchMark);
}

bool KnStatementTraits::isSession(const KnString& statement) {
  return beginsWith(statement, "use ") || beginsWith(statement, "SET SESSION ");
}

bool KnStatementTraits::numbersAnew(const KnString& statement) {
  return numberingOf(statement) != nullptr;
}

KnString KnStatementTraits::markStatement(const KnString& statement) {
  const Numbering* numbering = numberingOf(statement);
  return numbering != nullptr ? KnString(numbering->markQuery) : KnString();
}

KnString KnStatementTraits::effectQuery(const KnString& statement) {
  if (const Numbering* numbering = numberingOf(statement)) return KnString(numbering->query);
  for (const Effect& effect : kEffects) {
    if (!startsWith(statement, effect.statement)) continue;
    return effect.query != nullptr ? KnString(effect.query) : countOfInsert(statement);
  }
  return KnString();
}
