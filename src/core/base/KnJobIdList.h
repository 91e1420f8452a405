/*
 * Gives the owning job id list its class number and element name; storage and ownership come from
 * KnList<KnJobId>.
 */
#ifndef KN_JOB_ID_LIST_H
#define KN_JOB_ID_LIST_H

#include "core/base/KnJobId.h"
#include "core/base/KnList.h"

// Owning list of job ids.
class KnJobIdList : public KnList<KnJobId> {
 public:
  int classNumber() const override { return 18; }
  const char* elementName() const override { return "job_id_list"; }
};

#endif
