#ifndef KN_CONFIG_H
#define KN_CONFIG_H

#include <set>
#include <string>

#include "core/base/KnPack.h"
#include "core/base/KnString.h"
#include "core/base/KnStringList.h"
#include "core/config/KnStringHash.h"

// Reader of a "key = value" configuration file with '#' comments and
// ignored [section] lines; all keys live in one flat, case-sensitive name
// space. Never fails: a missing file is an empty configuration, malformed
// text is read as well as it goes.
class KnConfig : public KnPack {
 public:
  // Reads and parses the file at `path` through the platform layer.
  explicit KnConfig(const KnString& path);
  KnConfig(const KnConfig&) = delete;
  KnConfig& operator=(const KnConfig&) = delete;
  int classNumber() const override { return 50; }
  const char* elementName() const override { return "config"; }

  // Parses `text` as if it were the file content, appending new keys to
  // `keys` and setting their values in `values`.
  static void parseText(const KnString& text, KnStringList* keys, KnStringHash* values);

  // The value of the key, or the empty text when absent.
  const KnString& value(const KnString& key) const;
  // True when the key was assigned.
  bool has(const KnString& key) const;
  // Every key once, in the order of its first assignment.
  const KnStringList& keys() const { return keys_; }
  // True when the file could be opened.
  bool isLoaded() const { return loaded_; }
  // The path read; empty for parsed text.
  const KnString& path() const { return path_; }
  // The first line (from 1) holding a NUL byte; 0 when none does. Such a
  // line is read as it goes, but a value cut at the NUL by the C library
  // would differ from the value checked, so users refuse the file.
  int nulLine() const { return nulLine_; }
  // True when the key's value was written bare and a byte of 128 or above
  // ended it (the format ends a bare value there, so "café" reads "caf"):
  // users of the key refuse a value that is not what was written.
  bool valueCut(const KnString& key) const;

 private:
  KnConfig() = default;
  void parse();
  void findNul();
  bool atEnd() const { return cursor_ >= size_; }
  void skipBlanks();
  void skipPast(char c);
  void readAssignment();
  bool readKey(KnString* key);
  // readValue and readBare answer whether a byte of 128 or above ended a
  // bare value.
  bool readValue(KnString* value);
  void readQuoted(KnString* value);
  void readBraced(KnString* value);
  bool readBare(KnString* value);
  void store(const KnString& key, const KnString& value, bool cut);

  KnStringList keys_;
  KnStringHash values_;
  int cursor_ = 0;
  KnString text_;
  bool loaded_ = false;
  KnString path_;
  int nulLine_ = 0;
  std::set<std::string> cutKeys_;
  KnString empty_;
  // The text's bytes and length while a parse runs.
  const char* bytes_ = nullptr;
  int size_ = 0;
};

#endif
