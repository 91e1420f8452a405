/*
 * Lays out the upgrade chain as data: for every schema version below the latest, one Step lists,
 * in order, the actions that take a storage to the next version. Small local builders turn a
 * statement text, a column list or an operation into a fully filled Action or JobStatement, so
 * each table entry stays one line. allSteps keeps the table in a function-local static that is
 * built on the first call, and step scans it for the entry whose from matches. In every step that
 * has an EachJob, MarkJobIdHigh or WriteJobIdHigh action, a gather action comes earlier in the
 * same list, so the ids those actions use are collected first.
 */
#include "schema/KnUpgradeData.h"

#include "schema/KnSchemaData.h"

// The tables below are laid out by hand, one entry a line.
// clang-format off

namespace {

using Action = KnUpgradeData::Action;
using Indent = KnUpgradeData::Indent;
using JobKind = KnUpgradeData::JobKind;
using JobStatement = KnUpgradeData::JobStatement;
using Op = KnUpgradeData::Op;
using Step = KnUpgradeData::Step;
using Columns = std::vector<const char*>;

// A one-line reported statement.
Action run(const char* line) {
  // Empty columns make the Statement a single line, so the indent has no effect and the closing is
  // empty. logJobs is false and perJob is empty because only EachJob reads them. For example,
  // run("DROP TABLE joblog") yields an Op::Run whose text is exactly that line.
  return {Op::Run, {line, {}, Indent::Tab, ""}, false, {}};
}

// A reported statement sent as first line, "(", column lines and closing.
Action lines(const char* first, Columns columns, Indent indent = Indent::Tab,
             const char* closing = ")") {
  // The first line is kept as given, trailing space included, as in step 14 to 15's "ALTER TABLE
  // passwd ADD COLUMN ". indent defaults to a tab and closing to ")". Step 31 to 32 passes ")
  // ENGINE=MEMORY" so the engine clause rides on the closing line, and some steps pass three-space
  // or eight-space indents.
  return {Op::Run, {first, columns, indent, closing}, false, {}};
}

// An action that sends no statement of its own.
Action act(Op op) { return {op, {"", {}, Indent::Tab, ""}, false, {}}; }

// The per-job statements, run silently for every gathered job in list order.
Action eachJob(bool logJobs, std::vector<JobStatement> perJob) {
  // The statement is left blank because EachJob reads only logJobs and perJob. The tables pass
  // logJobs true in steps 17 to 18, 20 to 21 and 21 to 22. They pass false in the three earlier
  // steps with per-job work: 4 to 5, 7 to 8 and 14 to 15.
  return {Op::EachJob, {"", {}, Indent::Tab, ""}, logJobs, perJob};
}

// The created database is named after the job, so a CreateBucket entry stores neither suffix nor
// rest. In step 4 to 5 it comes first in the per-job list, so the bucket exists before the renames
// that follow it.
JobStatement createBucket() { return {JobKind::CreateBucket, "", ""}; }
// Rename uses only the suffix, which picks the job's table that moves into its bucket. Step 4 to 5
// moves callback, event, work and subjob this way.
JobStatement rename(const char* suffix) { return {JobKind::Rename, suffix, ""}; }
// Alter places rest right after the table name, so every rest in the tables starts with a space,
// as in " ADD COLUMN (lastupdate INTEGER)". The suffix picks which of the job's tables is changed.
JobStatement alter(const char* suffix, const char* rest) {
  return {JobKind::Alter, suffix, rest};
}
// Both id-row kinds are built entirely from the job id, a quarter of it or the id twice, so they
// carry no text. JobIdQuarter appears only in step 17 to 18, and JobIdPair only in step 20 to 21.
JobStatement jobIdQuarter() { return {JobKind::JobIdQuarter, "", ""}; }
JobStatement jobIdPair() { return {JobKind::JobIdPair, "", ""}; }

// These are builders for actions that send no statement of their own. gather and gatherAscending
// collect the job ids, and the three high-mark actions later in a step work over them.
Action gather() { return act(Op::GatherJobIds); }
// The ascending gather is used only by step 31 to 32. It runs there as the first action, before
// the ALTER that adds dbversion to the job table.
Action gatherAscending() { return act(Op::GatherJobIdsAscending); }
// markHigh ends each step from 22 to 23 through 30 to 31, each time right after a gather.
Action markHigh() { return act(Op::MarkJobIdHigh); }
// writeHigh ends steps 17 to 18, 20 to 21 and 21 to 22, each time after the EachJob that tracks
// the highest id.
Action writeHigh() { return act(Op::WriteJobIdHigh); }
// writeHighWithRow ends only step 31 to 32. No EachJob runs in that step, so the highest id is the
// last one from its ascending gather.
Action writeHighWithRow() { return act(Op::WriteJobIdHighWithRow); }

// The four MODIFY statements that steps 21 to 22 and 22 to 23 both send.
Action jobData() { return run("ALTER TABLE job MODIFY COLUMN data LONGTEXT"); }
// In step 21 to 22 these four run after gather and before DELETE FROM jobid. In step 22 to 23 they
// run before the ALTER that adds eta and events to job. Only the text is shared, since each call
// returns its own Action.
Action badSubjobData() { return run("ALTER TABLE badsubjob MODIFY COLUMN data LONGTEXT"); }
Action logData() { return run("ALTER TABLE log MODIFY COLUMN data LONGTEXT"); }
Action mailData() { return run("ALTER TABLE mailqueue MODIFY COLUMN data LONGTEXT"); }

// The columns of both subjob limit tables of version 32.
Columns subjobLimits() { return {"user CHAR(64) PRIMARY KEY,", "value INTEGER"}; }

// Every step, in order; each entry names the versions it goes between
// (built on first use, whatever the order of static initialisation).
const Step* allSteps() {
  // The function-local static is initialised when allSteps is first called, so step is usable even
  // from other static initialisers. Entries must stay ordered by from, each with to one above it.
  // The static_assert checks only the count, so a repeated or skipped from passes it, and step
  // then returns the first match or null. Order inside an entry matters too: in step 13 to 14,
  // assignment gets uq filled by the UPDATE before ADD PRIMARY KEY (uq). If the key came first,
  // rows holding the same default uq would collide.
  static const Step steps[] = {
      {0, 1, {  // the schema manager creates tableversion first
          run("ALTER TABLE job CHANGE COLUMN branch cluster TEXT"),
          run("ALTER TABLE job CHANGE COLUMN name name CHAR(255)"),
          run("ALTER TABLE job DROP COLUMN memory"),
          run("ALTER TABLE job CHANGE COLUMN label label CHAR(255)"),
          run("ALTER TABLE job ADD COLUMN (reservations CHAR(255), hosts TEXT)"),
          run("ALTER TABLE host CHANGE COLUMN name name CHAR(255)"),
          run("ALTER TABLE host CHANGE COLUMN branch cluster TEXT"),
          run("ALTER TABLE host DROP COLUMN total_memory"),
          run("ALTER TABLE host DROP COLUMN used_memory"),
      }},
      {1, 2, {
          run("ALTER TABLE job ADD COLUMN (localorder INTEGER, globalorder INTEGER)"),
      }},
      {2, 3, {}},  // only the version record
      {3, 4, {
          run("INSERT INTO user (name, access) VALUES (\"Administrator\", 0xFFFFFFFF)"),
          lines("CREATE TABLE grp", {"user CHAR(255),", "name CHAR(255)"}),
          run("ALTER TABLE host CHANGE COLUMN resources resources TEXT"),
          run("ALTER TABLE host ADD COLUMN (properties TEXT, stats TEXT)"),
      }},
      {4, 5, {  // the per-job tables move into their bucket databases
          run("CREATE INDEX job_pgrp ON job (pgrp)"),
          run("CREATE INDEX job_user ON job (user)"),
          run("CREATE INDEX job_status ON job (status)"),
          run("CREATE INDEX host_state ON host (state)"),
          run("ALTER TABLE globalcallback DROP COLUMN valid"),
          lines("CREATE TABLE assignment", {"name CHAR(255) PRIMARY KEY,", "used INTEGER,",
                                            "jobid INTEGER,", "subid INTEGER"}),
          gather(),
          eachJob(false, {createBucket(), rename("callback"), rename("event"),
                          rename("work"), rename("subjob")}),
      }},
      {5, 6, {
          run("ALTER TABLE job ADD COLUMN (queue CHAR(255), restrictions TEXT)"),
          run("ALTER TABLE job CHANGE COLUMN requirements requirements TEXT"),
          run("ALTER TABLE job CHANGE COLUMN reservations reservations TEXT"),
          run("ALTER TABLE host ADD COLUMN (queue CHAR(255), groups TEXT, restrictions TEXT)"),
          run("ALTER TABLE hostconfig ADD COLUMN (name CHAR(255), state INTEGER)"),
          run("ALTER TABLE hostconfig ADD COLUMN (cluster TEXT, total_cpus INTEGER)"),
          run("ALTER TABLE hostconfig ADD COLUMN (used_cpus INTEGER, resources TEXT)"),
          run("ALTER TABLE hostconfig ADD COLUMN (properties TEXT, stats TEXT)"),
          run("ALTER TABLE hostconfig ADD COLUMN (recontact INTEGER, flags INTEGER)"),
      }},
      {6, 7, {
          lines("CREATE TABLE passwd", {"user CHAR(255) PRIMARY KEY,", "passwd CHAR(255)"}),
      }},
      {7, 8, {
          lines("ALTER TABLE grp ADD COLUMN", {"uq CHAR(255) PRIMARY KEY,", "access INTEGER"}),
          run("CREATE INDEX grp_name ON grp (name)"),
          run("CREATE INDEX grp_user ON grp (user)"),
          lines("CREATE TABLE restriction",
                {"address INTEGER, INDEX(address), ", "jobid INTEGER, INDEX(jobid)"}),
          gather(),
          eachJob(false, {alter("work", " ADD COLUMN (data TEXT)")}),
      }},
      {8, 9, {
          lines("ALTER TABLE job ADD COLUMN", {"groups TEXT"}),
          lines("ALTER TABLE host ADD COLUMN", {"locks TEXT,", "lastcontact INTEGER"}),
      }},
      {9, 10, {
          lines("ALTER TABLE globalresource ADD COLUMN", {"exttotal INTEGER,", "extused INTEGER"}),
      }},
      {10, 11, {
          lines("CREATE TABLE master_database", {"assignment INTEGER, ", "masterhost CHAR(255)"}),
          run("INSERT INTO master_database (assignment) VALUES (1)"),
          lines("ALTER TABLE job ADD COLUMN", {"domain CHAR(255)"}),
          lines("ALTER TABLE passwd ADD COLUMN", {"domain CHAR(255)"}),
          run("ALTER TABLE user DROP COLUMN passwd"),
          run("CREATE INDEX job_domain ON job (domain)"),
      }},
      {11, 12, {
          lines("ALTER TABLE user ADD COLUMN", {"groups TEXT,", "sudouserfilter TEXT,",
                                                "sudojobfilter TEXT,", "groupaccess TEXT"}),
          lines("ALTER TABLE restriction ADD COLUMN", {"timeout INTEGER"}),
          lines("CREATE TABLE joblog",
                {"id INTEGER PRIMARY KEY AUTO_INCREMENT, ", "jobid INTEGER,", "subid INTEGER,",
                 "touched INTEGER,", "workid TEXT,", "type INTEGER,", "data TEXT"}),
          lines("ALTER TABLE job ADD COLUMN", {"lastupdate INTEGER,", "timestart INTEGER"}),
          lines("ALTER TABLE host ADD COLUMN",
                {"reason TEXT,", "requeue INTEGER,", "lastupdate INTEGER"}),
      }},
      {12, 13, {
          run("ALTER TABLE passwd DROP PRIMARY KEY"),
          lines("ALTER TABLE passwd ADD COLUMN", {"uq CHAR(255) NOT NULL"}),
          run("UPDATE passwd SET uq = CONCAT(user, '@', domain)"),
      }},
      {13, 14, {
          lines("CREATE TABLE reservation",
                {"address INTEGER PRIMARY KEY, ", "jobid INTEGER,", "subid INTEGER"}),
          run("ALTER TABLE assignment DROP PRIMARY KEY"),
          run("ALTER TABLE assignment ADD COLUMN (uq CHAR(255) NOT NULL)"),
          run("UPDATE assignment SET uq = CONCAT(name, ':', jobid, '.', subid)"),
          run("ALTER TABLE assignment ADD PRIMARY KEY (uq)"),
      }},
      {14, 15, {  // the ADD COLUMN first lines end with a space
          lines("ALTER TABLE passwd ADD COLUMN ", {"verified INTEGER"}),
          lines("ALTER TABLE duty ADD COLUMN ", {"lastupdate INTEGER"}),
          lines("ALTER TABLE globalevent ADD COLUMN ",
                {"uq INTEGER PRIMARY KEY AUTO_INCREMENT,", "lastupdate INTEGER"}),
          lines("ALTER TABLE lostevent ADD COLUMN ",
                {"uq INTEGER PRIMARY KEY AUTO_INCREMENT,", "lastupdate INTEGER"}),
          run("ALTER TABLE lostevent CHANGE workid workid TEXT"),
          lines("ALTER TABLE globalcallback ADD COLUMN ", {"lastupdate INTEGER"}),
          lines("CREATE TABLE cluster", {"name CHAR(255) PRIMARY KEY,", "weight INTEGER"}),
          lines("ALTER TABLE assignment ADD COLUMN ", {"lastupdate INTEGER"}),
          lines("ALTER TABLE job ADD COLUMN ",
                {"serverid INTEGER,", "hostorder TEXT,", "kind CHAR(255),", "reasonlevel INTEGER,",
                 "timeout INTEGER,", "pending INTEGER,", "stub TEXT"}),
          run("CREATE INDEX job_stub ON job (stub(255))"),
          lines("ALTER TABLE hostconfig ADD COLUMN ", {"lastupdate INTEGER"}),
          run("DROP TABLE joblog"),
          lines("CREATE TABLE log",
                {"id INTEGER PRIMARY KEY AUTO_INCREMENT, ", "jobid INTEGER,", "subid INTEGER,",
                 "touched INTEGER,", "workid TEXT,", "type INTEGER,", "location TEXT,",
                 "data TEXT"}),
          lines("CREATE TABLE mode", {"value INT PRIMARY KEY"}),
          gather(),
          eachJob(false,
                  {alter("subjob", " ADD COLUMN (lastupdate INTEGER)"),
                   alter("work", " ADD COLUMN (lastupdate INTEGER)"),
                   alter("event", " ADD COLUMN (uq INTEGER PRIMARY KEY AUTO_INCREMENT, lastupdate INTEGER)"),
                   alter("callback", " ADD COLUMN (lastupdate INTEGER)")}),
      }},
      {15, 16, {
          lines("ALTER TABLE host ADD COLUMN ", {"description TEXT"}),
          lines("ALTER TABLE job ADD COLUMN ", {"watch INTEGER"}),
          lines("CREATE TABLE hostgroup", {"name CHAR(255) PRIMARY KEY,", "weight INTEGER"}),
      }},
      {16, 17, {
          lines("ALTER TABLE duty ADD COLUMN ", {"preempt INTEGER"}),
          lines("ALTER TABLE badsubjob ADD COLUMN ", {"data TEXT"}),
      }},
      {17, 18, {  // supervisors, hosts keyed by hardware address, job ids
          lines("CREATE TABLE supervisor",
                {"id INTEGER PRIMARY KEY,", "address INTEGER,", "state INTEGER,", "lastsync INTEGER"}),
          run("DROP TABLE passwd"),
          lines("CREATE TABLE passwd",
                {"uq CHAR(255) BINARY PRIMARY KEY,", "user CHAR(255) BINARY,", "domain CHAR(255),",
                 "passwd CHAR(255),", "verified INTEGER,", "valid INTEGER,", "lastupdate INTEGER"}),
          run("ALTER TABLE user ADD COLUMN (valid INTEGER DEFAULT 1, lastupdate INTEGER)"),
          run("ALTER TABLE grp ADD COLUMN (valid INTEGER DEFAULT 1, lastupdate INTEGER)"),
          lines("CREATE TABLE banned", {"macaddress CHAR(17) PRIMARY KEY"}),
          run("DROP TABLE restriction"),
          lines("CREATE TABLE restriction", {"address CHAR(17), INDEX(address), ",
                                             "jobid INTEGER, INDEX(jobid), ", "timeout INTEGER"}),
          run("ALTER TABLE reservation ADD COLUMN (timeout INTEGER, lastupdate INTEGER)"),
          run("DROP TABLE badsubjob"),
          lines("CREATE TABLE badsubjob",
                {"pid INTEGER,", "id INTEGER, ", "count INTEGER, ", "retry INTEGER, ",
                 "status INTEGER, ", "host CHAR(255), ", "macaddress CHAR(17),", "address INTEGER,",
                 "data TEXT, ", "problem TEXT"}),
          run("ALTER TABLE duty ADD COLUMN (macaddress CHAR(17), ghost INTEGER)"),
          lines("CREATE TABLE missedevent",
                {"uq INTEGER PRIMARY KEY AUTO_INCREMENT,", "pid INTEGER,", "pgrp INTEGER,",
                 "category INTEGER, ", "jobid INTEGER,", "subid INTEGER,", "workid TEXT,",
                 "textid TEXT,", "start INTEGER, ", "inter INTEGER, ", "extra CHAR(255), ",
                 "name CHAR(128), ", "flag INTEGER, ", "callback INTEGER, ", "label CHAR(255)"}),
          run("ALTER TABLE lostevent ADD COLUMN (jobid INTEGER, textid TEXT)"),
          run("ALTER TABLE globalcallback ADD COLUMN (timesubmit INTEGER)"),
          lines("CREATE TABLE jobidmax ", {"id INTEGER"}, Indent::EightSpaces),
          run("INSERT INTO jobidmax (id) VALUES (999)"),
          lines("CREATE TABLE jobid ", {"id INTEGER PRIMARY KEY AUTO_INCREMENT,", "serverid INTEGER"},
                Indent::EightSpaces),
          run("INSERT INTO jobid (id) VALUES (249)"),
          // These two drop AUTO_INCREMENT from job.id; the leading space is theirs.
          run(" ALTER TABLE job CHANGE id tmpid INTEGER NOT NULL"),
          run(" ALTER TABLE job CHANGE tmpid id INTEGER NOT NULL"),
          lines("ALTER TABLE job ADD COLUMN",
                {"subjobstatus INTEGER,", "agendastatus INTEGER,", "omithosts TEXT,",
                 "omitgroups TEXT,", "pathmap TEXT,", "start INTEGER,", "waiting INTEGER,",
                 "done INTEGER,", "retrysubjob INTEGER,", "retrywork INTEGER,", "dependency TEXT,",
                 "mailaddress TEXT,", "prototypepath TEXT,", "sourcehost INTEGER,",
                 "deadline INTEGER"}),
          run("CREATE INDEX job_agendastatus ON job (agendastatus)"),
          run("CREATE INDEX job_subjobstatus ON job (subjobstatus)"),
          // Hosts keep their address but are keyed by the hardware address.
          run(" ALTER TABLE host ADD COLUMN tmpaddress INTEGER NOT NULL"),
          run(" UPDATE host SET tmpaddress = address"),
          run(" ALTER TABLE host DROP PRIMARY KEY"),
          run(" ALTER TABLE host DROP COLUMN address"),
          run(" ALTER TABLE host CHANGE tmpaddress address INTEGER NOT NULL"),
          run(" ALTER TABLE host ADD COLUMN (macaddress CHAR(17) PRIMARY KEY, jobtypes TEXT)"),
          lines("CREATE TABLE postboard",
                {"id INTEGER PRIMARY KEY AUTO_INCREMENT,", "address INTEGER,", "port INTEGER,",
                 "triggers TEXT,", "recontact INTEGER"},
                Indent::EightSpaces),
          gather(),
          eachJob(true,
                  {alter("subjob", " ADD COLUMN (macaddress CHAR(17), result TEXT, count INTEGER, "
                                   "retry INTEGER, seq INTEGER DEFAULT 0)"),
                   alter("work", " ADD COLUMN (result TEXT, seq INTEGER DEFAULT 0, count INTEGER, "
                                 "retry INTEGER, reserve INTEGER DEFAULT 0)"),
                   alter("event", " CHANGE COLUMN workid textid CHAR(255)"), jobIdQuarter()}),
          writeHigh(),
      }},
      {18, 19, {
          lines("ALTER TABLE job ADD COLUMN", {"immediatecpus INTEGER"}),
      }},
      {19, 20, {
          lines("CREATE TABLE summary", {"uq CHAR(255) PRIMARY KEY,", "tag CHAR(255), INDEX(tag),",
                                         "name TEXT,", "total INTEGER"}),
          lines("CREATE TABLE variable",
                {"name CHAR(255) PRIMARY KEY,", "value TEXT,", "lastupdate INTEGER"}),
      }},
      {20, 21, {  // jobid is refilled with one row per job
          lines("CREATE TABLE setting", {"user CHAR(255) BINARY,", "name CHAR(255),", "value TEXT"}),
          lines("ALTER TABLE jobid ADD COLUMN", {"realid INTEGER"}),
          run("CREATE INDEX jobid_realid ON jobid (realid)"),
          lines("ALTER TABLE supervisor ADD COLUMN", {"name TEXT,", "region CHAR(255)"}),
          lines("ALTER TABLE job ADD COLUMN", {"notes TEXT,", "maskstatus INTEGER,", "migrate INTEGER"}),
          lines("ALTER TABLE host ADD COLUMN", {"migrate INTEGER"}),
          lines("CREATE TABLE locked", {"macaddress CHAR(17) PRIMARY KEY"}),
          lines("CREATE TABLE configured", {"macaddress CHAR(17) PRIMARY KEY"}),
          lines("CREATE TABLE pendingreason",
                {"uq CHAR(255) PRIMARY KEY,", "value TEXT,", "jobid INTEGER,", "type INTEGER"}),
          lines("CREATE TABLE mailqueue",
                {"id INTEGER PRIMARY KEY AUTO_INCREMENT,", "count INTEGER,", "data TEXT,", "tto TEXT,",
                 "domain TEXT,", "cc TEXT,", "frm TEXT,", "logfile TEXT"}),
          gather(),
          run("DELETE FROM jobid"),
          eachJob(true, {alter("subjob", " ADD COLUMN (timestart INTEGER, timecomplete INTEGER)"),
                         alter("work", " ADD COLUMN (timestart INTEGER, timecomplete INTEGER)"),
                         jobIdPair()}),
          writeHigh(),
      }},
      {21, 22, {  // jobid is emptied and stays empty
          lines("CREATE TABLE hold", {"macaddress CHAR(17) PRIMARY KEY,", "timeout INTEGER"}),
          gather(),
          jobData(),
          badSubjobData(),
          logData(),
          mailData(),
          run("DELETE FROM jobid"),
          eachJob(true, {alter("work", " ADD COLUMN (recoverstatus INTEGER, macaddress CHAR(17))")}),
          writeHigh(),
      }},
      {22, 23, {
          lines("CREATE TABLE tally", {"name CHAR(255) PRIMARY KEY,", "target CHAR(255),",
                                       "parameters CHAR(255),", "class INTEGER"}),
          lines("CREATE TABLE chromo", {"dna TEXT,", "fitness FLOAT"}),
          lines("CREATE TABLE token", {"value CHAR(255) PRIMARY KEY"}),
          jobData(),
          badSubjobData(),
          logData(),
          mailData(),
          lines("ALTER TABLE job ADD COLUMN", {"eta INTEGER,", "events INTEGER"}),
          lines("CREATE TABLE saved",
                {"id INTEGER PRIMARY KEY,", "serverid INTEGER,", "pid INTEGER,",
                 "pgrp INTEGER, INDEX(pgrp), ", "cluster TEXT,", "priority INTEGER,",
                 "localorder INTEGER,", "globalorder INTEGER,", "status INTEGER, INDEX(status), ",
                 "subjobstatus INTEGER, INDEX(subjobstatus), ",
                 "agendastatus INTEGER, INDEX(agendastatus), ", "user CHAR(64) BINARY, INDEX(user), ",
                 "domain CHAR(255), INDEX(domain), ", "name CHAR(255),", "label CHAR(255),",
                 "queue CHAR(255),", "package LONGTEXT,", "flags INTEGER,", "cpus INTEGER,",
                 "immediatecpus INTEGER,", "todo INTEGER,", "watch INTEGER,", "restrictions TEXT,",
                 "requirements TEXT,", "reservations TEXT,", "hosts TEXT,", "omithosts TEXT,",
                 "hostorder TEXT,", "groups TEXT,", "omitgroups TEXT,", "data LONGTEXT,", "env TEXT,",
                 "pathmap TEXT,", "notes TEXT,", "account TEXT,", "prototype CHAR(255),",
                 "kind CHAR(255),", "path TEXT,", "reason TEXT,", "cpustally CHAR(128),",
                 "todotally CHAR(128),", "lastupdate INTEGER,", "timesubmit INTEGER,",
                 "timestart INTEGER,", "timecomplete INTEGER,", "timeout INTEGER,", "start INTEGER,",
                 "pending INTEGER,", "maskstatus INTEGER,", "waiting INTEGER,", "done INTEGER,",
                 "retrysubjob INTEGER,", "retrywork INTEGER,", "stub TEXT, INDEX(stub(255)),",
                 "dependency TEXT,", "mailaddress TEXT,", "prototypepath TEXT,",
                 "sourcehost INTEGER,", "deadline INTEGER,", "events INTEGER,", "eta INTEGER"}),
          gather(),
          markHigh(),
      }},
      {23, 24, {
          run("ALTER TABLE restriction ADD UNIQUE (address, jobid)"),
          run("ALTER TABLE restriction ENGINE=HEAP"),
          gather(),
          markHigh(),
      }},
      {24, 25, {
          run("ALTER TABLE job ADD COLUMN (agendatimeout INTEGER)"),
          run("ALTER TABLE job ADD COLUMN (automigratecount INTEGER)"),
          gather(),
          markHigh(),
      }},
      {25, 26, {
          run("REPLACE INTO user (name, access) VALUES (\"kinusupe\", 0xFFFFFFFF)"),
          gather(),
          markHigh(),
      }},
      {26, 27, {
          run("ALTER TABLE assignment ADD COLUMN (macaddress CHAR(17), INDEX(macaddress(17)))"),
          gather(),
          markHigh(),
      }},
      {27, 28, {
          run("ALTER TABLE duty ADD COLUMN (user CHAR(64))"),
          run("ALTER TABLE duty ADD COLUMN (pgrp INTEGER)"),
          gather(),
          markHigh(),
      }},
      {28, 29, {
          run("ALTER TABLE job ADD COLUMN (retrywork_delay INTEGER)"),
          run("ALTER TABLE saved ADD COLUMN (retrywork_delay INTEGER)"),
          gather(),
          markHigh(),
      }},
      {29, 30, {
          run("ALTER TABLE banned ADD COLUMN (name CHAR(255))"),
          run("ALTER TABLE banned ADD COLUMN (address INTEGER)"),
          gather(),
          markHigh(),
      }},
      {30, 31, {  // only the high-water mark
          gather(),
          markHigh(),
      }},
      {31, 32, {  // memory tables for the supervisor, production columns
          gatherAscending(),
          lines("CREATE TABLE supeconfig",
                {"name VARCHAR(255) PRIMARY KEY,", "intval INTEGER,", "strval VARCHAR(65000)"},
                Indent::ThreeSpaces, ") ENGINE=MEMORY DEFAULT CHARSET=latin1"),
          lines("CREATE TABLE user_subjob_limits", subjobLimits(), Indent::ThreeSpaces,
                ") ENGINE=MEMORY"),
          lines("CREATE TABLE pgrp_subjob_limits", subjobLimits(), Indent::ThreeSpaces,
                ") ENGINE=MEMORY"),
          lines("ALTER TABLE job ADD COLUMN",
                {"prod_show TEXT,", "prod_shot TEXT,", "prod_seq TEXT,", "prod_client TEXT,",
                 "prod_dept TEXT,", "prod_custom1 TEXT,", "prod_custom2 TEXT,", "prod_custom3 TEXT,",
                 "prod_custom4 TEXT,", "prod_custom5 TEXT,", "dbversion INTEGER"},
                Indent::TabsLastThreeSpaces),
          writeHighWithRow(),
      }},
  };
  // The count must equal KnSchemaData::kLatest, one step for each version from 0 up to kLatest -
  // 1. With the 32 entries here the last from is 31. Raising kLatest without appending a step, or
  // the reverse, stops the build here.
  static_assert(sizeof(steps) / sizeof(steps[0]) == KnSchemaData::kLatest,
                "one step from each version below the current one");
  // The array decays to a pointer to its first entry. The static array lives for the whole
  // program, so callers may keep the pointer.
  return steps;
}

}  // namespace

// A linear scan that compares from, so lookup does not rely on entry i having from equal to i.
// With the table as laid out, step(0) returns the first entry and step(31) the last.
const KnUpgradeData::Step* KnUpgradeData::step(int from) {
  // The first call anywhere builds the table, and later calls return the same array.
  const Step* steps = allSteps();
  // The bound is kLatest, which the static_assert ties to the array length, so the scan stays
  // inside the array.
  for (int i = 0; i < KnSchemaData::kLatest; ++i)
    if (steps[i].from == from) return &steps[i];
  // Any from with no entry lands here, such as 32 (the version the last step reaches) or a
  // negative number. A storage already at the latest version therefore gets no further step.
  return nullptr;
}
