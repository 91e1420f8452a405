/*
 * Tests KnDatabaseConfig, which builds the database settings from the configuration file at the
 * fake environment's configPath(), keeping a fixed default for each setting that is absent, empty
 * or unusable. The setting() helper renders any setting by its key name, so one table of key and
 * text serves defaults, file values and random files. Each case sets up a new KnFakeEnv before
 * constructing the KnDatabaseConfig, which reads the file at that point. problem() and
 * prefixProblem() report the first setting a run must refuse as one ERROR line.
 */
#include "core/config/KnDatabaseConfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "support/KnFakeEnv.h"

namespace {

std::string bytesOf(const KnString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// Joins the host names with commas, and checks that every parsed host carries port 0 and id -1.
std::string hostsOf(const KnDatabaseConfig& config) {
  std::string out;
  for (int i = 0; i < config.hosts().count(); ++i) {
    const KnHostname* host = config.hosts().at(i);
    out += std::string(i ? "," : "") + bytesOf(host->text());
    EXPECT_EQ(0, host->port());
    EXPECT_EQ(-1, host->id());
  }
  return out;
}

// One setting rendered as text, by its key name.
std::string setting(const KnDatabaseConfig& config, const std::string& key) {
  // Numbers go through std::to_string and texts by their bytes, so every expectation below is a
  // plain string.
  if (key == "database_host") return hostsOf(config);
  if (key == "database_port") return std::to_string(config.port());
  if (key == "database_socket") return bytesOf(config.socket());
  if (key == "database_user") return bytesOf(config.user());
  if (key == "database_password") return bytesOf(config.password());
  if (key == "database_file") return bytesOf(config.file());
  if (key == "database_log_file") return bytesOf(config.logFile());
  if (key == "database_prefix") return bytesOf(config.prefix());
  if (key == "database_flags") return std::to_string(config.flags());
  if (key == "database_log_threshold") return std::to_string(config.logThreshold());
  if (key == "database_key_file") return bytesOf(config.keyFile());
  if (key == "database_readonly_password") return bytesOf(config.readonlyPassword());
  if (key == "database_lock_wait") return std::to_string(config.lockWait());
  if (key == "database_max_replica_lag") return std::to_string(config.maxReplicaLag());
  if (key == "database_timeout") return std::to_string(config.timeout());
  // A key outside this list fails the test instead of passing with an empty text.
  ADD_FAILURE() << "no setting " << key;
  return "";
}

// The value each setting keeps when the file gives none; the flags default of 1 equals what the
// word lazy gives.
const struct {
  const char* key;
  const char* value;
} kDefaults[] = {
    {"database_host", "localhost"}, {"database_port", "3300"},
    {"database_socket", ""},        {"database_user", "root"},
    {"database_password", "vexpa"}, {"database_file", ""},
    {"database_log_file", ""},      {"database_prefix", ""},
    {"database_flags", "1"},        {"database_log_threshold", "0"},
    {"database_key_file", ""},      {"database_readonly_password", ""},
    {"database_lock_wait", "30"},   {"database_max_replica_lag", "10"},
    {"database_timeout", "60"},
};

TEST(KnDatabaseConfig, DefaultsWithoutAFile) {
  KnFakeEnv env;
  KnDatabaseConfig config;
  for (const auto& d : kDefaults) EXPECT_EQ(d.value, setting(config, d.key)) << d.key;
}

// Three ways of giving nothing: an unreadable file (null content), an empty file, and settings
// present but empty or empty quotes; each must keep every default.
TEST(KnDatabaseConfig, DefaultsWithAnUnreadableOrEmptyFile) {
  static const char* const contents[] = {
      nullptr, "", "database_port =\ndatabase_user = ''\ndatabase_flags = \"\"\n"};
  for (const char* content : contents) {
    KnFakeEnv env;
    if (content == nullptr) {
      env.setUnreadable(env.configPath());
    } else {
      env.setFile(env.configPath(), content);
    }
    KnDatabaseConfig config;
    for (const auto& d : kDefaults) EXPECT_EQ(d.value, setting(config, d.key)) << d.key;
  }
}

// A host list splits on blanks, tabs and commas, drops empty parts, keeps duplicates and falls
// back to localhost when nothing is left; unquoted, it ends at its first blank. Flag words add up,
// lazy 1 and log_times 2, so "lazy,log_times" gives 3, and a plain number is taken as written, -1
// included.
TEST(KnDatabaseConfig, ValuesFromTheFile) {
  static const struct {
    const char* line;
    const char* key;
    const char* expected;
  } cases[] = {
      {"database_host = \"db1 db2\"", "database_host", "db1,db2"},
      {"database_host = db1 db2", "database_host", "db1"},
      {"database_host = ' db1  db2  '", "database_host", "db1,db2"},
      {"database_host = '\tdb1\t\tdb2'", "database_host", "db1,db2"},
      {"database_host = 'db1 db1'", "database_host", "db1,db1"},
      {"database_host = '   '", "database_host", "localhost"},
      {"database_host = 127.0.0.1", "database_host", "127.0.0.1"},
      {"database_host = 127.0.0.1,127.0.0.2,127.0.0.3", "database_host",
       "127.0.0.1,127.0.0.2,127.0.0.3"},
      {"database_host = 'db1, db2 ,,db3,'", "database_host", "db1,db2,db3"},
      {"database_host = ','", "database_host", "localhost"},
      {"database_port = 3306", "database_port", "3306"},
      // An unusable port keeps the default; problem() refuses it.
      {"database_port = abc", "database_port", "3300"},
      {"database_port = 12abc", "database_port", "3300"},
      {"database_port = -1", "database_port", "3300"},
      {"database_socket = /run/my.sock", "database_socket", "/run/my.sock"},
      {"database_user = admin", "database_user", "admin"},
      {"database_password = 'p w'", "database_password", "p w"},
      {"database_prefix = test_", "database_prefix", "test_"},
      {"database_file = /srv/kn/data", "database_file", "/srv/kn/data"},
      {"database_log_file = /var/log/t.log", "database_log_file", "/var/log/t.log"},
      {"database_flags = lazy,log_times", "database_flags", "3"},
      {"database_flags = log_times", "database_flags", "2"},
      {"database_flags = 2", "database_flags", "2"},
      {"database_flags = 0", "database_flags", "0"},
      {"database_flags = lazy,lazy", "database_flags", "2"},
      {"database_flags = -1", "database_flags", "-1"},
      {"database_flags = 'lazy , log_times'", "database_flags", "3"},
      {"database_flags = {lazy,\nlog_times}", "database_flags", "3"},
      {"database_flags = ',,lazy,'", "database_flags", "1"},
      // A refused value keeps the default; problem() names it.
      {"database_flags = foo", "database_flags", "1"},
      {"database_lock_wait = -4", "database_lock_wait", "30"},
      {"database_log_threshold = 5", "database_log_threshold", "5"},
      {"database_log_threshold = x", "database_log_threshold", "0"},
      {"database_key_file = /etc/kn.key", "database_key_file", "/etc/kn.key"},
      {"database_readonly_password = ro", "database_readonly_password", "ro"},
      {"database_lock_wait = 5", "database_lock_wait", "5"},
      {"database_lock_wait = 0", "database_lock_wait", "0"},
  };
  for (const auto& c : cases) {
    KnFakeEnv env;
    env.setFile(env.configPath(), std::string("# settings\n") + c.line + "\n");
    KnDatabaseConfig config;
    EXPECT_EQ(c.expected, setting(config, c.key)) << c.line;
  }
}

// A relative data folder is taken against the folder the tool runs in: the
// engine's installer would resolve it against a folder of its own.
TEST(KnDatabaseConfig, RelativeDataFolderIsMadeAbsolute) {
  // The folder the test runs in; relative database_file values are joined to it, while an absolute
  // path stays as written.
  const std::string here = std::filesystem::current_path().string();
  const struct {
    const char* value;
    std::string expected;
  } cases[] = {
      {"var/storage", here + "/var/storage"},
      {"./data", here + "/data"},
      {"'a b/data'", here + "/a b/data"},
      {"/abs/data", "/abs/data"},
  };
  for (const auto& c : cases) {
    KnFakeEnv env;
    env.setFile(env.configPath(), std::string("database_file = ") + c.value + "\n");
    KnDatabaseConfig config;
    EXPECT_EQ(c.expected, bytesOf(config.file())) << c.value;
  }
}

// Settings a run refuses before any server is contacted: one ERROR line
// naming the setting.
TEST(KnDatabaseConfig, UnusableSettingsAreRefusedByName) {
  // Shared beginnings of the messages; each case adds the quoted value and the ending.
  const std::string port = "ERROR: database_port takes a port number from 1 to 65535; ";
  const std::string jobs =
      "ERROR: database_jobs takes a whole number of workers, 1 or more (at most 64 are used); ";
  const std::string flags =
      "ERROR: database_flags takes a number or the words lazy and log_times, separated by "
      "commas; ";
  const std::string wait =
      "ERROR: database_lock_wait takes a whole number of seconds, 0 or more (0: do not wait); ";
  const std::string notUtf8 =
      "ERROR: database_prefix holds bytes that are not UTF-8 text; a database name is text, so "
      "write the prefix in UTF-8.";
  const struct {
    std::string text;
    bool jobsGiven;
    std::string problem;  // with "<conf>" for the file's path
  } cases[] = {
      {"database_port = 1\n", false, ""},
      {"database_port = 65535\n", false, ""},
      {"database_port =\n", false, ""},
      {"database_port = 0\n", false, port + "\"0\" is not one."},
      {"database_port = abc\n", false, port + "\"abc\" is not one."},
      {"database_port = -1\n", false, port + "\"-1\" is not one."},
      {"database_port = 99999\n", false, port + "\"99999\" is not one."},
      // 68915 is 3379 in the client library's 16 bits.
      {"database_port = 68915\n", false, port + "\"68915\" is not one."},
      {"database_port = '3306 '\n", false, port + "\"3306 \" is not one."},
      {std::string("database_prefix = victim\0x\n", 27), false,
       "ERROR: <conf> holds a NUL byte on line 1; remove it (nothing was read or changed)."},
      {std::string("# note\ndatabase_user = a\0\n", 26), false,
       "ERROR: <conf> holds a NUL byte on line 2; remove it (nothing was read or changed)."},
      {"database_jobs = 0\n", false, jobs + "\"0\" is not one."},
      {"database_jobs = 0\n", true, ""},
      {"database_prefix = 9x\n", false,
       "ERROR: database_prefix \"9x\" must not begin with a digit: bucket databases are named by "
       "digits followed by the storage name."},
      {"database_prefix = 'farm\xe9_'\n", false, notUtf8},
      // A bare value ends at a byte of 128 or above: "farm" is not what was written.
      {"database_prefix = farm\xc3\xa9_\n", false,
       "ERROR: database_prefix in <conf> holds a byte of 128 or above in a value written "
       "without quotes, which ends the value there (it reads \"farm\"); put the value in "
       "quotes."},
      {"supervisor_name = caf\xc3\xa9\n", false, ""},
      {"database_prefix = '\xc3\xa9t\xc3\xa9_'\n", false, ""},
      {"database_prefix = 'ab\xed\xa0\x80'\n", false, notUtf8},
      {"database_flags = bogus\n", false, flags + "\"bogus\" is neither."},
      {"database_flags = Lazy\n", false, flags + "\"Lazy\" is neither."},
      {"database_flags = lazy,x\n", false, flags + "\"lazy,x\" is neither."},
      {"database_flags = 'lazy,\"log_times,x\"'\n", false,
       flags + "\"lazy,\"log_times,x\"\" is neither."},
      {"database_flags = 'lazy , log_times,'\n", false, ""},
      {"database_flags = -1\n", false, ""},
      {"database_lock_wait = -5\n", false, wait + "\"-5\" is not one."},
      {"database_lock_wait = abc\n", false, wait + "\"abc\" is not one."},
      {"database_lock_wait = 1.5\n", false, wait + "\"1.5\" is not one."},
      {"database_lock_wait = 0\n", false, ""},
      {"database_max_replica_lag = 0\n", false, ""},
      {"database_max_replica_lag = -1\n", false,
       "ERROR: database_max_replica_lag takes a whole number of seconds, 0 or more; \"-1\" is not "
       "one."},
      {"database_timeout = 0\n", false,
       "ERROR: database_timeout takes a whole number of seconds, 1 or more; \"0\" is not one."},
      {"database_timeout = 5s\n", false,
       "ERROR: database_timeout takes a whole number of seconds, 1 or more; \"5s\" is not one."},
      // The first refused setting in the table's order is said.
      {"database_jobs = 0\ndatabase_lock_wait = x\ndatabase_port = 0\n", false,
       port + "\"0\" is not one."},
  };
  // Each case gets a fresh environment, so a file from one case never reaches the next.
  for (const auto& c : cases) {
    KnFakeEnv env;
    env.setFile(env.configPath(), c.text);
    KnDatabaseConfig config;
    std::string expected = c.problem;
    size_t at = expected.find("<conf>");
    // Swaps the six bytes of "<conf>" for the fake environment's path, which problem() names.
    if (at != std::string::npos) expected.replace(at, 6, env.configPath());
    EXPECT_EQ(expected, bytesOf(config.problem(c.jobsGiven))) << c.text;
  }
}

// Each constructor reads the file again, so first keeps 1 after the file changes; after
// setDataFolder the file is looked for in the new folder, none is there, and the default 3300
// holds.
TEST(KnDatabaseConfig, ReadsTheFileAgainOnEveryConstruction) {
  KnFakeEnv env;
  env.setFile(env.configPath(), "database_port = 1\n");
  KnDatabaseConfig first;
  env.setFile(env.configPath(), "database_port = 2\n");
  KnDatabaseConfig second;
  EXPECT_EQ(1, first.port());
  EXPECT_EQ(2, second.port());
  env.setDataFolder("/elsewhere");
  KnDatabaseConfig third;
  EXPECT_EQ(3300, third.port()) << "the file is looked for in the data folder";
}

// Random file contents: the settings always hold at least one host, and no
// host name holds a blank.
TEST(KnDatabaseConfig, PrefixesThatCannotNameAStorage) {
  // A prefix of exactly kMaxPrefixLength bytes is usable and one byte more is not; a prefix
  // beginning with a digit is refused as well.
  const std::string longest(KnDatabaseConfig::kMaxPrefixLength, 'p');
  const struct {
    std::string prefix;
    bool usable;
  } cases[] = {
      {"", true},   {"x_", true},     {"farm2", true}, {"a_b", true},          {longest, true},
      {"2", false}, {"0farm", false}, {"9", false},    {longest + "p", false},
  };
  for (const auto& c : cases) {
    // An empty result means usable; otherwise the text begins with "ERROR: database_prefix ".
    KnString problem = KnDatabaseConfig::prefixProblem(c.prefix.c_str());
    EXPECT_EQ(c.usable, problem.empty()) << c.prefix << ": " << problem.chars();
    if (!c.usable) {
      EXPECT_EQ(0u, std::string(problem.chars()).find("ERROR: database_prefix "));
    }
  }
  // The longest bucket name of the longest usable prefix fits the server's limit.
  EXPECT_EQ(64u, (std::to_string(0x7fffffff >> 7) + longest + "kinu").size());
}

// Each seed writes four lines, each a key from the list followed by up to 23 bytes that mix
// structural bytes with any byte.
TEST(KnDatabaseConfig, RandomFiles) {
  static const char* const keys[] = {"database_host", "database_port", "database_flags",
                                     "database_user"};
  static const char likely[] = " \t'\"{},=#\nlazylog_times";
  for (unsigned seed = 1; seed <= 500; ++seed) {
    std::mt19937 random(seed);
    std::string text;
    for (int line = 0; line < 4; ++line) {
      text += std::string(keys[random() % 4]) + " = ";
      int length = static_cast<int>(random() % 24);
      for (int i = 0; i < length; ++i)
        text.push_back(random() % 2 ? likely[random() % (sizeof likely - 1)]
                                    : static_cast<char>(random() % 256));
      text += "\n";
    }
    KnFakeEnv env;
    env.setFile(env.configPath(), text);
    KnDatabaseConfig config;
    // Whatever the file holds, the host list is never empty, and no host name is empty or holds a
    // blank, tab or carriage return.
    ASSERT_GE(config.hosts().count(), 1) << "seed " << seed;
    for (int i = 0; i < config.hosts().count(); ++i) {
      std::string host = bytesOf(config.hosts().at(i)->host());
      EXPECT_FALSE(host.empty()) << "seed " << seed;
      EXPECT_EQ(std::string::npos, host.find_first_of(" \t\r")) << "seed " << seed;
    }
  }
}

}  // namespace
