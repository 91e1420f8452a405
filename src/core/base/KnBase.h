#ifndef KN_BASE_H
#define KN_BASE_H

// Root of the class tree: every concrete class answers its own class number.
class KnBase {
 public:
  virtual ~KnBase() = default;
  virtual int classNumber() const = 0;
};

#endif
