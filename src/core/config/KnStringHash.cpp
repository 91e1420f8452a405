/*
 * Keys become std::string byte copies in an ordered map; set inserts or overwrites.
 */
#include "core/config/KnStringHash.h"

void KnStringHash::set(const KnString& key, const KnString& value) { values_[keyOf(key)] = value; }

const KnString* KnStringHash::find(const KnString& key) const {
  auto it = values_.find(keyOf(key));
  return it == values_.end() ? nullptr : &it->second;
}
