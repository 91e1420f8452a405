/*
 * Returns KN_TOOL_VERSION as set by the build, with a fallback when it is undefined.
 */
#include "core/base/KnToolVersion.h"

#ifndef KN_TOOL_VERSION
#define KN_TOOL_VERSION "1.0.0"
#endif

const char* knToolVersion() { return KN_TOOL_VERSION; }
