/*
 * Runs the kntabledef binary through a shell, with KN_SYSCONFDIR set to a test configuration
 * folder, and collects its output, exit status and duration in a KnToolRun. KnToolRun's queries
 * match the output's lines after their log prefixes are dropped. The variants send standard error
 * to a file, set KN_TEST_TRACE and read back the trace file, or set KN_TEST_CUT_AFTER.
 * KnToolProcess instead forks a shell that execs the tool with its output on a pipe, so a test can
 * read lines while the tool runs and then kill it or wait for it.
 */
#include "support/KnToolHarness.h"

#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/KnTestText.h"

namespace {

bool matches(const std::string& message, const std::string& text) {
  if (!text.empty() && text.back() == '*')
    return message.compare(0, text.size() - 1, text, 0, text.size() - 1) == 0;
  return message == text;
}

}  // namespace

std::vector<std::string> KnToolRun::messages() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) lines.push_back(knWithoutLogPrefix(line));
  return lines;
}

bool KnToolRun::hasLine(const std::string& text) const {
  for (const std::string& m : messages())
    if (matches(m, text)) return true;
  return false;
}

bool KnToolRun::hasLinesInOrder(const std::vector<std::string>& texts) const {
  std::vector<std::string> all = messages();
  size_t next = 0;
  for (const std::string& m : all)
    if (next < texts.size() && matches(m, texts[next])) ++next;
  return next == texts.size();
}

namespace {

// `environment`: assignments put before the command, each followed by a blank;
// `errors`: where standard error goes.
KnToolRun runToolWith(const std::string& environment, const std::string& args,
                      const std::string& configFolder, const std::string& errors = "&1") {
  // KN_BINARY_DIR is a string literal joined to its neighbours at compile time. args stays
  // unquoted so the shell splits it at blanks, and standard input from /dev/null keeps the tool
  // from waiting for input.
  return knRunCaptured(environment + "KN_SYSCONFDIR='" + configFolder +
                       "' '" KN_BINARY_DIR "/kntabledef' " + args + " 2>" + errors + " </dev/null");
}

}  // namespace

KnToolRun runTool(const std::string& args, const std::string& configFolder) {
  return runToolWith("", args, configFolder);
}

KnToolRun runToolApart(const std::string& args, const std::string& configFolder) {
  std::string path = configFolder + "/stderr.txt";
  KnToolRun run = runToolWith("", args, configFolder, "'" + path + "'");
  // Standard error went to a file in the configuration folder; it is read after the run and then
  // removed, so out holds standard output only.
  run.err = knReadFile(path);
  std::remove(path.c_str());
  return run;
}

KnToolRun runToolTraced(const std::string& args, const std::string& configFolder,
                        std::vector<std::string>* trace) {
  std::string path = configFolder + "/trace.txt";
  // A trace file left by an earlier run is removed first, so trace gets only this run's lines; if
  // the tool writes none, trace stays as it was.
  std::remove(path.c_str());
  KnToolRun run = runToolWith("KN_TEST_TRACE='" + path + "' ", args, configFolder);
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) trace->push_back(line);
  return run;
}

KnToolRun runToolCut(const std::string& args, const std::string& configFolder, size_t k) {
  return runToolWith("KN_TEST_CUT_AFTER=" + std::to_string(k) + " ", args, configFolder);
}

KnToolRun knRunCaptured(const std::string& command) {
  KnToolRun run;
  auto start = std::chrono::steady_clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  // When popen fails, the run keeps status -1 and seconds 0.
  if (pipe == nullptr) return run;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, got);
  int status = pclose(pipe);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // pclose returns a wait status; a death by signal becomes 128 + the signal, so SIGKILL (9) gives
  // 137.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

std::string knLoginName() {
  struct passwd* entry = getpwuid(geteuid());
  return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
}

KnToolProcess::KnToolProcess(const std::string& args, const std::string& configFolder) {
  int fds[2];
  if (pipe(fds) != 0) return;
  std::string command = "KN_SYSCONFDIR='" + configFolder +
                        "' exec '" KN_BINARY_DIR "/kntabledef' " + args + " 2>&1 </dev/null";
  pid_ = fork();
  if (pid_ == 0) {
    // In the child, the write end of the pipe becomes standard output, and 2>&1 in the command
    // adds standard error. Because the shell execs the tool, pid_ is the tool's own pid.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // _exit rather than exit, so a failed execl does not run the parent's atexit handlers or flush
    // its copied stdio buffers.
    _exit(127);
  }
  // The parent closes its write end so that readLine sees end of file once the tool ends. On a
  // failed fork pid_ stays negative, started() is false and out_ stays null.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return;
  }
  out_ = fdopen(fds[0], "r");
}

KnToolProcess::~KnToolProcess() {
  kill();
  if (out_ != nullptr) fclose(out_);
}

bool KnToolProcess::readLine(std::string* line) {
  if (out_ == nullptr) return false;
  line->clear();
  int c;
  while ((c = fgetc(out_)) != EOF && c != '\n') line->push_back(static_cast<char>(c));
  // A last line without a line feed is still returned; false comes only when end of file arrives
  // before any character.
  return c != EOF || !line->empty();
}

void KnToolProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Reaping after SIGKILL leaves no zombie, and pid_ = -1 makes later kill and wait calls do
  // nothing.
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

int KnToolProcess::wait() {
  if (pid_ <= 0) return -1;
  int status = 0;
  pid_t ended = waitpid(pid_, &status, 0);
  pid_ = -1;
  if (ended <= 0) return -1;
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

bool knIsRunRecord(const std::string& statement) {
  return statement.find("kntabledef_lock.run_history") != std::string::npos ||
         statement == "CREATE DATABASE IF NOT EXISTS kntabledef_lock";
}
