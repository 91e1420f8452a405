#include "core/base/KnPosixProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// A file in memory handed to a child as /dev/fd/N, and another taking its
// output: the child reads the first, the parent reads the second; the first
// is its owner's alone.
TEST(KnPosixProcess, AChildReadsAMemoryFileAndWritesIntoAnother) {
  KnPosixProcess process;
  KnString error;
  int input = process.memoryFile("kn-test-input", "secret line\n", &error);
  ASSERT_GE(input, 0) << error.chars();
  int output = process.memoryFile("kn-test-output", KnString(), &error);
  ASSERT_GE(output, 0) << error.chars();
  struct stat info;
  ASSERT_EQ(0, fstat(input, &info));
  EXPECT_EQ(0600u, info.st_mode & 0777);
  KnSpawnRequest request;
  request.argv.append(new KnString("/bin/cat"));
  request.argv.append(new KnString("/dev/fd/" + KnString(input)));
  request.passFd = input;
  request.outputFd = output;
  int pid = process.spawn(request, &error);
  ASSERT_GT(pid, 0) << error.chars();
  int status = -1;
  ASSERT_TRUE(process.waitExit(pid, 5000, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  KnString said;
  ASSERT_TRUE(process.readDescriptor(output, &said));
  EXPECT_STREQ("secret line\n", said.chars());
  // Not passed, it is closed in the child: cat cannot open it.
  KnSpawnRequest unpassed;
  unpassed.argv.append(new KnString("/bin/cat"));
  unpassed.argv.append(new KnString("/dev/fd/" + KnString(input)));
  pid = process.spawn(unpassed, &error);
  ASSERT_GT(pid, 0) << error.chars();
  ASSERT_TRUE(process.waitExit(pid, 5000, &status));
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  process.closeDescriptor(input);
  process.closeDescriptor(output);
}

// Runs `body` in a child process; its wait status, and what it wrote to
// the pipe `fd` into `said`.
int inChild(void (*body)(int fd), std::string* said) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  char buffer[64];
  ssize_t got;
  while ((got = read(fds[0], buffer, sizeof buffer)) > 0) said->append(buffer, got);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

void say(int fd, const char* text) {
  ssize_t ignored = write(fd, text, strlen(text));
  (void)ignored;
}

// Holds nest: a signal waits until the outermost release, which acts on it.
TEST(KnPosixProcess, HoldsNestAndTheOutermostReleaseActs) {
  std::string said;
  int status = inChild(
      [](int fd) {
        KnPosixProcess process;
        process.holdSignals();
        process.holdSignals();
        raise(SIGTERM);
        if (process.heldSignal() == SIGTERM) say(fd, "held ");
        process.releaseSignals();
        if (process.heldSignal() == SIGTERM) say(fd, "still held ");
        process.releaseSignals();
        say(fd, "not reached");
      },
      &said);
  EXPECT_EQ("held still held ", said);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// A second signal while the first waits ends the process at once.
TEST(KnPosixProcess, ASecondSignalActsAtOnce) {
  std::string said;
  int status = inChild(
      [](int fd) {
        KnPosixProcess process;
        process.holdSignals();
        raise(SIGINT);
        say(fd, "first held ");
        raise(SIGTERM);
        say(fd, "not reached");
      },
      &said);
  EXPECT_EQ("first held ", said);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

}  // namespace
