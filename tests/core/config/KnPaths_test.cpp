#include "KnPaths.h"

#include <gtest/gtest.h>

#include "KnFakeEnv.h"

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
  EXPECT_STREQ("/data/Tzo/Kinu", KnPaths::configFolder().chars());
}

TEST(KnPaths, DefaultsByIdentifier) {
  static const struct {
    int id;
    int answer;
  } cases[] = {{504, 3300}, {507, 1}, {0, 0}, {501, 0}, {503, 0}, {999, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(c.answer, KnPaths::defaultFor(c.id)) << "identifier " << c.id;
}

// Asks for `id` with a failing folder query; the message goes to standard
// error as well, where the death test can see it.
void askWithoutDataFolder(int id) {
  KnFakeEnv env;
  env.failDataFolder();
  env.setEchoToStderr(true);
  KnPaths::pathFor(id);
}

TEST(KnPathsDeathTest, FailingFolderQueryEndsTheProcessWhateverIsAsked) {
  static const int ids[] = {501, 503, 304, 0, 12345};
  for (int id : ids) {
    EXPECT_EXIT(askWithoutDataFolder(id), ::testing::ExitedWithCode(1),
                "^ERROR: unable to query for common data folder\\.  Exiting\\.\n$")
        << "identifier " << id;
  }
}

TEST(KnPathsDeathTest, InstallFolderIsAskedOnceWithTheFolderQuery) {
  // Each death test child is a fresh process, so the once-only answer is not
  // yet there and its first use runs the query.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KnFakeEnv env;
        env.failDataFolder();
        env.setEchoToStderr(true);
        KnPaths::installFolder();
      },
      ::testing::ExitedWithCode(1),
      "^ERROR: unable to query for common data folder\\.  Exiting\\.\n$");
  EXPECT_EXIT(
      {
        KnFakeEnv env;
        const KnString& first = KnPaths::installFolder();
        env.failDataFolder();  // asked once: no second query
        fprintf(stderr, "%s %s\n", first.chars(), KnPaths::installFolder().chars());
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^/opt/tzo/kinu /opt/tzo/kinu\n$");
}

}  // namespace
