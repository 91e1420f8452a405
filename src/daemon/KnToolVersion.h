#ifndef KN_TOOL_VERSION_H
#define KN_TOOL_VERSION_H

// The tool's own version (the package's).
const char* knToolVersion();

#endif
