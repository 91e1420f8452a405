/*
 * Turns log output into SQL comment lines, tracking across writes whether a line is open so a line
 * split over several writes gets one marker.
 */
#include "core/base/KnCommentingEnv.h"

namespace {
const char kCommentStart[] = "-- ";
}

void KnCommentingEnv::writeOut(const char* bytes, int count) {
  int start = 0;
  while (start < count) {
    if (!lineOpen_) target()->writeOut(kCommentStart, sizeof kCommentStart - 1);
    int end = start;
    while (end < count && bytes[end] != '\n') ++end;
    lineOpen_ = end == count;  // no line feed: the line goes on in a later write
    if (!lineOpen_) ++end;
    target()->writeOut(bytes + start, end - start);
    start = end;
  }
}

void KnCommentingEnv::writeScript(const KnString& text) {
  // Keeps script text off an open comment line.
  if (lineOpen_) target()->writeOut("\n", 1);
  lineOpen_ = false;
  target()->writeOut(text.chars(), text.length());
}
