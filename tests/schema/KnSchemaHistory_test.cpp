/*
 * Checks KnSchemaHistory::constructionStatements, which fills a list with the SQL statements that
 * build the database at one schema version from 0 to 32. The expected schema is written out a
 * second time in compact tables: kCurrentSchema for version 32, kStatementList for statement
 * order, kSeedRows for the seed rows of user, and kHistories for per-version columns, definitions,
 * indexes and engine clauses. versionsHold, textAt and expectedCreate turn those notes into the
 * items and closing line each CREATE TABLE should have at a version. parseCreate takes the real
 * statement text apart so the two can be compared item by item, along with the layout rules. Every
 * test except the last reaches the code under test through statementsAt.
 */
#include "schema/KnSchemaHistory.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// The statements of the construction of `version`; a null login leaves the
// running account out.
Strings statementsAt(int version, const char* login = "alice") {
  // The list is filled by the call below; each entry is turned into a std::string, so the result
  // no longer depends on the list once this returns.
  KnStringList list;
  // A KnString is built even for a null login, from "", but its address is passed only when a
  // login was given, so a null login reaches the call as nullptr.
  KnString name(login ? login : "");
  Strings out;
  // A refused version gives an empty vector, so callers such as createOf then find nothing rather
  // than stale statements.
  if (!KnSchemaHistory::constructionStatements(version, login ? &name : nullptr, &list)) return out;
  for (int i = 0; i < list.count(); ++i) out.push_back(list.at(i)->chars());
  return out;
}

// getline yields no piece after a trailing separator: "a\nb\n" gives {"a", "b"} and "" gives an
// empty vector, while "a||" gives {"a", ""}.
Strings split(const std::string& text, char separator) {
  Strings parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The separator goes only between parts, so one part comes back unchanged and an empty vector
// gives "".
std::string join(const Strings& parts, const char* separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

// A CREATE TABLE statement taken apart: its items (a column as "name
// definition", an index item on its own), the indentation of each column
// line and the closing line. `problem` says what breaks the layout rules.
struct Create {
  // Text after "CREATE TABLE " on the first line, e.g. "grp".
  std::string name;
  // Items in line order; a line such as "user CHAR(255), INDEX(user)" adds two items, "user
  // CHAR(255)" and "INDEX(user)".
  Strings items;
  // One entry per item line, parallel to columnNames; an index on a shared line has no entry of
  // its own.
  Strings indents;
  // First word of each item line, used to look up the expected indent and to find a name written
  // twice.
  Strings columnNames;
  // Last line of the statement, e.g. ")" or ") ENGINE=MEMORY".
  std::string closing;
  // Empty when the layout is good; when several rules break, the last one found is what remains.
  std::string problem;
};

// rfind with position 0 can only match at the start, so this is a prefix test.
bool isCreate(const std::string& statement) { return statement.rfind("CREATE TABLE ", 0) == 0; }

// A statement must look like "CREATE TABLE name\n(\n\titem,\n\titem\n)\n": a head line, a lone
// "(", item lines each ending in a comma except the last, and a closing line.
Create parseCreate(const std::string& statement) {
  Create c;
  // Checked before splitting, because split drops the empty piece after a final line feed, so a
  // missing one could not be seen afterwards.
  if (statement.empty() || statement.back() != '\n') c.problem = "no final line feed";
  Strings lines = split(statement, '\n');
  // Four lines is the least a table can have: head, "(", one item and the closing line.
  if (lines.size() < 4 || !isCreate(lines[0]) || lines[1] != "(") {
    c.problem = "bad head";
    return c;
  }
  // 13 is the length of "CREATE TABLE ", so the rest of the first line is the table name.
  c.name = lines[0].substr(13);
  // The closing line may carry an engine clause, so it is kept whole for the callers to compare.
  c.closing = lines.back();
  // Only the lines strictly between "(" and the closing line are items.
  for (size_t i = 2; i + 1 < lines.size(); ++i) {
    std::string line = lines[i];
    // The item line just before the closing line is the last one, so it must be the only one
    // without a comma.
    bool last = i + 2 == lines.size();
    // The indent is whatever whitespace comes before the first other character; it is checked
    // against kOtherIndents or the allowed set elsewhere.
    size_t start = line.find_first_not_of(" \t");
    c.indents.push_back(line.substr(0, start));
    line = line.substr(start);
    // A missing comma is recorded but the line is still parsed, so the item comparisons can still
    // point at the statement.
    if (!last) {
      if (line.empty() || line.back() != ',')
        c.problem = "no comma after: " + line;
      else
        line.pop_back();
    } else if (!line.empty() && line.back() == ',') {
      // A trailing comma on the last item is left in place, so the item also mismatches its
      // expected text.
      c.problem = "comma after the last item";
    }
    // Only the first ", " splits the line: "timeout INTEGER, UNIQUE (address, jobid)" gives
    // "timeout INTEGER" and "UNIQUE (address, jobid)", keeping the comma inside the index intact.
    size_t shared = line.find(", ");
    // With no ", " this is the whole line, since substr(0, npos) takes everything.
    c.items.push_back(line.substr(0, shared));
    // The name is the text before the first space, so "id INTEGER PRIMARY KEY" gives "id".
    c.columnNames.push_back(line.substr(0, line.find(' ')));
    // The index item follows its column, which matches the order expectedCreate pushes them in.
    if (shared != std::string::npos) c.items.push_back(line.substr(shared + 2));
  }
  return c;
}

// The creates among the statements, by table name in order.
std::vector<Create> createsIn(const Strings& statements) {
  // Statements that are not creates, such as INSERT or REPLACE, are skipped, and the creates keep
  // their statement order.
  std::vector<Create> out;
  for (const std::string& s : statements) {
    if (isCreate(s)) out.push_back(parseCreate(s));
  }
  return out;
}

// The statement that creates `table`, or "".
std::string createOf(const Strings& statements, const std::string& table) {
  // A table name plus "\n" must follow the prefix exactly, so asking for "jobid" does not match
  // the create of "jobidmax".
  for (const std::string& s : statements) {
    if (s.rfind("CREATE TABLE " + table + "\n", 0) == 0) return s;
  }
  // An empty result is how the tests tell that a table is not created at that version.
  return "";
}

// The version-32 schema written out a second time, table by table from the
// schema as reviewed, in creation order: name, engine clause, items in
// column-list order. A table with a history below (kHistories) takes its
// engine from there (null here), and its items too where the history lists
// its columns (null here): every fact is written once.
// These tables are laid out by hand.
// clang-format off
const struct {
  // Table name, in the order the version-32 statements create the tables.
  const char* name;
  // Used only for tables with no entry in kHistories (supeconfig and the two limit tables),
  // because expectedCreate replaces the closing line of any table found there.
  const char* engine;
  // Items joined by '|', the index items among them; null when the history rows supply the items.
  const char* items;
} kCurrentSchema[] = {
    {"tableversion", nullptr,
     "version INTEGER"},
    {"supervisor", nullptr, nullptr},
    {"passwd", nullptr, nullptr},
    {"user", nullptr, nullptr},
    {"grp", nullptr, nullptr},
    {"hold", nullptr,
     "macaddress CHAR(17) PRIMARY KEY|timeout INTEGER"},
    {"locked", nullptr,
     "macaddress CHAR(17) PRIMARY KEY"},
    {"configured", nullptr,
     "macaddress CHAR(17) PRIMARY KEY"},
    {"banned", nullptr, nullptr},
    {"restriction", nullptr, nullptr},
    {"reservation", nullptr, nullptr},
    {"badsubjob", nullptr, nullptr},
    {"chromo", nullptr,
     "dna LONGTEXT|fitness FLOAT"},
    {"token", nullptr,
     "value CHAR(255) PRIMARY KEY"},
    {"duty", nullptr, nullptr},
    {"globalevent", nullptr, nullptr},
    {"missedevent", nullptr,
     "uq INTEGER PRIMARY KEY AUTO_INCREMENT|pid INTEGER|pgrp INTEGER|category INTEGER"
       "|jobid INTEGER|subid INTEGER|workid TEXT|textid TEXT|start INTEGER|inter INTEGER"
       "|extra CHAR(255)|name CHAR(128)|flag INTEGER|callback INTEGER|label CHAR(255)"},
    {"lostevent", nullptr, nullptr},
    {"globalcallback", nullptr, nullptr},
    {"globalresource", nullptr, nullptr},
    {"log", nullptr, nullptr},
    {"hostgroup", nullptr,
     "name CHAR(255) PRIMARY KEY|weight INTEGER"},
    {"cluster", nullptr,
     "name CHAR(255) PRIMARY KEY|weight INTEGER"},
    {"assignment", nullptr, nullptr},
    {"jobidmax", nullptr,
     "id INTEGER"},
    {"jobid", nullptr, nullptr},
    {"job", nullptr, nullptr},
    {"saved", nullptr, nullptr},
    {"host", nullptr, nullptr},
    {"postboard", nullptr,
     "id INTEGER PRIMARY KEY AUTO_INCREMENT|address INTEGER|port INTEGER|triggers TEXT"
       "|recontact INTEGER"},
    {"hostconfig", nullptr, nullptr},
    {"mode", nullptr,
     "value INT PRIMARY KEY"},
    {"pendingreason", nullptr, nullptr},
    {"variable", nullptr,
     "name CHAR(255) PRIMARY KEY|value TEXT|lastupdate INTEGER"},
    {"setting", nullptr,
     "user CHAR(255) BINARY|name CHAR(255)|value TEXT"},
    {"summary", nullptr, nullptr},
    {"tally", nullptr,
     "name CHAR(255) PRIMARY KEY|target CHAR(255)|parameters CHAR(255)|class INTEGER"},
    {"mailqueue", nullptr, nullptr},
    {"supeconfig", "ENGINE=MEMORY DEFAULT CHARSET=latin1",
     "name VARCHAR(255) PRIMARY KEY|intval INTEGER|strval VARCHAR(65000)"},
    {"user_subjob_limits", "ENGINE=MEMORY",
     "user CHAR(64) PRIMARY KEY|value INTEGER"},
    {"pgrp_subjob_limits", "ENGINE=MEMORY",
     "user CHAR(64) PRIMARY KEY|value INTEGER"},
};

// Every older schema written out a second time, table by table with the
// versions each column holds in, and a small reader of those notes below.

// The statement list of the constructions: what each entry makes, and its
// versions.
const struct {
  // "create" expects a CREATE TABLE of text, "record" the version insert into tableversion,
  // "fixed" text exactly, and any other kind the seed rows of kSeedRows.
  const char* kind;  // "create", "record", "seeds" or "fixed"
  // Empty for "record" and "seeds", whose statements are built from the version and the seed rows
  // instead.
  const char* text;
  // A note read by versionsHold; "1+" on the record leaves version 0 without a tableversion row.
  const char* versions;
} kStatementList[] = {
    {"create", "tableversion", "1+"},
    {"record", "", "1+"},
    {"create", "master_database", "11-17"},
    {"fixed", "INSERT INTO master_database (assignment) VALUES (1)", "11-17"},
    {"create", "supervisor", "18+"},
    {"create", "passwd", "7+"},
    {"create", "user", "all versions"},
    {"create", "grp", "4+"},
    {"create", "hold", "22+"},
    {"create", "locked", "21+"},
    {"create", "configured", "21+"},
    {"create", "banned", "18+"},
    {"create", "restriction", "8+"},
    {"create", "reservation", "14+"},
    {"seeds", "", "all versions"},
    {"create", "badsubjob", "all versions"},
    {"create", "chromo", "23+"},
    {"create", "token", "23+"},
    {"create", "duty", "all versions"},
    {"create", "globalevent", "all versions"},
    {"create", "missedevent", "18+"},
    {"create", "lostevent", "all versions"},
    {"create", "globalcallback", "all versions"},
    {"create", "globalresource", "all versions"},
    {"create", "joblog", "12-14"},
    {"create", "log", "15+"},
    {"create", "hostgroup", "16+"},
    {"create", "cluster", "15+"},
    {"create", "assignment", "5+"},
    {"create", "jobidmax", "18+"},
    {"fixed", "INSERT INTO jobidmax (id) VALUES (999)", "18+"},
    {"create", "jobid", "18+"},
    {"fixed", "INSERT INTO jobid (id) VALUES (249)", "18+"},
    {"create", "job", "all versions"},
    {"create", "saved", "23+"},
    {"create", "host", "all versions"},
    {"create", "postboard", "18+"},
    {"create", "hostconfig", "all versions"},
    {"create", "mode", "15+"},
    {"create", "pendingreason", "21+"},
    {"create", "variable", "20+"},
    {"create", "setting", "21+"},
    {"create", "summary", "20+"},
    {"create", "tally", "23+"},
    {"create", "mailqueue", "21+"},
    {"create", "supeconfig", "32"},
    {"create", "user_subjob_limits", "32"},
    {"create", "pgrp_subjob_limits", "32"},
};

// The seed rows of `user` in order; a null name is the running account.
const struct {
  // A null name stands for the running account, which the tests fill with the login statementsAt
  // passes by default.
  const char* name;
  // Rows are expected in array order among those whose versions hold, so a new row must go where
  // its statement falls.
  const char* versions;
} kSeedRows[] = {
    {nullptr, "21+"},
    {"system", "16+"},
    {"kinu", "all versions"},
    {"root", "all versions"},
    {"Administrator", "4+"},
    {"kinusupe", "26+"},
};

// Per table: versions, engine clause by version, and the column rows as
// "name|versions|definitions|index item" lines (null: the version-32 columns
// in every version; empty: derived from job).
const struct {
  // Matched against table names from kStatementList and kCurrentSchema.
  const char* name;
  // The table's own range; the statement list decides whether the table is created.
  const char* versions;
  // A textAt note; "" means no clause at any version, and "none" at a version also gives a bare
  // ")", e.g. hold at 22 closes with ")" and at 23 with ") ENGINE=MEMORY".
  const char* engines;
  // Each row is "name|versions|definition note|index note"; a null entry takes the version-32
  // items at every version, and "" marks saved, which copies job's rows.
  const char* rows;
} kHistories[] = {
    {"tableversion", "1+", "",
     nullptr},
    {"master_database", "11-17", "",
     "assignment|all|INTEGER|\n"
       "masterhost|all|CHAR(255)|\n"},
    {"supervisor", "18+", "",
     "id|all|INTEGER PRIMARY KEY|\n"
       "name|21+|TEXT|\n"
       "region|21+|CHAR(255)|\n"
       "address|all|INTEGER|\n"
       "state|all|INTEGER|\n"
       "lastsync|all|INTEGER|\n"},
    {"passwd", "7+", "",
     "uq|11+|CHAR(255) PRIMARY KEY (11-17); CHAR(255) BINARY PRIMARY KEY (18+)|\n"
       "user|all|CHAR(255) PRIMARY KEY (7-10); CHAR(255) (11-17); CHAR(255) BINARY (18+)|\n"
       "domain|11+|CHAR(255)|\n"
       "passwd|all|CHAR(255)|\n"
       "verified|15+|INTEGER|\n"
       "valid|18+|INTEGER|\n"
       "lastupdate|18+|INTEGER|\n"},
    {"user", "all versions", "",
     "name|all|CHAR(255) PRIMARY KEY (0-17); CHAR(255) BINARY PRIMARY KEY (18+)|\n"
       "passwd|all|CHAR(255)|\n"
       "groups|12+|TEXT|\n"
       "access|all|INTEGER (0-6); INTEGER DEFAULT 2147483647 (7-19); "
       "INTEGER UNSIGNED DEFAULT 0x80000000 (20+)|\n"
       "timeadded|all|INTEGER|\n"
       "sudouserfilter|12+|TEXT|\n"
       "sudojobfilter|12+|TEXT|\n"
       "groupaccess|12+|TEXT|\n"
       "valid|18+|INTEGER DEFAULT 1|\n"
       "lastupdate|18+|INTEGER|\n"},
    {"grp", "4+", "",
     "uq|8+|CHAR(255) PRIMARY KEY|\n"
       "user|all|CHAR(255)|INDEX(user) (8+)\n"
       "name|all|CHAR(255)|INDEX(name) (8+)\n"
       "access|8+|INTEGER|\n"
       "valid|18+|INTEGER DEFAULT 1|\n"
       "lastupdate|18+|INTEGER|\n"},
    {"hold", "22+", "none (22); ENGINE=MEMORY (23+)",
     nullptr},
    {"locked", "21+", "",
     nullptr},
    {"configured", "21+", "none (21-22); ENGINE=MEMORY (23+)",
     nullptr},
    {"banned", "18+", "",
     "macaddress|all|CHAR(17) PRIMARY KEY|\n"
       "name|30+|CHAR(255)|\n"
       "address|30+|INTEGER|\n"},
    {"restriction", "8+", "none (8-23); ENGINE=MEMORY (24+)",
     "address|all|INTEGER (8-17); CHAR(17) (18+)|INDEX(address)\n"
       "jobid|all|INTEGER|INDEX(jobid)\n"
       "timeout|12+|INTEGER|UNIQUE (address, jobid) (24+)\n"},
    {"reservation", "14+", "",
     "address|all|INTEGER PRIMARY KEY|\n"
       "jobid|all|INTEGER|INDEX(jobid) (23+)\n"
       "subid|all|INTEGER|INDEX(subid) (23+)\n"
       "timeout|18+|INTEGER|\n"},
    {"badsubjob", "all versions", "",
     "pid|all|INTEGER|\n"
       "id|all|INTEGER|\n"
       "count|18+|INTEGER|\n"
       "retry|18+|INTEGER|\n"
       "status|all|INTEGER|\n"
       "host|all|CHAR(255)|\n"
       "macaddress|18+|CHAR(17)|\n"
       "address|all|INTEGER|\n"
       "data|17+|TEXT (17-22); LONGTEXT (23+)|\n"
       "problem|all|TEXT|\n"},
    {"chromo", "23+", "",
     nullptr},
    {"token", "23+", "",
     nullptr},
    {"duty", "all versions", "",
     "id|all|CHAR(64) PRIMARY KEY|\n"
       "jobid|all|INTEGER|INDEX(jobid) (23+)\n"
       "subid|all|INTEGER|INDEX(subid) (23+)\n"
       "address|0-17|INTEGER|\n"
       "macaddress|18+|CHAR(17)|INDEX(macaddress(17)) (23+)\n"
       "lastupdate|15+|INTEGER|\n"
       "preempt|17+|INTEGER|\n"
       "ghost|18+|INTEGER|\n"
       "user|28+|CHAR(64)|\n"
       "pgrp|28+|INTEGER|\n"},
    {"globalevent", "all versions", "",
     "uq|15+|INTEGER PRIMARY KEY AUTO_INCREMENT|\n"
       "pid|all|INTEGER|\n"
       "pgrp|all|INTEGER|\n"
       "category|all|INTEGER|\n"
       "jobid|all|INTEGER|\n"
       "start|all|INTEGER|\n"
       "inter|all|INTEGER|\n"
       "extra|all|CHAR(255)|\n"
       "name|all|CHAR(128)|\n"
       "flag|all|INTEGER|\n"
       "callback|all|INTEGER|\n"
       "label|all|CHAR(255)|\n"
       "lastupdate|15+|INTEGER|\n"},
    {"missedevent", "18+", "",
     nullptr},
    {"lostevent", "all versions", "",
     "uq|15+|INTEGER PRIMARY KEY AUTO_INCREMENT|\n"
       "pid|all|INTEGER|\n"
       "pgrp|all|INTEGER|\n"
       "category|all|INTEGER|\n"
       "jobid|18+|INTEGER|\n"
       "subid|all|INTEGER|\n"
       "workid|all|CHAR(100) (0-14); TEXT (15+)|\n"
       "textid|18+|TEXT|\n"
       "start|all|INTEGER|\n"
       "inter|all|INTEGER|\n"
       "extra|all|CHAR(255)|\n"
       "name|all|CHAR(128)|\n"
       "flag|all|INTEGER|\n"
       "callback|all|INTEGER|\n"
       "label|all|CHAR(255)|\n"
       "lastupdate|15-17|INTEGER|\n"},
    {"globalcallback", "all versions", "",
     "id|all|INTEGER PRIMARY KEY AUTO_INCREMENT|\n"
       "language|all|INTEGER|\n"
       "code|all|TEXT|\n"
       "count|all|INTEGER|\n"
       "max|all|INTEGER|\n"
       "triggers|all|TEXT|\n"
       "valid|0-4|INTEGER|\n"
       "ready|all|INTEGER (0-4); TEXT (5+)|\n"
       "user|all|CHAR(64)|\n"
       "lastupdate|15+|INTEGER|\n"
       "timesubmit|18+|INTEGER|\n"},
    {"globalresource", "all versions", "none (0-22); ENGINE=MEMORY (23+)",
     "name|all|CHAR(255) PRIMARY KEY|\n"
       "exttotal|10+|INTEGER|\n"
       "extused|10+|INTEGER|\n"
       "total|all|INTEGER|\n"
       "used|all|INTEGER|\n"},
    {"joblog", "12-14", "",
     "id|all|INTEGER PRIMARY KEY AUTO_INCREMENT|\n"
       "jobid|all|INTEGER|\n"
       "subid|all|INTEGER|\n"
       "touched|all|INTEGER|\n"
       "workid|all|TEXT|\n"
       "type|all|INTEGER|\n"
       "data|all|TEXT|\n"},
    {"log", "15+", "",
     "id|all|INTEGER PRIMARY KEY AUTO_INCREMENT|\n"
       "jobid|all|INTEGER|\n"
       "subid|all|INTEGER|\n"
       "touched|15-17|INTEGER|\n"
       "workid|all|TEXT|\n"
       "type|all|INTEGER|\n"
       "location|all|TEXT|\n"
       "data|all|TEXT (15-22); LONGTEXT (23+)|\n"},
    {"hostgroup", "16+", "",
     nullptr},
    {"cluster", "15+", "",
     nullptr},
    {"assignment", "5+", "",
     "uq|14+|CHAR(255) PRIMARY KEY|\n"
       "name|all|CHAR(255) PRIMARY KEY (5-13); CHAR(255) (14+)|INDEX(name(255)) (23+)\n"
       "used|all|INTEGER|\n"
       "jobid|all|INTEGER|INDEX(jobid) (23+)\n"
       "subid|all|INTEGER|INDEX(subid) (23+)\n"
       "macaddress|27+|CHAR(17)|INDEX(macaddress(17))\n"
       "lastupdate|15+|INTEGER|\n"},
    {"jobidmax", "18+", "",
     nullptr},
    {"jobid", "18+", "",
     "id|all|INTEGER PRIMARY KEY AUTO_INCREMENT|\n"
       "realid|21+|INTEGER|INDEX(realid)\n"
       "serverid|all|INTEGER|\n"},
    {"job", "all versions", "",
     "id|all|INTEGER PRIMARY KEY AUTO_INCREMENT (0-17); INTEGER PRIMARY KEY (18+)|\n"
       "serverid|15+|INTEGER|\n"
       "pid|all|INTEGER|\n"
       "pgrp|all|INTEGER|INDEX(pgrp) (5+)\n"
       "branch|0|CHAR(255)|\n"
       "cluster|1+|TEXT|\n"
       "priority|all|INTEGER|\n"
       "localorder|2+|INTEGER|\n"
       "globalorder|2+|INTEGER|\n"
       "status|all|INTEGER|INDEX(status) (5+)\n"
       "subjobstatus|18+|INTEGER|INDEX(subjobstatus)\n"
       "agendastatus|18+|INTEGER|INDEX(agendastatus)\n"
       "user|all|CHAR(64) (0-17); CHAR(64) BINARY (18+)|INDEX(user) (5+)\n"
       "domain|11+|CHAR(255)|INDEX(domain)\n"
       "name|all|CHAR(128) (0); CHAR(255) (1+)|\n"
       "label|all|CHAR(128) (0); CHAR(255) (1+)|\n"
       "queue|6+|CHAR(255)|\n"
       "package|all|TEXT (0-22); LONGTEXT (23+)|\n"
       "memory|0|INTEGER|\n"
       "flags|all|INTEGER|\n"
       "cpus|all|INTEGER|\n"
       "immediatecpus|19+|INTEGER|\n"
       "todo|all|INTEGER|INDEX(todo) (23+)\n"
       "watch|16+|INTEGER|\n"
       "restrictions|6+|TEXT|\n"
       "requirements|all|CHAR(255) (0-5); TEXT (6+)|\n"
       "reservations|1+|CHAR(255) (1-5); TEXT (6+)|\n"
       "hosts|1+|TEXT|\n"
       "omithosts|18+|TEXT|\n"
       "hostorder|15+|TEXT|\n"
       "groups|9+|TEXT|\n"
       "omitgroups|18+|TEXT|\n"
       "data|all|TEXT (0-22); LONGTEXT (23+)|\n"
       "env|all|TEXT|\n"
       "pathmap|18+|TEXT|\n"
       "notes|21+|TEXT|\n"
       "account|all|TEXT|\n"
       "prototype|all|CHAR(255)|\n"
       "kind|15+|CHAR(255)|\n"
       "path|all|TEXT|\n"
       "reason|all|TEXT|\n"
       "reasonlevel|15-20|INT|\n"
       "cpustally|all|CHAR(128)|\n"
       "todotally|all|CHAR(128)|\n"
       "lastupdate|12+|INTEGER|\n"
       "timesubmit|all|INTEGER|\n"
       "timestart|12+|INTEGER|\n"
       "timecomplete|all|INTEGER|\n"
       "timeout|15+|INTEGER|\n"
       "agendatimeout|25+|INTEGER|\n"
       "automigratecount|25+|INTEGER|\n"
       "start|18+|INTEGER|\n"
       "pending|15+|INTEGER|INDEX(pending) (23+)\n"
       "maskstatus|21+|INTEGER|\n"
       "waiting|18+|INTEGER|\n"
       "done|18+|INTEGER|INDEX(done) (23+)\n"
       "retrysubjob|18+|INTEGER|\n"
       "retrywork|18+|INTEGER|\n"
       "retrywork_delay|29+|INTEGER|\n"
       "stub|15+|TEXT|INDEX(stub(255))\n"
       "dependency|18+|TEXT|\n"
       "mailaddress|18+|TEXT|\n"
       "prototypepath|18+|TEXT|\n"
       "sourcehost|18+|INTEGER|\n"
       "deadline|18+|INTEGER|\n"
       "events|23+|INTEGER|\n"
       "eta|23+|INTEGER|\n"
       "prod_show|32|TEXT|\n"
       "prod_shot|32|TEXT|\n"
       "prod_seq|32|TEXT|\n"
       "prod_client|32|TEXT|\n"
       "prod_dept|32|TEXT|\n"
       "prod_custom1|32|TEXT|\n"
       "prod_custom2|32|TEXT|\n"
       "prod_custom3|32|TEXT|\n"
       "prod_custom4|32|TEXT|\n"
       "prod_custom5|32|TEXT|\n"
       "dbversion|32|INTEGER|\n"},
    {"saved", "23+", "",
     ""},
    {"host", "all versions", "",
     "name|all|CHAR(128) (0); CHAR(255) (1+)|\n"
       "macaddress|18+|CHAR(17) PRIMARY KEY|\n"
       "address|all|INTEGER PRIMARY KEY (0-17); INTEGER (18+)|\n"
       "state|all|INTEGER|INDEX(state) (5+)\n"
       "branch|0|CHAR(255)|\n"
       "cluster|1+|TEXT|\n"
       "description|16+|TEXT|\n"
       "queue|6+|CHAR(255)|\n"
       "total_cpus|all|INTEGER|\n"
       "used_cpus|all|INTEGER|\n"
       "total_memory|0|INTEGER|\n"
       "used_memory|0|INTEGER|\n"
       "groups|6+|TEXT|\n"
       "resources|all|CHAR(255) (0-2); TEXT (4+)|\n"
       "restrictions|6+|TEXT|\n"
       "properties|4+|TEXT|\n"
       "stats|4+|TEXT|\n"
       "locks|9+|TEXT|\n"
       "recontact|all|INTEGER|\n"
       "requeue|12+|INTEGER|\n"
       "lastcontact|9+|INTEGER|\n"
       "migrate|21+|INTEGER|\n"
       "lastupdate|12+|INTEGER|\n"
       "flags|all|INTEGER|\n"
       "reason|12+|TEXT|\n"
       "jobtypes|18+|TEXT|\n"
       "info|all|TEXT|\n"},
    {"postboard", "18+", "",
     nullptr},
    {"hostconfig", "all versions", "",
     "name|6+|CHAR(255)|INDEX(name(255)) (23+)\n"
       "address|all|INTEGER PRIMARY KEY (0-7); INTEGER (8+)|INDEX(address) (23+)\n"
       "state|6+|INTEGER|INDEX(state)\n"
       "cluster|6+|TEXT|\n"
       "total_cpus|6+|INTEGER|\n"
       "used_cpus|6+|INTEGER|\n"
       "resources|6+|TEXT|\n"
       "properties|6+|TEXT|\n"
       "stats|6+|TEXT|\n"
       "recontact|6+|INTEGER|\n"
       "flags|6+|INTEGER|\n"
       "info|all|TEXT|\n"
       "lastupdate|15+|INTEGER|\n"},
    {"mode", "15+", "",
     nullptr},
    {"pendingreason", "21+", "",
     "uq|all|CHAR(255) PRIMARY KEY|\n"
       "value|all|TEXT|\n"
       "jobid|all|INTEGER|INDEX(jobid) (23+)\n"
       "type|all|INTEGER|\n"},
    {"variable", "20+", "",
     nullptr},
    {"setting", "21+", "",
     nullptr},
    {"summary", "20+", "none (20-22); ENGINE=MEMORY (23+)",
     "uq|all|CHAR(255) PRIMARY KEY|\n"
       "tag|all|CHAR(255)|INDEX(tag)\n"
       "name|all|TEXT (20-22); CHAR(255) (23+)|\n"
       "total|all|INTEGER|\n"},
    {"tally", "23+", "ENGINE=MEMORY (23+)",
     nullptr},
    {"mailqueue", "21+", "",
     "id|all|INTEGER PRIMARY KEY AUTO_INCREMENT|\n"
       "count|all|INTEGER|\n"
       "data|all|TEXT (21-22); LONGTEXT (23+)|\n"
       "tto|all|TEXT|\n"
       "domain|all|TEXT|\n"
       "cc|all|TEXT|\n"
       "frm|all|TEXT|\n"
       "logfile|all|TEXT|\n"},
};

// True when `versions` ("all", "all versions", "N", "N-M" or "N+") holds
// `version`.
bool versionsHold(const std::string& versions, int version) {
  // Both spellings of "all" are accepted because the tables use "all" in column rows and "all
  // versions" elsewhere.
  if (versions == "all" || versions == "all versions") return true;
  // stoi reads only the leading digits: "11-17" gives 11, "23+" gives 23 and "32" gives 32.
  int from = std::stoi(versions);
  if (versions.back() == '+') return version >= from;
  size_t dash = versions.find('-');
  // With no dash the range is a single version: "0" holds only at 0, and "11-17" at 12 holds
  // because 11 <= 12 <= 17.
  int to = dash == std::string::npos ? from : std::stoi(versions.substr(dash + 1));
  return from <= version && version <= to;
}

// The text that a note such as "TEXT (15-22); LONGTEXT (23+)" gives at
// `version`; a text without versions always holds; "" when none holds.
std::string textAt(const std::string& note, int version) {
  // Pieces are read left to right and the first that holds wins, so "TEXT (15-22); LONGTEXT (23+)"
  // gives "TEXT" at 20 and "LONGTEXT" at 30.
  for (const std::string& piece : split(note, ';')) {
    // The space left after each ';' is dropped, so the second piece starts at its text.
    std::string text = piece.substr(piece.find_first_not_of(' '));
    // The last " (" is taken so that "UNIQUE (address, jobid) (24+)" finds the version range,
    // while "INDEX(macaddress(17))" has no " (" at all.
    size_t open = text.rfind(" (");
    std::string range = open == std::string::npos ? "" : text.substr(open + 2);
    // A trailing bracket counts as a range only if it starts with a digit and holds only digits,
    // '-', '+' and ')', so "UNIQUE (address, jobid)" is read as text with no range.
    bool ranged = !range.empty() && range.back() == ')' &&
                  std::isdigit(static_cast<unsigned char>(range[0])) &&
                  range.find_first_not_of("0123456789-+)") == std::string::npos;
    // A piece without a range holds at every version, and any pieces after it are never read.
    if (!ranged) return text;
    // The text before " (" is returned: "INDEX(jobid) (23+)" gives "INDEX(jobid)" from 23 on.
    if (versionsHold(range.substr(0, range.size() - 1), version)) return text.substr(0, open);
  }
  // No holding piece gives "", e.g. "INDEX(jobid) (23+)" at 18, so no index item is expected, and
  // an empty note always ends here.
  return "";
}

// The column rows of job, which saved follows.
const char* expectedRowsOfJob() {
  // saved's expected items come from these rows, filtered again in expectedCreate.
  for (const auto& h : kHistories) {
    if (std::string("job") == h.name) return h.rows;
  }
  // Without a job entry saved would expect no items.
  return "";
}

// What the create of `table` at `version` holds: items and closing line.
struct Expected {
  // Column items and index items in the order the create lists them.
  Strings items;
  // The whole closing line, ")" with any engine clause after one space.
  std::string closing;
};

// Tables not found give an empty Expected whose closing is "", which never equals a real closing
// line.
Expected fromCurrentSchema(const std::string& table) {
  for (const auto& t : kCurrentSchema) {
    if (table != t.name) continue;
    std::string engine = t.engine != nullptr ? t.engine : "";
    // A null items entry splits to no items, which is what a table taking its items from the
    // history needs before its rows are added.
    return {split(t.items != nullptr ? t.items : "", '|'), engine.empty() ? ")" : ") " + engine};
  }
  return {};
}

// The table's history, if any, gives the closing line for every table it names and the items for
// every table whose rows are not null.
Expected expectedCreate(const std::string& table, int version) {
  for (const auto& h : kHistories) {
    if (table != h.name) continue;
    // A null rows entry keeps the version-32 items at every version the table exists, e.g. hold
    // has the same two columns at 22 and at 32.
    Expected e = h.rows ? Expected() : fromCurrentSchema(table);
    // The engine note of the history overrides any engine in kCurrentSchema.
    std::string engine = textAt(h.engines, version);
    e.closing = engine.empty() || engine == "none" ? ")" : ") " + engine;
    // Only saved has an empty rows string; null rows are told apart from it here.
    bool saved = h.rows && !*h.rows;
    const char* rows = saved ? expectedRowsOfJob() : h.rows;
    // A null rows pointer splits as "", so a table with version-32 items adds nothing here.
    for (const std::string& row : split(rows ? rows : "", '\n')) {
      // The extra "|" guarantees four fields, since split drops a trailing empty piece:
      // "pid|all|INTEGER|" becomes {"pid", "all", "INTEGER", ""}.
      Strings f = split(row + "|", '|');
      // Rows whose versions do not hold leave no item, e.g. duty's address stops at 17.
      if (!versionsHold(f[1], version)) continue;
      // saved follows job except for dbversion, which job gains at 32.
      if (saved && f[0] == "dbversion") continue;
      // The item is the name, one space and the definition that holds at this version.
      e.items.push_back(f[0] + " " + textAt(f[2], version));
      bool indexDropped = saved && (f[0] == "todo" || f[0] == "pending" || f[0] == "done");
      // An empty index field is skipped before textAt, and a ranged index that does not hold yet
      // also gives "".
      std::string index = f[3].empty() ? "" : textAt(f[3], version);
      if (!index.empty() && !indexDropped) e.items.push_back(index);
    }
    return e;
  }
  // Tables absent from kHistories exist only at 32, so their items and engine come straight from
  // kCurrentSchema.
  return fromCurrentSchema(table);  // the tables new at 32
}

// Lines indented otherwise than by one tab in the version-32 schema.
const struct {
  // Table whose lines use a different indent.
  const char* table;
  const char* column;  // null: every column of the table
  // Exact whitespace before the column name.
  const char* indent;
} kOtherIndents[] = {
    {"jobidmax", nullptr, "        "},
    {"jobid", nullptr, "        "},
    {"supeconfig", nullptr, "   "},
    {"user_subjob_limits", nullptr, "   "},
    {"pgrp_subjob_limits", nullptr, "   "},
    {"job", "dbversion", "   "},
};

// A table-wide row matches every column of that table; a column row matches only that column, so
// job's dbversion gets three spaces while job's other lines keep a tab.
std::string expectedIndent(const std::string& table, const std::string& column) {
  for (const auto& other : kOtherIndents) {
    if (table == other.table && (other.column == nullptr || column == other.column)) return other.indent;
  }
  // Anything not listed is expected to be indented by one tab.
  return "\t";
}

// clang-format on

TEST(KnSchemaHistory, Version32MatchesTheCurrentSchemaItemByItem) {
  // The creates at 32 are compared to kCurrentSchema by position, so both must list the tables in
  // the same order.
  std::vector<Create> creates = createsIn(statementsAt(32));
  const size_t tableCount = sizeof(kCurrentSchema) / sizeof(kCurrentSchema[0]);
  // Asserted so that the loop cannot index past the creates when a table is missing or extra.
  ASSERT_EQ(tableCount, creates.size());
  for (size_t t = 0; t < tableCount; ++t) {
    const char* name = kCurrentSchema[t].name;
    const Create& got = creates[t];
    SCOPED_TRACE(std::string("table ") + name);
    // Checks that the table at this position is the one expected, not only that the items match.
    EXPECT_EQ(name, got.name);
    EXPECT_EQ("", got.problem);
    // Items come from the history rows at 32 where a table has them, so this also checks those
    // rows against the statements.
    Expected want = expectedCreate(name, 32);
    EXPECT_EQ(want.closing, got.closing);
    const Strings& items = want.items;
    // Asserted before the item loop so that a count mismatch shows the items actually produced.
    ASSERT_EQ(items.size(), got.items.size()) << join(got.items, "|");
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i], got.items[i]) << "item " << i;
    // Indents are checked per item line through its column name, so an index sharing a line does
    // not count as a line of its own.
    for (size_t i = 0; i < got.indents.size(); ++i) {
      EXPECT_EQ(expectedIndent(got.name, got.columnNames[i]), got.indents[i]) << got.columnNames[i];
    }
  }
}

TEST(KnSchemaHistory, Version32RunsItsStatementsInOrder) {
  // First lines of all 50 statements at 32, in order, with the default login leading the seed
  // rows.
  static const char* const kFirstLines[] = {
      "CREATE TABLE tableversion",
      "INSERT INTO tableversion (version) VALUES (32)",
      "CREATE TABLE supervisor",
      "CREATE TABLE passwd",
      "CREATE TABLE user",
      "CREATE TABLE grp",
      "CREATE TABLE hold",
      "CREATE TABLE locked",
      "CREATE TABLE configured",
      "CREATE TABLE banned",
      "CREATE TABLE restriction",
      "CREATE TABLE reservation",
      "REPLACE INTO user (name, access) VALUES (\"alice\", 0xFFFFFFFF)",
      "REPLACE INTO user (name, access) VALUES (\"system\", 0xFFFFFFFF)",
      "REPLACE INTO user (name, access) VALUES (\"kinu\", 0xFFFFFFFF)",
      "REPLACE INTO user (name, access) VALUES (\"root\", 0xFFFFFFFF)",
      "REPLACE INTO user (name, access) VALUES (\"Administrator\", 0xFFFFFFFF)",
      "REPLACE INTO user (name, access) VALUES (\"kinusupe\", 0xFFFFFFFF)",
      "CREATE TABLE badsubjob",
      "CREATE TABLE chromo",
      "CREATE TABLE token",
      "CREATE TABLE duty",
      "CREATE TABLE globalevent",
      "CREATE TABLE missedevent",
      "CREATE TABLE lostevent",
      "CREATE TABLE globalcallback",
      "CREATE TABLE globalresource",
      "CREATE TABLE log",
      "CREATE TABLE hostgroup",
      "CREATE TABLE cluster",
      "CREATE TABLE assignment",
      "CREATE TABLE jobidmax",
      "INSERT INTO jobidmax (id) VALUES (999)",
      "CREATE TABLE jobid",
      "INSERT INTO jobid (id) VALUES (249)",
      "CREATE TABLE job",
      "CREATE TABLE saved",
      "CREATE TABLE host",
      "CREATE TABLE postboard",
      "CREATE TABLE hostconfig",
      "CREATE TABLE mode",
      "CREATE TABLE pendingreason",
      "CREATE TABLE variable",
      "CREATE TABLE setting",
      "CREATE TABLE summary",
      "CREATE TABLE tally",
      "CREATE TABLE mailqueue",
      "CREATE TABLE supeconfig",
      "CREATE TABLE user_subjob_limits",
      "CREATE TABLE pgrp_subjob_limits",
  };
  Strings statements = statementsAt(32);
  const size_t count = sizeof(kFirstLines) / sizeof(kFirstLines[0]);
  // A missing or extra statement fails here before the loop would read past the list.
  ASSERT_EQ(count, statements.size());
  for (size_t i = 0; i < count; ++i) {
    std::string s = statements[i];
    // Only the first line is compared; the body of each create is checked by the other tests.
    EXPECT_EQ(kFirstLines[i], s.substr(0, s.find('\n'))) << "statement " << i + 1;
    // Single-line statements end in their one line feed.
    if (!isCreate(s)) {
      // A single-line statement's only line feed is its last character, so nothing follows it.
      EXPECT_EQ(s.size() - 1, s.find('\n')) << "statement " << i + 1;
    }
  }
}

// Full texts, with every line feed, tab and space, of statements that
// exercise each layout rule.
TEST(KnSchemaHistory, ExactTextOfChosenStatements) {
  // Each case compares the whole text of one create at one version, indentation and line feeds
  // included.
  static const struct {
    // Version whose construction is built.
    int version;
    // Table whose create is taken from that construction.
    const char* table;
    // Expected statement text, ending in its line feed.
    const char* text;
  } cases[] = {
      {32, "tableversion", "CREATE TABLE tableversion\n(\n\tversion INTEGER\n)\n"},
      {32, "grp",
       "CREATE TABLE grp\n(\n\tuq CHAR(255) PRIMARY KEY,\n\tuser CHAR(255), INDEX(user),\n"
       "\tname CHAR(255), INDEX(name),\n\taccess INTEGER,\n\tvalid INTEGER DEFAULT 1,\n"
       "\tlastupdate INTEGER\n)\n"},
      {32, "restriction",
       "CREATE TABLE restriction\n(\n\taddress CHAR(17), INDEX(address),\n"
       "\tjobid INTEGER, INDEX(jobid),\n\ttimeout INTEGER, UNIQUE (address, jobid)\n) "
       "ENGINE=MEMORY\n"},
      {32, "jobidmax", "CREATE TABLE jobidmax\n(\n        id INTEGER\n)\n"},
      {32, "jobid",
       "CREATE TABLE jobid\n(\n        id INTEGER PRIMARY KEY AUTO_INCREMENT,\n"
       "        realid INTEGER, INDEX(realid),\n        serverid INTEGER\n)\n"},
      {32, "supeconfig",
       "CREATE TABLE supeconfig\n(\n   name VARCHAR(255) PRIMARY KEY,\n   intval INTEGER,\n"
       "   strval VARCHAR(65000)\n) ENGINE=MEMORY DEFAULT CHARSET=latin1\n"},
      {32, "pgrp_subjob_limits",
       "CREATE TABLE pgrp_subjob_limits\n(\n   user CHAR(64) PRIMARY KEY,\n   value INTEGER\n"
       ") ENGINE=MEMORY\n"},
      {4, "grp", "CREATE TABLE grp\n(\n\tuser CHAR(255),\n\tname CHAR(255)\n)\n"},
      {8, "grp",
       "CREATE TABLE grp\n(\n\tuq CHAR(255) PRIMARY KEY,\n\tuser CHAR(255), INDEX(user),\n"
       "\tname CHAR(255), INDEX(name),\n\taccess INTEGER\n)\n"},
      {8, "restriction",
       "CREATE TABLE restriction\n(\n\taddress INTEGER, INDEX(address),\n\tjobid INTEGER, "
       "INDEX(jobid)\n)\n"},
      {23, "restriction",
       "CREATE TABLE restriction\n(\n\taddress CHAR(17), INDEX(address),\n"
       "\tjobid INTEGER, INDEX(jobid),\n\ttimeout INTEGER\n)\n"},
      {24, "restriction",
       "CREATE TABLE restriction\n(\n\taddress CHAR(17), INDEX(address),\n"
       "\tjobid INTEGER, INDEX(jobid),\n\ttimeout INTEGER, UNIQUE (address, jobid)\n) "
       "ENGINE=MEMORY\n"},
      {18, "jobid",
       "CREATE TABLE jobid\n(\n        id INTEGER PRIMARY KEY AUTO_INCREMENT,\n        serverid "
       "INTEGER\n)\n"},
      {22, "hold",
       "CREATE TABLE hold\n(\n\tmacaddress CHAR(17) PRIMARY KEY,\n\ttimeout INTEGER\n)\n"},
      {23, "hold",
       "CREATE TABLE hold\n(\n\tmacaddress CHAR(17) PRIMARY KEY,\n\ttimeout INTEGER\n) "
       "ENGINE=MEMORY\n"},
      {30, "configured",
       "CREATE TABLE configured\n(\n\tmacaddress CHAR(17) PRIMARY KEY\n) ENGINE=MEMORY\n"},
      {31, "configured",
       "CREATE TABLE configured\n(\n\tmacaddress CHAR(17) PRIMARY KEY\n) ENGINE=MEMORY\n"},
      {20, "summary",
       "CREATE TABLE summary\n(\n\tuq CHAR(255) PRIMARY KEY,\n\ttag CHAR(255), INDEX(tag),\n"
       "\tname TEXT,\n\ttotal INTEGER\n)\n"},
      {23, "tally",
       "CREATE TABLE tally\n(\n\tname CHAR(255) PRIMARY KEY,\n\ttarget CHAR(255),\n"
       "\tparameters CHAR(255),\n\tclass INTEGER\n) ENGINE=MEMORY\n"},
      {0, "user",
       "CREATE TABLE user\n(\n\tname CHAR(255) PRIMARY KEY,\n\tpasswd CHAR(255),\n\taccess "
       "INTEGER,\n"
       "\ttimeadded INTEGER\n)\n"},
      {7, "user",
       "CREATE TABLE user\n(\n\tname CHAR(255) PRIMARY KEY,\n\tpasswd CHAR(255),\n"
       "\taccess INTEGER DEFAULT 2147483647,\n\ttimeadded INTEGER\n)\n"},
      {7, "passwd",
       "CREATE TABLE passwd\n(\n\tuser CHAR(255) PRIMARY KEY,\n\tpasswd CHAR(255)\n)\n"},
      {0, "globalcallback",
       "CREATE TABLE globalcallback\n(\n\tid INTEGER PRIMARY KEY AUTO_INCREMENT,\n\tlanguage "
       "INTEGER,\n"
       "\tcode TEXT,\n\tcount INTEGER,\n\tmax INTEGER,\n\ttriggers TEXT,\n\tvalid INTEGER,\n"
       "\tready INTEGER,\n\tuser CHAR(64)\n)\n"},
      {0, "job",
       "CREATE TABLE job\n(\n\tid INTEGER PRIMARY KEY AUTO_INCREMENT,\n\tpid INTEGER,\n\tpgrp "
       "INTEGER,\n"
       "\tbranch CHAR(255),\n\tpriority INTEGER,\n\tstatus INTEGER,\n\tuser CHAR(64),\n"
       "\tname CHAR(128),\n\tlabel CHAR(128),\n\tpackage TEXT,\n\tmemory INTEGER,\n\tflags "
       "INTEGER,\n"
       "\tcpus INTEGER,\n\ttodo INTEGER,\n\trequirements CHAR(255),\n\tdata TEXT,\n\tenv TEXT,\n"
       "\taccount TEXT,\n\tprototype CHAR(255),\n\tpath TEXT,\n\treason TEXT,\n\tcpustally "
       "CHAR(128),\n"
       "\ttodotally CHAR(128),\n\ttimesubmit INTEGER,\n\ttimecomplete INTEGER\n)\n"},
      {0, "hostconfig",
       "CREATE TABLE hostconfig\n(\n\taddress INTEGER PRIMARY KEY,\n\tinfo TEXT\n)\n"},
  };
  // A table missing at the version gives "" from createOf, which fails against the full expected
  // text.
  for (const auto& c : cases) {
    std::string got = createOf(statementsAt(c.version), c.table);
    EXPECT_EQ(c.text, got) << c.table << " at " << c.version;
  }
  // The job and saved creates at 32 are too long to write out, so only their ends are compared.
  Strings current = statementsAt(32);
  std::string job = createOf(current, "job");
  // The last column of job takes its own three-space indent while the line before keeps a tab.
  const std::string jobEnd = "\tprod_custom5 TEXT,\n   dbversion INTEGER\n)\n";
  // Asserted so that substr below never starts before the text.
  ASSERT_GE(job.size(), jobEnd.size());
  EXPECT_EQ(jobEnd, job.substr(job.size() - jobEnd.size()));
  std::string saved = createOf(current, "saved");
  // saved ends one column earlier than job, with no comma after its last line.
  const std::string savedEnd = "\tprod_custom4 TEXT,\n\tprod_custom5 TEXT\n)\n";
  ASSERT_GE(saved.size(), savedEnd.size());
  EXPECT_EQ(savedEnd, saved.substr(saved.size() - savedEnd.size()));
  // Position 12 is the first seed row, the running account's, right after the twelve statements
  // before it; position 34 is the insert that follows the create of jobid.
  EXPECT_EQ("REPLACE INTO user (name, access) VALUES (\"alice\", 0xFFFFFFFF)\n", current[12]);
  EXPECT_EQ("REPLACE INTO user (name, access) VALUES (\"system\", 0xFFFFFFFF)\n", current[13]);
  EXPECT_EQ("INSERT INTO jobid (id) VALUES (249)\n", current[34]);
}

// Lines that a table has, or lacks, at a version where its history changes.
TEST(KnSchemaHistory, HistoriesChangeAtTheirVersions) {
  // Each case names one whole item line, with indent and trailing comma, that a create has or
  // lacks at a version.
  static const struct {
    int version;
    const char* table;
    // An item line as it appears in the create, without its line feed.
    const char* line;
    // Whether the line must be present.
    bool present;
  } cases[] = {
      {17, "job", "\tid INTEGER PRIMARY KEY AUTO_INCREMENT,", true},
      {18, "job", "\tid INTEGER PRIMARY KEY,", true},
      {18, "job", "\tid INTEGER PRIMARY KEY AUTO_INCREMENT,", false},
      {4, "job", "\tpgrp INTEGER,", true},
      {5, "job", "\tpgrp INTEGER, INDEX(pgrp),", true},
      {17, "job", "\tuser CHAR(64), INDEX(user),", true},
      {18, "job", "\tuser CHAR(64) BINARY, INDEX(user),", true},
      {20, "job", "\treasonlevel INT,", true},
      {21, "job", "\treasonlevel INT,", false},
      {22, "job", "\ttodo INTEGER,", true},
      {23, "job", "\ttodo INTEGER, INDEX(todo),", true},
      {31, "job", "\teta INTEGER", true},
      {17, "host", "\taddress INTEGER PRIMARY KEY,", true},
      {17, "host", "\tmacaddress CHAR(17) PRIMARY KEY,", false},
      {18, "host", "\tmacaddress CHAR(17) PRIMARY KEY,", true},
      {18, "host", "\taddress INTEGER,", true},
      {2, "host", "\tresources CHAR(255),", true},
      {4, "host", "\tresources TEXT,", true},
      {17, "duty", "\taddress INTEGER,", true},
      {18, "duty", "\taddress INTEGER,", false},
      {18, "duty", "\tmacaddress CHAR(17),", true},
      {23, "duty", "\tmacaddress CHAR(17), INDEX(macaddress(17)),", true},
      {26, "assignment", "\tmacaddress CHAR(17), INDEX(macaddress(17)),", false},
      {27, "assignment", "\tmacaddress CHAR(17), INDEX(macaddress(17)),", true},
      {13, "assignment", "\tname CHAR(255) PRIMARY KEY,", true},
      {14, "assignment", "\tuq CHAR(255) PRIMARY KEY,", true},
      {19, "user", "\taccess INTEGER DEFAULT 2147483647,", true},
      {20, "user", "\taccess INTEGER UNSIGNED DEFAULT 0x80000000,", true},
      {17, "lostevent", "\tlastupdate INTEGER", true},
      {18, "lostevent", "\tlastupdate INTEGER", false},
      {14, "lostevent", "\tworkid CHAR(100),", true},
  };
  // The create is asserted non-empty so that a missing table fails loudly instead of reading as an
  // absent line.
  for (const auto& c : cases) {
    std::string create = createOf(statementsAt(c.version), c.table);
    ASSERT_FALSE(create.empty()) << c.table << " at " << c.version;
    bool found = ("\n" + create).find("\n" + std::string(c.line) + "\n") != std::string::npos;
    EXPECT_EQ(c.present, found) << c.table << " at " << c.version << ": " << c.line;
  }
}

// Counts include the seed rows written with the test login; e.g. at 0 that is 10 creates and 2
// seed rows, 12 statements, and at 4 it is 12 creates, 1 record and 3 seed rows, 16.
TEST(KnSchemaHistory, TablesAndCountsByVersion) {
  static const struct {
    int version;
    int statements;  // with the running account's name known
    // Created tables in order, separated by single spaces.
    const char* tables;
  } cases[] = {
      {0, 12,
       "user badsubjob duty globalevent lostevent globalcallback globalresource job host "
       "hostconfig"},
      {4, 16,
       "tableversion user grp badsubjob duty globalevent lostevent globalcallback globalresource "
       "job host "
       "hostconfig"},
      {8, 19,
       "tableversion passwd user grp restriction badsubjob duty globalevent lostevent "
       "globalcallback "
       "globalresource assignment job host hostconfig"},
      {12, 22,
       "tableversion master_database passwd user grp restriction badsubjob duty globalevent "
       "lostevent "
       "globalcallback globalresource joblog assignment job host hostconfig"},
      {17, 27,
       "tableversion master_database passwd user grp restriction reservation badsubjob duty "
       "globalevent "
       "lostevent globalcallback globalresource log hostgroup cluster assignment job host "
       "hostconfig mode"},
      {18, 33,
       "tableversion supervisor passwd user grp banned restriction reservation badsubjob duty "
       "globalevent "
       "missedevent lostevent globalcallback globalresource log hostgroup cluster assignment "
       "jobidmax jobid "
       "job host postboard hostconfig mode"},
      {21, 41,
       "tableversion supervisor passwd user grp locked configured banned restriction reservation "
       "badsubjob "
       "duty globalevent missedevent lostevent globalcallback globalresource log hostgroup cluster "
       "assignment jobidmax jobid job host postboard hostconfig mode pendingreason variable "
       "setting summary "
       "mailqueue"},
      {23, 46,
       "tableversion supervisor passwd user grp hold locked configured banned restriction "
       "reservation "
       "badsubjob chromo token duty globalevent missedevent lostevent globalcallback "
       "globalresource log "
       "hostgroup cluster assignment jobidmax jobid job saved host postboard hostconfig mode "
       "pendingreason "
       "variable setting summary tally mailqueue"},
      {31, 47,
       "tableversion supervisor passwd user grp hold locked configured banned restriction "
       "reservation "
       "badsubjob chromo token duty globalevent missedevent lostevent globalcallback "
       "globalresource log "
       "hostgroup cluster assignment jobidmax jobid job saved host postboard hostconfig mode "
       "pendingreason "
       "variable setting summary tally mailqueue"},
      {32, 50, nullptr},  // the tables are checked against the version-32 schema above
  };
  // Every case checks the statement count; the table names are checked only when listed.
  for (const auto& c : cases) {
    Strings statements = statementsAt(c.version);
    EXPECT_EQ(static_cast<size_t>(c.statements), statements.size()) << "version " << c.version;
    // Version 32's table names are covered by the item-by-item test against kCurrentSchema.
    if (c.tables == nullptr) continue;
    Strings names;
    for (const Create& create : createsIn(statements)) names.push_back(create.name);
    // Names are joined with single spaces to match the case text exactly.
    EXPECT_EQ(c.tables, join(names, " ")) << "version " << c.version;
  }
}

// Each case lists the verb once, then the seeded names in the order written; the names are read
// back out of the statements.
TEST(KnSchemaHistory, UserSeedRowsByVersion) {
  static const struct {
    int version;
    // A null login leaves the running account's row out.
    const char* login;
    const char* rows;  // names in the order written, after the verb
  } cases[] = {
      {0, "alice", "INSERT kinu root"},
      {4, "alice", "INSERT kinu root Administrator"},
      {16, "alice", "INSERT system kinu root Administrator"},
      {20, "alice", "INSERT system kinu root Administrator"},
      {21, "alice", "REPLACE alice system kinu root Administrator"},
      {21, nullptr, "REPLACE system kinu root Administrator"},
      {25, "alice", "REPLACE alice system kinu root Administrator"},
      {26, "alice", "REPLACE alice system kinu root Administrator kinusupe"},
      {32, nullptr, "REPLACE system kinu root Administrator kinusupe"},
      {32, "root", "REPLACE root system kinu root Administrator kinusupe"},
  };
  for (const auto& c : cases) {
    Strings words;
    for (const std::string& s : statementsAt(c.version, c.login)) {
      for (const char* verb : {"INSERT", "REPLACE"}) {
        // Every seed row has this head and the same access value, so the name sits between the
        // head and the closing quote.
        std::string head = std::string(verb) + " INTO user (name, access) VALUES (\"";
        // Statements that are not seed rows of user are skipped, and each statement can match only
        // one of the two verbs.
        if (s.rfind(head, 0) != 0) continue;
        // The search starts after the head so that the name is read from its start.
        size_t end = s.find("\", 0xFFFFFFFF)\n", head.size());
        ASSERT_NE(std::string::npos, end) << s;
        // The tail "\", 0xFFFFFFFF)\n" is 15 characters, so this checks that nothing follows the
        // seed row.
        EXPECT_EQ(s.size(), end + 15) << s;
        // The first seed row sets the verb, and every later row must use the same one.
        if (words.empty()) words.push_back(verb);
        EXPECT_EQ(words[0], verb) << "version " << c.version;
        // With login "root" at 32 the name appears twice, since the account row is written besides
        // the fixed root row.
        words.push_back(s.substr(head.size(), end - head.size()));
      }
    }
    // At 20 the test login is absent even though it was passed, because the account row starts at
    // 21.
    EXPECT_EQ(c.rows, join(words, " ")) << "version " << c.version;
  }
  // Without the running account's name, its row is the only one missing.
  EXPECT_EQ(statementsAt(31).size() - 1, statementsAt(31, nullptr).size());
  // At 20 the account row does not exist, so leaving out the login changes nothing.
  EXPECT_EQ(statementsAt(20).size(), statementsAt(20, nullptr).size());
}

// Every version from 0 to 32 is built; at 0 there is neither a tableversion table nor a record.
TEST(KnSchemaHistory, EveryVersionButZeroRecordsItself) {
  // 32 is the highest version the history accepts, as RefusesVersionsOutsideTheRange shows.
  for (int version = 0; version <= 32; ++version) {
    Strings records;
    for (const std::string& s : statementsAt(version)) {
      if (s.find("tableversion (version)") != std::string::npos) records.push_back(s);
    }
    // Version 0 has no tableversion table, so it cannot record itself.
    if (version == 0) {
      EXPECT_TRUE(records.empty());
      EXPECT_EQ("", createOf(statementsAt(0), "tableversion"));
      continue;
    }
    // A request for 3 records 4, since 3 is built as 4.
    int recorded = version == 3 ? 4 : version;
    // Exactly one record per construction, so a doubled "record" entry fails here.
    ASSERT_EQ(1u, records.size()) << "version " << version;
    EXPECT_EQ("INSERT INTO tableversion (version) VALUES (" + std::to_string(recorded) + ")\n",
              records[0])
        << "version " << version;
  }
}

// Version 3 must give the very statements of 4 and still differ from those of 2.
TEST(KnSchemaHistory, Version3BuildsTheStorageOf4) {
  Strings three = statementsAt(3);
  // Checked first, so an empty build for 3 fails here instead of passing as equal to another empty
  // list.
  ASSERT_FALSE(three.empty());
  EXPECT_EQ(statementsAt(4), three);
  EXPECT_NE(statementsAt(2), three);
}

// Every version, statement by statement, against the histories written out
// above: the statement list, the seed rows, and each create's items and
// closing line.
TEST(KnSchemaHistory, EveryVersionFollowsTheHistories) {
  // Rebuilds each version's statements from kStatementList, kSeedRows and kHistories and compares
  // them with the real ones.
  for (int version = 0; version <= 32; ++version) {
    // Version 3 would expect a record of 3 here, but it records 4; Version3BuildsTheStorageOf4
    // covers it.
    if (version == 3) continue;  // built as 4, checked above
    SCOPED_TRACE("version " + std::to_string(version));
    Strings want;
    std::vector<Expected> creates;
    // Entries are taken in list order and kept only where their versions hold, giving the expected
    // first lines.
    for (const auto& entry : kStatementList) {
      if (!versionsHold(entry.versions, version)) continue;
      std::string kind = entry.kind;
      if (kind == "create") {
        want.push_back(std::string("CREATE TABLE ") + entry.text);
        // One Expected per create, in statement order, for the item comparison below.
        creates.push_back(expectedCreate(entry.text, version));
      } else if (kind == "record") {
        // The record carries the requested version itself.
        want.push_back("INSERT INTO tableversion (version) VALUES (" + std::to_string(version) +
                       ")");
      } else if (kind == "fixed") {
        want.push_back(entry.text);
      } else {
        // Any other kind is the seed block, expanded into one row per seed whose versions hold.
        for (const auto& row : kSeedRows) {
          if (!versionsHold(row.versions, version)) continue;
          // Rows are inserted up to 20 and replaced from 21, the version that adds the running
          // account's row.
          std::string verb = version <= 20 ? "INSERT" : "REPLACE";
          // Null stands for the running account, which statementsAt fills with the test login.
          std::string name = row.name ? row.name : "alice";
          want.push_back(verb + " INTO user (name, access) VALUES (\"" + name + "\", 0xFFFFFFFF)");
        }
      }
    }
    Strings got = statementsAt(version);
    Strings firstLines;
    // Only first lines are compared here; items and closing lines are checked below.
    for (const std::string& s : got) firstLines.push_back(s.substr(0, s.find('\n')));
    // The lists are compared joined, so one failure shows the whole difference, and it is asserted
    // so the create loop never runs against a wrong list.
    ASSERT_EQ(join(want, "\n"), join(firstLines, "\n"));
    std::vector<Create> parsed = createsIn(got);
    // Expected and parsed creates are both in statement order, so they pair by position.
    ASSERT_EQ(creates.size(), parsed.size());
    for (size_t i = 0; i < parsed.size(); ++i) {
      // Items are compared joined by '|', so a missing, extra or reordered item shows in one
      // message.
      EXPECT_EQ(join(creates[i].items, "|"), join(parsed[i].items, "|")) << parsed[i].name;
      EXPECT_EQ(creates[i].closing, parsed[i].closing) << parsed[i].name;
    }
  }
}

// Every create at every version keeps the layout rules and names each
// column once; a slip in the history (two rows of one name alive at the same
// version, a column without a definition) shows here.
TEST(KnSchemaHistory, EveryCreateIsWellFormedAtEveryVersion) {
  // Covers every version, including 3, with rules that need no history notes.
  for (int version = 0; version <= 32; ++version) {
    for (const Create& c : createsIn(statementsAt(version))) {
      SCOPED_TRACE(c.name + " at " + std::to_string(version));
      // An empty problem means every layout rule held: a final line feed, the head and "(", and
      // commas on every item line but the last.
      EXPECT_EQ("", c.problem);
      // A create with no item lines would break parseCreate's head rule already; this also fails
      // if none were parsed.
      EXPECT_FALSE(c.columnNames.empty());
      for (size_t i = 0; i < c.columnNames.size(); ++i) {
        // Each name is compared with every earlier one, so two rows of one name alive at once fail
        // here.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(c.columnNames[j], c.columnNames[i]);
        // Only the three indents used in kOtherIndents and the default tab are allowed.
        EXPECT_TRUE(c.indents[i] == "\t" || c.indents[i] == "        " || c.indents[i] == "   ");
      }
      // Each item must hold a space or a bracket, so a bare name with nothing after it fails.
      for (const std::string& item : c.items)
        EXPECT_NE(std::string::npos, item.find_first_of(" ("));
      // Only a bare ")" and the two engine clauses of the version-32 schema may close a create.
      EXPECT_TRUE(c.closing == ")" || c.closing == ") ENGINE=MEMORY" ||
                  c.closing == ") ENGINE=MEMORY DEFAULT CHARSET=latin1");
    }
  }
}

TEST(KnSchemaHistory, SavedFollowsJob) {
  // The column lines of saved as step 22 to 23 creates it.
  static const char* const kSavedAt23 =
      "id INTEGER PRIMARY KEY|serverid INTEGER|pid INTEGER|pgrp INTEGER|INDEX(pgrp)"
      "|cluster TEXT|priority INTEGER|localorder INTEGER|globalorder INTEGER|status INTEGER"
      "|INDEX(status)|subjobstatus INTEGER|INDEX(subjobstatus)|agendastatus INTEGER"
      "|INDEX(agendastatus)|user CHAR(64) BINARY|INDEX(user)|domain CHAR(255)|INDEX(domain)"
      "|name CHAR(255)|label CHAR(255)|queue CHAR(255)|package LONGTEXT|flags INTEGER"
      "|cpus INTEGER|immediatecpus INTEGER|todo INTEGER|watch INTEGER|restrictions TEXT"
      "|requirements TEXT|reservations TEXT|hosts TEXT|omithosts TEXT|hostorder TEXT"
      "|groups TEXT|omitgroups TEXT|data LONGTEXT|env TEXT|pathmap TEXT|notes TEXT|account TEXT"
      "|prototype CHAR(255)|kind CHAR(255)|path TEXT|reason TEXT|cpustally CHAR(128)"
      "|todotally CHAR(128)|lastupdate INTEGER|timesubmit INTEGER|timestart INTEGER"
      "|timecomplete INTEGER|timeout INTEGER|start INTEGER|pending INTEGER|maskstatus INTEGER"
      "|waiting INTEGER|done INTEGER|retrysubjob INTEGER|retrywork INTEGER|stub TEXT"
      "|INDEX(stub(255))|dependency TEXT|mailaddress TEXT|prototypepath TEXT|sourcehost INTEGER"
      "|deadline INTEGER|events INTEGER|eta INTEGER";
  // At 22 there is no saved table.
  EXPECT_EQ("", createOf(statementsAt(22), "saved"));
  Create saved = parseCreate(createOf(statementsAt(23), "saved"));
  // Items are compared joined by '|', the form kSavedAt23 is written in.
  EXPECT_EQ(kSavedAt23, join(saved.items, "|"));
  // saved has no engine clause at 23.
  EXPECT_EQ(")", saved.closing);
}

TEST(KnSchemaHistory, RefusesVersionsOutsideTheRange) {
  // One below the range and two above it, 33 being the first version past 32.
  static const int cases[] = {-1, 33, 100};
  for (int version : cases) {
    KnStringList list;
    // The list starts with one entry so the test can see that a refused version leaves it
    // untouched.
    list.append(new KnString("kept"));
    KnString login("alice");
    // An out-of-range version is refused even with a login and a list given.
    EXPECT_FALSE(KnSchemaHistory::constructionStatements(version, &login, &list)) << version;
    // Asserted so that at(0) below is read only when the entry is still there.
    ASSERT_EQ(1, list.count()) << version;
    EXPECT_EQ(KnString("kept"), *list.at(0));
  }
  KnString login("alice");
  // A valid version with a null list is also refused.
  EXPECT_FALSE(KnSchemaHistory::constructionStatements(32, &login, nullptr));
}

}  // namespace
