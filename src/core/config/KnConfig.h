#ifndef KN_CONFIG_H
#define KN_CONFIG_H

#include "KnPack.h"
#include "KnString.h"
#include "KnStringHash.h"
#include "KnStringList.h"

// Reader of a "key = value" configuration file with '#' comments and
// ignored [section] lines. Never fails: a missing file is an empty
// configuration, malformed text is read as well as it goes.
class KnConfig : public KnPack {
 public:
  explicit KnConfig(const KnString& path);
  int classNumber() const override { return 50; }
  const char* elementName() const override { return "config"; }

  // Parses `text` as if it were the file content (used by the constructor).
  static void parseText(const KnString& text, KnStringList* keys, KnStringHash* values);

  // The value of the key, or the empty text when absent.
  const KnString& value(const KnString& key) const;
  bool has(const KnString& key) const;
  const KnStringList& keys() const { return keys_; }
  bool isLoaded() const { return loaded_; }

 private:
  KnStringList keys_;
  KnStringHash values_;
  KnString text_;
  bool loaded_ = false;
  KnString empty_;
};

#endif
