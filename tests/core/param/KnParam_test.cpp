/*
 * Tests the command-line parser KnParam through case tables. A test declares options, feeds an
 * argument vector whose first entry is a fixed program name, then checks the parse result, the
 * error text, which options were marked given and which arguments were left positional. Two
 * helpers turn the parser's state into joined strings, so a case compares against one expected
 * text. Several tests also check through KnFakeEnv that parsing prints nothing, because errors are
 * only kept as errorText. The last test feeds seeded random vectors and checks invariants rather
 * than exact results.
 */
#include "core/param/KnParam.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/KnFakeEnv.h"

namespace {

// The tool's own option table: help, version, reset, repair, plow, erase,
// table.
void declareToolOptions(KnParam& param) {
  // Only five options are added here; help and version come with the parser itself, as Summaries
  // and Getters show. That is why -r and --re stay ambiguous between reset and repair.
  param.addFlag("reset");
  param.addFlag("repair");
  param.addFlag("plow");
  param.addFlag("erase");
  param.addText("table");
}

bool parseArgs(KnParam& param, const std::vector<std::string>& args) {
  // Prepends the program name "kntabledef" as argv[0]. The pointers into args stay valid because
  // args is not changed while v is in use.
  std::vector<const char*> v;
  v.push_back("kntabledef");
  for (const std::string& a : args) v.push_back(a.c_str());
  return param.parse(static_cast<int>(v.size()), v.data());
}

std::string given(const KnParam& param) {
  // Option names marked given, in declaration order (help and version first), joined by commas.
  std::string names;
  for (int i = 0; i < param.options().count(); ++i) {
    const KnOption* option = param.options().at(i);
    if (option->given()) names += std::string(names.empty() ? "" : ",") + option->name().chars();
  }
  return names;
}

std::string positional(const KnParam& param) {
  // Positionals joined by '|', so an empty argument shows as nothing between separators, as in
  // "|--reset".
  std::string out;
  for (int i = 0; i < param.argumentCount(); ++i)
    out += std::string(i ? "|" : "") + param.argument(i).chars();
  return out;
}

TEST(KnParam, ToolCommandLines) {
  // A unique prefix with any number of dashes selects an option, and an ambiguous one lists its
  // candidates. '-' and words stop option parsing, and so does a dash with digits only, making the
  // rest positional. A text option takes the next argument whatever it looks like, and a repeat
  // keeps the last value. Options parsed before an error stay given.
  static const struct {
    std::vector<std::string> args;
    const char* error;  // null: the parse succeeds
    const char* given;
    const char* table;  // value of "table" when given
    const char* positional;
  } cases[] = {
      {{}, nullptr, "", nullptr, ""},
      {{"-r"},
       "ERROR: ambiguous option '-r'\n\tcould be:\n\t\t-reset\n\t\t-repair\n",
       "",
       nullptr,
       ""},
      {{"--re"},
       "ERROR: ambiguous option '--re'\n\tcould be:\n\t\t-reset\n\t\t-repair\n",
       "",
       nullptr,
       ""},
      {{"--res"}, nullptr, "reset", nullptr, ""},
      {{"-rep"}, nullptr, "repair", nullptr, ""},
      {{"---plow"}, nullptr, "plow", nullptr, ""},
      {{"-p", "-e"}, nullptr, "plow,erase", nullptr, ""},
      {{"-t", "5"}, nullptr, "table", "5", ""},
      {{"--reset", "--repair"}, nullptr, "reset,repair", nullptr, ""},
      {{"--"}, "ERROR: unknown option --\n", "", nullptr, ""},
      {{"-"}, nullptr, "", nullptr, "-"},
      {{"-5", "--reset"}, nullptr, "", nullptr, "-5|--reset"},
      {{"-5x"}, "ERROR: unknown option -5x\n", "", nullptr, ""},
      {{"--table=5"}, "ERROR: unknown option --table=5\n", "", nullptr, ""},
      {{"--Reset"}, "ERROR: unknown option --Reset\n", "", nullptr, ""},
      {{"--resets"}, "ERROR: unknown option --resets\n", "", nullptr, ""},
      {{"word", "--reset"}, nullptr, "", nullptr, "word|--reset"},
      {{"", "--reset"}, nullptr, "", nullptr, "|--reset"},
      {{"--erase", "x", "-y"}, nullptr, "erase", nullptr, "x|-y"},
      {{"--table", "--reset"}, nullptr, "table", "--reset", ""},
      {{"--table", ""}, nullptr, "table", "", ""},
      {{"--table", "1", "--table", "2"}, nullptr, "table", "2", ""},
      {{"--table"}, "ERROR: parameter '--table' missing input\n", "", nullptr, ""},
      {{"--reset", "-t"}, "ERROR: parameter '-t' missing input\n", "reset", nullptr, ""},
      {{"--bogus", "--reset"}, "ERROR: unknown option --bogus\n", "", nullptr, ""},
      {{"--reset", "--bogus", "--erase"}, "ERROR: unknown option --bogus\n", "reset", nullptr, ""},
      {{"--help", "--bogus"}, "ERROR: unknown option --bogus\n", "help", nullptr, ""},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const std::string& a : c.args) label += "[" + a + "]";
    KnFakeEnv env;
    KnParam param;
    declareToolOptions(param);
    bool ok = parseArgs(param, c.args);
    // ok must be false exactly when an error is expected.
    EXPECT_EQ(c.error == nullptr, ok) << label;
    if (c.error != nullptr) {
      EXPECT_STREQ(c.error, param.errorText().chars()) << label;
    }
    EXPECT_EQ(c.given, given(param)) << label;
    KnString table("unset");
    // text() returns true only when "table" was given.
    EXPECT_EQ(c.table != nullptr, param.text("table", table)) << label;
    if (c.table != nullptr) {
      EXPECT_STREQ(c.table, table.chars()) << label;
    }
    // Positionals are compared only after a successful parse.
    if (ok) {
      EXPECT_EQ(c.positional, positional(param)) << label;
    }
    EXPECT_EQ("", env.out()) << "the parser prints nothing: " << label;
  }
}

// Options "count" (integer) and "shift" (adjustment) beside the tool's.
TEST(KnParam, IntegerAndAdjustmentValues) {
  // count accepts '1-2' and '-' but rejects a leading '+' or a dot, and its message for an empty
  // value differs in wording and has no newline. shift takes at most one leading sign, then a
  // signed number: '+-5', '--5' and even '+-' pass, while '+', '++5' and '1-' fail. A bad count
  // value is quoted in its message, while a bad shift names the option.
  static const struct {
    const char* option;
    const char* value;
    const char* error;  // null: accepted
  } cases[] = {
      {"--count", "12", nullptr},
      {"--count", "1-2", nullptr},
      {"--count", "-", nullptr},
      {"--count", "+3", "ERROR: parameter '+3' is not an integer\n"},
      {"--count", "1.5", "ERROR: parameter '1.5' is not an integer\n"},
      {"--count", "", "ERROR: option expects an integer '--count'"},
      {"--shift", "+5", nullptr},
      {"--shift", "-5", nullptr},
      {"--shift", "5", nullptr},
      {"--shift", "+-5", nullptr},
      {"--shift", "--5", nullptr},
      {"--shift", "007", nullptr},
      {"--shift", "+-", nullptr},
      {"--shift", "", "ERROR: parameter '--shift' is blank\n"},
      {"--shift", "x", "ERROR: parameter '--shift' is not an integer\n"},
      {"--shift", "+", "ERROR: parameter '--shift' is not an integer\n"},
      {"-s", "5x", "ERROR: parameter '-s' is not an integer\n"},
      {"--shift", "+5a", "ERROR: parameter '--shift' is not an integer\n"},
      {"--shift", "++5", "ERROR: parameter '--shift' is not an integer\n"},
      {"--shift", "1-", "ERROR: parameter '--shift' is not an integer\n"},
  };
  for (const auto& c : cases) {
    KnParam param;
    param.addInteger("count");
    param.addAdjustment("shift");
    bool ok = parseArgs(param, {c.option, c.value});
    std::string label = std::string(c.option) + " '" + c.value + "'";
    EXPECT_EQ(c.error == nullptr, ok) << label;
    if (c.error != nullptr) {
      EXPECT_STREQ(c.error, param.errorText().chars()) << label;
      // A rejected value leaves no option marked given.
      EXPECT_EQ("", given(param)) << label;
    } else {
      KnString value;
      // '-s' occurs only in an error case, so index 2 of '--count' or '--shift' is enough to
      // choose the name.
      EXPECT_TRUE(param.text(c.option[2] == 'c' ? "count" : "shift", value)) << label;
      EXPECT_STREQ(c.value, value.chars()) << label;
    }
  }
  KnParam param;
  param.addInteger("count");
  // errorText is empty before any parse.
  EXPECT_STREQ("", param.errorText().chars());
  // A value-taking option as the last argument fails with "missing input" for both kinds.
  EXPECT_FALSE(parseArgs(param, {"--count"}));
  EXPECT_STREQ("ERROR: parameter '--count' missing input\n", param.errorText().chars());
  param.addAdjustment("shift");
  EXPECT_FALSE(parseArgs(param, {"--shift"}));
  EXPECT_STREQ("ERROR: parameter '--shift' missing input\n", param.errorText().chars());
}

// An optional count ("last") takes the next argument only when it is digits.
TEST(KnParam, OptionalCountTakesOnlyADigitValue) {
  // A bare "--last" is given with empty text. A next argument that is not digits only is not
  // taken: "--reset" is still parsed as an option, while "-5" and "2x" become positionals.
  static const struct {
    std::vector<std::string> args;
    const char* value;  // null: not given
    const char* positional;
  } cases[] = {
      {{"--last"}, "", ""},
      {{"--last", "20"}, "20", ""},
      {{"-l", "007"}, "007", ""},
      {{"--last", "--reset"}, "", ""},
      {{"--last", "-5"}, "", "-5"},
      {{"--last", "2x"}, "", "2x"},
      {{"--last", "3", "4"}, "3", "4"},
      {{"--last", "3", "--reset"}, "3", ""},
      {{"--reset"}, nullptr, ""},
  };
  for (const auto& c : cases) {
    KnParam param;
    param.addFlag("reset");
    param.addOptionalCount("last");
    // Each case has at least one argument, so args[0] always exists.
    std::string label = c.args.size() > 1 ? c.args[0] + " " + c.args[1] : c.args[0];
    ASSERT_TRUE(parseArgs(param, c.args)) << label;
    KnString value("unset");
    EXPECT_EQ(c.value != nullptr, param.text("last", value)) << label;
    if (c.value != nullptr) {
      EXPECT_STREQ(c.value, value.chars()) << label;
    }
    EXPECT_EQ(c.positional, positional(param)) << label;
  }
}

TEST(KnParam, Getters) {
  // adjustment splits the value into a sign and a number. '+5' gives '+' and 5, and a bare '5'
  // gives '='. After the first sign the rest reads as a signed number, so '+-5' gives '+' and -5,
  // and '--5' gives '-' and -5.
  static const struct {
    const char* value;
    int number;
    char sign;
  } adjustments[] = {{"+5", 5, '+'},   {"5", 5, '='},    {"-5", 5, '-'},
                     {"+-5", -5, '+'}, {"--5", -5, '-'}, {"007", 7, '='}};
  for (const auto& c : adjustments) {
    KnParam param;
    param.addAdjustment("shift");
    param.addInteger("count");
    // count accepts '1-2', and integer() converts its leading digits to 1.
    ASSERT_TRUE(parseArgs(param, {"--shift", c.value, "--count", "1-2"})) << c.value;
    int number = 99;
    char sign = '?';
    EXPECT_TRUE(param.adjustment("shift", number, sign)) << c.value;
    EXPECT_EQ(c.number, number) << c.value;
    EXPECT_EQ(c.sign, sign) << c.value;
    EXPECT_TRUE(param.integer("count", number));
    EXPECT_EQ(1, number) << "decimal conversion of 1-2";
  }
  KnParam param;
  param.addAdjustment("shift");
  param.addInteger("count");
  param.addText("name");
  ASSERT_TRUE(parseArgs(param, {"--name", "x", "first", "second"}));
  int number = 42;
  char sign = '?';
  KnString text("kept");
  bool flag = true;
  EXPECT_FALSE(param.adjustment("shift", number, sign)) << "not given";
  EXPECT_FALSE(param.integer("count", number)) << "not given";
  EXPECT_FALSE(param.integer("missing", number));
  // None of the failed getters wrote to number, which stays 42.
  EXPECT_EQ(42, number);
  EXPECT_FALSE(param.text("nam", text)) << "getters take exact names only";
  EXPECT_STREQ("kept", text.chars());
  EXPECT_FALSE(param.flag("missing", flag));
  // help exists on every parser, so flag() succeeds and reports false for "not given".
  EXPECT_TRUE(param.flag("help", flag));
  EXPECT_FALSE(flag);
  EXPECT_TRUE(param.hasOption("shift"));
  EXPECT_FALSE(param.hasOption("shif"));
  EXPECT_EQ(2, param.argumentCount());
  EXPECT_STREQ("first", param.argument(0).chars());
  EXPECT_STREQ("second", param.argument(1).chars());
  EXPECT_STREQ("kntabledef", param.argument(2).chars()) << "past the end: the program name";
  // A negative index also gives the program name.
  EXPECT_STREQ("kntabledef", param.argument(-1).chars());
  EXPECT_STREQ("kntabledef", param.programName().chars());
}

TEST(KnParam, ExactNameBeatsLongerNamesItPrefixes) {
  // An exact name wins over longer names it prefixes, in either declaration order. A prefix shared
  // by two names with no exact match is ambiguous.
  static const struct {
    std::vector<const char*> names;
    const char* typed;
    const char* match;  // null: ambiguous
  } cases[] = {
      {{"abc", "ab"}, "--ab", "ab"},       {{"ab", "abc"}, "--ab", "ab"},
      {{"abc", "abd", "ab"}, "-ab", "ab"}, {{"abc", "abd"}, "-ab", nullptr},
      {{"abc", "abd"}, "-abd", "abd"},     {{"x", "xy"}, "-xy", "xy"},
  };
  for (const auto& c : cases) {
    KnParam param;
    for (const char* name : c.names) param.addFlag(name);
    bool ok = parseArgs(param, {c.typed});
    EXPECT_EQ(c.match != nullptr, ok) << c.typed;
    if (c.match != nullptr) {
      EXPECT_EQ(c.match, given(param)) << c.typed;
    }
  }
}

TEST(KnParam, SecondParseKeepsValuesAndReplacesPositionals) {
  KnParam param;
  declareToolOptions(param);
  ASSERT_TRUE(parseArgs(param, {"--reset", "--table", "3", "a", "b"}));
  ASSERT_TRUE(parseArgs(param, {"--repair", "c"}));
  // Options from the first parse stay given, listed in declaration order rather than command-line
  // order.
  EXPECT_EQ("reset,repair,table", given(param));
  KnString table;
  EXPECT_TRUE(param.text("table", table));
  EXPECT_STREQ("3", table.chars());
  // The second parse's positionals replace the first parse's.
  EXPECT_EQ("c", positional(param));
  ASSERT_FALSE(parseArgs(param, {"--nope"}));
  ASSERT_TRUE(parseArgs(param, {}));
  EXPECT_STREQ("ERROR: unknown option --nope\n", param.errorText().chars())
      << "a success keeps the last error";
}

TEST(KnParam, ProgramNameAndDegenerateVectors) {
  KnParam param;
  // A zero count with a null vector succeeds, leaving no program name and no positionals.
  EXPECT_TRUE(param.parse(0, static_cast<const char* const*>(nullptr)));
  EXPECT_STREQ("", param.programName().chars());
  EXPECT_EQ(0, param.argumentCount());
  const char* v[] = {"/usr/bin/kn", nullptr, "x"};
  EXPECT_TRUE(param.parse(3, v));
  EXPECT_STREQ("/usr/bin/kn", param.programName().chars());
  EXPECT_EQ("|x", positional(param)) << "a null argument reads as an empty one";
}

TEST(KnParam, Summaries) {
  KnFakeEnv env;
  KnParam param;
  param.addFlag("reset");
  param.addText("table");
  ASSERT_TRUE(parseArgs(param, {}));
  param.printSummary();
  // help and version come first, then the declared options in order, each followed by a space,
  // including a trailing one.
  EXPECT_EQ("help: kntabledef -help -version -reset -table \n", env.out());
  env.clearOut();
  param.printSummaryLines();
  EXPECT_EQ("help: kntabledef\n\t-help\n\t-version\n\t-reset\n\t-table\n", env.out());
}

// What the help and version callbacks were called for, in order.
std::string calledBack;
// The callbacks are plain functions with no context, so they record into the global calledBack,
// which is cleared before each case.
void sayHelp() { calledBack += "help "; }
void sayVersion() { calledBack += "version "; }

// A valid parse that saw "help" or "version" calls its callback (help wins)
// and says so to the caller; the process goes on.
TEST(KnParam, HelpAndVersionAreRequestsAfterAValidParse) {
  // When both help and version are given, help is the only callback run, and request() reports
  // kHelp either way. A failed parse runs no callback.
  static const struct {
    std::vector<std::string> args;
    bool callbacks;
    bool valid;
    KnParam::Request request;
    const char* called;
  } cases[] = {
      {{"--help"}, true, true, KnParam::kHelp, "help "},
      {{"-h", "--reset"}, true, true, KnParam::kHelp, "help "},
      {{"--version", "--help"}, true, true, KnParam::kHelp, "help "},
      {{"-v"}, true, true, KnParam::kVersion, "version "},
      {{"--version", "positional"}, true, true, KnParam::kVersion, "version "},
      {{"--help"}, false, true, KnParam::kHelp, ""},
      {{"--version"}, false, true, KnParam::kVersion, ""},
      {{"--reset"}, true, true, KnParam::kRun, ""},
      // An invalid command line does not reach help.
      {{"--help", "--table"}, true, false, KnParam::kRun, ""},
      // A positional --help is not the flag.
      {{"word", "--help"}, true, true, KnParam::kRun, ""},
  };
  for (const auto& c : cases) {
    KnFakeEnv env;
    KnParam param;
    declareToolOptions(param);
    if (c.callbacks) {
      param.setHelpCallback(&sayHelp);
      param.setVersionCallback(&sayVersion);
    }
    calledBack.clear();
    // args[0] labels the case; every case has at least one argument.
    EXPECT_EQ(c.valid, parseArgs(param, c.args)) << c.args[0];
    if (c.valid) {
      // request() is only checked after a valid parse.
      EXPECT_EQ(c.request, param.request()) << c.args[0];
    }
    EXPECT_EQ(c.called, calledBack) << c.args[0];
    EXPECT_EQ("", env.out()) << c.args[0];
  }
}

// Random argument vectors: nothing crashes and the results keep their
// invariants. 'h' and 'v' are left out of the bytes so that no vector asks
// for help or version.
TEST(KnParam, RandomArgumentVectors) {
  // Five of the characters are dashes, so arguments often start with '-'. '=', '+', digits, blanks
  // and a high byte test value checks and odd input.
  static const char alphabet[] = "-----rrepaiostbl0123456789=+ x\t\xff";
  // Seeding each vector with its number makes it reproducible, so a failing seed replays its case.
  for (unsigned seed = 1; seed <= 4000; ++seed) {
    std::mt19937 random(seed);
    // 0 to 6 arguments, each of 0 to 7 characters.
    int count = static_cast<int>(random() % 7);
    std::vector<std::string> args;
    for (int i = 0; i < count; ++i) {
      std::string a;
      int length = static_cast<int>(random() % 8);
      // sizeof alphabet - 1 leaves out the terminating NUL, so it is never picked.
      for (int j = 0; j < length; ++j) a.push_back(alphabet[random() % (sizeof alphabet - 1)]);
      args.push_back(a);
    }
    KnParam param;
    declareToolOptions(param);
    param.addInteger("int");
    param.addAdjustment("adj");
    bool ok = parseArgs(param, args);
    if (!ok) {
      // A failed parse only has to leave an error text starting with "ERROR: ".
      EXPECT_EQ(0, std::string(param.errorText().chars()).rfind("ERROR: ", 0)) << "seed " << seed;
      continue;
    }
    int n = param.argumentCount();
    ASSERT_LE(n, count) << "seed " << seed;
    for (int i = 0; i < n; ++i)  // the positionals are the tail of the vector
      EXPECT_EQ(args[count - n + i], param.argument(i).chars()) << "seed " << seed;
    if (n > 0) {
      const std::string& first = args[count - n];
      // The first positional must be empty, not start with '-', or be a number: the arguments that
      // end option parsing in the tables above.
      EXPECT_TRUE(first.empty() || first[0] != '-' || KnString(first.c_str()).isNumber())
          << "seed " << seed;
    }
  }
}

}  // namespace
