#ifndef KN_JOB_ID_H
#define KN_JOB_ID_H

#include "KnPack.h"
#include "KnString.h"

// A job number and a sub number (-1 none, -2 every sub item).
class KnJobId : public KnPack {
 public:
  KnJobId() = default;
  explicit KnJobId(int id) : id_(id) {}
  KnJobId(int id, int subId) : id_(id), subId_(subId) {}
  int classNumber() const override { return 19; }
  const char* elementName() const override { return "job_id"; }

  int id() const { return id_; }
  int subId() const { return subId_; }
  // "12", "12.3" or "12.*".
  KnString text() const;
  // Reads the text form back; the part after '.' is the sub id.
  void parse(const KnString& text);

 private:
  int id_ = -1;
  int subId_ = -1;
};

#endif
