/*
 * Holds the storage's schema history as static tables and serves them by index or by name. Each
 * Column row gives the versions a column exists in, its definition text by version span, an
 * optional index item and an optional indentation. Each Table row gives the versions the table is
 * created in, its engine clause by version, and either its column rows or the table it is derived
 * from with the columns and indexes it leaves out. kEntries lists a construction's statements in
 * order and names tables, which findTable resolves. kSeedUsers and the head and tail texts supply
 * the rows written into user.
 */
#include "schema/KnSchemaData.h"

#include <cstring>

// The tables below are laid out by hand, one entry a line.
// clang-format off

namespace {

using Column = KnSchemaData::Column;
using Entry = KnSchemaData::Entry;
using SeedUser = KnSchemaData::SeedUser;
using Table = KnSchemaData::Table;

// Every open-ended range ends at kTop, so raising kLatest extends each such row to the new version
// without editing it.
const int kTop = KnSchemaData::kLatest;

// Indentations other than the usual tab.
const char* const kEight = "        ";
// These override the usual tab only for rows that name them as their fifth field; all other rows
// leave it out.
const char* const kThree = "   ";

// Gives the element count of a fixed array at compile time; every count in this file comes from
// it, so adding a row needs no count edit.
template <class T, int N>
constexpr int countOf(const T (&)[N]) {
  return N;
}

// Each row: name, versions, {definition by version}, index item by version,
// indentation. A definition or index item without versions holds whenever
// the column exists.

const Column kTableVersion[] = {
    {"version", 0, kTop, {{"INTEGER"}}},
};

// master_database is created only from 11 to 17, so its columns, though listed 0..kTop, take
// effect only in that span.
const Column kMasterDatabase[] = {
    {"assignment", 0, kTop, {{"INTEGER"}}},
    {"masterhost", 0, kTop, {{"CHAR(255)"}}},
};

// The table starts at 18, so id and the other columns from 0 take effect at 18, while name and
// region join at 21.
const Column kSupervisor[] = {
    {"id", 0, kTop, {{"INTEGER PRIMARY KEY"}}},
    {"name", 21, kTop, {{"TEXT"}}},
    {"region", 21, kTop, {{"CHAR(255)"}}},
    {"address", 0, kTop, {{"INTEGER"}}},
    {"state", 0, kTop, {{"INTEGER"}}},
    {"lastsync", 0, kTop, {{"INTEGER"}}},
};

// A column's definition may change with the version: uq reads CHAR(255) PRIMARY KEY from 11 to 17
// and gains BINARY from 18. user has three spans beginning at 7, the table's first version, and
// drops its PRIMARY KEY at 11 when uq appears.
const Column kPasswd[] = {
    {"uq", 11, kTop, {{"CHAR(255) PRIMARY KEY", 11, 17}, {"CHAR(255) BINARY PRIMARY KEY", 18, kTop}}},
    {"user", 0, kTop,
     {{"CHAR(255) PRIMARY KEY", 7, 10}, {"CHAR(255)", 11, 17}, {"CHAR(255) BINARY", 18, kTop}}},
    {"domain", 11, kTop, {{"CHAR(255)"}}},
    {"passwd", 0, kTop, {{"CHAR(255)"}}},
    {"verified", 15, kTop, {{"INTEGER"}}},
    {"valid", 18, kTop, {{"INTEGER"}}},
    {"lastupdate", 18, kTop, {{"INTEGER"}}},
};

// access has three spans, 0..6, 7..19 and 20..kTop, that cover every version without overlap, so
// each construction picks exactly one definition.
const Column kUser[] = {
    {"name", 0, kTop, {{"CHAR(255) PRIMARY KEY", 0, 17}, {"CHAR(255) BINARY PRIMARY KEY", 18, kTop}}},
    {"passwd", 0, kTop, {{"CHAR(255)"}}},
    {"groups", 12, kTop, {{"TEXT"}}},
    {"access", 0, kTop,
     {{"INTEGER", 0, 6},
      {"INTEGER DEFAULT 2147483647", 7, 19},
      {"INTEGER UNSIGNED DEFAULT 0x80000000", 20, kTop}}},
    {"timeadded", 0, kTop, {{"INTEGER"}}},
    {"sudouserfilter", 12, kTop, {{"TEXT"}}},
    {"sudojobfilter", 12, kTop, {{"TEXT"}}},
    {"groupaccess", 12, kTop, {{"TEXT"}}},
    {"valid", 18, kTop, {{"INTEGER DEFAULT 1"}}},
    {"lastupdate", 18, kTop, {{"INTEGER"}}},
};

// An index item has its own span: INDEX(user) is written only from 8 on, although user exists from
// 0 and the table from 4.
const Column kGrp[] = {
    {"uq", 8, kTop, {{"CHAR(255) PRIMARY KEY"}}},
    {"user", 0, kTop, {{"CHAR(255)"}}, {"INDEX(user)", 8, kTop}},
    {"name", 0, kTop, {{"CHAR(255)"}}, {"INDEX(name)", 8, kTop}},
    {"access", 8, kTop, {{"INTEGER"}}},
    {"valid", 18, kTop, {{"INTEGER DEFAULT 1"}}},
    {"lastupdate", 18, kTop, {{"INTEGER"}}},
};

const Column kHold[] = {
    {"macaddress", 0, kTop, {{"CHAR(17) PRIMARY KEY"}}},
    {"timeout", 0, kTop, {{"INTEGER"}}},
};

// locked and configured each hold a single key column; configured is kept in memory from 23 by its
// engine clause.
const Column kLocked[] = {
    {"macaddress", 0, kTop, {{"CHAR(17) PRIMARY KEY"}}},
};

const Column kConfigured[] = {
    {"macaddress", 0, kTop, {{"CHAR(17) PRIMARY KEY"}}},
};

// name and address join at 30, so a construction of banned at 18 to 29 writes macaddress alone.
const Column kBanned[] = {
    {"macaddress", 0, kTop, {{"CHAR(17) PRIMARY KEY"}}},
    {"name", 30, kTop, {{"CHAR(255)"}}},
    {"address", 30, kTop, {{"INTEGER"}}},
};

// address changes type at 18; timeout carries the two-column UNIQUE item from 24, since an index
// item hangs on one column row even when it names several.
const Column kRestriction[] = {
    {"address", 0, kTop, {{"INTEGER", 8, 17}, {"CHAR(17)", 18, kTop}}, {"INDEX(address)"}},
    {"jobid", 0, kTop, {{"INTEGER"}}, {"INDEX(jobid)"}},
    {"timeout", 12, kTop, {{"INTEGER"}}, {"UNIQUE (address, jobid)", 24, kTop}},
};

// The table starts at 14; timeout joins at 18, and the jobid and subid indexes at 23.
const Column kReservation[] = {
    {"address", 0, kTop, {{"INTEGER PRIMARY KEY"}}},
    {"jobid", 0, kTop, {{"INTEGER"}}, {"INDEX(jobid)", 23, kTop}},
    {"subid", 0, kTop, {{"INTEGER"}}, {"INDEX(subid)", 23, kTop}},
    {"timeout", 18, kTop, {{"INTEGER"}}},
};

// data joins at 17 as TEXT and becomes LONGTEXT from 23, while count, retry and macaddress join at
// 18.
const Column kBadSubjob[] = {
    {"pid", 0, kTop, {{"INTEGER"}}},
    {"id", 0, kTop, {{"INTEGER"}}},
    {"count", 18, kTop, {{"INTEGER"}}},
    {"retry", 18, kTop, {{"INTEGER"}}},
    {"status", 0, kTop, {{"INTEGER"}}},
    {"host", 0, kTop, {{"CHAR(255)"}}},
    {"macaddress", 18, kTop, {{"CHAR(17)"}}},
    {"address", 0, kTop, {{"INTEGER"}}},
    {"data", 17, kTop, {{"TEXT", 17, 22}, {"LONGTEXT", 23, kTop}}},
    {"problem", 0, kTop, {{"TEXT"}}},
};

const Column kChromo[] = {
    {"dna", 0, kTop, {{"LONGTEXT"}}},
    {"fitness", 0, kTop, {{"FLOAT"}}},
};

const Column kToken[] = {
    {"value", 0, kTop, {{"CHAR(255) PRIMARY KEY"}}},
};

// address ends at 17 and macaddress begins at 18, so for any version from 18 KnLeftovers lists
// duty.address as kept.
const Column kDuty[] = {
    {"id", 0, kTop, {{"CHAR(64) PRIMARY KEY"}}},
    {"jobid", 0, kTop, {{"INTEGER"}}, {"INDEX(jobid)", 23, kTop}},
    {"subid", 0, kTop, {{"INTEGER"}}, {"INDEX(subid)", 23, kTop}},
    {"address", 0, 17, {{"INTEGER"}}},
    {"macaddress", 18, kTop, {{"CHAR(17)"}}, {"INDEX(macaddress(17))", 23, kTop}},
    {"lastupdate", 15, kTop, {{"INTEGER"}}},
    {"preempt", 17, kTop, {{"INTEGER"}}},
    {"ghost", 18, kTop, {{"INTEGER"}}},
    {"user", 28, kTop, {{"CHAR(64)"}}},
    {"pgrp", 28, kTop, {{"INTEGER"}}},
};

// uq and lastupdate join at 15, so a construction below 15 has no key column in globalevent.
const Column kGlobalEvent[] = {
    {"uq", 15, kTop, {{"INTEGER PRIMARY KEY AUTO_INCREMENT"}}},
    {"pid", 0, kTop, {{"INTEGER"}}},
    {"pgrp", 0, kTop, {{"INTEGER"}}},
    {"category", 0, kTop, {{"INTEGER"}}},
    {"jobid", 0, kTop, {{"INTEGER"}}},
    {"start", 0, kTop, {{"INTEGER"}}},
    {"inter", 0, kTop, {{"INTEGER"}}},
    {"extra", 0, kTop, {{"CHAR(255)"}}},
    {"name", 0, kTop, {{"CHAR(128)"}}},
    {"flag", 0, kTop, {{"INTEGER"}}},
    {"callback", 0, kTop, {{"INTEGER"}}},
    {"label", 0, kTop, {{"CHAR(255)"}}},
    {"lastupdate", 15, kTop, {{"INTEGER"}}},
};

// Every column starts at 0 but the table is created only from 18, so all of them take effect at
// 18.
const Column kMissedEvent[] = {
    {"uq", 0, kTop, {{"INTEGER PRIMARY KEY AUTO_INCREMENT"}}},
    {"pid", 0, kTop, {{"INTEGER"}}},
    {"pgrp", 0, kTop, {{"INTEGER"}}},
    {"category", 0, kTop, {{"INTEGER"}}},
    {"jobid", 0, kTop, {{"INTEGER"}}},
    {"subid", 0, kTop, {{"INTEGER"}}},
    {"workid", 0, kTop, {{"TEXT"}}},
    {"textid", 0, kTop, {{"TEXT"}}},
    {"start", 0, kTop, {{"INTEGER"}}},
    {"inter", 0, kTop, {{"INTEGER"}}},
    {"extra", 0, kTop, {{"CHAR(255)"}}},
    {"name", 0, kTop, {{"CHAR(128)"}}},
    {"flag", 0, kTop, {{"INTEGER"}}},
    {"callback", 0, kTop, {{"INTEGER"}}},
    {"label", 0, kTop, {{"CHAR(255)"}}},
};

// lastupdate stands only from 15 to 17, so at 18 and above it counts as a leftover column; jobid
// and textid join at 18.
const Column kLostEvent[] = {
    {"uq", 15, kTop, {{"INTEGER PRIMARY KEY AUTO_INCREMENT"}}},
    {"pid", 0, kTop, {{"INTEGER"}}},
    {"pgrp", 0, kTop, {{"INTEGER"}}},
    {"category", 0, kTop, {{"INTEGER"}}},
    {"jobid", 18, kTop, {{"INTEGER"}}},
    {"subid", 0, kTop, {{"INTEGER"}}},
    {"workid", 0, kTop, {{"CHAR(100)", 0, 14}, {"TEXT", 15, kTop}}},
    {"textid", 18, kTop, {{"TEXT"}}},
    {"start", 0, kTop, {{"INTEGER"}}},
    {"inter", 0, kTop, {{"INTEGER"}}},
    {"extra", 0, kTop, {{"CHAR(255)"}}},
    {"name", 0, kTop, {{"CHAR(128)"}}},
    {"flag", 0, kTop, {{"INTEGER"}}},
    {"callback", 0, kTop, {{"INTEGER"}}},
    {"label", 0, kTop, {{"CHAR(255)"}}},
    {"lastupdate", 15, 17, {{"INTEGER"}}},
};

// valid stands only from 0 to 4, and ready changes from INTEGER to TEXT at 5.
const Column kGlobalCallback[] = {
    {"id", 0, kTop, {{"INTEGER PRIMARY KEY AUTO_INCREMENT"}}},
    {"language", 0, kTop, {{"INTEGER"}}},
    {"code", 0, kTop, {{"TEXT"}}},
    {"count", 0, kTop, {{"INTEGER"}}},
    {"max", 0, kTop, {{"INTEGER"}}},
    {"triggers", 0, kTop, {{"TEXT"}}},
    {"valid", 0, 4, {{"INTEGER"}}},
    {"ready", 0, kTop, {{"INTEGER", 0, 4}, {"TEXT", 5, kTop}}},
    {"user", 0, kTop, {{"CHAR(64)"}}},
    {"lastupdate", 15, kTop, {{"INTEGER"}}},
    {"timesubmit", 18, kTop, {{"INTEGER"}}},
};

// exttotal and extused join at 10; from 23 the table is written with the memory engine.
const Column kGlobalResource[] = {
    {"name", 0, kTop, {{"CHAR(255) PRIMARY KEY"}}},
    {"exttotal", 10, kTop, {{"INTEGER"}}},
    {"extused", 10, kTop, {{"INTEGER"}}},
    {"total", 0, kTop, {{"INTEGER"}}},
    {"used", 0, kTop, {{"INTEGER"}}},
};

// joblog is created only from 12 to 14, so at 15 and above KnLeftovers lists the whole table as
// kept.
const Column kJobLog[] = {
    {"id", 0, kTop, {{"INTEGER PRIMARY KEY AUTO_INCREMENT"}}},
    {"jobid", 0, kTop, {{"INTEGER"}}},
    {"subid", 0, kTop, {{"INTEGER"}}},
    {"touched", 0, kTop, {{"INTEGER"}}},
    {"workid", 0, kTop, {{"TEXT"}}},
    {"type", 0, kTop, {{"INTEGER"}}},
    {"data", 0, kTop, {{"TEXT"}}},
};

// touched stands only from 15 to 17; data's spans start at 15, the table's first version, and
// switch to LONGTEXT at 23.
const Column kLog[] = {
    {"id", 0, kTop, {{"INTEGER PRIMARY KEY AUTO_INCREMENT"}}},
    {"jobid", 0, kTop, {{"INTEGER"}}},
    {"subid", 0, kTop, {{"INTEGER"}}},
    {"touched", 15, 17, {{"INTEGER"}}},
    {"workid", 0, kTop, {{"TEXT"}}},
    {"type", 0, kTop, {{"INTEGER"}}},
    {"location", 0, kTop, {{"TEXT"}}},
    {"data", 0, kTop, {{"TEXT", 15, 22}, {"LONGTEXT", 23, kTop}}},
};

const Column kHostGroup[] = {
    {"name", 0, kTop, {{"CHAR(255) PRIMARY KEY"}}},
    {"weight", 0, kTop, {{"INTEGER"}}},
};

const Column kCluster[] = {
    {"name", 0, kTop, {{"CHAR(255) PRIMARY KEY"}}},
    {"weight", 0, kTop, {{"INTEGER"}}},
};

// The table starts at 5, so name's spans cover every version it is built in; name stops being the
// key at 14, when uq takes that role.
const Column kAssignment[] = {
    {"uq", 14, kTop, {{"CHAR(255) PRIMARY KEY"}}},
    {"name", 0, kTop, {{"CHAR(255) PRIMARY KEY", 5, 13}, {"CHAR(255)", 14, kTop}},
     {"INDEX(name(255))", 23, kTop}},
    {"used", 0, kTop, {{"INTEGER"}}},
    {"jobid", 0, kTop, {{"INTEGER"}}, {"INDEX(jobid)", 23, kTop}},
    {"subid", 0, kTop, {{"INTEGER"}}, {"INDEX(subid)", 23, kTop}},
    {"macaddress", 27, kTop, {{"CHAR(17)"}}, {"INDEX(macaddress(17))"}},
    {"lastupdate", 15, kTop, {{"INTEGER"}}},
};

// An empty brace leaves the index item out so the indentation can be given as the fifth field.
const Column kJobIdMax[] = {
    {"id", 0, kTop, {{"INTEGER"}}, {}, kEight},
};

// realid joins at 21 together with its index; all three rows use the eight-space indentation.
const Column kJobId[] = {
    {"id", 0, kTop, {{"INTEGER PRIMARY KEY AUTO_INCREMENT"}}, {}, kEight},
    {"realid", 21, kTop, {{"INTEGER"}}, {"INDEX(realid)"}, kEight},
    {"serverid", 0, kTop, {{"INTEGER"}}, {}, kEight},
};

// branch and memory stand only at version 0, and name and label widen from CHAR(128) to CHAR(255)
// at 1. id loses AUTO_INCREMENT at 18, and reasonlevel stands only from 15 to 20. The prod_
// columns and dbversion join at 32, dbversion with the three-space indentation; saved drops that
// column when it copies these rows.
const Column kJob[] = {
    {"id", 0, kTop, {{"INTEGER PRIMARY KEY AUTO_INCREMENT", 0, 17}, {"INTEGER PRIMARY KEY", 18, kTop}}},
    {"serverid", 15, kTop, {{"INTEGER"}}},
    {"pid", 0, kTop, {{"INTEGER"}}},
    {"pgrp", 0, kTop, {{"INTEGER"}}, {"INDEX(pgrp)", 5, kTop}},
    {"branch", 0, 0, {{"CHAR(255)"}}},
    {"cluster", 1, kTop, {{"TEXT"}}},
    {"priority", 0, kTop, {{"INTEGER"}}},
    {"localorder", 2, kTop, {{"INTEGER"}}},
    {"globalorder", 2, kTop, {{"INTEGER"}}},
    {"status", 0, kTop, {{"INTEGER"}}, {"INDEX(status)", 5, kTop}},
    {"subjobstatus", 18, kTop, {{"INTEGER"}}, {"INDEX(subjobstatus)"}},
    {"agendastatus", 18, kTop, {{"INTEGER"}}, {"INDEX(agendastatus)"}},
    {"user", 0, kTop, {{"CHAR(64)", 0, 17}, {"CHAR(64) BINARY", 18, kTop}}, {"INDEX(user)", 5, kTop}},
    {"domain", 11, kTop, {{"CHAR(255)"}}, {"INDEX(domain)"}},
    {"name", 0, kTop, {{"CHAR(128)", 0, 0}, {"CHAR(255)", 1, kTop}}},
    {"label", 0, kTop, {{"CHAR(128)", 0, 0}, {"CHAR(255)", 1, kTop}}},
    {"queue", 6, kTop, {{"CHAR(255)"}}},
    {"package", 0, kTop, {{"TEXT", 0, 22}, {"LONGTEXT", 23, kTop}}},
    {"memory", 0, 0, {{"INTEGER"}}},
    {"flags", 0, kTop, {{"INTEGER"}}},
    {"cpus", 0, kTop, {{"INTEGER"}}},
    {"immediatecpus", 19, kTop, {{"INTEGER"}}},
    {"todo", 0, kTop, {{"INTEGER"}}, {"INDEX(todo)", 23, kTop}},
    {"watch", 16, kTop, {{"INTEGER"}}},
    {"restrictions", 6, kTop, {{"TEXT"}}},
    {"requirements", 0, kTop, {{"CHAR(255)", 0, 5}, {"TEXT", 6, kTop}}},
    {"reservations", 1, kTop, {{"CHAR(255)", 1, 5}, {"TEXT", 6, kTop}}},
    {"hosts", 1, kTop, {{"TEXT"}}},
    {"omithosts", 18, kTop, {{"TEXT"}}},
    {"hostorder", 15, kTop, {{"TEXT"}}},
    {"groups", 9, kTop, {{"TEXT"}}},
    {"omitgroups", 18, kTop, {{"TEXT"}}},
    {"data", 0, kTop, {{"TEXT", 0, 22}, {"LONGTEXT", 23, kTop}}},
    {"env", 0, kTop, {{"TEXT"}}},
    {"pathmap", 18, kTop, {{"TEXT"}}},
    {"notes", 21, kTop, {{"TEXT"}}},
    {"account", 0, kTop, {{"TEXT"}}},
    {"prototype", 0, kTop, {{"CHAR(255)"}}},
    {"kind", 15, kTop, {{"CHAR(255)"}}},
    {"path", 0, kTop, {{"TEXT"}}},
    {"reason", 0, kTop, {{"TEXT"}}},
    {"reasonlevel", 15, 20, {{"INT"}}},
    {"cpustally", 0, kTop, {{"CHAR(128)"}}},
    {"todotally", 0, kTop, {{"CHAR(128)"}}},
    {"lastupdate", 12, kTop, {{"INTEGER"}}},
    {"timesubmit", 0, kTop, {{"INTEGER"}}},
    {"timestart", 12, kTop, {{"INTEGER"}}},
    {"timecomplete", 0, kTop, {{"INTEGER"}}},
    {"timeout", 15, kTop, {{"INTEGER"}}},
    {"agendatimeout", 25, kTop, {{"INTEGER"}}},
    {"automigratecount", 25, kTop, {{"INTEGER"}}},
    {"start", 18, kTop, {{"INTEGER"}}},
    {"pending", 15, kTop, {{"INTEGER"}}, {"INDEX(pending)", 23, kTop}},
    {"maskstatus", 21, kTop, {{"INTEGER"}}},
    {"waiting", 18, kTop, {{"INTEGER"}}},
    {"done", 18, kTop, {{"INTEGER"}}, {"INDEX(done)", 23, kTop}},
    {"retrysubjob", 18, kTop, {{"INTEGER"}}},
    {"retrywork", 18, kTop, {{"INTEGER"}}},
    {"retrywork_delay", 29, kTop, {{"INTEGER"}}},
    {"stub", 15, kTop, {{"TEXT"}}, {"INDEX(stub(255))"}},
    {"dependency", 18, kTop, {{"TEXT"}}},
    {"mailaddress", 18, kTop, {{"TEXT"}}},
    {"prototypepath", 18, kTop, {{"TEXT"}}},
    {"sourcehost", 18, kTop, {{"INTEGER"}}},
    {"deadline", 18, kTop, {{"INTEGER"}}},
    {"events", 23, kTop, {{"INTEGER"}}},
    {"eta", 23, kTop, {{"INTEGER"}}},
    {"prod_show", 32, kTop, {{"TEXT"}}},
    {"prod_shot", 32, kTop, {{"TEXT"}}},
    {"prod_seq", 32, kTop, {{"TEXT"}}},
    {"prod_client", 32, kTop, {{"TEXT"}}},
    {"prod_dept", 32, kTop, {{"TEXT"}}},
    {"prod_custom1", 32, kTop, {{"TEXT"}}},
    {"prod_custom2", 32, kTop, {{"TEXT"}}},
    {"prod_custom3", 32, kTop, {{"TEXT"}}},
    {"prod_custom4", 32, kTop, {{"TEXT"}}},
    {"prod_custom5", 32, kTop, {{"TEXT"}}},
    {"dbversion", 32, kTop, {{"INTEGER"}}, {}, kThree},
};

// `saved` keeps finished jobs: the rows of `job` without these.
const char* const kSavedDroppedColumns[] = {"dbversion", nullptr};
const char* const kSavedDroppedIndexes[] = {"todo", "pending", "done", nullptr};

// macaddress becomes the primary key at 18 and address loses it. resources has spans 0..2 and
// 4..kTop, none at 3, in line with KnLeftovers treating no storage as standing at 3.
const Column kHost[] = {
    {"name", 0, kTop, {{"CHAR(128)", 0, 0}, {"CHAR(255)", 1, kTop}}},
    {"macaddress", 18, kTop, {{"CHAR(17) PRIMARY KEY"}}},
    {"address", 0, kTop, {{"INTEGER PRIMARY KEY", 0, 17}, {"INTEGER", 18, kTop}}},
    {"state", 0, kTop, {{"INTEGER"}}, {"INDEX(state)", 5, kTop}},
    {"branch", 0, 0, {{"CHAR(255)"}}},
    {"cluster", 1, kTop, {{"TEXT"}}},
    {"description", 16, kTop, {{"TEXT"}}},
    {"queue", 6, kTop, {{"CHAR(255)"}}},
    {"total_cpus", 0, kTop, {{"INTEGER"}}},
    {"used_cpus", 0, kTop, {{"INTEGER"}}},
    {"total_memory", 0, 0, {{"INTEGER"}}},
    {"used_memory", 0, 0, {{"INTEGER"}}},
    {"groups", 6, kTop, {{"TEXT"}}},
    {"resources", 0, kTop, {{"CHAR(255)", 0, 2}, {"TEXT", 4, kTop}}},
    {"restrictions", 6, kTop, {{"TEXT"}}},
    {"properties", 4, kTop, {{"TEXT"}}},
    {"stats", 4, kTop, {{"TEXT"}}},
    {"locks", 9, kTop, {{"TEXT"}}},
    {"recontact", 0, kTop, {{"INTEGER"}}},
    {"requeue", 12, kTop, {{"INTEGER"}}},
    {"lastcontact", 9, kTop, {{"INTEGER"}}},
    {"migrate", 21, kTop, {{"INTEGER"}}},
    {"lastupdate", 12, kTop, {{"INTEGER"}}},
    {"flags", 0, kTop, {{"INTEGER"}}},
    {"reason", 12, kTop, {{"TEXT"}}},
    {"jobtypes", 18, kTop, {{"TEXT"}}},
    {"info", 0, kTop, {{"TEXT"}}},
};

const Column kPostboard[] = {
    {"id", 0, kTop, {{"INTEGER PRIMARY KEY AUTO_INCREMENT"}}},
    {"address", 0, kTop, {{"INTEGER"}}},
    {"port", 0, kTop, {{"INTEGER"}}},
    {"triggers", 0, kTop, {{"TEXT"}}},
    {"recontact", 0, kTop, {{"INTEGER"}}},
};

// The table exists from 0 but most columns join at 6; address stops being the key at 8 and gains
// its own index at 23.
const Column kHostConfig[] = {
    {"name", 6, kTop, {{"CHAR(255)"}}, {"INDEX(name(255))", 23, kTop}},
    {"address", 0, kTop, {{"INTEGER PRIMARY KEY", 0, 7}, {"INTEGER", 8, kTop}},
     {"INDEX(address)", 23, kTop}},
    {"state", 6, kTop, {{"INTEGER"}}, {"INDEX(state)"}},
    {"cluster", 6, kTop, {{"TEXT"}}},
    {"total_cpus", 6, kTop, {{"INTEGER"}}},
    {"used_cpus", 6, kTop, {{"INTEGER"}}},
    {"resources", 6, kTop, {{"TEXT"}}},
    {"properties", 6, kTop, {{"TEXT"}}},
    {"stats", 6, kTop, {{"TEXT"}}},
    {"recontact", 6, kTop, {{"INTEGER"}}},
    {"flags", 6, kTop, {{"INTEGER"}}},
    {"info", 0, kTop, {{"TEXT"}}},
    {"lastupdate", 15, kTop, {{"INTEGER"}}},
};

const Column kMode[] = {
    {"value", 0, kTop, {{"INT PRIMARY KEY"}}},
};

// The table starts at 21, so every column takes effect then; the jobid index follows at 23.
const Column kPendingReason[] = {
    {"uq", 0, kTop, {{"CHAR(255) PRIMARY KEY"}}},
    {"value", 0, kTop, {{"TEXT"}}},
    {"jobid", 0, kTop, {{"INTEGER"}}, {"INDEX(jobid)", 23, kTop}},
    {"type", 0, kTop, {{"INTEGER"}}},
};

const Column kVariable[] = {
    {"name", 0, kTop, {{"CHAR(255) PRIMARY KEY"}}},
    {"value", 0, kTop, {{"TEXT"}}},
    {"lastupdate", 0, kTop, {{"INTEGER"}}},
};

// setting carries no key; only user uses the binary form of CHAR.
const Column kSetting[] = {
    {"user", 0, kTop, {{"CHAR(255) BINARY"}}},
    {"name", 0, kTop, {{"CHAR(255)"}}},
    {"value", 0, kTop, {{"TEXT"}}},
};

// The table starts at 20, so name's spans begin there; name turns from TEXT to CHAR(255) at 23,
// and the table moves to memory in the same version.
const Column kSummary[] = {
    {"uq", 0, kTop, {{"CHAR(255) PRIMARY KEY"}}},
    {"tag", 0, kTop, {{"CHAR(255)"}}, {"INDEX(tag)"}},
    {"name", 0, kTop, {{"TEXT", 20, 22}, {"CHAR(255)", 23, kTop}}},
    {"total", 0, kTop, {{"INTEGER"}}},
};

const Column kTally[] = {
    {"name", 0, kTop, {{"CHAR(255) PRIMARY KEY"}}},
    {"target", 0, kTop, {{"CHAR(255)"}}},
    {"parameters", 0, kTop, {{"CHAR(255)"}}},
    {"class", 0, kTop, {{"INTEGER"}}},
};

// data's spans begin at 21, the table's first version, and switch to LONGTEXT at 23.
const Column kMailQueue[] = {
    {"id", 0, kTop, {{"INTEGER PRIMARY KEY AUTO_INCREMENT"}}},
    {"count", 0, kTop, {{"INTEGER"}}},
    {"data", 0, kTop, {{"TEXT", 21, 22}, {"LONGTEXT", 23, kTop}}},
    {"tto", 0, kTop, {{"TEXT"}}},
    {"domain", 0, kTop, {{"TEXT"}}},
    {"cc", 0, kTop, {{"TEXT"}}},
    {"frm", 0, kTop, {{"TEXT"}}},
    {"logfile", 0, kTop, {{"TEXT"}}},
};

// Columns use VARCHAR and the three-space indentation; the table's engine clause also sets a
// character set for every version.
const Column kSupeConfig[] = {
    {"name", 0, kTop, {{"VARCHAR(255) PRIMARY KEY"}}, {}, kThree},
    {"intval", 0, kTop, {{"INTEGER"}}, {}, kThree},
    {"strval", 0, kTop, {{"VARCHAR(65000)"}}, {}, kThree},
};

// Shared by user_subjob_limits and pgrp_subjob_limits: the key of both is
// named `user`.
const Column kSubjobLimits[] = {
    {"user", 0, kTop, {{"CHAR(64) PRIMARY KEY"}}, {}, kThree},
    {"value", 0, kTop, {{"INTEGER"}}, {}, kThree},
};

// Each table: name, versions it is created in, engine clause by version,
// column rows (or the table it is derived from). In-memory tables were
// written TYPE=HEAP before version 31, a clause current servers refuse: every
// version writes ENGINE=MEMORY.
const Table kTables[] = {
    {"tableversion", 1, kTop, {}, kTableVersion, countOf(kTableVersion)},
    {"master_database", 11, 17, {}, kMasterDatabase, countOf(kMasterDatabase)},
    {"supervisor", 18, kTop, {}, kSupervisor, countOf(kSupervisor)},
    {"passwd", 7, kTop, {}, kPasswd, countOf(kPasswd)},
    {"user", 0, kTop, {}, kUser, countOf(kUser)},
    {"grp", 4, kTop, {}, kGrp, countOf(kGrp)},
    {"hold", 22, kTop, {{"ENGINE=MEMORY", 23, kTop}}, kHold, countOf(kHold)},
    {"locked", 21, kTop, {}, kLocked, countOf(kLocked)},
    {"configured", 21, kTop, {{"ENGINE=MEMORY", 23, kTop}},
     kConfigured, countOf(kConfigured)},
    {"banned", 18, kTop, {}, kBanned, countOf(kBanned)},
    {"restriction", 8, kTop, {{"ENGINE=MEMORY", 24, kTop}},
     kRestriction, countOf(kRestriction)},
    {"reservation", 14, kTop, {}, kReservation, countOf(kReservation)},
    {"badsubjob", 0, kTop, {}, kBadSubjob, countOf(kBadSubjob)},
    {"chromo", 23, kTop, {}, kChromo, countOf(kChromo)},
    {"token", 23, kTop, {}, kToken, countOf(kToken)},
    {"duty", 0, kTop, {}, kDuty, countOf(kDuty)},
    {"globalevent", 0, kTop, {}, kGlobalEvent, countOf(kGlobalEvent)},
    {"missedevent", 18, kTop, {}, kMissedEvent, countOf(kMissedEvent)},
    {"lostevent", 0, kTop, {}, kLostEvent, countOf(kLostEvent)},
    {"globalcallback", 0, kTop, {}, kGlobalCallback, countOf(kGlobalCallback)},
    {"globalresource", 0, kTop, {{"ENGINE=MEMORY", 23, kTop}},
     kGlobalResource, countOf(kGlobalResource)},
    {"joblog", 12, 14, {}, kJobLog, countOf(kJobLog)},
    {"log", 15, kTop, {}, kLog, countOf(kLog)},
    {"hostgroup", 16, kTop, {}, kHostGroup, countOf(kHostGroup)},
    {"cluster", 15, kTop, {}, kCluster, countOf(kCluster)},
    {"assignment", 5, kTop, {}, kAssignment, countOf(kAssignment)},
    {"jobidmax", 18, kTop, {}, kJobIdMax, countOf(kJobIdMax)},
    {"jobid", 18, kTop, {}, kJobId, countOf(kJobId)},
    {"job", 0, kTop, {}, kJob, countOf(kJob)},
    {"saved", 23, kTop, {}, nullptr, 0, "job", kSavedDroppedColumns, kSavedDroppedIndexes},
    {"host", 0, kTop, {}, kHost, countOf(kHost)},
    {"postboard", 18, kTop, {}, kPostboard, countOf(kPostboard)},
    {"hostconfig", 0, kTop, {}, kHostConfig, countOf(kHostConfig)},
    {"mode", 15, kTop, {}, kMode, countOf(kMode)},
    {"pendingreason", 21, kTop, {}, kPendingReason, countOf(kPendingReason)},
    {"variable", 20, kTop, {}, kVariable, countOf(kVariable)},
    {"setting", 21, kTop, {}, kSetting, countOf(kSetting)},
    {"summary", 20, kTop, {{"ENGINE=MEMORY", 23, kTop}},
     kSummary, countOf(kSummary)},
    {"tally", 23, kTop, {{"ENGINE=MEMORY", 23, kTop}}, kTally, countOf(kTally)},
    {"mailqueue", 21, kTop, {}, kMailQueue, countOf(kMailQueue)},
    {"supeconfig", 32, kTop, {{"ENGINE=MEMORY DEFAULT CHARSET=latin1"}}, kSupeConfig, countOf(kSupeConfig)},
    {"user_subjob_limits", 32, kTop, {{"ENGINE=MEMORY"}}, kSubjobLimits, countOf(kSubjobLimits)},
    {"pgrp_subjob_limits", 32, kTop, {{"ENGINE=MEMORY"}}, kSubjobLimits, countOf(kSubjobLimits)},
};

// Alias for the entry kind that creates the table named in the entry; each such name matches a row
// of kTables.
const KnSchemaData::Kind kCreate = KnSchemaData::kCreate;

// The statement list of every construction, in execution order.
const Entry kEntries[] = {
    {kCreate, "tableversion"},
    {KnSchemaData::kVersionRecord, nullptr, 1, kTop},
    {kCreate, "master_database"},
    {KnSchemaData::kFixed, "INSERT INTO master_database (assignment) VALUES (1)", 11, 17},
    {kCreate, "supervisor"},
    {kCreate, "passwd"},
    {kCreate, "user"},
    {kCreate, "grp"},
    {kCreate, "hold"},
    {kCreate, "locked"},
    {kCreate, "configured"},
    {kCreate, "banned"},
    {kCreate, "restriction"},
    {kCreate, "reservation"},
    {KnSchemaData::kUserSeeds},
    {kCreate, "badsubjob"},
    {kCreate, "chromo"},
    {kCreate, "token"},
    {kCreate, "duty"},
    {kCreate, "globalevent"},
    {kCreate, "missedevent"},
    {kCreate, "lostevent"},
    {kCreate, "globalcallback"},
    {kCreate, "globalresource"},
    {kCreate, "joblog"},
    {kCreate, "log"},
    {kCreate, "hostgroup"},
    {kCreate, "cluster"},
    {kCreate, "assignment"},
    {kCreate, "jobidmax"},
    {KnSchemaData::kFixed, "INSERT INTO jobidmax (id) VALUES (999)", 18, kTop},
    {kCreate, "jobid"},
    {KnSchemaData::kFixed, "INSERT INTO jobid (id) VALUES (249)", 18, kTop},
    {kCreate, "job"},
    {kCreate, "saved"},
    {kCreate, "host"},
    {kCreate, "postboard"},
    {kCreate, "hostconfig"},
    {kCreate, "mode"},
    {kCreate, "pendingreason"},
    {kCreate, "variable"},
    {kCreate, "setting"},
    {kCreate, "summary"},
    {kCreate, "tally"},
    {kCreate, "mailqueue"},
    {kCreate, "supeconfig"},
    {kCreate, "user_subjob_limits"},
    {kCreate, "pgrp_subjob_limits"},
};

// The seed rows of `user`, in the order written.
const SeedUser kSeedUsers[] = {
    {nullptr, 21, kTop},  // the running account
    {"system", 16, kTop},
    {"kinu", 0, kTop},
    {"root", 0, kTop},
    {"Administrator", 4, kTop},
    {"kinusupe", 26, kTop},
};

// The seed rows became REPLACE at version 21.
const KnSchemaData::Span kSeedUserHeads[] = {
    {"INSERT INTO user (name, access) VALUES (\"", 0, 20},
    {"REPLACE INTO user (name, access) VALUES (\"", 21, kTop},
};

}  // namespace

// Out-of-range indexes, including negative ones, give null rather than reading past the array;
// table() and seedUser() check the same way.
const KnSchemaData::Entry* KnSchemaData::entry(int index) {
  if (index < 0 || index >= entryCount()) return nullptr;
  return &kEntries[index];
}

int KnSchemaData::entryCount() { return countOf(kEntries); }

const KnSchemaData::Table* KnSchemaData::table(int index) {
  if (index < 0 || index >= tableCount()) return nullptr;
  return &kTables[index];
}

int KnSchemaData::tableCount() { return countOf(kTables); }

// Linear scan by exact, case-sensitive name, returning the first match; a null or unknown name
// gives null.
const KnSchemaData::Table* KnSchemaData::findTable(const char* name) {
  if (name == nullptr) return nullptr;
  for (const Table& t : kTables) {
    if (std::strcmp(t.name, name) == 0) return &t;
  }
  return nullptr;
}

const KnSchemaData::SeedUser* KnSchemaData::seedUser(int index) {
  if (index < 0 || index >= seedUserCount()) return nullptr;
  return &kSeedUsers[index];
}

int KnSchemaData::seedUserCount() { return countOf(kSeedUsers); }

// Returns the first span that holds `version`: 0 to 20 gives the INSERT head and 21 and above the
// REPLACE head; a version outside both gives null.
const char* KnSchemaData::seedUserHead(int version) {
  for (const Span& head : kSeedUserHeads) {
    if (head.holds(version)) return head.text;
  }
  return nullptr;
}

// The head ends inside an opening quote and this tail starts by closing it, so a name placed
// between them is quoted and followed by the access value.
const char* KnSchemaData::seedUserTail() { return "\", 0xFFFFFFFF)"; }

// This head and the closing parenthesis from versionRecordTail enclose the version number of the
// record row.
const char* KnSchemaData::versionRecordHead() { return "INSERT INTO tableversion (version) VALUES ("; }

const char* KnSchemaData::versionRecordTail() { return ")"; }
