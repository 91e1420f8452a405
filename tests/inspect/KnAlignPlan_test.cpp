// The plan of mends, computed from two catalogs alone: what each kind of
// difference gets, in which order, and what is guarded by a condition.
#include "inspect/KnAlignPlan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Column = KnCatalog::Column;
using Kind = KnAlignPlan::Kind;
using Mend = KnAlignPlan::Mend;

// Builds a catalog column whose default is always the string "NULL". A type containing "char" or
// "text" (so varchar and longtext too) gets charset latin1 and the given collation, or
// latin1_swedish_ci when none is given. Any other type gets "NULL" for both, so column("int(11)",
// 1) has charset "NULL".
Column column(const std::string& type, int position, bool nullable = true,
              const std::string& collation = "") {
  Column c;
  c.type = type;
  c.position = position;
  c.nullable = nullable;
  c.defaultValue = "NULL";
  bool text = type.find("char") != std::string::npos || type.find("text") != std::string::npos;
  c.charset = text ? "latin1" : "NULL";
  c.collation = text ? (collation.empty() ? "latin1_swedish_ci" : collation) : "NULL";
  return c;
}

// The statements of the mends of `table`, one a line.
std::string statements(const std::vector<Mend>& mends) {
  std::string text;
  // Each statement is followed by a newline, so a CREATE TABLE that already ends in one shows as a
  // blank line in the expected text.
  for (const Mend& mend : mends) text += mend.statement + "\n";
  return text;
}

// Returns a pointer to the first mend of that kind, or nullptr when there is none. The pointer
// points into `mends`, so it is valid only while that vector lives.
const Mend* find(const std::vector<Mend>& mends, Kind kind) {
  for (const Mend& mend : mends)
    if (mend.kind == kind) return &mend;
  return nullptr;
}

TEST(KnAlignPlan, AddsWhatIsMissingInPlaceAndOrdersLeftoversLast) {
  KnCatalog expected, actual;
  KnCatalog::Table& want = expected.tables["job"];
  want.engine = "InnoDB";
  want.columns = {{"id", column("int(11)", 1, false)},
                  {"user", column("char(64)", 2, true, "latin1_bin")},
                  {"todo", column("int(11)", 3)},
                  {"eta", column("int(11)", 4)}};
  want.indexes = {{"PRIMARY KEY (id)", "PRIMARY"}, {"INDEX (todo)", "todo"}};
  KnCatalog::Table& have = actual.tables["job"];
  have.engine = "InnoDB";
  have.columns = {{"id", column("int(11)", 1, false)},
                  {"reasonlevel", column("int(11)", 2)},
                  {"user", column("char(64)", 3, true, "latin1_bin")},
                  {"todo", column("int(11)", 4)}};
  have.indexes = {{"PRIMARY KEY (id)", "PRIMARY"}};
  expected.tables["hold"].engine = "MEMORY";
  expected.tables["hold"].columns = {{"macaddress", column("char(17)", 1, false)}};

  // hold's statement carries a timeout column that the expected catalog lacks, so its text cannot
  // come from the catalog columns alone.
  std::vector<Mend> mends = KnAlignPlan::compute("kinu", 25, expected, actual);
  // The missing table comes as the construction of that version writes it.
  EXPECT_EQ(
      statements(mends),
      "CREATE TABLE hold\n(\n\tmacaddress CHAR(17) PRIMARY KEY,\n\ttimeout INTEGER\n) "
      "ENGINE=MEMORY\n\n"
      "ALTER TABLE `job` ADD COLUMN `eta` int(11) NULL DEFAULT NULL AFTER `todo`\n"
      "ALTER TABLE `job` ADD INDEX `todo` (`todo`)\n"
      "ALTER TABLE `job` MODIFY COLUMN `user` char(64) CHARACTER SET latin1 COLLATE latin1_bin "
      "NULL DEFAULT NULL AFTER `id`, MODIFY COLUMN `todo` int(11) NULL DEFAULT NULL AFTER "
      "`user`, MODIFY COLUMN `eta` int(11) NULL DEFAULT NULL AFTER `todo`, MODIFY COLUMN "
      "`reasonlevel` int(11) NULL DEFAULT NULL AFTER `eta`\n");
  ASSERT_NE(find(mends, Kind::kOrderColumns), nullptr);
  EXPECT_TRUE(find(mends, Kind::kOrderColumns)->onlyWithoutCopy);
  EXPECT_EQ(find(mends, Kind::kAddColumn)->announce, "adding column eta to kinu.job after todo");
  EXPECT_FALSE(mends[0].probe);  // a new table copies nothing
  EXPECT_TRUE(find(mends, Kind::kAddIndex)->probe);
}

// Each case compares one column c of table t. The guards are counting reads run before the change:
// text to char(255) can both truncate and lose trailing blanks, varchar(255) to char(255) only
// loses blanks, and char(64) to char(255) needs no guard.
TEST(KnAlignPlan, ChangesThatCouldLoseOrClashWithRowsCarryGuards) {
  const char* const kLong =
      "SELECT COUNT(*) FROM `t` WHERE `c` IS NOT NULL AND CHAR_LENGTH(`c`) > 255";
  const char* const kBlanks = "SELECT COUNT(*) FROM `t` WHERE `c` LIKE '% '";
  const struct {
    const char* label;
    Column have;
    Column want;
    bool unique;  // a unique key on the column
    // The guards' reads, one a line (empty: sent as it is); "none": no mend at all.
    std::string guards;
  } cases[] = {
      {"text to longtext widens", column("text", 1), column("longtext", 1), false, ""},
      {"int to text widens", column("int(11)", 1), column("text", 1), false, ""},
      {"NOT NULL relaxed", column("int(11)", 1, false), column("int(11)", 1), false, ""},
      {"char(64) to char(255) widens, no blanks to lose", column("char(64)", 1),
       column("char(255)", 1), false, ""},
      {"text to char(255): too long, and trailing blanks", column("text", 1),
       column("char(255)", 1), false, std::string(kLong) + "\n" + kBlanks},
      {"varchar(255) to char(255): trailing blanks alone", column("varchar(255)", 1),
       column("char(255)", 1), false, kBlanks},
      {"text to varchar(255): too long alone", column("text", 1), column("varchar(255)", 1), false,
       kLong},
      {"signed to unsigned", column("int(11)", 1), column("int(10) unsigned", 1), false,
       "SELECT COUNT(*) FROM `t` WHERE `c` < 0"},
      {"BINARY on a key", column("char(9)", 1, false), column("char(9)", 1, false, "latin1_bin"),
       true,
       "SELECT COUNT(*) FROM (SELECT 1 FROM `t` GROUP BY `c` COLLATE latin1_bin HAVING COUNT(*) > "
       "1) AS shared"},
      {"BINARY without a key", column("char(9)", 1), column("char(9)", 1, true, "latin1_bin"),
       false, ""},
      {"longtext to int: no change the tool makes", column("longtext", 1), column("int(11)", 1),
       false, "none"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KnCatalog expected, actual;
    // Both sides get the same engine, so the column is the only difference.
    expected.tables["t"].engine = actual.tables["t"].engine = "InnoDB";
    expected.tables["t"].columns["c"] = c.want;
    actual.tables["t"].columns["c"] = c.have;
    // Both sides get the same primary key, so the key is no difference; only the collation change
    // under it calls for the duplicate guard.
    if (c.unique) {
      expected.tables["t"].indexes = {{"PRIMARY KEY (c)", "PRIMARY"}};
      actual.tables["t"].indexes = {{"PRIMARY KEY (c)", "PRIMARY"}};
    }
    std::vector<Mend> mends = KnAlignPlan::compute("kinu", 32, expected, actual);
    if (c.guards == "none") {
      EXPECT_TRUE(mends.empty());
      continue;
    }
    // Every case that is not "none" yields exactly one column modification.
    ASSERT_EQ(mends.size(), 1u);
    EXPECT_EQ(mends[0].kind, Kind::kModifyColumn);
    std::string guards;
    for (const KnAlignPlan::Guard& guard : mends[0].guards) {
      // Conditions are joined one per line, the same layout as the case's `guards` text.
      guards += (guards.empty() ? "" : "\n") + guard.condition;
      EXPECT_NE(guard.refusal.find("kinu.t: column c "), std::string::npos) << guard.refusal;
    }
    EXPECT_EQ(guards, c.guards);
  }
}

// On hostconfig the key is traded for a plain index and the column loses NOT NULL. host lacks a
// NOT NULL key column, and tally must move from InnoDB to MEMORY.
TEST(KnAlignPlan, KeysAndEngines) {
  // hostconfig of an old storage: keyed by address, which a fresh build
  // indexes; host without its hardware address, key and all.
  KnCatalog expected, actual;
  KnCatalog::Table& config = expected.tables["hostconfig"];
  config.engine = "InnoDB";
  config.columns = {{"address", column("int(11)", 1)}};
  config.indexes = {{"INDEX (address)", "address"}};
  KnCatalog::Table& oldConfig = actual.tables["hostconfig"];
  oldConfig.engine = "InnoDB";
  oldConfig.columns = {{"address", column("int(11)", 1, false)}};
  oldConfig.indexes = {{"PRIMARY KEY (address)", "PRIMARY"}};
  KnCatalog::Table& host = expected.tables["host"];
  host.engine = "InnoDB";
  host.columns = {{"name", column("char(255)", 1)}, {"macaddress", column("char(17)", 2, false)}};
  host.indexes = {{"PRIMARY KEY (macaddress)", "PRIMARY"}};
  actual.tables["host"].engine = "InnoDB";
  actual.tables["host"].columns = {{"name", column("char(255)", 1)}};
  // A volatile table on InnoDB: its index types follow the engine.
  KnCatalog::Table& tally = expected.tables["tally"];
  tally.engine = "MEMORY";
  tally.columns = {{"name", column("char(255)", 1, false)}};
  // The expected key differs from the actual one only by USING HASH. No index mend is expected for
  // it, only the engine change.
  tally.indexes = {{"PRIMARY KEY (name) USING HASH", "PRIMARY"}};
  KnCatalog::Table& oldTally = actual.tables["tally"];
  oldTally.engine = "InnoDB";
  oldTally.columns = tally.columns;
  oldTally.indexes = {{"PRIMARY KEY (name)", "PRIMARY"}};

  std::vector<Mend> mends = KnAlignPlan::compute("kinu", 32, expected, actual);
  // In hostconfig the index is added before the primary key is dropped, and the column is relaxed
  // to NULL only after that.
  EXPECT_EQ(statements(mends),
            "ALTER TABLE `host` ADD COLUMN `macaddress` char(17) CHARACTER SET latin1 COLLATE "
            "latin1_swedish_ci NOT NULL AFTER `name`\n"
            "ALTER TABLE `host` ADD PRIMARY KEY (`macaddress`)\n"
            "ALTER TABLE `hostconfig` ADD INDEX `address` (`address`)\n"
            "ALTER TABLE `hostconfig` DROP PRIMARY KEY\n"
            "ALTER TABLE `hostconfig` MODIFY COLUMN `address` int(11) NULL DEFAULT NULL\n"
            "ALTER TABLE `tally` ENGINE=MEMORY\n");
  // Every row of a column just added holds the same value.
  ASSERT_EQ(mends[1].guards.size(), 1u);
  // The read yields the row count when more than one row exists and 0 otherwise. Two rows holding
  // the one added value would clash under the new key.
  EXPECT_EQ(mends[1].guards[0].condition, "SELECT IF(COUNT(*) > 1, COUNT(*), 0) FROM `host`");
  EXPECT_NE(mends[1].guards[0].refusal.find(
                "kinu.host: PRIMARY KEY (macaddress) not added: N rows share"),
            std::string::npos)
      << mends[1].guards[0].refusal;
  EXPECT_FALSE(mends[5].probe);  // an engine change always copies
  ASSERT_EQ(mends[5].guards.size(), 1u);
  // The count of rows times the product of the two constants is compared against the server's
  // max_heap_table_size. The read returns the count only when that product is larger.
  EXPECT_EQ(mends[5].guards[0].condition,
            "SELECT IF(COUNT(*) * " + std::to_string(16 + 8) +
                " > @@max_heap_table_size, COUNT(*), 0) FROM `tally`");

  // A primary key no index of the fresh build covers stays.
  config.indexes.clear();
  for (const Mend& mend : KnAlignPlan::compute("kinu", 32, expected, actual))
    EXPECT_NE(mend.kind, Kind::kDropPrimaryKey) << mend.statement;
}

// Indexes the upgrade named otherwise get the fresh build's names, where
// the name is free; an index under its fresh name is left alone.
TEST(KnAlignPlan, IndexesGetTheFreshBuildsNames) {
  KnCatalog expected, actual;
  KnCatalog::Table& want = expected.tables["job"];
  want.engine = "InnoDB";
  want.columns = {{"user", column("char(64)", 1)}, {"pgrp", column("int(11)", 2)}};
  want.indexes = {{"INDEX (user)", "user"}, {"INDEX (pgrp)", "pgrp"}, {"INDEX (user,pgrp)", "up"}};
  KnCatalog::Table& have = actual.tables["job"];
  // have starts as a copy of want, so only the index names differ between the two sides.
  have = want;
  have.indexes = {
      {"INDEX (user)", "job_user"}, {"INDEX (pgrp)", "pgrp"}, {"INDEX (user,pgrp)", "user"}};
  std::vector<Mend> mends = KnAlignPlan::compute("kinu", 32, expected, actual);
  // job_user cannot take "user" while another index holds the name; that
  // one becomes "up", and the next alignment renames job_user.
  EXPECT_EQ(statements(mends), "ALTER TABLE `job` RENAME INDEX `user` TO `up`\n");
  ASSERT_EQ(mends.size(), 1u);
  EXPECT_EQ(mends[0].kind, Kind::kRenameIndex);
  EXPECT_TRUE(mends[0].probe);
  EXPECT_TRUE(mends[0].onlyWithoutCopy);
  EXPECT_EQ(mends[0].announce, "renaming index user of kinu.job to up, as a fresh build names it");
  // Once the composite index is named up, "user" is free, and the second plan renames job_user.
  have.indexes.erase("INDEX (user,pgrp)");
  have.indexes.insert({"INDEX (user,pgrp)", "up"});
  EXPECT_EQ(statements(KnAlignPlan::compute("kinu", 32, expected, actual)),
            "ALTER TABLE `job` RENAME INDEX `job_user` TO `user`\n");
  // --check reports the names apart, as no difference.
  std::vector<KnCatalog::Difference> found = KnCatalog::compare("kinu", expected, actual);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].indexName());
  EXPECT_FALSE(found[0].counts());
  EXPECT_EQ(found[0].line(),
            "kinu.job: index INDEX (user) named job_user; a fresh build names it user");
}

TEST(KnAlignPlan, ColumnDefinitions) {
  Column access = column("int(10) unsigned", 4);
  access.defaultValue = "2147483648";
  Column id = column("int(11)", 1, false);
  id.extra = "auto_increment";
  // An unsigned default is written bare, and a nullable column says NULL DEFAULT.
  EXPECT_EQ(KnAlignPlan::definition(access, "NULL"), "int(10) unsigned NULL DEFAULT 2147483648");
  // A NOT NULL column with auto_increment gets no DEFAULT clause, and the extra is written in
  // upper case.
  EXPECT_EQ(KnAlignPlan::definition(id, "NULL"), "int(11) NOT NULL AUTO_INCREMENT");
  // BINARY keeps the column's own character set.
  EXPECT_EQ(KnAlignPlan::definition(column("char(64)", 1, true, "utf8mb4_bin"), "latin1"),
            "char(64) CHARACTER SET latin1 COLLATE latin1_bin NULL DEFAULT NULL");
  // A backtick inside a name is doubled, and the whole name is wrapped in backticks.
  EXPECT_EQ(KnAlignPlan::quoted("a`b"), "`a``b`");
  // Strips the trailing USING clause, so the two sides compare equal whatever index type each
  // engine uses.
  EXPECT_EQ(KnAlignPlan::withoutType("PRIMARY KEY (uq) USING HASH"), "PRIMARY KEY (uq)");
}

}  // namespace
