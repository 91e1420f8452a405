/*
 * Builds compact JSON text by appending to one buffer. A pending-comma flag, set after every
 * finished value or closed container, makes the next value, key or opening write a comma first. A
 * key clears the flag, so its value follows the colon directly. depth_ counts open containers, and
 * text() adds a final line feed only once all are closed. Strings are escaped, and bytes that are
 * not UTF-8 become U+FFFD.
 */
#include "core/base/KnJson.h"

#include <cstdio>

#include "core/base/KnString.h"

namespace {

// The replacement character, for bytes that are not UTF-8.
const char kReplacement[] = "\xef\xbf\xbd";

}  // namespace

void KnJson::separate() {
  if (needsComma_) out_ += ",";
  needsComma_ = false;
}

KnJson& KnJson::openObject() {
  separate();
  out_ += "{";
  ++depth_;
  return *this;
}

KnJson& KnJson::closeObject() {
  out_ += "}";
  --depth_;
  needsComma_ = true;
  return *this;
}

KnJson& KnJson::openArray() {
  separate();
  out_ += "[";
  ++depth_;
  return *this;
}

KnJson& KnJson::closeArray() {
  out_ += "]";
  --depth_;
  needsComma_ = true;
  return *this;
}

KnJson& KnJson::key(const std::string& name) {
  separate();
  out_ += quoted(name) + ":";
  return *this;
}

KnJson& KnJson::string(const std::string& value) {
  separate();
  out_ += quoted(value);
  needsComma_ = true;
  return *this;
}

KnJson& KnJson::stringOrNull(const std::string& value) {
  return value.empty() ? null() : string(value);
}

// A negative number means absent: -1 writes null, while 0 writes 0.
KnJson& KnJson::numberOrNull(long long value) { return value < 0 ? null() : number(value); }

KnJson& KnJson::number(long long value) {
  separate();
  out_ += std::to_string(value);
  needsComma_ = true;
  return *this;
}

KnJson& KnJson::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  needsComma_ = true;
  return *this;
}

KnJson& KnJson::null() {
  separate();
  out_ += "null";
  needsComma_ = true;
  return *this;
}

std::string KnJson::text() const { return depth_ == 0 ? out_ + "\n" : out_; }

std::string KnJson::quoted(const std::string& value) {
  std::string out = "\"";
  for (size_t at = 0; at < value.size(); ++at) {
    unsigned char c = static_cast<unsigned char>(value[at]);
    if (c >= 0x80) {
      // A nonzero length copies the whole sequence and skips its remaining bytes; zero writes one
      // replacement character, and scanning resumes at the next byte.
      size_t length = knUtf8SequenceAt(value.data(), value.size(), at);
      out += length == 0 ? std::string(kReplacement) : value.substr(at, length);
      if (length > 0) at += length - 1;
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}
