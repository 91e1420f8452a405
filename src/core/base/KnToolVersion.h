#ifndef KN_TOOL_VERSION_H
#define KN_TOOL_VERSION_H

// The tool's own version: the package's (one source for --version, the
// history of runs and the package).
const char* knToolVersion();

#endif
