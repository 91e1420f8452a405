// A replicated set of two independent servers: what an upgrade discards is
// read on each host; --align reads every guard of a mend on every host, a
// mend one host cannot take safely is taken by neither, and a table holding
// rows is moved to the memory engine only after a WARNING line per host
// naming its rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/KnTestConfig.h"
#include "support/KnToolHarness.h"

namespace {

const int kPort = 3741;
const char kA[] = "127.0.0.71:3741";
const char kB[] = "127.0.0.72:3741";

const ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(
    new KnServersEnvironment({{"127.0.0.71", kPort}, {"127.0.0.72", kPort}}));

KnToolServer& a() { return *KnServersEnvironment::at(0); }
KnToolServer& b() { return *KnServersEnvironment::at(1); }

std::string columnType(KnToolServer& server, const std::string& table, const std::string& column) {
  std::vector<std::string> rows = server.rows(
      "SELECT COLUMN_TYPE FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = 'kinu' AND "
      "TABLE_NAME = '" +
      table + "' AND COLUMN_NAME = '" + column + "'");
  return rows.empty() ? "" : rows[0];
}

std::string bothHosts() {
  return "database_host = \"127.0.0.71 127.0.0.72\"\ndatabase_port = " + std::to_string(kPort) +
         "\n";
}

TEST(AlignOnEveryHost, WhatAnUpgradeDiscardsIsReadOnEachHost) {
  ASSERT_NE(KnServersEnvironment::at(1), nullptr);
  a().wipe();
  b().wipe();
  KnTestConfig both(bothHosts());
  ASSERT_EQ(runTool("--table 17", both.folder()).status, 0);
  std::string error;
  ASSERT_TRUE(b().sql("INSERT INTO kinu.passwd (uq) VALUES ('a@x'), ('b@x')", &error)) << error;
  KnToolRun status = runTool("--status", both.folder());
  EXPECT_TRUE(status.hasLinesInOrder(
      {std::string(kA) + " an upgrade discards: nothing",
       std::string(kB) +
           " an upgrade discards: passwd 2 rows (step 17 to 18 creates this table anew)"}))
      << status.out;
  EXPECT_TRUE(status.hasLine("hosts: agree")) << "each host's rows are its own";
  KnToolRun run = runTool("", both.folder());
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(run.hasLinesInOrder({std::string("WARNING: on ") + kB +
                                       ": step 17 to 18 discards passwd 2 rows (creates this "
                                       "table anew)",
                                   "upgrading: 17 to 18"}))
      << run.out;
  EXPECT_EQ(run.out.find(std::string("WARNING: on ") + kA), std::string::npos) << run.out;
}

TEST(AlignOnEveryHost, AMendOneHostCannotTakeIsTakenByNone) {
  ASSERT_NE(KnServersEnvironment::at(1), nullptr);
  a().wipe();
  b().wipe();
  KnTestConfig both(bothHosts());
  ASSERT_EQ(runTool("--table 19", both.folder()).status, 0);
  ASSERT_EQ(runTool("", both.folder()).status, 0);
  std::string error;
  // B alone holds what the changes to a fresh build's types would alter;
  // both hold rows in a table a fresh build keeps in memory.
  ASSERT_TRUE(
      b().sql("INSERT INTO kinu.summary (uq, name) VALUES ('long', REPEAT('n', 296)), "
              "('blank', 'abc   ');"
              "INSERT INTO kinu.user (name, access) VALUES ('neg', -5);"
              "INSERT INTO kinu.configured (macaddress) VALUES ('b1');",
              &error))
      << error;
  ASSERT_TRUE(a().sql("INSERT INTO kinu.configured (macaddress) VALUES ('a1'), ('a2')", &error))
      << error;

  KnToolRun align = runTool("--align", both.folder());
  EXPECT_EQ(align.status, 4) << align.out;
  const std::string onB = std::string("align: left: on ") + kB + ": ";
  const struct {
    const char* table;
    const char* column;
    const char* type;  // kept on both hosts
    std::string line;  // said for B
  } kept[] = {
      {"summary", "name", "text",
       onB + "kinu.summary: column name kept as text: 1 values would not fit char(255)"},
      {"summary", "name", "text",
       onB + "kinu.summary: column name kept as text: 1 values end in blanks that char(255) "
             "would drop"},
      {"user", "access", "int(11)",
       onB + "kinu.user: column access kept as int(11): 1 values would not fit int(10) unsigned"},
  };
  for (const auto& k : kept) {
    SCOPED_TRACE(k.line);
    EXPECT_TRUE(align.hasLine(k.line)) << align.out;
    EXPECT_EQ(columnType(a(), k.table, k.column), k.type);
    EXPECT_EQ(columnType(b(), k.table, k.column), k.type);
  }
  EXPECT_EQ(align.out.find(std::string("align: left: on ") + kA), std::string::npos) << align.out;
  EXPECT_EQ(b().rows("SELECT CONCAT('[', name, ']') FROM kinu.summary ORDER BY uq"),
            (std::vector<std::string>{"[abc   ]", "[" + std::string(296, 'n') + "]"}));
  EXPECT_EQ(b().rows("SELECT access FROM kinu.user WHERE name = 'neg'"),
            std::vector<std::string>{"-5"});

  // The memory table's rows, host by host, before the move; the rows stand
  // until the server restarts.
  auto warning = [](const char* host, const char* rows) {
    return std::string("WARNING: align: on ") + host + ": kinu.configured holds " + rows +
           " that the server's next restart empties once the table is on the memory engine (as "
           "a fresh build's are); a backup (--backup) keeps them";
  };
  EXPECT_TRUE(align.hasLinesInOrder(
      {"align: moving kinu.configured to the memory engine, as a fresh build has it",
       warning(kA, "2 rows"), warning(kB, "1 row"), "align: the server copies kinu.configured *"}))
      << align.out;
  EXPECT_EQ(a().rows("SELECT ENGINE FROM information_schema.TABLES WHERE TABLE_SCHEMA = 'kinu' "
                     "AND TABLE_NAME = 'configured'"),
            std::vector<std::string>{"MEMORY"});
  EXPECT_EQ(a().rows("SELECT COUNT(*) FROM kinu.configured"), std::vector<std::string>{"2"});

  // Once B's values are put right, the same alignment goes through.
  ASSERT_TRUE(
      b().sql("UPDATE kinu.summary SET name = 'abc' WHERE uq = 'blank';"
              "DELETE FROM kinu.summary WHERE uq = 'long';"
              "UPDATE kinu.user SET access = 5 WHERE name = 'neg'",
              &error))
      << error;
  KnToolRun again = runTool("--align", both.folder());
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(columnType(b(), "summary", "name"), "char(255)");
  KnToolRun check = runTool("--check", both.folder());
  EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
