#ifndef KN_DATABASE_HOST_LIST_H
#define KN_DATABASE_HOST_LIST_H

#include "core/base/KnList.h"
#include "core/db/link/KnDatabaseHost.h"

// A thread's connections, in configured host order; owns and deletes them.
class KnDatabaseHostList : public KnList<KnDatabaseHost> {
 public:
  int classNumber() const override { return 118; }
  const char* elementName() const override { return "database_host_list"; }
};

#endif
