/*
 * Implements a byte string that keeps an explicit length beside a zero-terminated heap buffer.
 * Every growth goes through reserveExactly, which swaps in a fresh zeroed buffer and releases the
 * old one, so store and append first copy any source bytes that lie inside their own buffer. The
 * wipe flag makes releaseBuffer and wipe zero the whole capacity. The transforming methods build a
 * separate result and assign it to `out` at the end, so `out` may be the string itself.
 */
#include "core/base/KnString.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// reserveExactly raises any smaller request to this size: assigning 2 bytes asks for 4 * 2 + 4 =
// 12 and gets 16.
const int kMinBuffer = 16;
// Widths beyond this would only pad with more zeros; bounded so that a wild
// width cannot ask for gigabytes.
const int kMaxPadWidth = 4096;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

char lowered(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

char raised(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

// A byte that is not a hexadecimal digit counts as 0, so hexValue of "1g" is 1 * 16 + 0 = 16.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

KnString::KnString() = default;

KnString::KnString(const char* text) { assign(text); }

KnString::KnString(const KnString& other) : KnBase() { assign(other); }

KnString::KnString(int value) { appendInt(value); }

KnString::~KnString() { releaseBuffer(); }

// Zeroes the whole capacity, not just the used length, and resets capacity_ so the next write has
// to allocate again.
void KnString::releaseBuffer() {
  if (buffer_ == nullptr) return;
  if (wipe_) std::memset(buffer_, 0, capacity_);
  delete[] buffer_;
  buffer_ = nullptr;
  capacity_ = 0;
}

// Checks against the whole capacity, so a pointer past the terminating zero still counts as ours.
bool KnString::ownsPointer(const char* p) const {
  return buffer_ != nullptr && p >= buffer_ && p < buffer_ + capacity_;
}

// Replaces the buffer by one of `size` bytes (at least 16), keeping the
// current bytes when `keep` is set.
void KnString::reserveExactly(int size, bool keep) {
  // The new buffer is zeroed in full; with `keep`, length_ + 1 bytes are copied, terminator
  // included, and the callers always ask for more than that. Without `keep` the length drops to 0,
  // because none of the old bytes survive.
  if (size < kMinBuffer) size = kMinBuffer;
  char* fresh = new char[size];
  std::memset(fresh, 0, size);
  if (keep && buffer_ != nullptr) std::memcpy(fresh, buffer_, length_ + 1);
  int keptLength = keep ? length_ : 0;
  releaseBuffer();
  buffer_ = fresh;
  capacity_ = size;
  length_ = keptLength;
}

KnString& KnString::assign(const KnString& other) {
  // The wipe flag is copied before the bytes, so an empty source still passes it on.
  if (&other == this) return *this;
  wipe_ = other.wipe_;
  if (other.length_ == 0) {
    clear();
    return *this;
  }
  return assign(other.buffer_, other.length_);
}

KnString& KnString::assign(const char* text) {
  // A text that starts exactly at our buffer already equals the content; a pointer into the middle
  // goes on to store, which handles the overlap.
  if (text == nullptr || (buffer_ != nullptr && text == buffer_)) return *this;
  return store(text, static_cast<int>(std::strlen(text)));
}

KnString& KnString::assign(const char* bytes, int count) {
  if (bytes == nullptr || (buffer_ != nullptr && bytes == buffer_)) return *this;
  if (count <= 0) {
    clear();
    return *this;
  }
  return store(bytes, count);
}

// The common store of the assign forms; an empty text still gets a buffer.
KnString& KnString::store(const char* bytes, int count) {
  // The buffer is reused whenever count + 1 fits. Only on growth can the source be freed under us:
  // the bytes go to a temporary first, and the second call finds them outside our buffer, grows,
  // and copies. memmove covers a source that overlaps the reused buffer.
  if (capacity_ < count + 1) {
    if (ownsPointer(bytes)) {  // part of our own buffer: copy before it goes
      KnString copy;
      copy.store(bytes, count);
      return store(copy.buffer_, count);
    }
    reserveExactly(4 * count + 4, false);
  }
  std::memmove(buffer_, bytes, count);
  buffer_[count] = 0;
  length_ = count;
  return *this;
}

KnString& KnString::assign(int value) {
  clear();
  return appendInt(value);
}

KnString& KnString::append(char c) {
  // From no buffer: 4 * 0 + 8 = 8, raised to 16.
  if (capacity_ < length_ + 2) reserveExactly(4 * length_ + 8, true);
  buffer_[length_++] = c;
  buffer_[length_] = 0;
  return *this;
}

KnString& KnString::append(const char* bytes, int count) {
  if (bytes == nullptr || count <= 0) return *this;
  // Same overlap rule as store: growing would release bytes that `bytes` points into.
  if (capacity_ < length_ + count + 1) {
    if (ownsPointer(bytes)) {  // part of our own buffer: copy before it goes
      KnString copy;
      copy.assign(bytes, count);
      return append(copy.buffer_, count);
    }
    reserveExactly(4 * (length_ + count) + 4, true);
  }
  std::memmove(buffer_ + length_, bytes, count);
  length_ += count;
  buffer_[length_] = 0;
  return *this;
}

KnString& KnString::append(const char* text) {
  if (text == nullptr || *text == 0) return *this;
  return append(text, static_cast<int>(std::strlen(text)));
}

KnString& KnString::append(const KnString& other) {
  if (other.length_ == 0) return *this;
  return append(other.buffer_, other.length_);
}

KnString& KnString::appendInt(int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%d", value);
  return append(text);
}

KnString& KnString::appendPadded(int value, int width) {
  // A negative width asks printf to left-justify with blanks on the right. Below 40 in magnitude,
  // the 64-byte array holds the padding plus at most 11 characters of an int; wider results use a
  // heap buffer sized for the clamped width.
  if (width > kMaxPadWidth) width = kMaxPadWidth;
  if (width < -kMaxPadWidth) width = -kMaxPadWidth;
  char small[64];
  if (width > -40 && width < 40) {  // the usual case: no allocation
    std::snprintf(small, sizeof small, "%0*d", width, value);
    return append(small);
  }
  std::vector<char> text(kMaxPadWidth + 32);
  std::snprintf(text.data(), text.size(), "%0*d", width, value);
  return append(text.data());
}

KnString& KnString::appendPaddedWith(int value, int width, char fill) {
  char text[32];
  // n counts the sign too, and the fill goes before it: value -5, width 4, fill '*' gives "**-5".
  int n = std::snprintf(text, sizeof text, "%d", value);
  if (width > kMaxPadWidth) width = kMaxPadWidth;
  for (int i = n; i < width; ++i) append(fill);
  return append(text);
}

KnString& KnString::appendFloat(float value) {
  // "%f" of the largest float needs 47 bytes; the extra room keeps it whole.
  char text[128];
  std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
  return append(text);
}

KnString& KnString::appendHexByte(int value) {
  char text[8];
  // Only the low byte is kept: 0x1AB gives "AB" and -1 gives "FF".
  std::snprintf(text, sizeof text, "%02X", static_cast<unsigned>(value) & 0xFFu);
  return append(text);
}

// Keeps the buffer and its capacity and zeroes only the first byte; the rest of the old bytes stay
// in memory until a wipe or a release.
void KnString::clear() {
  if (buffer_ == nullptr) return;
  length_ = 0;
  buffer_[0] = 0;
}

char KnString::charAt(int index) const {
  if (index < 0 || index >= length_) return 0;
  return buffer_[index];
}

bool KnString::operator==(const KnString& other) const {
  if (length_ != other.length_) return false;
  if (length_ == 0) return true;
  return std::strcmp(chars(), other.chars()) == 0;
}

int KnString::compare(const KnString& other) const {
  // Empty strings are decided before strcmp, so a string with no buffer never reaches it.
  if (length_ == 0) return other.length_ == 0 ? 0 : -1;
  if (other.length_ == 0) return 1;
  int c = std::strcmp(chars(), other.chars());  // compares as unsigned bytes
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool KnString::operator<(const KnString& other) const {
  if (length_ == 0) return other.length_ != 0;
  if (other.length_ == 0) return false;
  return std::strcmp(chars(), other.chars()) < 0;
}

bool KnString::equals(const KnString& other, int mode) const {
  if (length_ != other.length_) return false;
  if (length_ == 0) return true;
  // Mode 0 uses memcmp over the whole length, so unlike == it also compares the bytes after an
  // embedded zero.
  if (mode == 0) return std::memcmp(buffer_, other.buffer_, length_) == 0;
  if (mode != 1) return false;
  for (int i = 0; i < length_; ++i)
    if (lowered(buffer_[i]) != lowered(other.buffer_[i])) return false;
  return true;
}

bool KnString::isNumber() const {
  if (length_ == 0) return false;
  // The loop starts at index 1, so "-" on its own counts as a number, and "+12" does not.
  if (!isDigit(buffer_[0]) && buffer_[0] != '-') return false;
  for (int i = 1; i < length_; ++i)
    if (!isDigit(buffer_[i])) return false;
  return true;
}

bool KnString::isDigits() const {
  if (length_ == 0) return false;
  for (int i = 0; i < length_; ++i)
    if (!isDigit(buffer_[i])) return false;
  return true;
}

bool KnString::isUtf8() const {
  for (size_t at = 0; at < static_cast<size_t>(length_);) {
    // Walks one whole sequence at a time; any byte that does not begin a valid sequence, or a
    // sequence cut short by the end, returns false.
    size_t length = knUtf8SequenceAt(buffer_, static_cast<size_t>(length_), at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

size_t knUtf8SequenceAt(const char* text, size_t size, size_t at) {
  if (at >= size) return 0;
  unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return 1;
  // Leads 0xc0 and 0xc1 could only start overlong two-byte forms, and leads from 0xf5 up would go
  // above U+10FFFF, so both yield 0.
  size_t length = lead >= 0xc2 && lead <= 0xdf   ? 2
                  : lead >= 0xe0 && lead <= 0xef ? 3
                  : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                 : 0;
  if (length == 0 || at + length > size) return 0;
  unsigned char second = static_cast<unsigned char>(text[at + 1]);
  // The second byte's range rules out overlong forms, surrogates and code
  // points above U+10FFFF.
  unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
  unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
  // For example, E0 80 80 fails because after E0 the second byte must be at least A0, and ED A0
  // 80, a surrogate, fails because after ED it may be at most 9F.
  if (second < low || second > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if (next < 0x80 || next > 0xbf) return 0;
  }
  return length;
}

bool KnString::isDecimal() const {
  if (length_ == 0) return false;
  char first = buffer_[0];
  if (!isDigit(first) && first != '+' && first != '-' && first != '.') return false;
  // A sign may appear only first, so "1-2" fails. "." and "-" on their own pass, and "1.2.3" fails
  // on its second dot.
  int dots = first == '.' ? 1 : 0;
  for (int i = 1; i < length_; ++i) {
    if (buffer_[i] == '.') {
      ++dots;
    } else if (!isDigit(buffer_[i])) {
      return false;
    }
  }
  return dots <= 1;
}

bool KnString::hasLineBreak() const { return contains('\n') || contains('\r'); }

bool KnString::contains(char c) const {
  for (int i = 0; i < length_; ++i)
    if (buffer_[i] == c) return true;
  return false;
}

bool KnString::hasWhitespace() const {
  return contains('\t') || contains('\n') || contains('\r') || contains(' ');
}

bool KnString::containsText(const char* text) const {
  if (text == nullptr || *text == 0) return true;
  return std::strstr(chars(), text) != nullptr;
}

// Bytes missing in a short string read as 0, so "A" gives 10 * 16 = 160.
int KnString::hexByte() const { return hexDigit(charAt(0)) * 16 + hexDigit(charAt(1)); }

unsigned KnString::hexValue() const {
  unsigned value = 0;
  // Unsigned arithmetic wraps, so only the last eight digits matter: "123456789" gives 0x23456789.
  for (int i = 0; i < length_; ++i)
    value = value * 16u + static_cast<unsigned>(hexDigit(buffer_[i]));
  return value;
}

int KnString::toInt() const {
  if (length_ == 0) return 0;
  errno = 0;
  // Where long is wider than int, "3000000000" comes back as INT_MAX; where they are the same
  // width, strtol itself stops at LONG_MAX.
  long value = std::strtol(buffer_, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

float KnString::toFloat() const {
  if (length_ == 0) return 0.0f;
  return std::strtof(buffer_, nullptr);
}

KnString& KnString::toLower(KnString& out) const {
  // The result is assigned to `out` only at the end, so reading this string stays correct when
  // `out` is this string.
  KnString result;
  for (int i = 0; i < length_; ++i) result.append(lowered(buffer_[i]));
  out.assign(result);
  return out;
}

KnString& KnString::toUpper(KnString& out) const {
  KnString result;
  for (int i = 0; i < length_; ++i) result.append(raised(buffer_[i]));
  out.assign(result);
  return out;
}

KnString& KnString::printable(KnString& out) const {
  KnString result;
  for (int i = 0; i < length_; ++i) {
    char c = buffer_[i];
    if ((c >= ' ' && c <= '~') || c == '\t' || c == '\n' || c == '\r') result.append(c);
  }
  out.assign(result);
  return out;
}

KnString& KnString::withCrLf(KnString& out) const {
  KnString result;
  for (int i = 0; i < length_; ++i) {
    // "a\r\nb\n" becomes "a\r\nb\r\n"; a '\n' already after a '\r' gets no second one.
    if (buffer_[i] == '\n' && (i == 0 || buffer_[i - 1] != '\r')) result.append('\r');
    result.append(buffer_[i]);
  }
  out.assign(result);
  return out;
}

KnString& KnString::replace(KnString& out, const KnString& find, const KnString& with,
                            bool caseSensitive) const {
  // With an empty `find` nothing can match, so the result is this string unchanged.
  if (find.length_ == 0) {
    KnString copy(*this);
    out.assign(copy);
    return out;
  }
  KnString lowFind;
  if (!caseSensitive) find.toLower(lowFind);
  KnString result;
  int p = 0;
  while (p < length_) {
    char here = buffer_[p];
    char first = find.buffer_[0];
    bool head = caseSensitive ? here == first : lowered(here) == lowered(first);
    if (head) {
      int n = find.length_;
      // A cut candidate is shorter than `find`, so it never matches, and no byte past the end is
      // read.
      if (p + n > length_) n = length_ - p;  // the candidate is cut at the end
      KnString candidate;
      candidate.assign(buffer_ + p, n);
      bool match;
      if (caseSensitive) {
        match = candidate == find;
      } else {
        KnString lowCandidate;
        match = candidate.toLower(lowCandidate) == lowFind;
      }
      if (match) {
        result.append(with);
        // Skipping the whole match keeps the matches from overlapping: "aaa" with "aa" replaced by
        // "b" gives "ba".
        p += find.length_;
        continue;
      }
    }
    result.append(here);
    ++p;
  }
  out.assign(result);
  return out;
}

void KnString::wipe() {
  // Leaves length_ as it was, so afterwards length() still gives the old count while chars() reads
  // as empty.
  if (buffer_ != nullptr) std::memset(buffer_, 0, capacity_);
}

KnString KnString::dumpText() const {
  KnString text("KnString:\n\tsize: ");
  text.appendInt(capacity_).append("\n\tlength: ").appendInt(length_);
  text.append("\n\tdata: '").append(chars()).append("'\n");
  return text;
}

std::ostream& operator<<(std::ostream& out, const KnString& s) { return out << s.chars(); }

KnString operator+(const KnString& a, const KnString& b) {
  // The copy carries the left operand's wipe flag; appending takes only the bytes of the right
  // one.
  KnString r(a);
  return r.append(b);
}

KnString operator+(const KnString& a, const char* b) {
  KnString r(a);
  return r.append(b);
}

KnString operator+(const char* a, const KnString& b) {
  KnString r(a);
  return r.append(b);
}

KnString operator+(const KnString& a, char b) {
  KnString r(a);
  return r.append(b);
}

KnString operator+(char a, const KnString& b) {
  // A char on the left starts an empty string, so the wipe flag of `b` is not carried over.
  KnString r;
  r.append(a);
  return r.append(b);
}

KnString operator+(const KnString& a, int b) {
  KnString r(a);
  return r.appendInt(b);
}

KnString operator+(int a, const KnString& b) {
  KnString r(a);
  return r.append(b);
}
