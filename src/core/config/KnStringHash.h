#ifndef KN_STRING_HASH_H
#define KN_STRING_HASH_H

#include <map>
#include <string>

#include "core/base/KnPack.h"
#include "core/base/KnString.h"

// Map from key to owned value; keys compare byte for byte.
class KnStringHash : public KnPack {
 public:
  int classNumber() const override { return 0; }
  const char* elementName() const override { return "string_hash"; }
  // Replaces the value of a present key.
  void set(const KnString& key, const KnString& value);
  // Null when the key is absent.
  const KnString* find(const KnString& key) const;

 private:
  static std::string keyOf(const KnString& key) {
    return std::string(key.chars(), static_cast<size_t>(key.length()));
  }
  std::map<std::string, KnString> values_;
};

#endif
