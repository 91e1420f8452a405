#ifndef KN_HOSTNAME_LIST_H
#define KN_HOSTNAME_LIST_H

#include "core/base/KnList.h"
#include "core/config/KnHostname.h"

// Owning list of host names, in the order given.
class KnHostnameList : public KnList<KnHostname> {
 public:
  int classNumber() const override { return 64; }
  const char* elementName() const override { return "host_name_list"; }
};

#endif
