/*
 * Creates a private temporary folder holding Tzo/Kinu/kn.conf and points KN_SYSCONFDIR at it for
 * the object's lifetime. On destruction it restores the variable and removes the folder. write and
 * writeFile replace whole files inside that folder.
 */
#include "support/KnTestConfig.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

KnTestConfig::KnTestConfig(const std::string& text) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/kn-conf-XXXXXX";
  // mkdtemp replaces the trailing XXXXXX of pattern in place and returns a pointer to it.
  char* made = mkdtemp(&pattern[0]);
  folder_ = made != nullptr ? made : pattern;
  std::filesystem::create_directories(folder_ + "/Tzo/Kinu");
  const char* previous = std::getenv("KN_SYSCONFDIR");
  // A separate flag is kept so that the destructor can tell an unset variable from one that was
  // set to an empty value.
  hadPrevious_ = previous != nullptr;
  if (hadPrevious_) previous_ = previous;
  setenv("KN_SYSCONFDIR", folder_.c_str(), 1);
  write(text);
}

KnTestConfig::~KnTestConfig() {
  if (hadPrevious_)
    setenv("KN_SYSCONFDIR", previous_.c_str(), 1);
  else
    unsetenv("KN_SYSCONFDIR");
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

void KnTestConfig::write(const std::string& text) {
  // Truncation makes each write replace the file's content rather than append to it.
  std::ofstream out(path(), std::ios::binary | std::ios::trunc);
  out << text;
}

std::string KnTestConfig::writeFile(const std::string& name, const std::string& text) const {
  std::string file = folder_ + "/" + name;
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  return file;
}
