#ifndef KN_TEST_CONFIG_H
#define KN_TEST_CONFIG_H

#include <string>

// A kn.conf for one test: makes a temporary folder, writes
// <folder>/Tzo/Kinu/kn.conf with the given text and points KN_SYSCONFDIR at
// the folder for the whole process. Destruction restores the previous
// KN_SYSCONFDIR (or unsets it) and removes the folder. Not for use by two
// threads at once: the environment variable is process-wide.
class KnTestConfig {
 public:
  explicit KnTestConfig(const std::string& text);
  ~KnTestConfig();
  KnTestConfig(const KnTestConfig&) = delete;
  KnTestConfig& operator=(const KnTestConfig&) = delete;

  // Replaces the content of kn.conf.
  void write(const std::string& text);
  // The folder KN_SYSCONFDIR points at.
  const std::string& folder() const { return folder_; }
  // The path of kn.conf.
  std::string path() const { return folder_ + "/Tzo/Kinu/kn.conf"; }
  // Writes another file in the folder (e.g. a key file); returns its path.
  std::string writeFile(const std::string& name, const std::string& text) const;

 private:
  std::string folder_;
  bool hadPrevious_ = false;
  std::string previous_;
};

#endif
