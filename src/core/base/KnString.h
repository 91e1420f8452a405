#ifndef KN_STRING_H
#define KN_STRING_H

#include <ostream>

#include "KnBase.h"

// Byte string with explicit length and a zero-terminated buffer; value
// semantics. Works on single bytes, knows nothing of encodings.
class KnString : public KnBase {
 public:
  KnString();
  KnString(const char* text);  // NOLINT: implicit by design, like a literal
  KnString(const KnString& other);
  explicit KnString(int value);
  ~KnString() override;

  int classNumber() const override { return 72; }

  // Copies the other's wipe flag and bytes (clears when the other is empty).
  virtual KnString& assign(const KnString& other);
  // Null text or this string's own buffer: no change.
  KnString& assign(const char* text);
  // Null bytes or own buffer: no change; count <= 0 clears.
  KnString& assign(const char* bytes, int count);
  KnString& assign(int value);
  KnString& operator=(const KnString& other) { return assign(other); }
  KnString& operator=(const char* text) { return assign(text); }

  KnString& append(char c);
  KnString& append(const char* bytes, int count);
  KnString& append(const char* text);
  KnString& append(const KnString& other);
  KnString& appendInt(int value);
  // Zero-padded to at least `width` digits.
  KnString& appendPadded(int value, int width);

  void clear();
  int length() const { return length_; }
  int capacity() const { return capacity_; }
  // The byte at index, or 0 outside the string.
  char charAt(int index) const;
  // Never null.
  const char* chars() const { return buffer_ ? buffer_ : &empty_; }
  bool empty() const { return length_ == 0; }

  bool operator==(const KnString& other) const;
  bool operator!=(const KnString& other) const { return !(*this == other); }
  bool isNumber() const;
  int toInt() const;
  KnString& toLower(KnString& out) const;
  // Replaces every non-overlapping `find` with `with`, left to right.
  KnString& replace(KnString& out, const KnString& find, const KnString& with,
                    bool caseSensitive) const;
  // Zeroes the whole buffer.
  void wipe();
  void setWipe(bool wipe) { wipe_ = wipe; }
  bool wipeFlag() const { return wipe_; }

 private:
  void reserveExactly(int size, bool keep);
  void releaseBuffer();

  char* buffer_ = nullptr;
  int length_ = 0;
  char empty_ = 0;
  int capacity_ = 0;
  bool wipe_ = false;
};

std::ostream& operator<<(std::ostream& out, const KnString& s);
KnString operator+(const KnString& a, const KnString& b);
KnString operator+(const KnString& a, const char* b);
KnString operator+(const char* a, const KnString& b);
KnString operator+(const KnString& a, int b);

#endif
