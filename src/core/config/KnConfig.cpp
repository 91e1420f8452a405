#include "core/config/KnConfig.h"

#include "core/base/KnEnv.h"

namespace {

// Blank: space, tab or carriage return (not line feed).
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

void appendKey(KnStringList* keys, const KnString& key) {
  KnString* copy = new KnString(key);
  if (!keys->append(copy)) delete copy;
}

}  // namespace

KnConfig::KnConfig(const KnString& path) : path_(path) {
  if (!KnEnv::current()->readFile(path, &text_)) return;
  loaded_ = true;
  findNul();
  parse();
}

void KnConfig::findNul() {
  int line = 1;
  for (int i = 0; i < text_.length() && nulLine_ == 0; ++i) {
    if (text_.charAt(i) == '\0') nulLine_ = line;
    if (text_.charAt(i) == '\n') ++line;
  }
}

void KnConfig::parseText(const KnString& text, KnStringList* keys, KnStringHash* values) {
  KnConfig config;
  config.text_ = text;
  config.parse();
  for (int i = 0; i < config.keys_.count(); ++i) {
    const KnString& key = *config.keys_.at(i);
    if (values->find(key) == nullptr) appendKey(keys, key);
    values->set(key, config.value(key));
  }
}

void KnConfig::parse() {
  cursor_ = 0;
  bytes_ = text_.chars();
  size_ = text_.length();
  while (!atEnd()) {
    skipBlanks();
    if (atEnd()) break;
    if (bytes_[cursor_] == '#') {
      skipPast('\n');  // a comment line
    } else if (bytes_[cursor_] == '[') {
      skipPast(']');  // a section header: its name is ignored
    } else {
      readAssignment();
    }
  }
  bytes_ = nullptr;
  size_ = 0;
}

void KnConfig::skipBlanks() {
  while (!atEnd() && isBlank(bytes_[cursor_])) ++cursor_;
}

void KnConfig::skipPast(char c) {
  while (!atEnd() && bytes_[cursor_] != c) ++cursor_;
  if (!atEnd()) ++cursor_;
}

void KnConfig::readAssignment() {
  KnString key;
  if (!readKey(&key)) return;
  if (atEnd()) return;  // "=" was the last byte: nothing is stored
  KnString value;
  bool cut = readValue(&value);
  store(key, value, cut);
}

// Collects the key up to "=", dropping blanks. False, with the cursor after
// the byte, when a line feed or "#" comes first, or at the end of the text.
bool KnConfig::readKey(KnString* key) {
  skipBlanks();
  while (!atEnd()) {
    char c = bytes_[cursor_++];
    if (c == '\n' || c == '#') return false;
    if (c == '=') return true;
    if (!isBlank(c)) key->append(c);
  }
  return false;
}

bool KnConfig::readValue(KnString* value) {
  skipBlanks();
  if (atEnd()) return false;  // blanks up to the end: the empty value
  char first = bytes_[cursor_];
  if (first == '\'' || first == '"') {
    readQuoted(value);
  } else if (first == '{') {
    readBraced(value);
  } else {
    return readBare(value);
  }
  return false;
}

// Up to the matching quote; a line feed first ends the value and the line.
void KnConfig::readQuoted(KnString* value) {
  char quote = bytes_[cursor_++];
  while (!atEnd() && bytes_[cursor_] != quote) {
    char c = bytes_[cursor_++];
    if (c == '\n') return;
    if (c != '\r') value->append(c);
  }
  if (!atEnd()) ++cursor_;
  skipPast('\n');  // whatever follows the closing quote is ignored
}

// Up to the matching brace; inner pairs and line feeds stay in the value.
void KnConfig::readBraced(KnString* value) {
  ++cursor_;
  int depth = 1;
  while (!atEnd()) {
    char c = bytes_[cursor_++];
    if (c == '{') ++depth;
    if (c == '}' && --depth == 0) break;
    if (c != '\r') value->append(c);
  }
  skipPast('\n');
}

// Up to a blank, "#", line feed or a byte of 128 or above.
bool KnConfig::readBare(KnString* value) {
  bool cut = false;
  while (!atEnd()) {
    unsigned char c = static_cast<unsigned char>(bytes_[cursor_]);
    if (c == '\n') {
      ++cursor_;
      return false;
    }
    cut = c >= 128;
    if (isBlank(static_cast<char>(c)) || c == '#' || cut) break;
    value->append(static_cast<char>(c));
    ++cursor_;
  }
  skipPast('\n');
  return cut;
}

void KnConfig::store(const KnString& key, const KnString& value, bool cut) {
  if (values_.find(key) == nullptr) appendKey(&keys_, key);
  values_.set(key, value);
  std::string name(key.chars(), static_cast<size_t>(key.length()));
  if (cut)
    cutKeys_.insert(name);
  else
    cutKeys_.erase(name);
}

bool KnConfig::valueCut(const KnString& key) const {
  return cutKeys_.count(std::string(key.chars(), static_cast<size_t>(key.length()))) > 0;
}

const KnString& KnConfig::value(const KnString& key) const {
  const KnString* found = values_.find(key);
  return found != nullptr ? *found : empty_;
}

bool KnConfig::has(const KnString& key) const { return values_.find(key) != nullptr; }
