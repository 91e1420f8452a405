// End-to-end tests of the schema manager: the built tool runs against a
// private MariaDB server, and the outcome is read back from the server's own
// catalog and general query log.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "schema/KnStorageNames.h"
#include "support/KnTestServer.h"
#include "support/KnTestText.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3320;
const int kUtf8Port = 3321;
const int kDeadPort = 3329;  // nothing listens here

// Registering the environment at static initialisation lets gtest start one shared server on kPort
// before any test in this binary runs. server() returns that instance, and each fixture's SetUp
// asserts it is not null before using it.
const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort, true));

KnToolServer* server() { return KnSharedServer::get(); }

// Each test starts from a server without any storage.
class TableDefTest : public ::testing::Test {
 protected:
  // Wiping the shared server before each test means no test depends on storage, accounts or bucket
  // databases left behind by an earlier one, whatever order gtest runs them in.
  void SetUp() override {
    ASSERT_NE(server(), nullptr);
    server()->wipe();
    // The default tool configuration points at the shared server and adds no extra settings. Tests
    // that need a prefix, a password or another account replace conf_ before calling run().
    conf_ = std::make_unique<KnToolConfig>(kPort, "");
  }
  // Every run goes through the built tool with this test's configuration folder. The returned
  // KnToolRun carries the exit status, the captured output and the elapsed seconds that the tests
  // check.
  KnToolRun run(const std::string& args) { return runTool(args, conf_->folder()); }
  std::vector<std::string> rows(const std::string& sql) { return server()->rows(sql); }
  std::string one(const std::string& sql) {
    std::vector<std::string> r = rows(sql);
    return r.empty() ? std::string("<none>") : r[0];
  }
  std::unique_ptr<KnToolConfig> conf_;
};

// The version-32 storage as the server's catalog shows it after a fresh build.
struct ExpectedTable {
  // One entry per table of the storage. The entries come from the included catalog file and are
  // checked against information_schema by expectVersion32Catalog.
  const char* name;
  const char* engine;
  // For example, "id:int:PRI" is a primary-key int column. An unsigned column carries "_unsigned"
  // after its type, matching the text that catalogColumns builds.
  const char* columns;  // "name:type[:PRI]" items
  const char* indexes;  // "first column:index|unique" items
};

// The array's contents live in the .inc file. expectVersion32Catalog also asserts that the schema
// has 41 tables, so an entry missing from the file shows up as a set mismatch.
const ExpectedTable kVersion32[] = {
#include "KnTableDef_catalog.inc"
};

// Splits on any run of whitespace, so the space-separated column and index lists in ExpectedTable
// become vectors that compare item by item with the catalog rows.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}

// Builds one "name:type[_unsigned][:PRI]" string per column in ORDINAL_POSITION order, so column
// order is part of the comparison. The names are spliced into the SQL unquoted, which suits only
// the fixed names the tests pass.
std::vector<std::string> catalogColumns(const std::string& db, const std::string& table) {
  std::vector<std::string> out;
  for (const std::string& row :
       server()->rows("SELECT CONCAT(COLUMN_NAME, ':', DATA_TYPE, IF(COLUMN_TYPE LIKE '%unsigned', "
                      "'_unsigned', ''),"
                      " IF(COLUMN_KEY = 'PRI', ':PRI', '')) FROM information_schema.COLUMNS"
                      " WHERE TABLE_SCHEMA = '" +
                      db + "' AND TABLE_NAME = '" + table + "' ORDER BY ORDINAL_POSITION"))
    out.push_back(row);
  return out;
}

// Only the first column of each non-primary index is taken (SEQ_IN_INDEX = 1), labelled index or
// unique by NON_UNIQUE. The result is sorted because information_schema returns no guaranteed
// order.
std::vector<std::string> catalogIndexes(const std::string& db, const std::string& table) {
  std::vector<std::string> out;
  for (const std::string& row :
       server()->rows("SELECT CONCAT(COLUMN_NAME, ':', IF(NON_UNIQUE = 1, 'index', 'unique'))"
                      " FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = '" +
                      db + "' AND TABLE_NAME = '" + table +
                      "' AND INDEX_NAME <> 'PRIMARY' AND SEQ_IN_INDEX = 1"))
    out.push_back(row);
  // Sorting here, and sorting the expected list in expectVersion32Catalog, makes the comparison
  // independent of index order.
  std::sort(out.begin(), out.end());
  return out;
}

// Checks each expected table's engine, columns and indexes, with SCOPED_TRACE naming the table on
// failure. It then checks that the schema holds exactly the expected names and no others.
void expectVersion32Catalog(const std::string& db) {
  std::set<std::string> expectedNames;
  for (const ExpectedTable& t : kVersion32) {
    SCOPED_TRACE(t.name);
    expectedNames.insert(t.name);
    EXPECT_EQ(server()->rows("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" +
                             db + "' AND TABLE_NAME = '" + t.name + "'"),
              std::vector<std::string>{t.engine});
    EXPECT_EQ(catalogColumns(db, t.name), words(t.columns));
    std::vector<std::string> indexes = words(t.indexes);
    std::sort(indexes.begin(), indexes.end());
    EXPECT_EQ(catalogIndexes(db, t.name), indexes);
  }
  std::vector<std::string> actual = server()->rows(
      "SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = '" + db + "'");
  EXPECT_EQ(std::set<std::string>(actual.begin(), actual.end()), expectedNames);
  // The set comparison cannot see how many entries kVersion32 has. The fixed count of 41 pins the
  // table total independently of the included file.
  EXPECT_EQ(actual.size(), 41u);
}

// A run with no arguments against an empty server must detect, create and construct the storage at
// version 32 with no upgrade step and no failure. It must also seed users, job id counters and
// unique keys as shown.
TEST_F(TableDefTest, FreshServerGetsTheCompleteVersion32Storage) {
  KnToolRun r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.hasLinesInOrder(
      {"detecting current storage state...", "kinu's primary storage doesn't exist...  creating.",
       "constructing primary storage structure - version: 32", "current storage version: 32"}))
      << r.out;
  // A fresh build constructs the target version directly, so no "upgrading:" line may appear.
  EXPECT_EQ(r.out.find("upgrading:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;

  expectVersion32Catalog("kinu");
  // The storage takes the server's default character set.
  EXPECT_EQ(one("SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA WHERE "
                "SCHEMA_NAME = 'kinu'"),
            one("SELECT @@character_set_server"));
  EXPECT_EQ(rows("SELECT version FROM kinu.tableversion"), std::vector<std::string>{"32"});
  // The expected user names are five fixed names plus whatever knLoginName() returns. Comparing
  // both the set and the count catches a missing name as well as a duplicate row.
  std::set<std::string> users{"system", "kinu", "root", "Administrator", "kinusupe", knLoginName()};
  std::vector<std::string> names = rows("SELECT name FROM kinu.user");
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), users);
  EXPECT_EQ(names.size(), users.size());
  // DISTINCT collapsing to a single row shows that every seeded user got the same access and valid
  // values.
  EXPECT_EQ(rows("SELECT DISTINCT CONCAT(access, '/', valid) FROM kinu.user"),
            std::vector<std::string>{"4294967295/1"});
  // The seeded counters are jobidmax 999 and a single jobid row 249 with NULL realid and serverid.
  // The insert that follows shows the auto-increment continues above 249.
  EXPECT_EQ(rows("SELECT id FROM kinu.jobidmax"), std::vector<std::string>{"999"});
  EXPECT_EQ(rows("SELECT CONCAT(id, '/', IFNULL(realid, 'NULL'), '/', IFNULL(serverid, 'NULL')) "
                 "FROM kinu.jobid"),
            std::vector<std::string>{"249/NULL/NULL"});
  // The next job id handed out lies above the seeded one.
  EXPECT_GT(std::stoi(one("INSERT INTO kinu.jobid () VALUES (); SELECT LAST_INSERT_ID()")), 249);
  // restriction keeps (address, jobid) unique.
  server()->rows("INSERT INTO kinu.restriction (address, jobid) VALUES ('a', 1)");
  // The same (address, jobid) pair is inserted twice. The count of 1 afterwards shows that the
  // second insert was rejected by a unique key.
  server()->rows("INSERT INTO kinu.restriction (address, jobid) VALUES ('a', 1)");
  EXPECT_EQ(one("SELECT COUNT(*) FROM kinu.restriction"), "1");
}

// Everything a run could change, in one comparable text.
std::string storageSnapshot() {
  // Collects every column of every non-system schema as "schema:table:column:type:position",
  // sorted by the whole string, plus row counts of five storage tables. Any schema change or added
  // row changes the text.
  std::string s;
  for (const std::string& row :
       server()->rows("SELECT CONCAT_WS(':', TABLE_SCHEMA, TABLE_NAME, COLUMN_NAME, COLUMN_TYPE, "
                      "ORDINAL_POSITION)"
                      " FROM information_schema.COLUMNS WHERE TABLE_SCHEMA NOT IN"
                      " ('mysql', 'information_schema', 'performance_schema', 'sys') ORDER BY 1"))
    s += row + "\n";
  // These five tables are the ones a run seeds or converts, so a change in their row counts would
  // show a second run writing data.
  for (const char* table : {"tableversion", "user", "jobid", "jobidmax", "job"})
    for (const std::string& row : server()->rows(std::string("SELECT COUNT(*) FROM kinu.") + table))
      s += std::string(table) + "=" + row + "\n";
  return s;
}

// A second run on a version-32 storage must only detect it, skip creating the existing read-only
// account, and leave the snapshot byte for byte the same.
TEST_F(TableDefTest, SecondRunFindsTheStorageAndChangesNothing) {
  ASSERT_EQ(run("").status, 0);
  std::string before = storageSnapshot();
  KnToolRun r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(
      r.hasLinesInOrder({"detecting current storage state...", "current storage version: 32",
                         "read-only user[kinu_readonly] already exits... skipping creation"}))
      << r.out;
  EXPECT_EQ(r.out.find("creating"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("constructing"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("upgrading"), std::string::npos) << r.out;
  EXPECT_EQ(storageSnapshot(), before);
}

// The grant objects of the read-only account for the storage `storage`
// (already escaped for a grant pattern) without buckets: the storage, then
// each bucket of the headroom by its exact name (0 to 15).
std::vector<std::string> readOnlyObjects(const std::string& storage) {
  // The list starts with the storage itself. It then adds buckets 0 to 15, each named by its
  // number followed by the storage name, so "kinu" gives `0kinu`.* through `15kinu`.*.
  std::vector<std::string> objects{"`" + storage + "`.*"};
  for (int bucket = 0; bucket < 16; ++bucket)
    objects.push_back("`" + std::to_string(bucket) + storage + "`.*");
  return objects;
}

std::string grantOf(const std::string& object, const std::string& host) {
  // Formats a grant line the way SHOW GRANTS prints it, for use in the tool's "query[...]" echo
  // lines.
  return "GRANT SELECT ON " + object + " TO 'kinu_readonly'@'" + host + "'";
}

// The lines of the grants to `host`: the storage's, announced unless
// `announce` is false, and, on the host's first grants, one line for the
// buckets 0 to 15.
std::vector<std::string> grantLines(const std::string& host, bool announce, bool buckets = true) {
  // On the first run, the first host's grants are not announced because the "creating" line comes
  // just before them. Later hosts are announced with an "adding ..." line, and the bucket line
  // appears only when buckets is true.
  std::vector<std::string> lines;
  if (announce)
    lines.push_back("adding GRANT SELECT ON `kinu`.* on '" + host +
                    "' to the read-only user[kinu_readonly]");
  lines.push_back("query[" + grantOf("`kinu`.*", host) + "]");
  if (buckets)
    lines.push_back("granting SELECT on 16 bucket databases (0kinu to 15kinu) on '" + host +
                    "' to the read-only user[kinu_readonly]");
  return lines;
}

// Sixteen buckets of 128 job ids each cover ids 0 to 16*128-1 = 2047, which matches the "up to
// 15kinu (job ids up to 2047)" text on a fresh server.
const char* const kReach =
    "read-only user[kinu_readonly] may read kinu and its bucket databases up to 15kinu (job ids "
    "up to 2047); a later bucket becomes readable at the next run of kntabledef";

// Flattens the groups of expected lines so that hasLinesInOrder can check them as one ordered
// sequence.
std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The tool prints this whenever no database_readonly_password is configured. The password test
// checks that it is absent once a password is given.
const char* const kNoPasswordWarning =
    "WARNING: read-only user[kinu_readonly] has no password: anyone who can reach the server can "
    "log in as it and read the storage. Set database_readonly_password in kn.conf (given to the "
    "account when it is created; an existing account needs SET PASSWORD FOR each of its hosts "
    "too)";

// SHOW GRANTS of one host of the account, one grant a line.
std::string grantsFor(const std::string& host) {
  // Joins every grant of one host of the account, one per line, so that substring checks can
  // search all of them at once.
  std::string all;
  for (const std::string& g : server()->rows("SHOW GRANTS FOR 'kinu_readonly'@'" + host + "'"))
    all += g + "\n";
  return all;
}

// A host's grants are narrow when there is no global SELECT on *.*, no LIKE pattern ending in the
// storage name, and an exact grant on the storage and on each of buckets 0 to 15.
void expectNarrowGrants(const std::string& host, const std::string& storage) {
  std::string grants = grantsFor(host);
  EXPECT_EQ(grants.find("GRANT SELECT ON *.*"), std::string::npos) << host << "\n" << grants;
  EXPECT_EQ(grants.find("%" + storage), std::string::npos) << "no pattern: " << host << "\n"
                                                           << grants;
  for (const std::string& object : readOnlyObjects(storage)) {
    EXPECT_NE(grants.find("GRANT SELECT ON " + object + " TO"), std::string::npos)
        << host << " " << object << "\n"
        << grants;
  }
}

// The account gets three host entries: '%', 'localhost' and the server's own @@hostname. Each one
// must end up with narrow grants.
TEST_F(TableDefTest, ReadOnlyAccountIsCreatedOnceAndGrantedEveryRun) {
  // @@hostname is read from the server so that the expected host entry matches whatever machine
  // runs the tests.
  std::string host = one("SELECT @@hostname");
  KnToolRun first = run("");
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_TRUE(first.hasLinesInOrder(concat({{"creating read-only user[kinu_readonly]"},
                                            grantLines("%", false),
                                            grantLines("localhost", true),
                                            grantLines(host, true),
                                            {kReach, kNoPasswordWarning}})))
      << first.out;
  // The missing-password warning is printed once per run, not once per host.
  EXPECT_EQ(knCountOf(first.out, "WARNING: read-only user"), 1) << first.out;
  EXPECT_EQ(first.out.find("revoking"), std::string::npos) << first.out;
  std::vector<std::string> hosts = rows("SELECT Host FROM mysql.user WHERE User = 'kinu_readonly'");
  EXPECT_EQ(std::set<std::string>(hosts.begin(), hosts.end()),
            (std::set<std::string>{"%", "localhost", host}));
  for (const std::string& h : {std::string("%"), std::string("localhost"), host})
    expectNarrowGrants(h, "kinu");

  // On the second run the account already exists. localhost and the server host are re-announced
  // without a bucket line, and '%' is not mentioned at all.
  KnToolRun second = run("");
  ASSERT_EQ(second.status, 0) << second.out;
  EXPECT_TRUE(second.hasLinesInOrder(
      concat({{"read-only user[kinu_readonly] already exits... skipping creation"},
              grantLines("localhost", true, false),
              grantLines(host, true, false),
              {kReach, kNoPasswordWarning}})))
      << second.out;
  // Nothing in the second run's output names the '%' host.
  EXPECT_EQ(second.out.find("'kinu_readonly'@'%'"), std::string::npos) << second.out;
  // The buckets were all granted on the first run, so no grant line for them is expected here.
  EXPECT_EQ(second.out.find("granting SELECT on"), std::string::npos)
      << "every bucket is granted already: " << second.out;
  EXPECT_EQ(second.out.find("revoking"), std::string::npos) << second.out;
  EXPECT_EQ(knCountOf(second.out, "WARNING: read-only user"), 1) << second.out;
}

// What the account sees when it runs `sql`: "ok", or the error number.
std::string readOnlyOutcome(const std::string& sql) {
  std::string output;
  // "ERROR 1142 (42000): ..." yields "1142": the number starts six characters after "ERROR " is
  // found and runs up to the next space. Output with no "ERROR " is returned whole.
  if (server()->sqlAs("kinu_readonly", sql, &output)) return "ok";
  size_t at = output.find("ERROR ");
  return at == std::string::npos ? output
                                 : output.substr(at + 6, output.find(' ', at + 6) - at - 6);
}

// One statement to run as the read-only account, paired with its expected outcome from
// readOnlyOutcome.
struct ReadCase {
  const char* sql;
  const char* outcome;  // "ok" or the error number
};

// EXPECT rather than ASSERT, so every case is checked and each failure names the statement that
// caused it.
void expectReadOutcomes(const std::vector<ReadCase>& cases) {
  for (const ReadCase& c : cases) EXPECT_EQ(readOnlyOutcome(c.sql), c.outcome) << c.sql;
}

// Each bucket is granted by its exact name: another farm's databases on
// the same server (`0otherfarm_kinu`, which the pattern `0%kinu` matched)
// stay out. Buckets up to 16 numbers past the highest are granted ahead;
// one further out becomes readable at the next run.
TEST_F(TableDefTest, ReadOnlyAccountReadsTheStorageAndItsBucketsOnly) {
  // Real buckets 0kinu and 40kinu sit beside look-alikes: shop, xkinu, `0otherfarm_kinu` and
  // `12xkinu`. None of the look-alikes is a digit run followed by "kinu", so each must stay
  // unreadable.
  server()->rows(
      "CREATE DATABASE `0kinu`; CREATE TABLE `0kinu`.`1subjob` (id INTEGER);"
      " CREATE DATABASE `40kinu`; CREATE TABLE `40kinu`.`5200work` (id INTEGER);"
      " CREATE DATABASE shop; CREATE TABLE shop.orders (id INTEGER);"
      " CREATE DATABASE xkinu; CREATE TABLE xkinu.t (id INTEGER);"
      " CREATE DATABASE `0otherfarm_kinu`; CREATE TABLE `0otherfarm_kinu`.t (id INTEGER);"
      " CREATE DATABASE `12xkinu`; CREATE TABLE `12xkinu`.t (id INTEGER)");
  // At this run the highest bucket present is 40kinu. With 16 ahead, buckets up to 56kinu are
  // granted, so 56kinu becomes readable below and 57kinu does not.
  ASSERT_EQ(run("").status, 0);
  // Buckets the supervisor makes after the run: one within the headroom,
  // one beyond it.
  server()->rows(
      "CREATE DATABASE `56kinu`; CREATE TABLE `56kinu`.`7200work` (id INTEGER);"
      " CREATE DATABASE `57kinu`; CREATE TABLE `57kinu`.`7300work` (id INTEGER)");
  // 1142 is the server's refusal of a statement on a table, as the narrow-repair test's message
  // shows. USE on an ungranted database is refused with 1044 instead.
  expectReadOutcomes({
      {"SELECT COUNT(*) FROM kinu.job", "ok"},
      {"SELECT COUNT(*) FROM `0kinu`.`1subjob`", "ok"},
      {"SELECT COUNT(*) FROM `40kinu`.`5200work`", "ok"},
      {"SELECT COUNT(*) FROM `56kinu`.`7200work`", "ok"},
      {"SELECT COUNT(*) FROM `57kinu`.`7300work`", "1142"},
      {"SELECT user, host, authentication_string FROM mysql.user", "1142"},
      {"SELECT COUNT(*) FROM shop.orders", "1142"},
      {"USE shop", "1044"},
      {"SELECT COUNT(*) FROM xkinu.t", "1142"},
      {"SELECT COUNT(*) FROM `0otherfarm_kinu`.t", "1142"},
      {"SELECT COUNT(*) FROM `12xkinu`.t", "1142"},
      {"INSERT INTO kinu.job (id) VALUES (1)", "1142"},
  });
  // As the account, SHOW DATABASES lists only what it may read plus information_schema, in sorted
  // order. 57kinu is missing because it is beyond the headroom.
  std::string shown;
  ASSERT_TRUE(server()->sqlAs("kinu_readonly", "SHOW DATABASES", &shown)) << shown;
  // The 12xkinu and 0otherfarm_kinu decoys are absent from the list as well.
  EXPECT_EQ(shown, "0kinu\n40kinu\n56kinu\ninformation_schema\nkinu\n");
  // The next run grants the new bucket and the headroom past it.
  KnToolRun next = run("");
  ASSERT_EQ(next.status, 0) << next.out;
  EXPECT_TRUE(
      next.hasLine("read-only user[kinu_readonly] may read kinu and its bucket databases "
                   "up to 73kinu (job ids up to 9471); *"))
      << next.out;
  // After the second run the bucket that was refused before can be read.
  expectReadOutcomes({{"SELECT COUNT(*) FROM `57kinu`.`7300work`", "ok"}});
}

// With prefix a_b the grant escapes the underscore as `a\_bkinu`, so the LIKE wildcard is not
// active. axbkinu, which the unescaped pattern would match, must be refused.
TEST_F(TableDefTest, ReadOnlyGrantTakesThePrefixLiterally) {
  // The prefix is placed before the storage name, so the storage becomes a_bkinu and its buckets
  // become 0a_bkinu, 1a_bkinu and so on.
  conf_ = std::make_unique<KnToolConfig>(kPort, "database_prefix = a_b\n");
  KnToolRun r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.hasLinesInOrder(
      {"query[GRANT SELECT ON `a\\_bkinu`.* TO 'kinu_readonly'@'localhost']",
       "granting SELECT on 16 bucket databases (0a_bkinu to 15a_bkinu) on 'localhost' to the "
       "read-only user[kinu_readonly]"}))
      << r.out;
  // 2a_bkinu is a real bucket of the prefixed storage. axbkinu and 2axbkinu differ only where the
  // underscore would act as a wildcard.
  for (const char* db : {"2a_bkinu", "axbkinu", "2axbkinu"})
    server()->rows(std::string("CREATE DATABASE `") + db + "`; CREATE TABLE `" + db +
                   "`.t (id INTEGER)");
  expectReadOutcomes({
      {"SELECT COUNT(*) FROM a_bkinu.job", "ok"},
      {"SELECT COUNT(*) FROM `2a_bkinu`.t", "ok"},
      {"SELECT COUNT(*) FROM axbkinu.t", "1142"},
      {"SELECT COUNT(*) FROM `2axbkinu`.t", "1142"},
  });
}

// The account exists with SELECT on *.* on both hosts and a `3%kinu` pattern on localhost. The run
// must add the exact grants and revoke those three, and only those three.
TEST_F(TableDefTest, ReadOnlyAccountLosesAnEarlierGrantOnEveryDatabase) {
  // As runs before the exact grants left the account: SELECT on every
  // database, or one bucket pattern per leading digit.
  server()->rows(
      "CREATE USER 'kinu_readonly'@'%'; GRANT SELECT ON *.* TO 'kinu_readonly'@'%';"
      " CREATE USER 'kinu_readonly'@'localhost'; GRANT SELECT ON *.* TO "
      "'kinu_readonly'@'localhost'; GRANT SELECT ON `3%kinu`.* TO 'kinu_readonly'@'localhost'");
  // Both hosts already exist, so creation is skipped. Each host is announced with its bucket line
  // because none of its exact grants are in place yet.
  KnToolRun r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.hasLinesInOrder(
      concat({{"read-only user[kinu_readonly] already exits... skipping creation"},
              grantLines("localhost", true),
              grantLines("%", true),
              {"revoking GRANT SELECT ON *.* on '%' from the read-only user[kinu_readonly]"}})))
      << r.out;
  EXPECT_TRUE(
      r.hasLine("revoking GRANT SELECT ON *.* on 'localhost' from the read-only "
                "user[kinu_readonly]"))
      << r.out;
  EXPECT_TRUE(
      r.hasLine("revoking GRANT SELECT ON `3%kinu`.* on 'localhost' from the read-only "
                "user[kinu_readonly]"))
      << r.out;
  // Exactly three revocations: *.* on '%', *.* on localhost and `3%kinu` on localhost.
  EXPECT_EQ(knCountOf(r.out, "revoking"), 3) << r.out;
  for (const char* h : {"%", "localhost"}) expectNarrowGrants(h, "kinu");
  expectReadOutcomes(
      {{"SELECT COUNT(*) FROM kinu.job", "ok"}, {"SELECT user FROM mysql.user", "1142"}});

  // Once the old grants are gone, a further run finds nothing to revoke.
  KnToolRun again = run("");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out.find("revoking"), std::string::npos) << again.out;
}

// The password contains a quote. It must reach the account while appearing neither in the tool's
// output nor in the server's general query log.
TEST_F(TableDefTest, ReadOnlyPasswordIsSetWithoutShowingIt) {
  conf_ = std::make_unique<KnToolConfig>(kPort, "database_readonly_password = Sec'ret42\n");
  // Remembering the log size lets generalLog(mark) return only what this run sent.
  size_t mark = server()->generalLogSize();
  KnToolRun r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Sec'ret42"), std::string::npos) << r.out;
  std::string log = server()->generalLog(mark);
  // The account is created with IDENTIFIED BY PASSWORD followed by a string starting with '*', so
  // only a hashed form travels to the server.
  EXPECT_NE(log.find("CREATE USER IF NOT EXISTS 'kinu_readonly'@'%' IDENTIFIED BY PASSWORD '*"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Sec'ret42"), std::string::npos);
  // Logging in with the password and failing with another one shows that the hash matches the
  // configured password.
  EXPECT_TRUE(server()->canLogin("kinu_readonly", "Sec'ret42"));
  EXPECT_FALSE(server()->canLogin("kinu_readonly", "wrong"));
  // With a password configured, no missing-password warning is printed.
  EXPECT_EQ(r.out.find("WARNING: read-only user"), std::string::npos) << r.out;
}

// Builds version 31 with --table 31, adds three jobs with subjob and work tables in their buckets,
// and checks that the next plain run upgrades to 32 and converts each job.
TEST_F(TableDefTest, StorageAt31IsUpgradedAndEveryJobConverted) {
  ASSERT_EQ(run("--table 31").status, 0);
  ASSERT_EQ(rows("SELECT version FROM kinu.tableversion"), std::vector<std::string>{"31"});
  for (int id : {1, 200, 300}) {
    // The bucket is id >> 7, that is id / 128: job 1 goes to 0kinu, 200 to 1kinu and 300 to 2kinu.
    std::string bucket = std::to_string(id >> 7) + "kinu";
    std::string j = std::to_string(id);
    server()->rows("INSERT INTO kinu.job (id) VALUES (" + j + ")");
    server()->rows("CREATE DATABASE IF NOT EXISTS `" + bucket + "`");
    server()->rows("CREATE TABLE `" + bucket + "`.`" + j + "subjob` (id INTEGER)");
    server()->rows("CREATE TABLE `" + bucket + "`.`" + j + "work` (id INTEGER)");
  }
  KnToolRun r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  // Progress reports position and share: job 200 is 2 of 3, 2/3 = 66.6667%.
  EXPECT_TRUE(r.hasLinesInOrder(
      {"current storage version: 31", "upgrading: 31 to 32", "processing job[1] (1/3, 33.3333%)",
       "processing job[200] (2/3, 66.6667%)", "processing job[300] (3/3, 100%)",
       "read-only user[kinu_readonly] already exits... skipping creation"}))
      << r.out;
  EXPECT_EQ(rows("SELECT version FROM kinu.tableversion"), std::vector<std::string>{"32"});
  // The upgrade raises jobidmax to the highest job id present (300) and records a jobid row for
  // it.
  EXPECT_EQ(rows("SELECT id FROM kinu.jobidmax"), std::vector<std::string>{"300"});
  EXPECT_EQ(one("SELECT COUNT(*) FROM kinu.jobid WHERE id = 300"), "1");
  EXPECT_EQ(rows("SELECT DISTINCT dbversion FROM kinu.job"), std::vector<std::string>{"32"});
  for (const char* table : {"supeconfig", "user_subjob_limits", "pgrp_subjob_limits"})
    EXPECT_EQ(one(std::string("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = "
                              "'kinu' AND TABLE_NAME = '") +
                  table + "'"),
              "MEMORY")
        << table;
  // Job 300's subjob table in 2kinu gains allocations, slots and timecumulative after its id
  // column. Its work table gains timecumulative.
  EXPECT_EQ(catalogColumns("2kinu", "300subjob"),
            (std::vector<std::string>{"id:int", "allocations:longtext", "slots:int",
                                      "timecumulative:int"}));
  EXPECT_EQ(catalogColumns("0kinu", "1work"),
            (std::vector<std::string>{"id:int", "timecumulative:int"}));

  // Every job now carries dbversion 32 and the storage is at 32, so a further run neither upgrades
  // nor processes a job.
  KnToolRun again = run("");
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(again.out.find("processing job["), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("upgrading"), std::string::npos) << again.out;
}

// Jobs at dbversion 31 and NULL are converted. Job 8, already at 33, above the target, is skipped,
// and its work table keeps its single id column.
TEST_F(TableDefTest, ConversionSkipsJobsAlreadyConverted) {
  ASSERT_EQ(run("").status, 0);
  server()->rows("INSERT INTO kinu.job (id, dbversion) VALUES (7, 31), (8, 33), (9, NULL)");
  server()->rows("CREATE DATABASE `0kinu`");
  for (const char* t : {"7subjob", "7work", "8subjob", "8work", "9subjob", "9work"})
    server()->rows(std::string("CREATE TABLE `0kinu`.`") + t + "` (id INTEGER)");
  KnToolRun r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  // With job 8 skipped the total is 2, so job 7 is 1/2 at 50% and job 9 is 2/2 at 100%.
  EXPECT_TRUE(r.hasLinesInOrder({"processing job[7] (1/2, 50%)", "processing job[9] (2/2, 100%)"}))
      << r.out;
  EXPECT_EQ(r.out.find("processing job[8]"), std::string::npos) << r.out;
  EXPECT_EQ(rows("SELECT CONCAT(id, '=', dbversion) FROM kinu.job ORDER BY id"),
            (std::vector<std::string>{"7=32", "8=33", "9=32"}));
  EXPECT_EQ(catalogColumns("0kinu", "8work"), std::vector<std::string>{"id:int"});
}

// Only the storage name and names made of a run of digits followed by it are dropped. kinu2,
// x1kinu, a bare 12, test, KINU in another case and kinu7 all survive.
TEST_F(TableDefTest, EraseDropsTheStorageAndItsBucketsOnly) {
  const char* databases[] = {"kinu",   "0kinu", "12kinu", "007kinu", "kinu2",
                             "x1kinu", "12",    "test",   "KINU",    "kinu7"};
  for (const char* db : databases) server()->rows(std::string("CREATE DATABASE `") + db + "`");
  // --plow runs after --erase on the same server. By then the storage and its buckets are gone,
  // which is why its output holds no "dropping database" line while the remaining set stays the
  // same.
  for (const char* flag : {"--erase", "--plow"}) {
    SCOPED_TRACE(flag);
    KnToolRun r = run(flag);
    ASSERT_EQ(r.status, 0) << r.out;
    std::vector<std::string> remaining = server()->userDatabases();
    EXPECT_EQ(std::set<std::string>(remaining.begin(), remaining.end()),
              (std::set<std::string>{"kinu2", "x1kinu", "12", "test", "KINU", "kinu7"}));
    if (std::string(flag) == "--erase") {
      // Server order: SHOW DATABASES lists names sorted.
      EXPECT_TRUE(r.hasLinesInOrder({"INFO: removing all data from database.",
                                     "dropping database: 007kinu", "dropping database: 0kinu",
                                     "dropping database: 12kinu", "dropping database: kinu"}))
          << r.out;
    } else {
      // Neither flag runs the storage detection that a plain run starts with.
      EXPECT_TRUE(r.hasLine("INFO: removing all data from database.")) << r.out;
      EXPECT_EQ(r.out.find("dropping database"), std::string::npos) << r.out;
    }
    EXPECT_EQ(r.out.find("detecting"), std::string::npos) << r.out;
  }
}

// --reset drops the buckets and the storage, then rebuilds version 32 from scratch, so the job
// inserted before it is gone.
TEST_F(TableDefTest, ResetBuildsTheStorageAnew) {
  ASSERT_EQ(run("").status, 0);
  server()->rows("INSERT INTO kinu.job (id) VALUES (42)");
  server()->rows("CREATE DATABASE `0kinu`");
  KnToolRun r = run("--reset");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.hasLinesInOrder({"resetting the database.", "dropping database: 0kinu",
                                 "dropping database: kinu",
                                 "kinu's primary storage doesn't exist...  creating.",
                                 "constructing primary storage structure - version: 32"}))
      << r.out;
  EXPECT_EQ(one("SELECT COUNT(*) FROM kinu.job"), "0");
  EXPECT_EQ(rows("SELECT version FROM kinu.tableversion"), std::vector<std::string>{"32"});
}

// Job 5 has a filled subjob table and is kept. Job 130's subjob table is empty, and job 300 has no
// 2kinu bucket at all. Both are removed together with their duty and assignment rows.
TEST_F(TableDefTest, RepairRemovesJobsWithoutSubjobsAndRepairsTheRest) {
  ASSERT_EQ(run("").status, 0);
  server()->rows("INSERT INTO kinu.job (id, dbversion) VALUES (5, 32), (130, 32), (300, 32)");
  server()->rows("INSERT INTO kinu.duty (id, jobid) VALUES (1, 5), (2, 130), (3, 300)");
  server()->rows("INSERT INTO kinu.assignment (uq, jobid) VALUES ('a', 5), ('b', 130), ('c', 300)");
  server()->rows("CREATE DATABASE `0kinu`");
  server()->rows("CREATE TABLE `0kinu`.`5subjob` (id INTEGER)");
  server()->rows("INSERT INTO `0kinu`.`5subjob` VALUES (1)");
  server()->rows("CREATE DATABASE `1kinu`");
  server()->rows("CREATE TABLE `1kinu`.`130subjob` (id INTEGER)");  // empty
  // job 300 has no bucket database at all
  size_t mark = server()->generalLogSize();
  KnToolRun r = run("--repair");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.hasLinesInOrder({"repairing the database.", "fixing table: assignment",
                                 "fixing table: user", "fixing job: 5", "fixing job: 130",
                                 "job contains errors, and will be removed: 130", "fixing job: 300",
                                 "job contains errors, and will be removed: 300"}))
      << r.out;
  EXPECT_FALSE(r.hasLine("job contains errors, and will be removed: 5")) << r.out;
  EXPECT_EQ(rows("SELECT id FROM kinu.job"), std::vector<std::string>{"5"});
  EXPECT_EQ(rows("SELECT jobid FROM kinu.duty"), std::vector<std::string>{"5"});
  EXPECT_EQ(rows("SELECT jobid FROM kinu.assignment"), std::vector<std::string>{"5"});
  std::string log = server()->generalLog(mark);
  // Job 300 is looked up in bucket 300 >> 7 = 2 even though that database does not exist; the
  // failed read is what marks the job as damaged.
  EXPECT_NE(log.find("SELECT id FROM `2kinu`.`300subjob`"), std::string::npos);
  EXPECT_NE(log.find("REPAIR TABLE `0kinu`.`5variable`"), std::string::npos);
  EXPECT_NE(log.find("DELETE FROM assignment WHERE jobid = 130"), std::string::npos);
  // The fixing lines carry no prefix; the driver's line does.
  EXPECT_TRUE(r.hasLine("fixing job: 5")) << r.out;
}

// Only damage removes a job. An account that may read only some bucket
// databases gets a refusal for privilege on the others: that says nothing
// about the job, so the run stops (status 2) with one ERROR line naming the
// table and what is missing, before any removal: every job is kept, the
// empty and the missing subjob tables of readable buckets included. Root
// then removes exactly the damaged ones.
TEST_F(TableDefTest, RepairWithANarrowAccountKeepsEveryJob) {
  // The narrow account may use buckets 0 and 2 but not 1. The repair must stop at the first
  // refusal, in 1kinu, instead of treating a privilege error as damage and removing jobs.
  ASSERT_EQ(run("").status, 0);
  // These five job ids are what must still be present after the stopped repair.
  const std::vector<std::string> jobs = {"5", "7", "130", "131", "300"};
  server()->rows(
      "INSERT INTO kinu.job (id, dbversion) VALUES (5, 32), (7, 32), (130, 32), (131, 32), (300, "
      "32); INSERT INTO kinu.duty (id, jobid) VALUES (1, 5), (2, 7), (3, 130), (4, 131), (5, 300);"
      " CREATE DATABASE `0kinu`; CREATE TABLE `0kinu`.`5subjob` (id INTEGER);"
      " INSERT INTO `0kinu`.`5subjob` VALUES (1); CREATE TABLE `0kinu`.`7subjob` (id INTEGER);"
      " CREATE DATABASE `1kinu`; CREATE TABLE `1kinu`.`130subjob` (id INTEGER);"
      " INSERT INTO `1kinu`.`130subjob` VALUES (1); CREATE DATABASE `2kinu`;"
      " CREATE TABLE `2kinu`.`300subjob` (id INTEGER); INSERT INTO `2kinu`.`300subjob` VALUES (1);"
      " CREATE USER 'narrow'@'%' IDENTIFIED BY 'narrow-pw';"
      " GRANT ALL ON kinu.* TO 'narrow'@'%' WITH GRANT OPTION;"
      " GRANT ALL ON `0kinu`.* TO 'narrow'@'%'; GRANT ALL ON `2kinu`.* TO 'narrow'@'%';"
      " GRANT ALL ON kntabledef_lock.* TO 'narrow'@'%';"
      // It may do what the read-only account's step, which comes first, does
      // (the account and its bucket grants are in place from the run above).
      " GRANT SELECT ON mysql.* TO 'narrow'@'%'; GRANT CREATE USER ON *.* TO 'narrow'@'%'");
  // A run as root grants the read-only account the buckets these jobs need.
  ASSERT_EQ(run("").status, 0);
  KnToolConfig narrow(kPort, "database_user = narrow\ndatabase_password = narrow-pw\n");
  // The repair runs with the narrow account's configuration instead of conf_. Root is used again
  // only for the second repair below.
  KnToolRun r = runTool("--repair", narrow.folder());
  // Dropping the account before any ASSERT means it is removed even when a later assertion ends
  // the test early.
  server()->rows("DROP USER 'narrow'@'%'");
  EXPECT_EQ(r.status, 2) << r.out;
  std::vector<std::string> stops;
  for (const std::string& line : r.messages())
    if (line.rfind("ERROR: --repair", 0) == 0) stops.push_back(line);
  ASSERT_EQ(stops.size(), 1u) << r.out;
  EXPECT_EQ(stops[0].rfind("ERROR: --repair stopped: reading `1kinu`.`130subjob` (job 130), which "
                           "tells whether the job is damaged, was refused (1142: SELECT command "
                           "denied to user 'narrow'@",
                           0),
            0u)
      << stops[0];
  EXPECT_NE(stops[0].find("): the account needs SELECT on `1kinu`.`130subjob`; nothing was "
                          "removed."),
            std::string::npos)
      << stops[0];
  // Nothing was removed: the job list is unchanged and all five duty rows remain.
  EXPECT_EQ(r.out.find("will be removed"), std::string::npos) << r.out;
  EXPECT_EQ(rows("SELECT id FROM kinu.job ORDER BY id"), jobs);
  EXPECT_EQ(one("SELECT COUNT(*) FROM kinu.duty"), "5");

  // Root may read every bucket: the empty subjob table (7) and the missing
  // one (131) are damage, the rest is kept.
  KnToolRun repaired = run("--repair");
  // As root, job 7's empty subjob table and job 131's missing one are damage. Jobs 5, 130 and 300
  // have filled tables and are kept.
  EXPECT_EQ(repaired.status, 0) << repaired.out;
  EXPECT_TRUE(repaired.hasLinesInOrder(
      {"job contains errors, and will be removed: 7",
       "job 131: its subjob table `1kinu`.`131subjob` cannot be read: Table '1kinu.131subjob' "
       "doesn't exist (1146)",
       "job contains errors, and will be removed: 131"}))
      << repaired.out;
  EXPECT_EQ(rows("SELECT id FROM kinu.job ORDER BY id"),
            (std::vector<std::string>{"5", "130", "300"}));
}

// With prefix x_ the storage is x_kinu and job 300 lives in 2x_kinu. The unprefixed kinu and 2kinu
// created here must survive both the upgrade and --erase.
TEST_F(TableDefTest, PrefixNamesTheStorageAndItsBuckets) {
  conf_ = std::make_unique<KnToolConfig>(kPort, "database_prefix = x_\n");
  ASSERT_EQ(run("").status, 0);
  expectVersion32Catalog("x_kinu");
  server()->rows("INSERT INTO x_kinu.job (id) VALUES (300)");
  server()->rows("CREATE DATABASE `2x_kinu`");
  server()->rows("CREATE TABLE `2x_kinu`.`300work` (id INTEGER)");
  server()->rows("CREATE TABLE `2x_kinu`.`300subjob` (id INTEGER)");
  server()->rows("CREATE DATABASE `kinu`");
  server()->rows("CREATE DATABASE `2kinu`");
  KnToolRun r = run("");
  ASSERT_EQ(r.status, 0) << r.out;
  // Only job 300 exists in x_kinu, so the run processes it as 1 of 1.
  EXPECT_TRUE(r.hasLine("processing job[300] (1/1, 100%)")) << r.out;
  EXPECT_EQ(catalogColumns("2x_kinu", "300work"),
            (std::vector<std::string>{"id:int", "timecumulative:int"}));
  KnToolRun erase = run("--erase");
  ASSERT_EQ(erase.status, 0) << erase.out;
  std::vector<std::string> remaining = server()->userDatabases();
  EXPECT_EQ(std::set<std::string>(remaining.begin(), remaining.end()),
            (std::set<std::string>{"kinu", "2kinu"}));
}

// Pointing the tool at a port where nothing listens must end with status 2 in under 60 seconds,
// before any storage detection.
TEST_F(TableDefTest, NoServerStopsWithStatus2InBoundedTime) {
  conf_ = std::make_unique<KnToolConfig>(kDeadPort, "");
  KnToolRun r = run("");
  EXPECT_EQ(r.status, 2) << r.out;
  // Asking the host who it is (a replica takes no change) is the run's
  // first contact with a server.
  EXPECT_TRUE(r.hasLinesInOrder({"ERROR: Can't Contact Database:  *",
                                 "ERROR: no database server could be reached while asking who "
                                 "the host is*"}))
      << r.out;
  EXPECT_EQ(r.out.find("detecting current storage state..."), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("current storage version"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("tables already exists"), std::string::npos) << r.out;
  // The time bound checks that the failed connection gives up instead of retrying without end.
  EXPECT_LT(r.seconds, 60.0);
}

// A prefix of "2" and a prefix of 53 'p' characters are both refused with status 1 for the plain
// run, --erase and --reset.
TEST_F(TableDefTest, UnusablePrefixIsRefusedBeforeAnyConnection) {
  // The dead port shows that nothing was tried: a connection would end in 2.
  for (const std::string& prefix : {std::string("2"), std::string(53, 'p')}) {
    // The dead port tells the two outcomes apart: an attempted connection would end in status 2,
    // so status 1 shows the prefix was refused first.
    conf_ = std::make_unique<KnToolConfig>(kDeadPort, "database_prefix = " + prefix + "\n");
    for (const char* args : {"", "--erase", "--reset"}) {
      KnToolRun r = run(args);
      EXPECT_EQ(r.status, 1) << args << r.out;
      EXPECT_TRUE(r.hasLine("ERROR: database_prefix *")) << r.out;
      EXPECT_EQ(r.out.find("detecting"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Can't Contact"), std::string::npos) << r.out;
    }
  }
}

// Checks the three name helpers directly, with no server.
TEST(TableDefNames, IdentifiersAreQuotedAndBucketsRecognised) {
  static const struct {
    const char* name;
    const char* quoted;
  } quoting[] = {{"kinu", "`kinu`"}, {"2x_kinu", "`2x_kinu`"}, {"we`ird", "`we``ird`"}, {"", "``"}};
  for (const auto& c : quoting)
    EXPECT_STREQ(KnStorageNames::quoteIdentifier(c.name).chars(), c.quoted) << c.name;

  static const struct {
    const char* name;
    bool belongs;
  } names[] = {{"kinu", true},   {"0kinu", true},   {"12kinu", true},  {"007kinu", true},
               {"kinu2", false}, {"x1kinu", false}, {"12", false},     {"KINU", false},
               {"kinu7", false}, {"1KINU", false},  {"1x_kinu", false}};
  // Membership needs an optional run of digits followed by exactly "kinu", compared with case.
  // 007kinu belongs, while 1KINU and 1x_kinu do not.
  for (const auto& c : names)
    EXPECT_EQ(KnStorageNames::belongsToStorage(c.name, "kinu"), c.belongs) << c.name;

  static const struct {
    const char* name;
    const char* escaped;
  } patterns[] = {{"kinu", "kinu"},
                  {"a_bkinu", "a\\_bkinu"},
                  {"50%_kinu", "50\\%\\_kinu"},
                  {"back\\kinu", "back\\\\kinu"},
                  {"", ""}};
  for (const auto& c : patterns)
    EXPECT_STREQ(KnStorageNames::likeEscaped(c.name).chars(), c.escaped) << c.name;
}

// On a utf8mb4 server every text column takes utf8mb4; only supeconfig,
// whose long row does not fit a multi-byte MEMORY row, names latin1.
class TableDefUtf8Server : public ::testing::Test {
 protected:
  // This suite starts its own server on kUtf8Port with utf8mb4 as the default character set and
  // collation, separate from the shared server on kPort.
  static void SetUpTestSuite() {
    server_ =
        new KnToolServer("127.0.0.1", kUtf8Port,
                         "--character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci");
    ASSERT_TRUE(server_->start()) << server_->lastOutput();
  }
  static void TearDownTestSuite() {
    // The pointer is cleared after deletion so that a later SetUp's null check catches use of a
    // stopped server.
    delete server_;  // stops it
    server_ = nullptr;
  }
  // Each test wipes this server, as TableDefTest does for the shared one.
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    server_->wipe();
  }
  std::string one(const std::string& sql) {
    std::vector<std::string> r = server_->rows(sql);
    return r.empty() ? std::string("<none>") : r[0];
  }
  // A table records only its collation. Joining on COLLATION_CHARACTER_SET_APPLICABILITY turns
  // that collation into its character set name.
  std::string tableCharset(const std::string& table) {
    return one(
        "SELECT CCSA.CHARACTER_SET_NAME FROM information_schema.TABLES T JOIN "
        "information_schema.COLLATION_CHARACTER_SET_APPLICABILITY CCSA ON "
        "CCSA.COLLATION_NAME = T.TABLE_COLLATION WHERE T.TABLE_SCHEMA = 'kinu' AND "
        "T.TABLE_NAME = '" +
        table + "'");
  }
  static KnToolServer* server_;
  KnToolConfig conf_{kUtf8Port, ""};
};
KnToolServer* TableDefUtf8Server::server_ = nullptr;

// A fresh build on this server takes utf8mb4 for the storage and for job, while supeconfig stays
// MEMORY in latin1. The table count is 41 here as well.
TEST_F(TableDefUtf8Server, FreshStorageTakesTheServerDefault) {
  KnToolRun r = runTool("", conf_.folder());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
  EXPECT_EQ(one("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'kinu'"),
            "41");
  EXPECT_EQ(one("SELECT DEFAULT_CHARACTER_SET_NAME FROM information_schema.SCHEMATA WHERE "
                "SCHEMA_NAME = 'kinu'"),
            "utf8mb4");
  EXPECT_EQ(tableCharset("job"), "utf8mb4");
  EXPECT_EQ(tableCharset("supeconfig"), "latin1");
  EXPECT_EQ(one("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'kinu' AND "
                "TABLE_NAME = 'supeconfig'"),
            "MEMORY");
  // Text outside latin1 survives a round trip through a job's name.
  const std::string name = "Łódź ジョブ";
  std::string out;
  // SET NAMES utf8mb4 makes the client send and read the name in utf8mb4, so the echoed text
  // compares byte for byte with the source string.
  ASSERT_TRUE(server_->sql("SET NAMES utf8mb4; INSERT INTO kinu.job (id, name) VALUES (1, '" +
                               name + "'); SELECT name FROM kinu.job WHERE id = 1",
                           &out))
      << out;
  EXPECT_EQ(out, name + "\n");
}

// Upgrading a version-31 storage on the utf8mb4 server must succeed without a FAILED line and
// leave supeconfig MEMORY in latin1.
TEST_F(TableDefUtf8Server, StorageAt31UpgradesWithSupeconfigInPlace) {
  KnToolRun build = runTool("--table 31", conf_.folder());
  ASSERT_EQ(build.status, 0) << build.out;
  ASSERT_EQ(one("SELECT version FROM kinu.tableversion"), "31");
  KnToolRun r = runTool("", conf_.folder());
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(r.hasLine("upgrading: 31 to 32")) << r.out;
  EXPECT_EQ(r.out.find("FAILED"), std::string::npos) << r.out;
  EXPECT_EQ(one("SELECT version FROM kinu.tableversion"), "32");
  EXPECT_EQ(tableCharset("supeconfig"), "latin1");
  EXPECT_EQ(one("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'kinu' AND "
                "TABLE_NAME = 'supeconfig'"),
            "MEMORY");
}

}  // namespace
