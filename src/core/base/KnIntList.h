/*
 * Fixes the integer list's class number and element name; its storage comes from KnDataList<int>.
 */
#ifndef KN_INT_LIST_H
#define KN_INT_LIST_H

#include "core/base/KnList.h"

// List of plain integers.
class KnIntList : public KnDataList<int> {
 public:
  int classNumber() const override { return 166; }
  const char* elementName() const override { return "int_list"; }
};

#endif
