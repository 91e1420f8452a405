#ifndef KN_TEST_SHELL_H
#define KN_TEST_SHELL_H

#include <string>
#include <vector>

// Shell helpers shared by the test servers (KnTestServer, KnTestCluster).

// `text` as one single-quoted shell word.
std::string knShellQuoted(const std::string& text);
// Runs a shell command line; its exit status, -1 when it did not exit.
int knRunShell(const std::string& line);
// Runs `command` (a shell command line without redirections) with
// `statements` on its standard input; true when it exited with 0. `output`
// (may be null) receives its standard output, or its standard error when it
// failed. Scratch files are made beside `scratchBase` and removed.
bool knRunWithInput(const std::string& command, const std::string& statements,
                    const std::string& scratchBase, std::string* output);
// The lines of `text`.
std::vector<std::string> knLines(const std::string& text);
// The pid named in `pidFile` when that process lives and is a server of
// `dataDir`; 0 otherwise (a stale pid file may name a recycled pid).
int knServerPid(const std::string& pidFile, const std::string& dataDir);

#endif
