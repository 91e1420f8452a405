#ifndef KN_PACK_H
#define KN_PACK_H

#include "core/base/KnBase.h"

// Serialisable base. This tool never serialises, so the hooks only exist and
// the element name identifies the class.
class KnPack : public KnBase {
 public:
  int classNumber() const override { return 71; }
  // Binary form hook: writes nothing here.
  virtual void writeBinary() {}
  // Binary form hook: reads nothing here.
  virtual void readBinary() {}
  // Name of the element in the named form.
  virtual const char* elementName() const { return "pack"; }
  // Named form hook: writes nothing here.
  virtual void writeNamed() {}
  // Named form hook: reads nothing here.
  virtual void readNamed() {}
};

#endif
