/*
 * Converts job ids to and from text: the number alone, number.sub, or number.* for every sub item,
 * which -1 and -2 encode.
 */
#include "core/base/KnJobId.h"

#include <cstring>

KnString KnJobId::text() const {
  KnString out(id_);
  if (subId_ == -2) {
    out.append(".*");
  } else if (subId_ != -1) {
    out.append('.');
    out.appendInt(subId_);
  }
  return out;
}

void KnJobId::parse(const KnString& text) {
  const char* s = text.chars();
  const char* dot = std::strchr(s, '.');
  id_ = text.toInt();  // stops at the '.'
  // "12." parses like "12", with sub id -1.
  if (dot == nullptr || dot[1] == 0) {
    subId_ = -1;
  } else if (dot[1] == '*') {
    subId_ = -2;
  } else {
    subId_ = KnString(dot + 1).toInt();
  }
}
