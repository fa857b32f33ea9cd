/*
 * Turns JSON text into a tree of typed value objects owned through unique pointers. The text is
 * first copied without the whitespace outside strings, so the parser never has to skip blanks. A
 * recursive descent then moves one shared position forward, choosing the rule by the next
 * character. Failure at any level is a null pointer that passes up to the root, so the caller gets
 * either the complete tree or nothing.
 */
#include "json_reader.h"

#include <cstdlib>
#include <cstring>

namespace {

// Each rule starts with p_ on the first character of its value and leaves it just behind the last
// one on success. After a failure the position no longer matters, because the whole parse is given
// up.
class Parser {
 public:
  explicit Parser(const std::string& text) : t_(text) {}

  std::unique_ptr<CJsonBase> Root() {
    std::unique_ptr<CJsonBase> root = Value(0);
    // Text left over behind the value is an error, so "truex" fails here although its first four
    // characters are a keyword.
    if (!root || p_ != t_.size()) return nullptr;
    return root;
  }

 private:
  bool At(char c) const { return p_ < t_.size() && t_[p_] == c; }
  // A number must be followed by the end of the text or by a separator; blanks need no check, as
  // they are already removed.
  bool EndOfNumber(size_t at) const { return at == t_.size() || t_[at] == ',' || t_[at] == ']' || t_[at] == '}'; }
  static bool Hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

  // A quoted text from p_ (at the opening quote); its content as written. False on a bad escape
  // or a missing closing quote.
  bool Quoted(std::string& out) {
    size_t i = p_ + 1;
    while (i < t_.size() && t_[i] != '"') {
      if (t_[i] == '\\') {
        if (i + 1 >= t_.size()) return false;
        char e = t_[i + 1];
        if (e == 'u') {
          // The escape takes six characters, from i to i + 5, and all of them must lie within the
          // text before the digits are tested.
          if (i + 6 > t_.size() || !Hex(t_[i + 2]) || !Hex(t_[i + 3]) || !Hex(t_[i + 4]) || !Hex(t_[i + 5])) return false;
          i += 6;
          continue;
        }
        // strchr also finds the terminator of its list, so a zero character has to be refused
        // separately.
        if (!std::strchr("\"/\\bfnrt", e) || e == '\0') return false;
        i += 2;
        continue;
      }
      ++i;
    }
    if (i >= t_.size()) return false;
    // Copies what lies between the quotes with escapes undecoded: a backslash followed by n stays
    // two characters.
    out.assign(t_, p_ + 1, i - p_ - 1);
    p_ = i + 1;
    return true;
  }

  std::unique_ptr<CJsonBase> Value(int depth) {
    // The root has depth 0 and each container adds 1, so a value at depth 256 is still read and
    // one at 257 fails.
    if (p_ >= t_.size() || depth > kJsonMaxDepth) return nullptr;
    switch (t_[p_]) {
      case '{': return Object(depth);
      case '[': return Array(depth);
      case '"': {
        auto s = std::make_unique<CJsonStringObject>();
        if (!Quoted(s->m_value)) return nullptr;
        return s;
      }
      default: break;
    }
    // compare shortens its range at the end of the text, so a cut-off keyword simply does not
    // match.
    if (t_.compare(p_, 4, "true") == 0 || t_.compare(p_, 5, "false") == 0) {
      auto b = std::make_unique<CJsonBoolObject>();
      b->m_value = t_[p_] == 't';
      p_ += b->m_value ? 4 : 5;
      return b;
    }
    if (t_.compare(p_, 4, "null") == 0) {
      p_ += 4;
      return std::make_unique<CJsonNullObject>();
    }
    return Number();
  }

  std::unique_ptr<CJsonBase> Number() {
    size_t i = p_;
    if (i < t_.size() && t_[i] == '-') ++i;
    size_t digits = i;
    if (i >= t_.size() || t_[i] < '0' || t_[i] > '9') return nullptr;
    // A leading zero stands alone: in "012" the scan stops at the 1, which is no valid end of
    // number, and the value is refused below.
    if (t_[i] == '0') {
      ++i;
    } else {
      while (i < t_.size() && t_[i] >= '0' && t_[i] <= '9') ++i;
    }
    const size_t wholeDigits = i - digits;
    if (EndOfNumber(i)) {  // an integer
      // At most nine digits are accepted, not counting the sign. The largest value, 999999999,
      // therefore fits in 32 bits and strtol cannot overflow.
      if (wholeDigits >= 10) return nullptr;
      auto l = std::make_unique<CJsonLongObject>();
      l->m_value = int32_t(std::strtol(t_.substr(p_, i - p_).c_str(), nullptr, 10));
      p_ = i;
      return l;
    }
    bool fraction = false, exponent = false;
    if (i < t_.size() && t_[i] == '.') {
      ++i;
      size_t start = i;
      while (i < t_.size() && t_[i] >= '0' && t_[i] <= '9') ++i;
      if (i == start) return nullptr;
      fraction = true;
    }
    if (i < t_.size() && (t_[i] == 'e' || t_[i] == 'E')) {
      ++i;
      if (i < t_.size() && (t_[i] == '+' || t_[i] == '-')) ++i;
      size_t start = i;
      while (i < t_.size() && t_[i] >= '0' && t_[i] <= '9') ++i;
      if (i == start) return nullptr;
      exponent = true;
    }
    // Reached when the digits are not followed by a separator; without a fraction or exponent, as
    // in "12x", it is not a number.
    if (!(fraction || exponent) || !EndOfNumber(i)) return nullptr;
    auto d = std::make_unique<CJsonDoubleObject>();
    d->m_value = std::strtod(t_.substr(p_, i - p_).c_str(), nullptr);
    p_ = i;
    return d;
  }

  std::unique_ptr<CJsonBase> Object(int depth) {
    auto o = std::make_unique<CJsonObject>();
    ++p_;
    if (At('}')) {
      ++p_;
      return o;
    }
    for (;;) {
      // Checked again after each comma, so a trailing comma before the closing brace is refused.
      if (!At('"')) return nullptr;
      std::string key;
      if (!Quoted(key) || !At(':')) return nullptr;
      ++p_;
      std::unique_ptr<CJsonBase> v = Value(depth + 1);
      if (!v) return nullptr;
      // The key is stored in the value itself. Repeated keys are all kept in order, and Member
      // returns the first.
      v->m_name = key;
      o->m_members.push_back(std::move(v));
      if (At(',')) {
        ++p_;
        continue;
      }
      if (At('}')) {
        ++p_;
        return o;
      }
      return nullptr;
    }
  }

  std::unique_ptr<CJsonBase> Array(int depth) {
    auto a = std::make_unique<CJsonArrayObject>();
    ++p_;
    if (At(']')) {
      ++p_;
      return a;
    }
    for (;;) {
      // After a comma a value is required; a closing bracket there falls through to Number, which
      // returns null.
      std::unique_ptr<CJsonBase> v = Value(depth + 1);
      if (!v) return nullptr;
      a->m_elements.push_back(std::move(v));
      if (At(',')) {
        ++p_;
        continue;
      }
      if (At(']')) {
        ++p_;
        return a;
      }
      return nullptr;
    }
  }

  // Only a reference is held, so the text must outlive the parser; ParseJsonText keeps its
  // prepared copy in a local variable for this.
  const std::string& t_;
  size_t p_ = 0;
};

}  // namespace

const CJsonBase* CJsonObject::Member(const std::string& name) const {
  for (const auto& m : m_members)
    if (m->m_name == name) return m.get();
  return nullptr;
}

std::string PrepareJsonText(const char* text, size_t length) {
  std::string out;
  out.reserve(length);
  bool literal = false;
  for (size_t i = 0; i < length; ++i) {
    char c = text[i];
    // The quote flips the state before the blank test. For example {"a b": 1 2} becomes {"a
    // b":12}, with the blank in the key kept.
    if (c == '"') literal = !literal;
    if (!literal && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) continue;
    out += c;
  }
  return out;
}

std::unique_ptr<CJsonBase> ParseJsonText(const char* text, size_t length) {
  if (!text) return nullptr;
  const std::string prepared = PrepareJsonText(text, length);
  return Parser(prepared).Root();
}

std::unique_ptr<CJsonBase> ParseJsonText(const char* text) { return text ? ParseJsonText(text, std::strlen(text)) : nullptr; }
