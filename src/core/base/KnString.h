#ifndef KN_STRING_H
#define KN_STRING_H

#include <ostream>
#include <type_traits>

#include "core/base/KnBase.h"

// Byte string with explicit length and a zero-terminated buffer; value
// semantics. Works on single bytes, knows nothing of encodings.
//
// Buffers are at least 16 bytes. Growth sizes: assigning n bytes asks for
// 4n + 4, appending one byte 4 * length + 8, appending n bytes
// 4 * (length + n) + 4. Clearing keeps the buffer.
class KnString : public KnBase {
 public:
  // Empty, without a buffer.
  KnString();
  // As assign of the text.
  KnString(const char* text);  // NOLINT: implicit on purpose, like a literal
  // Copy, wipe flag included.
  KnString(const KnString& other);
  // Decimal text of the number.
  explicit KnString(int value);
  // "%f" text of the number (float only, so that other integer types keep
  // choosing the int form).
  template <class F, std::enable_if_t<std::is_same_v<F, float>, int> = 0>
  explicit KnString(F value) {
    appendFloat(value);
  }
  // Zeroes the buffer first when the wipe flag is set.
  ~KnString() override;

  int classNumber() const override { return 72; }

  // Copies the other's wipe flag and bytes (clears when the other is empty).
  virtual KnString& assign(const KnString& other);
  // Null text or this string's own buffer: no change.
  KnString& assign(const char* text);
  // Null bytes or own buffer: no change; count <= 0 clears; zero bytes kept.
  KnString& assign(const char* bytes, int count);
  // Clears, then appends the decimal text.
  KnString& assign(int value);
  // Clears, then appends the "%f" text (float only).
  template <class F, std::enable_if_t<std::is_same_v<F, float>, int> = 0>
  KnString& assign(F value) {
    clear();
    return appendFloat(value);
  }
  // Same as assign.
  KnString& operator=(const KnString& other) { return assign(other); }
  // Same as assign.
  KnString& operator=(const char* text) { return assign(text); }

  // Adds one byte.
  KnString& append(char c);
  // Null bytes or count <= 0: nothing; else exactly count bytes.
  KnString& append(const char* bytes, int count);
  // Null or empty text: nothing.
  KnString& append(const char* text);
  // Adds the other's bytes when it is not empty.
  KnString& append(const KnString& other);
  // Adds the "%d" text.
  KnString& appendInt(int value);
  // Adds the "%0<width>d" text: zero-padded to at least `width` digits.
  KnString& appendPadded(int value, int width);
  // Adds the "%d" text, preceded by `fill` bytes up to `width` in all.
  KnString& appendPaddedWith(int value, int width, char fill);
  // Adds the "%f" text.
  KnString& appendFloat(float value);
  // Adds the low byte as two upper-case hexadecimal digits.
  KnString& appendHexByte(int value);

  // Length 0 and a zero first byte when there is a buffer; else nothing.
  void clear();
  // Bytes in use, without the terminating zero.
  int length() const { return length_; }
  // Size of the buffer; 0 while there is none.
  int capacity() const { return capacity_; }
  // The byte at index, or 0 outside the string.
  char charAt(int index) const;
  // The zero-terminated bytes; never null.
  const char* chars() const { return buffer_ ? buffer_ : &empty_; }
  // True when the length is 0.
  bool empty() const { return length_ == 0; }

  // Equal lengths and, when not empty, equal bytes up to the first zero.
  bool operator==(const KnString& other) const;
  // Negation of ==.
  bool operator!=(const KnString& other) const { return !(*this == other); }
  // Three-way: empty < non-empty; else unsigned bytes up to the first zero.
  int compare(const KnString& other) const;
  // Empty sorts first; else byte-wise.
  bool operator<(const KnString& other) const;
  // Not less and not equal.
  bool operator>(const KnString& other) const { return !(*this < other) && !(*this == other); }
  // Not less.
  bool operator>=(const KnString& other) const { return !(*this < other); }
  // Less or equal.
  bool operator<=(const KnString& other) const { return *this < other || *this == other; }
  // Equal lengths; mode 0 case-sensitive, 1 case-insensitive, else false.
  bool equals(const KnString& other, int mode) const;

  // Not empty, first byte a digit or '-', every further byte a digit.
  bool isNumber() const;
  // Not empty, every byte a digit (a whole number without sign or blank).
  bool isDigits() const;
  // Every byte part of a valid UTF-8 sequence (no overlong form, no
  // surrogate, nothing above U+10FFFF); true for an empty string.
  bool isUtf8() const;
  // Not empty; first byte a digit, '+', '-' or '.'; then digits and '.';
  // at most one '.'.
  bool isDecimal() const;
  // Any '\n' or '\r'.
  bool hasLineBreak() const;
  // The byte occurs.
  bool contains(char c) const;
  // Any tab, '\n', '\r' or blank.
  bool hasWhitespace() const;
  // The text occurs (an empty or null text counts as contained).
  bool containsText(const char* text) const;
  // First two bytes read as hexadecimal digits.
  int hexByte() const;
  // Every byte read as a hexadecimal digit, into 32 bits.
  unsigned hexValue() const;
  // Leading decimal number (white space, sign, digits); 0 without one.
  // Values beyond the int range saturate.
  int toInt() const;
  // Standard text-to-floating conversion; 0 for an empty string.
  float toFloat() const;
  // `out` = this with every byte lowered; returns `out`.
  KnString& toLower(KnString& out) const;
  // `out` = this with every byte raised; returns `out`.
  KnString& toUpper(KnString& out) const;
  // `out` = the bytes from blank to '~' plus tab, '\n', '\r'; returns `out`.
  KnString& printable(KnString& out) const;
  // `out` = this with "\r" before every '\n' not already after one.
  KnString& withCrLf(KnString& out) const;
  // `out` = this with every non-overlapping `find` replaced by `with`, left
  // to right; `out` may be this string.
  KnString& replace(KnString& out, const KnString& find, const KnString& with,
                    bool caseSensitive) const;
  // Zeroes the whole buffer.
  void wipe();
  // Sets the wipe flag: buffers are zeroed before release.
  void setWipe(bool wipe) { wipe_ = wipe; }
  // The wipe flag.
  bool wipeFlag() const { return wipe_; }
  // "KnString:", size, length and data lines, for a debugging print.
  KnString dumpText() const;

 private:
  void reserveExactly(int size, bool keep);
  void releaseBuffer();
  KnString& store(const char* bytes, int count);
  bool ownsPointer(const char* p) const;

  char* buffer_ = nullptr;
  int length_ = 0;
  char empty_ = 0;
  int capacity_ = 0;
  bool wipe_ = false;
};

// Writes the bytes up to the first zero.
std::ostream& operator<<(std::ostream& out, const KnString& s);

// Concatenations: the left operand converted as by the constructors, then
// the right one appended.
KnString operator+(const KnString& a, const KnString& b);
KnString operator+(const KnString& a, const char* b);
KnString operator+(const char* a, const KnString& b);
KnString operator+(const KnString& a, char b);
KnString operator+(char a, const KnString& b);
KnString operator+(const KnString& a, int b);
KnString operator+(int a, const KnString& b);
// Float forms only for float itself, so that other numbers take the int form.
template <class F, std::enable_if_t<std::is_same_v<F, float>, int> = 0>
KnString operator+(const KnString& a, F b) {
  KnString r(a);
  return r.appendFloat(b);
}
template <class F, std::enable_if_t<std::is_same_v<F, float>, int> = 0>
KnString operator+(F a, const KnString& b) {
  KnString r(a);
  return r.append(b);
}

// The length of the valid UTF-8 sequence of one to four bytes at `at` of
// `text` (`size` bytes); 0 when there is none.
size_t knUtf8SequenceAt(const char* text, size_t size, size_t at);

#endif
