#ifndef KN_OPTION_LIST_H
#define KN_OPTION_LIST_H

#include "core/base/KnList.h"
#include "core/param/KnOption.h"

// The declared options in declaration order; owns them.
class KnOptionList : public KnList<KnOption> {
 public:
  int classNumber() const override { return 54; }
  const char* elementName() const override { return "option_list"; }
};

#endif
