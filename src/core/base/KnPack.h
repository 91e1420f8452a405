#ifndef KN_PACK_H
#define KN_PACK_H

#include "KnBase.h"

// Serialisable base. This tool never serialises, so the hooks only exist and
// the element name identifies the class.
class KnPack : public KnBase {
 public:
  int classNumber() const override { return 71; }
  virtual void writeBinary() {}
  virtual void readBinary() {}
  virtual const char* elementName() const { return "pack"; }
  virtual void writeNamed() {}
  virtual void readNamed() {}
};

#endif
