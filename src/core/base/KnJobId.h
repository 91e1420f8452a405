#ifndef KN_JOB_ID_H
#define KN_JOB_ID_H

#include "core/base/KnPack.h"
#include "core/base/KnString.h"

// A job number and a sub number (-1 none, -2 every sub item).
class KnJobId : public KnPack {
 public:
  // Id and sub id -1.
  KnJobId() = default;
  // That job, sub id -1.
  explicit KnJobId(int id) : id_(id) {}
  // That job and sub item.
  KnJobId(int id, int subId) : id_(id), subId_(subId) {}
  int classNumber() const override { return 19; }
  const char* elementName() const override { return "job_id"; }

  // The job number.
  int id() const { return id_; }
  // The sub number (-1 none, -2 every sub item).
  int subId() const { return subId_; }
  // "12", "12.3" or "12.*".
  KnString text() const;
  // Reads the text form back: the number before '.' is the id; after it,
  // "*" gives -2, nothing gives -1, else its number.
  void parse(const KnString& text);

 private:
  int id_ = -1;
  int subId_ = -1;
};

#endif
