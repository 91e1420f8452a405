#include "KnConfig.h"

#include "KnEnv.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// One pass over the text; the cursor is an index into it.
class Parser {
 public:
  Parser(const KnString& text, KnStringList* keys, KnStringHash* values)
      : s_(text.chars()), n_(text.length()), keys_(keys), values_(values) {}

  void run() {
    while (p_ < n_) {
      skipBlanks();
      if (p_ >= n_) break;
      if (s_[p_] == '#') {
        skipPast('\n');
      } else if (s_[p_] == '[') {
        skipPast(']');
      } else if (!readAssignment() && p_ >= n_) {
        ++p_;
      }
    }
  }

 private:
  void skipBlanks() {
    while (p_ < n_ && isBlank(s_[p_])) ++p_;
  }

  void skipPast(char c) {
    while (p_ < n_ && s_[p_] != c) ++p_;
    if (p_ < n_) ++p_;
  }

  // True when a pair was stored.
  bool readAssignment() {
    skipBlanks();
    KnString key;
    for (;;) {
      if (p_ >= n_) return false;
      char c = s_[p_++];
      if (c == '\n' || c == '#') return false;
      if (c == '=') break;
      if (!isBlank(c)) key.append(c);
    }
    if (p_ >= n_) return false;
    KnString value;
    readValue(&value);
    store(key, value);
    return true;
  }

  void readValue(KnString* value) {
    skipBlanks();
    if (p_ >= n_) return;
    char first = s_[p_];
    if (first == '\'' || first == '"') {
      ++p_;
      while (p_ < n_ && s_[p_] != first) {
        char c = s_[p_++];
        if (c == '\n') return;  // the line is finished
        if (c != '\r') value->append(c);
      }
      if (p_ < n_) ++p_;  // the closing quote
      skipPast('\n');
      return;
    }
    if (first == '{') {
      ++p_;
      int depth = 1;
      while (p_ < n_) {
        char c = s_[p_++];
        if (c == '{') ++depth;
        if (c == '}' && --depth == 0) break;
        if (c != '\r') value->append(c);
      }
      skipPast('\n');
      return;
    }
    while (p_ < n_) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '\n') {
        ++p_;
        return;
      }
      if (isBlank(static_cast<char>(c)) || c == '#' || c >= 128) break;
      value->append(static_cast<char>(c));
      ++p_;
    }
    skipPast('\n');
  }

  void store(const KnString& key, const KnString& value) {
    if (values_->find(key) == nullptr) keys_->append(new KnString(key));
    values_->set(key, value);
  }

  const char* s_;
  int n_;
  int p_ = 0;
  KnStringList* keys_;
  KnStringHash* values_;
};

}  // namespace

KnConfig::KnConfig(const KnString& path) {
  if (!KnEnv::current()->readFile(path, &text_)) return;
  loaded_ = true;
  parseText(text_, &keys_, &values_);
}

void KnConfig::parseText(const KnString& text, KnStringList* keys, KnStringHash* values) {
  Parser(text, keys, values).run();
}

const KnString& KnConfig::value(const KnString& key) const {
  const KnString* found = values_.find(key);
  return found != nullptr ? *found : empty_;
}

bool KnConfig::has(const KnString& key) const { return values_.find(key) != nullptr; }
