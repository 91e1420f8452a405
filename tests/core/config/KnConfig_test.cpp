/*
 * Tests KnConfig, which reads a file of key = value lines into a list of keys in first-seen order
 * and a hash of their values. Most cases put text at /conf in a KnFakeEnv, construct a KnConfig on
 * that path, then flatten keys and values into one string so that order and content are checked in
 * a single expectation. Other tests cover lookups, missing and unreadable files, values cut at a
 * byte of 128 or above, a real file, the static parseText and random input.
 */
#include "core/config/KnConfig.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/KnFakeEnv.h"

namespace {

typedef std::vector<std::pair<std::string, std::string>> Pairs;

std::string bytesOf(const KnString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// Every key in order with its value.
Pairs pairsOf(const KnConfig& config) {
  Pairs pairs;
  // keys() holds each key once, in the order it first appeared, and the value comes from a lookup
  // by that key, so a key set twice shows its last value in its first place.
  for (int i = 0; i < config.keys().count(); ++i) {
    const KnString& key = *config.keys().at(i);
    pairs.emplace_back(bytesOf(key), bytesOf(config.value(key)));
  }
  return pairs;
}

// Reads `text` as the content of a configuration file.
Pairs parsed(const std::string& text) {
  // Each call makes its own fake environment, so no file carries over into the next case.
  KnFakeEnv env;
  env.setFile("/conf", text);
  KnConfig config("/conf");
  EXPECT_TRUE(config.isLoaded());
  return pairsOf(config);
}

// Brackets around each pair make an empty key or value visible, as in "[=v]".
std::string show(const Pairs& pairs) {
  std::string out;
  for (const auto& p : pairs) out += "[" + p.first + "=" + p.second + "]";
  return out;
}

// The table fixes these rules: blanks inside a key vanish; a bare value ends at a blank, #, line
// end or a byte of 128 or above; quotes and braces keep blanks, braces nest across lines; a
// section header is skipped without qualifying keys.
TEST(KnConfig, ParsesAssignments) {
  static const struct {
    const char* name;
    const char* text;
    Pairs pairs;
  } cases[] = {
      {"plain", "database_port = 3306\n", {{"database_port", "3306"}}},
      {"no line end", "a=1", {{"a", "1"}}},
      {"blanks and tabs around", " \t database_port\t=  3306 \t\n", {{"database_port", "3306"}}},
      {"two-byte line ends", "a = 1\r\nb = 2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"blanks inside the key vanish", "database host = x\n", {{"databasehost", "x"}}},
      {"a bare value stops at a blank", "database_host = db1 db2\n", {{"database_host", "db1"}}},
      {"double quotes keep blanks",
       "database_host = \"db1 db2\"\n",
       {{"database_host", "db1 db2"}}},
      {"single quotes keep blanks", "h = ' db1  db2  '\n", {{"h", " db1  db2  "}}},
      {"quotes drop carriage returns", "h = 'a\rb'\r\n", {{"h", "ab"}}},
      {"comment after a value", "database_user = admin # note\n", {{"database_user", "admin"}}},
      {"comment right after a value", "u = admin#note\n", {{"u", "admin"}}},
      {"empty quotes", "database_password = ''\n", {{"database_password", ""}}},
      {"nothing after =",
       "database_password =\nnext = 1\n",
       {{"database_password", ""}, {"next", "1"}}},
      {"blanks after = to the end", "p =   ", {{"p", ""}}},
      {"= as the last byte stores nothing", "p =", {}},
      {"braces span lines and nest",
       "b = {one\n{two}\r\nthree}\nc = 1\n",
       {{"b", "one\n{two}\nthree"}, {"c", "1"}}},
      {"text after a closing brace is skipped", "b = {x} y = 2\nc = 3\n", {{"b", "x"}, {"c", "3"}}},
      {"text after a closing quote is skipped", "q = \"x\" r = 2\n", {{"q", "x"}}},
      {"a line feed ends a quoted value", "q = 'abc\nr = 2\n", {{"q", "abc"}, {"r", "2"}}},
      {"an unterminated quote runs to the end", "q = \"abc", {{"q", "abc"}}},
      {"an unterminated brace runs to the end", "b = {a\nb", {{"b", "a\nb"}}},
      {"sections do not qualify keys", "[direct]\ndatabase_port = 1\n", {{"database_port", "1"}}},
      {"text after ] is parsed", "[s] a = 1\n", {{"a", "1"}}},
      {"an unterminated section swallows the rest", "[s\na = 1\n", {}},
      {"same key twice: second value, first place",
       "a = 1\nb = 2\na = 3\n",
       {{"a", "3"}, {"b", "2"}}},
      {"keys are case-sensitive",
       "Database_Port = 1\ndatabase_port = 2\n",
       {{"Database_Port", "1"}, {"database_port", "2"}}},
      {"a line without = stores nothing", "just some words\n", {}},
      {"parsing resumes after #", "abc # def = 1\n", {{"def", "1"}}},
      {"comment lines", "# a = 1\n  # b = 2\nc = 3\n", {{"c", "3"}}},
      {"a bare value stops before a high byte", "h = ab\xe9z\nk = 1\n", {{"h", "ab"}, {"k", "1"}}},
      {"a bare value may hold quotes", "h = a'b\n", {{"h", "a'b"}}},
      {"the empty key is stored", " = v\n", {{"", "v"}}},
      {"the value keeps later = signs", "a = b=c\n", {{"a", "b=c"}}},
      {"a key without = at the end stores nothing", "abc", {}},
      {"nothing at all", "", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.pairs), show(parsed(c.text))) << c.name;
}

TEST(KnConfig, LookupsAndMissingFiles) {
  KnFakeEnv env;
  env.setFile("/conf", "database_port = 3306\nempty =\n");
  KnConfig config("/conf");
  EXPECT_TRUE(config.isLoaded());
  EXPECT_STREQ("3306", config.value("database_port").chars());
  EXPECT_STREQ("", config.value("database_host").chars());
  EXPECT_STREQ("", config.value("Database_Port").chars());
  EXPECT_TRUE(config.has("empty"));
  EXPECT_FALSE(config.has("database_host"));
  EXPECT_STREQ("", config.value("empty").chars()) << "absent and empty look the same";

  // A missing file and an unreadable one both leave isLoaded false and no keys, and every lookup
  // returns the empty text.
  KnConfig missing("/nowhere");
  EXPECT_FALSE(missing.isLoaded());
  EXPECT_EQ(0, missing.keys().count());
  EXPECT_STREQ("", missing.value("database_port").chars());
  env.setUnreadable("/locked");
  KnConfig locked("/locked");
  EXPECT_FALSE(locked.isLoaded());
  EXPECT_EQ(0, locked.keys().count());
}

// A bare value ends at a byte of 128 or above; the reader says which keys
// it cut, so that their users can refuse a value that is not what was
// written. A later assignment replaces the mark with its own.
TEST(KnConfig, SaysWhichBareValuesAByteOf128OrAboveEnded) {
  // Only a is cut: b is quoted, c has no high byte, the later plain d = y replaces d's mark, e is
  // in braces, and a missing key is never marked.
  KnFakeEnv env;
  env.setFile("/conf",
              "a = caf\xc3\xa9\nb = 'caf\xc3\xa9'\nc = plain\nd = x\xff\nd = y\n"
              "e = {\xc3\xa9}\n");
  KnConfig config("/conf");
  EXPECT_EQ("caf", std::string(config.value("a").chars()));
  EXPECT_TRUE(config.valueCut("a"));
  for (const char* key : {"b", "c", "d", "e", "missing"}) EXPECT_FALSE(config.valueCut(key)) << key;
}

TEST(KnConfig, ReadsARealFileWithTwoByteLineEnds) {
  // The process id in the name keeps concurrent runs from sharing one file.
  std::string path =
      std::string(KN_BINARY_DIR) + "/knconfig-test-" + std::to_string(getpid()) + ".conf";
  std::string big(5000, '#');  // a comment longer than several read chunks
  std::ofstream(path, std::ios::binary)
      << big << "\r\ndatabase_host = 'db1 db2'\r\ndatabase_port = 3306\r\n";
  KnConfig config(path.c_str());
  // The file is removed right after construction, so the expectations rest on what the constructor
  // read.
  std::remove(path.c_str());
  EXPECT_TRUE(config.isLoaded());
  EXPECT_EQ(show({{"database_host", "db1 db2"}, {"database_port", "3306"}}), show(pairsOf(config)));
}

// parseText is static and adds to the containers it is given: the second call updates b in place
// and appends c as the third key.
TEST(KnConfig, ParseTextAddsToGivenContainers) {
  KnStringList keys;
  KnStringHash values;
  KnConfig::parseText("a = 1\nb = 2\n", &keys, &values);
  KnConfig::parseText("b = 3\nc = 4\n", &keys, &values);
  ASSERT_EQ(3, keys.count());
  EXPECT_STREQ("c", keys.at(2)->chars());
  ASSERT_NE(nullptr, values.find("b"));
  EXPECT_STREQ("3", values.find("b")->chars());
}

// Random bytes, fixed seeds: nothing crashes, and what is stored keeps the
// format's invariants.
TEST(KnConfig, RandomBytes) {
  // Structural bytes of the format; the line feed is listed twice so that it is drawn more often.
  static const char likely[] = "=#[]{}'\" \t\r\n\nab=";
  size_t stored = 0;
  for (unsigned seed = 1; seed <= 3000; ++seed) {
    std::mt19937 random(seed);
    std::string text;
    // Each input is 0 to 199 bytes long.
    int length = static_cast<int>(random() % 200);
    for (int i = 0; i < length; ++i) {
      // Half structural bytes, half any byte, so that assignments happen.
      text.push_back(random() % 2 ? likely[random() % (sizeof likely - 1)]
                                  : static_cast<char>(random() % 256));
    }
    Pairs pairs = parsed(text);
    stored += pairs.size();
    std::set<std::string> seen;
    for (const auto& p : pairs) {
      EXPECT_TRUE(seen.insert(p.first).second) << "key listed twice, seed " << seed;
      // Keys never hold blanks, tabs, line ends, # or =, and values never hold a carriage return,
      // whichever path stored them.
      EXPECT_EQ(std::string::npos, p.first.find_first_of(" \t\r\n#=")) << "seed " << seed;
      EXPECT_EQ(std::string::npos, p.second.find('\r')) << "seed " << seed;
    }
  }
  // More than one stored pair per seed on average shows that the random texts reach the assignment
  // paths.
  EXPECT_GT(stored, 3000u) << "the inputs must reach the assignment paths";
}

}  // namespace
