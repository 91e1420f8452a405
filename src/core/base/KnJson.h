#ifndef KN_JSON_H
#define KN_JSON_H

#include <string>

// A JSON document written piece by piece, for output that scripts read:
// objects and arrays are opened and closed, members and elements added in
// order; commas and string escapes are taken care of. The caller keeps the
// nesting right (a member name only inside an object).
class KnJson {
 public:
  KnJson& openObject();
  KnJson& closeObject();
  KnJson& openArray();
  KnJson& closeArray();
  // The name of the next member of the open object.
  KnJson& key(const std::string& name);
  KnJson& string(const std::string& value);
  // `value` as a string; null when it is empty (nothing there).
  KnJson& stringOrNull(const std::string& value);
  // `value` as a number; null when it is negative (none, or not known).
  KnJson& numberOrNull(long long value);
  KnJson& number(long long value);
  KnJson& boolean(bool value);
  KnJson& null();
  // The document so far, with a line end when it is complete.
  std::string text() const;

  // `value` as a JSON string literal: quotes, backslashes and control bytes
  // escaped, UTF-8 as it is, and each byte that is no part of a valid UTF-8
  // sequence replaced by U+FFFD (a parser refuses the whole document over
  // one such byte, and a path or a name may hold one).
  static std::string quoted(const std::string& value);

 private:
  // Before a value or a key: the comma that separates it from the previous one.
  void separate();

  std::string out_;
  bool needsComma_ = false;
  int depth_ = 0;
};

#endif
