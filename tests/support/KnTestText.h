#ifndef KN_TEST_TEXT_H
#define KN_TEST_TEXT_H

#include <ctime>
#include <string>

// Small text helpers shared by the tests.

// The whole content of a file; empty when it cannot be read.
std::string knReadFile(const std::string& path);
// How often `piece` occurs in `text` (overlapping occurrences count).
int knCountOf(const std::string& text, const std::string& piece);
// A log line without its prefix ("[Mon D, YYYY H:MM:SS] host[tid]: ");
// any other line as it is.
std::string knWithoutLogPrefix(const std::string& line);
// A broken-down time from calendar fields (month 1-12); the other fields 0.
struct tm knCalendarTime(int year, int month, int day, int hour, int minute, int second);

#endif
