/*
 * Shell plumbing for the test servers: quoting a string as one shell word, running command lines
 * through system(), feeding input and collecting output through scratch files, splitting text into
 * lines, and identifying a live server process from its pid file and command line.
 */
#include "support/KnTestShell.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/KnTestText.h"

namespace {

// The counter is atomic so concurrent calls in one process get distinct scratch names; the pid in
// the name keeps separate processes apart.
std::atomic<int> scratchSerial(0);

}  // namespace

std::string knShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Example: it's becomes 'it'\''s': close the quote, add an escaped quote, then reopen.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

int knRunShell(const std::string& line) {
  int status = std::system(line.c_str());
  // A command ended by a signal, rather than by exiting, is reported as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool knRunWithInput(const std::string& command, const std::string& statements,
                    const std::string& scratchBase, std::string* output) {
  std::string base =
      scratchBase + "-" + std::to_string(getpid()) + "-" + std::to_string(scratchSerial++);
  {
    std::ofstream in(base + ".in", std::ios::binary);
    in << statements << "\n";
  }
  bool ok = knRunShell(command + " <" + knShellQuoted(base + ".in") + " >" +
                       knShellQuoted(base + ".out") + " 2>" + knShellQuoted(base + ".err")) == 0;
  // On failure the caller gets the standard error text instead of standard output.
  if (output != nullptr) *output = knReadFile(base + (ok ? ".out" : ".err"));
  std::error_code ignored;
  for (const char* suffix : {".in", ".out", ".err"})
    std::filesystem::remove(base + suffix, ignored);
  return ok;
}

std::vector<std::string> knLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

int knServerPid(const std::string& pidFile, const std::string& dataDir) {
  // Non-numeric or non-positive pid-file content yields 0, which is reported as "not running".
  int value = std::atoi(knReadFile(pidFile).c_str());
  if (value <= 0 || kill(value, 0) != 0) return 0;
  std::string command = knReadFile("/proc/" + std::to_string(value) + "/cmdline");
  // In /proc cmdline every argument, the last one included, ends in a NUL byte; after this
  // replacement each one ends in a space.
  for (char& c : command)
    if (c == 0) c = ' ';
  // The trailing space makes a data folder such as /x/data not match a server whose option reads
  // --datadir=/x/data2.
  if (command.find("--datadir=" + dataDir + " ") == std::string::npos) return 0;
  return value;
}
