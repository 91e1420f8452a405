/*
 * A KnList of KnString that overrides only the class number and element name.
 */
#ifndef KN_STRING_LIST_H
#define KN_STRING_LIST_H

#include "core/base/KnList.h"
#include "core/base/KnString.h"

// Owning list of strings.
class KnStringList : public KnList<KnString> {
 public:
  int classNumber() const override { return 55; }
  const char* elementName() const override { return "string_list"; }
};

#endif
