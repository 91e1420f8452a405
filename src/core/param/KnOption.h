#ifndef KN_OPTION_H
#define KN_OPTION_H

#include "core/base/KnPack.h"
#include "core/base/KnString.h"

// One declared command-line option: its kind, name, last value and whether
// it was given.
class KnOption : public KnPack {
 public:
  enum Kind { kFlag = 1, kText = 2, kInteger = 3, kAdjustment = 4, kOptionalCount = 5 };

  // A new option of that kind and name: empty value, not given.
  KnOption(int kind, const KnString& name);
  int classNumber() const override { return 53; }
  const char* elementName() const override { return "option"; }

  // 1 flag, 2 text, 3 integer, 4 adjustment, 5 optional count.
  int kind() const { return kind_; }
  // The name without dashes, as declared.
  const KnString& name() const { return name_; }
  // The last value given; empty for flags.
  const KnString& value() const { return value_; }
  // True once the option appeared on a command line.
  bool given() const { return given_; }
  // Kinds 2 to 4 take the next argument as their value (kind 5 only when it
  // is a count).
  bool takesValue() const { return kind_ != kFlag && kind_ != kOptionalCount; }
  // Stores a value (a later one replaces an earlier one).
  void setValue(const KnString& value) { value_ = value; }
  // Marks the option as given.
  void markGiven() { given_ = true; }

 private:
  int kind_;
  KnString name_;
  KnString value_;
  bool given_ = false;
};

#endif
