/*
 * Test text helpers: reading a whole file, counting occurrences of a piece of text, stripping a
 * log prefix, and building a struct tm from calendar fields.
 */
#include "support/KnTestText.h"

#include <fstream>
#include <sstream>

std::string knReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int knCountOf(const std::string& text, const std::string& piece) {
  int count = 0;
  // Searching again from at + 1 rather than past the piece is what counts overlaps: "aa" occurs
  // twice in "aaa". An empty piece matches at every position, text.size() + 1 times.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
    ++count;
  return count;
}

std::string knWithoutLogPrefix(const std::string& line) {
  if (line.empty() || line[0] != '[') return line;
  size_t close = line.find("] ");
  if (close == std::string::npos) return line;
  // The thread part is looked for only after the date's "] ", so a line needs both "] " and a
  // later "]: "; otherwise it comes back whole.
  size_t tid = line.find("]: ", close + 2);
  if (tid == std::string::npos) return line;
  return line.substr(tid + 3);
}

struct tm knCalendarTime(int year, int month, int day, int hour, int minute, int second) {
  struct tm t = {};
  // struct tm counts years from 1900 and months from 0.
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}
