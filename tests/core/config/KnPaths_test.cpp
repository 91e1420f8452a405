#include "core/config/KnPaths.h"

#include <gtest/gtest.h>

#include "support/KnFakeEnv.h"

namespace {

TEST(KnPaths, PathsByIdentifier) {
  static const struct {
    int id;
    const char* answer;
  } cases[] = {
      {0, "/opt/tzo/kinu"},
      {304, "/scratch/tmp"},
      {501, "/data/Tzo/Kinu/kn.conf"},
      {502, ""},
      {503, "localhost"},
      {505, "root"},
      {506, "vexpa"},
      {504, ""},
      {507, ""},
      {1, ""},
      {-1, ""},
  };
  KnFakeEnv env;
  env.setDataFolder("/data");
  env.setTempDirectory("/scratch/tmp");
  for (const auto& c : cases)
    EXPECT_STREQ(c.answer, KnPaths::pathFor(c.id).chars()) << "identifier " << c.id;
  KnString folder;
  EXPECT_TRUE(KnPaths::configFolder(&folder));
  EXPECT_STREQ("/data/Tzo/Kinu", folder.chars());
}

TEST(KnPaths, DefaultsByIdentifier) {
  static const struct {
    int id;
    int answer;
  } cases[] = {{504, 3300}, {507, 1}, {0, 0}, {501, 0}, {503, 0}, {999, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(c.answer, KnPaths::defaultFor(c.id)) << "identifier " << c.id;
}

// A failing folder query leaves no configuration file to read; the other
// answers stand, nothing is printed and the caller goes on.
TEST(KnPaths, FailingFolderQueryLeavesOnlyTheConfigurationFileUnknown) {
  static const struct {
    int id;
    const char* answer;
  } cases[] = {
      {501, ""}, {503, "localhost"}, {304, "/kn-test-tmp"}, {0, "/opt/tzo/kinu"}, {12345, ""}};
  KnFakeEnv env;
  env.failDataFolder();
  for (const auto& c : cases)
    EXPECT_STREQ(c.answer, KnPaths::pathFor(c.id).chars()) << "identifier " << c.id;
  KnString folder;
  EXPECT_FALSE(KnPaths::configFolder(&folder));
  EXPECT_EQ("", env.out());
}

TEST(KnPathsDeathTest, InstallFolderIsAskedOnceWithTheFolderQuery) {
  // Each death test child is a fresh process, so the once-only answer is not
  // yet there and its first use runs the query.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KnFakeEnv env;
        env.failDataFolder();
        KnString first("unset");
        bool firstKnown = KnPaths::installFolder(&first);
        // Nothing is printed: the caller says what went wrong.
        fprintf(stderr, "%d %s [%s]\n", firstKnown, first.chars(), env.out().c_str());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^0 unset \\[\\]\n$");
  EXPECT_EXIT(
      {
        KnFakeEnv env;
        KnString first;
        bool firstKnown = KnPaths::installFolder(&first);
        env.failDataFolder();  // asked once: no second query
        KnString second;
        bool secondKnown = KnPaths::installFolder(&second);
        fprintf(stderr, "%d %s %d %s\n", firstKnown, first.chars(), secondKnown, second.chars());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^1 /opt/tzo/kinu 1 /opt/tzo/kinu\n$");
}

}  // namespace
