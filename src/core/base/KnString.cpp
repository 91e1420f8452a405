#include "KnString.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
const int kMinBuffer = 16;
}

KnString::KnString() = default;

KnString::KnString(const char* text) { assign(text); }

KnString::KnString(const KnString& other) : KnBase() { assign(other); }

KnString::KnString(int value) { appendInt(value); }

KnString::~KnString() { releaseBuffer(); }

void KnString::releaseBuffer() {
  if (buffer_ == nullptr) return;
  if (wipe_) std::memset(buffer_, 0, capacity_);
  delete[] buffer_;
  buffer_ = nullptr;
  capacity_ = 0;
}

// Replaces the buffer by one of `size` bytes (at least 16), keeping the
// current bytes when `keep` is set.
void KnString::reserveExactly(int size, bool keep) {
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
  if (&other == this) return *this;
  wipe_ = other.wipe_;
  if (other.length_ == 0) {
    clear();
    return *this;
  }
  return assign(other.buffer_, other.length_);
}

KnString& KnString::assign(const char* text) {
  if (text == nullptr || (buffer_ != nullptr && text == buffer_)) return *this;
  int n = static_cast<int>(std::strlen(text));
  if (capacity_ < n + 1) reserveExactly(4 * n + 4, false);
  std::memcpy(buffer_, text, n);
  buffer_[n] = 0;
  length_ = n;
  return *this;
}

KnString& KnString::assign(const char* bytes, int count) {
  if (bytes == nullptr || (buffer_ != nullptr && bytes == buffer_)) return *this;
  if (count <= 0) {
    clear();
    return *this;
  }
  if (capacity_ < count + 1) reserveExactly(4 * count + 4, false);
  std::memcpy(buffer_, bytes, count);
  buffer_[count] = 0;
  length_ = count;
  return *this;
}

KnString& KnString::assign(int value) {
  clear();
  return appendInt(value);
}

KnString& KnString::append(char c) {
  if (capacity_ < length_ + 2) reserveExactly(4 * length_ + 8, true);
  buffer_[length_++] = c;
  buffer_[length_] = 0;
  return *this;
}

KnString& KnString::append(const char* bytes, int count) {
  if (bytes == nullptr || count <= 0) return *this;
  if (capacity_ < length_ + count + 1) {
    // The bytes may live in our own buffer: copy them before it moves.
    if (buffer_ != nullptr && bytes >= buffer_ && bytes < buffer_ + capacity_) {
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
  char text[32];
  if (width < 0) width = 0;
  if (width > 20) width = 20;
  std::snprintf(text, sizeof text, "%0*d", width, value);
  return append(text);
}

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

bool KnString::isNumber() const {
  if (length_ == 0) return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(buffer_[0]) && buffer_[0] != '-') return false;
  for (int i = 1; i < length_; ++i)
    if (!digit(buffer_[i])) return false;
  return true;
}

int KnString::toInt() const {
  if (length_ == 0) return 0;
  return std::atoi(buffer_);
}

KnString& KnString::toLower(KnString& out) const {
  KnString result;
  for (int i = 0; i < length_; ++i)
    result.append(static_cast<char>(std::tolower(static_cast<unsigned char>(buffer_[i]))));
  out.assign(result);
  return out;
}

KnString& KnString::replace(KnString& out, const KnString& find, const KnString& with,
                            bool caseSensitive) const {
  if (find.length_ == 0) {
    KnString copy(*this);
    out.assign(copy);
    return out;
  }
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  KnString result;
  KnString lowFind;
  if (!caseSensitive) find.toLower(lowFind);
  int p = 0;
  while (p < length_) {
    char here = buffer_[p];
    char first = find.buffer_[0];
    bool head = caseSensitive ? here == first : lower(here) == lower(first);
    if (head) {
      int n = find.length_;
      if (p + n > length_) n = length_ - p;
      KnString candidate;
      candidate.assign(buffer_ + p, n);
      bool match;
      if (caseSensitive) {
        match = candidate == find;
      } else {
        KnString lowCandidate;
        candidate.toLower(lowCandidate);
        match = lowCandidate == lowFind;
      }
      if (match) {
        result.append(with);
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
  if (buffer_ != nullptr) std::memset(buffer_, 0, capacity_);
}

std::ostream& operator<<(std::ostream& out, const KnString& s) { return out << s.chars(); }

KnString operator+(const KnString& a, const KnString& b) {
  KnString r(a);
  r.append(b);
  return r;
}

KnString operator+(const KnString& a, const char* b) {
  KnString r(a);
  r.append(b);
  return r;
}

KnString operator+(const char* a, const KnString& b) {
  KnString r(a);
  r.append(b);
  return r;
}

KnString operator+(const KnString& a, int b) {
  KnString r(a);
  r.appendInt(b);
  return r;
}
