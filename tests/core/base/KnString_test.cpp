/*
 * Checks KnString, a byte string that keeps its own length and a terminating zero byte, through
 * tables of cases. The first table pins the buffer growth policy in exact capacities. Later tests
 * cover null and zero-count input, embedded zero bytes, stores whose source lies in the string's
 * own buffer, number parsing and formatting, replacement, ordering and byte tests. Each case
 * builds a fresh KnString, so no state passes from one case to the next.
 */
#include "core/base/KnString.h"

#include <gtest/gtest.h>

#include <climits>
#include <sstream>
#include <string>

namespace {

// Copies length() bytes rather than stopping at the first zero byte, so tests that store zero
// bytes compare every one of them.
std::string bytesOf(const KnString& s) {
  return std::string(s.chars(), static_cast<size_t>(s.length()));
}

// Grows the string one byte at a time through append(char), which is how the growth cases reach
// the capacities that a series of small appends leads to.
void fill(KnString& s, int n) {
  for (int i = 0; i < n; ++i) s.append('x');
}

KnString filled(int n) {
  KnString s;
  fill(s, n);
  return s;
}

// Capacity and length after a sequence of stores: the buffer policy in
// numbers.
TEST(KnString, BufferGrowthFollowsTheRequestSizes) {
  // Each case runs build on an empty string and states the capacity and length that must follow.
  // Worked from the table: assigning "abcd" asks 4*4+4 = 20, so appending 15 more bytes reaches
  // length 19 and still fits with its terminator, while appending 20 bytes asks 4*(4+20)+4 = 100.
  static const struct {
    const char* name;
    void (*build)(KnString& s);
    int capacity;
    int length;
  } cases[] = {
      {"default has no buffer", [](KnString&) {}, 0, 0},
      {"one byte into no buffer gets the minimum", [](KnString& s) { s.append('a'); }, 16, 1},
      {"length 14 in 16 bytes takes one more byte", [](KnString& s) { fill(s, 15); }, 16, 15},
      {"length 15 in 16 bytes grows to 4*15+8", [](KnString& s) { fill(s, 16); }, 68, 16},
      {"assigning 3 bytes asks 16 (the minimum)", [](KnString& s) { s.assign("abc"); }, 16, 3},
      {"assigning 10 bytes asks 4*10+4", [](KnString& s) { s.assign("0123456789"); }, 44, 10},
      {"a shorter assign keeps the buffer",
       [](KnString& s) { s.assign("0123456789").assign("ab"); }, 44, 2},
      {"appending n bytes asks 4*(length+n)+4",
       [](KnString& s) { s.assign("abcd").append("01234567890123456789"); }, 100, 24},
      {"appending bytes that fit keeps the buffer",
       [](KnString& s) { s.assign("abcd").append("012345678901234"); }, 20, 19},
      {"an empty text into no buffer gets 16 bytes", [](KnString& s) { s.assign(""); }, 16, 0},
      {"count 0 into no buffer stays without one", [](KnString& s) { s.assign("abc", 0); }, 0, 0},
      {"clear keeps the capacity", [](KnString& s) { s.assign("0123456789").clear(); }, 44, 0},
      {"assigning an empty string keeps the buffer",
       [](KnString& s) { s.assign("0123456789").assign(KnString()); }, 44, 0},
      {"assigning 16 bytes into 44 keeps the buffer",
       [](KnString& s) { s.assign("0123456789").assign("0123456789abcdef"); }, 44, 16},
  };
  for (const auto& c : cases) {
    KnString s;
    c.build(s);
    EXPECT_EQ(c.capacity, s.capacity()) << c.name;
    EXPECT_EQ(c.length, s.length()) << c.name;
    // Whatever the sequence, the byte at index length() must be zero, including the count-0 case
    // that leaves no buffer at all.
    EXPECT_EQ(0, s.chars()[s.length()]) << c.name;
  }
}

TEST(KnString, EmptyAndNullForms) {
  KnString s;
  // Even with capacity 0, chars() must point at an empty text.
  ASSERT_NE(nullptr, s.chars());
  EXPECT_STREQ("", s.chars());
  EXPECT_EQ(0, s.length());
  s.assign("abc");
  // A null pointer, with or without a count, leaves the content as it was instead of clearing it.
  s.assign(static_cast<const char*>(nullptr));
  EXPECT_EQ("abc", bytesOf(s)) << "null text changes nothing";
  s.assign(static_cast<const char*>(nullptr), 5);
  EXPECT_EQ("abc", bytesOf(s));
  s.append(static_cast<const char*>(nullptr));
  s.append("", 0);
  // Appending with a count of zero or below is ignored, while the assign below with a negative
  // count empties the string.
  s.append("zz", -1);
  EXPECT_EQ("abc", bytesOf(s));
  s.assign("xy", -3);
  EXPECT_EQ(0, s.length()) << "count <= 0 clears";
  // charAt returns 0 for any index outside 0..length()-1, so index 3 of "abc" reads 0.
  EXPECT_EQ(0, s.charAt(-1));
  EXPECT_EQ(0, s.charAt(0));
  s.assign("abc");
  EXPECT_EQ('c', s.charAt(2));
  EXPECT_EQ(0, s.charAt(3));
}

TEST(KnString, ZeroBytesCountInLengthButEndComparisons) {
  KnString a;
  a.assign("ab\0cd", 5);
  KnString b;
  b.assign("ab\0xy", 5);
  EXPECT_EQ(5, a.length());
  EXPECT_TRUE(a == b) << "equality stops at the first zero byte";
  // Both lengths are 5, yet == and compare look no further than the zero byte at index 2.
  EXPECT_EQ(0, a.compare(b));
  std::ostringstream out;
  // Streaming writes up to the first zero byte, so only "ab" appears.
  out << a;
  EXPECT_EQ("ab", out.str());
  KnString empty;
  KnString zero;
  zero.assign("\0", 1);
  EXPECT_TRUE(empty == KnString());
  // An empty string and a one-byte string holding a single zero differ, so the length takes part
  // in equality.
  EXPECT_FALSE(empty == zero) << "the lengths differ";
  KnString copy(a);
  EXPECT_EQ(std::string("ab\0cd", 5), bytesOf(copy)) << "copies keep every byte";
}

// The wipe flag is carried by the copy constructor and by assign(KnString), and each copy has
// bytes of its own: appending to b leaves a intact, and wiping a leaves c intact.
TEST(KnString, CopiesOwnTheirBytesAndTheWipeFlag) {
  KnString a("secret");
  a.setWipe(true);
  KnString b(a);
  EXPECT_TRUE(b.wipeFlag());
  b.append('!');
  EXPECT_EQ("secret", bytesOf(a));
  KnString c;
  c.assign(a);
  EXPECT_TRUE(c.wipeFlag());
  a.wipe();
  EXPECT_EQ(0, a.chars()[0]) << "wipe zeroes the buffer";
  EXPECT_EQ("secret", bytesOf(c));
}

TEST(KnString, StoresFromItsOwnBuffer) {
  KnString s("abcdefghijklmn");  // 60 bytes
  // Appending the string to itself must read the 14 source bytes while writing after them; the 28
  // bytes fit in the 60-byte buffer.
  s.append(s);
  EXPECT_EQ("abcdefghijklmnabcdefghijklmn", bytesOf(s));
  KnString t = filled(15);      // 16 bytes, full
  t.append(t.chars() + 10, 5);  // must grow while reading itself
  EXPECT_EQ(std::string(20, 'x'), bytesOf(t));
  KnString u("0123456789");
  // Assigning from inside its own buffer moves the tail to the front: "0123456789" from index 4
  // leaves "456789".
  u.assign(u.chars() + 4);
  EXPECT_EQ("456789", bytesOf(u));
  u.assign(u.chars(), 3);
  EXPECT_EQ("456789", bytesOf(u)) << "its own buffer: nothing changes";
}

// toInt skips leading blanks and tabs, takes one optional sign, reads digits up to the first other
// byte and clamps to INT_MIN or INT_MAX when the digits overflow; no digits gives 0.
TEST(KnString, ToInt) {
  static const struct {
    const char* text;
    int value;
  } cases[] = {
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {" -7", -7},
      {"+5", 5},
      {"\t42", 42},
      {"-", 0},
      {"007", 7},
      {"1 2", 1},
      {"99999999999", INT_MAX},
      {"-99999999999", INT_MIN},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, KnString(c.text).toInt()) << "'" << c.text << "'";
}

// isNumber takes an optional leading minus and digits, so "-" alone passes and "+5" fails;
// isDecimal also takes a leading plus and one point. Both refuse the empty text, a second sign or
// point, and a leading blank.
TEST(KnString, NumberTests) {
  static const struct {
    const char* text;
    bool number;
    bool decimal;
  } cases[] = {
      {"", false, false},   {"-", true, true},    {"--", false, false},    {"+5", false, true},
      {"-12", true, true},  {"007", true, true},  {"12a", false, false},   {"1-", false, false},
      {"1.5", false, true}, {".5", false, true},  {"1.2.3", false, false}, {"..", false, false},
      {"a", false, false},  {" 1", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.number, KnString(c.text).isNumber()) << "isNumber '" << c.text << "'";
    EXPECT_EQ(c.decimal, KnString(c.text).isDecimal()) << "isDecimal '" << c.text << "'";
  }
}

// appendPadded counts the minus sign in the width, so -5 at width 4 gives "-005", and a value
// wider than the width is written whole. appendHexByte keeps only the low eight bits in capitals,
// so 0x1ab gives "AB". Floats get six decimals, and + with a char appends that byte, not its
// number.
TEST(KnString, Formatting) {
  static const struct {
    const char* name;
    KnString (*make)();
    const char* text;
  } cases[] = {
      {"padded 5 width 2", [] { return KnString().appendPadded(5, 2); }, "05"},
      {"padded 123 width 2", [] { return KnString().appendPadded(123, 2); }, "123"},
      {"padded -5 width 4", [] { return KnString().appendPadded(-5, 4); }, "-005"},
      {"padded 7 width 0", [] { return KnString().appendPadded(7, 0); }, "7"},
      {"padded 7 width 45", [] { return KnString().appendPadded(7, 45); },
       "000000000000000000000000000000000000000000007"},
      {"int", [] { return KnString("n=").appendInt(-2147483647 - 1); }, "n=-2147483648"},
      {"int constructor", [] { return KnString(42); }, "42"},
      {"assign int", [] { return KnString("zzz").assign(9); }, "9"},
      {"padded with blanks", [] { return KnString().appendPaddedWith(42, 5, ' '); }, "   42"},
      {"padded with, wider value", [] { return KnString().appendPaddedWith(12345, 3, '*'); },
       "12345"},
      {"hex byte", [] { return KnString().appendHexByte(0x1ab); }, "AB"},
      {"hex byte small", [] { return KnString().appendHexByte(5); }, "05"},
      {"float", [] { return KnString().appendFloat(1.5f); }, "1.500000"},
      {"float constructor", [] { return KnString(2.25f); }, "2.250000"},
      {"string + char appends the byte", [] { return KnString("ab") + 'c'; }, "abc"},
      {"char + string", [] { return 'x' + KnString("yz"); }, "xyz"},
      {"string + int", [] { return KnString("v") + 32; }, "v32"},
      {"int + string", [] { return 32 + KnString("v"); }, "32v"},
      {"text + string", [] { return "a" + KnString("b"); }, "ab"},
      {"string + float", [] { return KnString("f") + 0.5f; }, "f0.500000"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.text, bytesOf(c.make())) << c.name;
}

// replace scans left to right without overlap, so "aaa" with "aa" gives "ba"; an empty search text
// changes nothing.
TEST(KnString, Replace) {
  static const struct {
    const char* text;
    const char* find;
    const char* with;
    bool caseSensitive;
    const char* result;
  } cases[] = {
      {"a.b.c", ".", "::", true, "a::b::c"},
      {"AbcABC", "abc", "x", false, "xx"},
      {"AbcABC", "abc", "x", true, "AbcABC"},
      {"aaaa", "aa", "b", true, "bb"},
      {"aaa", "aa", "b", true, "ba"},
      {"abc", "", "x", true, "abc"},
      {"abcab", "abx", "y", true, "abcab"},
      {"ab", "abc", "y", true, "ab"},
      {"", "a", "b", true, ""},
      {"xAx", "a", "", false, "xx"},
  };
  for (const auto& c : cases) {
    // The output starts as "stale", so each case shows that replace overwrites it rather than
    // appending to it.
    KnString out("stale");
    KnString(c.text).replace(out, c.find, c.with, c.caseSensitive);
    EXPECT_EQ(c.result, bytesOf(out)) << c.text << " / " << c.find;
  }
  KnString self("a-b");
  // Output and source are the same object here, and the replacement holds the searched byte, which
  // is not searched again.
  self.replace(self, "-", "+-+", true);
  EXPECT_EQ("a+-+b", bytesOf(self)) << "the result may replace the string itself";
}

// compare returns -1, 0 or 1, treats bytes as unsigned so 0xE9 sorts after 'z', and puts a prefix
// before any longer text; all four relational operators must agree with it.
TEST(KnString, Ordering) {
  static const struct {
    const char* a;
    const char* b;
    int compare;
  } cases[] = {
      {"", "", 0},   {"", "a", -1},     {"a", "", 1},      {"a", "b", -1},
      {"b", "a", 1}, {"ab", "abc", -1}, {"abc", "abc", 0}, {"\xe9", "z", 1},  // unsigned bytes
  };
  for (const auto& c : cases) {
    KnString a(c.a), b(c.b);
    EXPECT_EQ(c.compare, a.compare(b)) << c.a << " vs " << c.b;
    EXPECT_EQ(c.compare < 0, a < b) << c.a << " < " << c.b;
    EXPECT_EQ(c.compare > 0, a > b) << c.a << " > " << c.b;
    EXPECT_EQ(c.compare >= 0, a >= b) << c.a << " >= " << c.b;
    EXPECT_EQ(c.compare <= 0, a <= b) << c.a << " <= " << c.b;
  }
}

// Mode 0 compares exactly and mode 1 ignores case; the table holds mode 2 unequal even for
// identical texts.
TEST(KnString, EqualsByMode) {
  static const struct {
    const char* a;
    const char* b;
    int mode;
    bool equal;
  } cases[] = {
      {"Abc", "abc", 0, false},  {"Abc", "abc", 1, true}, {"abc", "abc", 2, false},
      {"abc", "abcd", 1, false}, {"", "", 0, true},       {"abc", "abc", 0, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.equal, KnString(c.a).equals(c.b, c.mode))
        << c.a << " " << c.b << " mode " << c.mode;
}

// hasLineBreak accepts either CR or LF, and containsText of the empty text is true; the
// conversions write into the given out string and return it.
TEST(KnString, ByteTestsAndConversions) {
  EXPECT_TRUE(KnString("a\nb").hasLineBreak());
  EXPECT_TRUE(KnString("a\rb").hasLineBreak());
  EXPECT_FALSE(KnString("a b").hasLineBreak());
  EXPECT_TRUE(KnString("a\tb").hasWhitespace());
  EXPECT_FALSE(KnString("ab").hasWhitespace());
  EXPECT_TRUE(KnString("abc").contains('b'));
  EXPECT_FALSE(KnString("abc").contains('d'));
  EXPECT_TRUE(KnString("abcd").containsText("bc"));
  EXPECT_TRUE(KnString("abcd").containsText(""));
  EXPECT_FALSE(KnString("abcd").containsText("bd"));
  EXPECT_EQ(255, KnString("ff").hexByte());
  EXPECT_EQ(0xA0, KnString("A").hexByte()) << "a missing second digit still shifts";
  EXPECT_EQ(0x0F, KnString("zF").hexByte()) << "other bytes add 0";
  EXPECT_EQ(0x1A2Bu, KnString("1a2B").hexValue());
  EXPECT_EQ(0xFFFFFFFFu, KnString("ffffffff").hexValue());
  EXPECT_FLOAT_EQ(2.5f, KnString("2.5x").toFloat());
  EXPECT_FLOAT_EQ(0.0f, KnString().toFloat());
  KnString out;
  EXPECT_EQ("abc1", bytesOf(KnString("AbC1").toLower(out)));
  EXPECT_EQ("ABC1", bytesOf(KnString("AbC1").toUpper(out)));
  // printable keeps tab and line feed but drops the other control bytes, 0x7F and bytes of 128 or
  // above.
  EXPECT_EQ("a\tb\nc", bytesOf(KnString("a\x01\tb\n\x7f\xe9"
                                        "c")
                                   .printable(out)));
  // withCrLf turns each lone LF into CR LF and leaves an existing CR LF as it is.
  EXPECT_EQ("a\r\nb\r\n\r\n", bytesOf(KnString("a\nb\r\n\n").withCrLf(out)));
}

// The reported size is the capacity: 16 for a three-byte text, the minimum request.
TEST(KnString, DumpTextHasFourLines) {
  KnString s("abc");
  EXPECT_STREQ("KnString:\n\tsize: 16\n\tlength: 3\n\tdata: 'abc'\n", s.dumpText().chars());
}

}  // namespace
