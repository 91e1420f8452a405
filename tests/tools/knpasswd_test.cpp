// knpasswd and the tool agree on what a password may hold: what knpasswd
// enciphers, the tool logs in with; what the tool could not use, knpasswd
// refuses.
#include <gtest/gtest.h>

#include <string>

#include "support/KnToolHarness.h"

namespace {

const int kPort = 3370;

const ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new KnSharedServer(kPort));

// Runs the built knpasswd with `password` as its line of standard input.
KnToolRun runKnpasswd(const KnTestConfig& config, const std::string& password) {
  std::string input = config.writeFile("password.txt", password + "\n");
  std::string command =
      "KN_SYSCONFDIR='" + config.folder() + "' '" KN_BINARY_DIR "/knpasswd' < '" + input + "' 2>&1";
  return knRunCaptured(command);
}

// The password as a quoted SQL string literal.
std::string sqlLiteral(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

TEST(Knpasswd, PasswordsRoundTripThroughKnpasswdAndTheTool) {
  const struct {
    const char* label;
    std::string password;
    bool accepted;
  } cases[] = {
      {"letters", "vexpaSecret", true},
      {"punctuation", "p@ss:w0rd!#$%^&*()-=+[]{};,.<>/?~", true},
      {"quotes and backslash", "it's \"quoted\" \\ back", true},
      {"bytes of 128 and above",
       "\xc3\xa9t\xc3\xa9-\xc5\x81\xc3\xb3"
       "d\xc5\xba",
       true},
      {"longest in one block", std::string(31, 'k'), true},
      {"two blocks", std::string(32, 'k'), true},
      {"a tab", "tab\there", false},
      {"a delete byte", "del\x7f", false},
      {"empty", "", false},
  };
  KnToolServer* server = KnSharedServer::get();
  ASSERT_NE(server, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    KnToolConfig config(kPort, "");
    KnToolRun knpasswd = runKnpasswd(config, c.password);
    if (!c.accepted) {
      EXPECT_EQ(knpasswd.status, 1) << knpasswd.out;
      EXPECT_EQ(knpasswd.out.find("knpasswd: the password "), 0u) << knpasswd.out;
      continue;
    }
    ASSERT_EQ(knpasswd.status, 0) << knpasswd.out;
    ASSERT_EQ(knpasswd.out.size() % 64, 1u) << knpasswd.out;  // whole blocks and a line feed
    std::string setting = knpasswd.out.substr(0, knpasswd.out.size() - 1);

    // The tool logs in with the enciphered form as an account of that password.
    std::string account = "'kn_pw'@'127.0.0.1'";
    std::string out;
    ASSERT_TRUE(server->sql("DROP USER IF EXISTS " + account + "; SET NAMES utf8mb4; CREATE USER " +
                                account + " IDENTIFIED BY " + sqlLiteral(c.password) +
                                "; GRANT ALL ON *.* TO " + account,
                            &out))
        << out;
    config.write("database_host = 127.0.0.1\ndatabase_port = " + std::to_string(kPort) +
                 "\ndatabase_user = kn_pw\ndatabase_password = " + setting + "\n");
    KnToolRun run = runTool("--erase", config.folder());
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("ERROR"), std::string::npos) << run.out;
  }
  server->sql("DROP USER IF EXISTS 'kn_pw'@'127.0.0.1'");
}

}  // namespace
