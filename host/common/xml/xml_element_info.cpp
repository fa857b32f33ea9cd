// The XML node, the parser of the subset and the entity and string functions.
//
// The parser works on one text and an offset into it, and the public forms cut what was read off
// the front once at the end, so a parse takes time in proportion to the text.
#include "xml_element_info.h"

#include <cstring>

namespace {

// One set serves the name, attribute, comment and closing-tag code alike, so a change here shifts
// all of them together.
const char kWhiteSpace[] = " \t\n\v\f\r";

// strchr also finds the terminating null of its string, so without the first test a null byte in
// the text would count as white space.
bool IsWhiteSpace(char c) { return c != '\0' && std::strchr(kWhiteSpace, c) != nullptr; }

bool StartsWith(const std::string& text, size_t pos, const char* prefix) {
  const size_t n = std::strlen(prefix);
  // The range test comes first: the unsigned difference would wrap for a `pos` behind the end, and
  // compare would throw.
  return pos <= text.size() && text.size() - pos >= n && text.compare(pos, n, prefix) == 0;
}

// The five references that the encoder keeps and the decoder replaces.
struct EntityRef {
  const char* text;
  char byte;
};
const EntityRef kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};

// The reference that begins at `pos`, or null.
const EntityRef* EntityAt(const std::string& text, size_t pos) {
  // Every reference ends in ';', so none is a prefix of another and the table order does not
  // matter. `pos` must lie within the text; callers pass the offset of an '&' they found.
  for (const EntityRef& e : kEntities) {
    if (text.compare(pos, std::strlen(e.text), e.text) == 0) return &e;
  }
  return nullptr;
}

}  // namespace

XmlElementInfo::XmlElementInfo() : kind_(Unparsed) {}

XmlElementInfo::XmlElementInfo(bool isDocument) : kind_(isDocument ? Document : Unparsed) {}

// Destroys the subtree without recursion: every node is emptied of its lists before it dies.
XmlElementInfo::~XmlElementInfo() {
  std::vector<std::unique_ptr<XmlElementInfo>> pending;
  pending.swap(attributes_);
  for (auto& c : children_) pending.push_back(std::move(c));
  children_.clear();
  while (!pending.empty()) {
    // The node dies at the end of this pass and runs this same destructor, but with both lists
    // emptied, so the nesting stays at one level however deep the tree is.
    std::unique_ptr<XmlElementInfo> node = std::move(pending.back());
    pending.pop_back();
    for (auto& a : node->attributes_) pending.push_back(std::move(a));
    for (auto& c : node->children_) pending.push_back(std::move(c));
    node->attributes_.clear();
    node->children_.clear();
  }
}

XmlFileInfo::XmlFileInfo() : XmlElementInfo(true) {}

void XmlElementInfo::Clear() {
  // Through a temporary node, so a deep subtree is destroyed without recursion too.
  XmlElementInfo doomed;
  doomed.children_.swap(children_);
  doomed.attributes_.swap(attributes_);
}

std::string XmlElementInfo::GetName() const { return name_; }

int32_t XmlElementInfo::GetKind() const { return kind_; }

bool XmlElementInfo::ParseElement(std::string& text, bool asContainer) {
  size_t pos = 0;
  const bool ok = ParseElementAt(text, pos, asContainer, 0);
  // What was read is cut off on failure too. Without a complete tag `pos` is still 0 and the text
  // stays whole.
  text.erase(0, pos);
  return ok;
}

bool XmlElementInfo::ParseContent(std::string& text, bool asContainer) {
  size_t pos = 0;
  const bool ok = ParseContentAt(text, pos, asContainer, 0);
  // When the closing tag never comes the result is still true, and the text behind the last tag
  // read stays in `text`.
  text.erase(0, pos);
  return ok;
}

bool XmlElementInfo::ParseAttribute(std::string& tagText) {
  size_t pos = 0;
  const bool ok = ParseAttributeAt(tagText, pos);
  tagText.erase(0, pos);
  return ok;
}

bool XmlElementInfo::ParseName(std::string& tagText) {
  TrimLeftChars(tagText, kWhiteSpace);
  tagText.erase(0, ParseNameAt(tagText, 0));
  return true;
}

// Reads the name from `pos` (after leading white space); returns the offset behind it.
size_t XmlElementInfo::ParseNameAt(const std::string& tagText, size_t pos) {
  pos = tagText.find_first_not_of(kWhiteSpace, pos);
  if (pos == std::string::npos) {
    name_.clear();
    return tagText.size();
  }
  size_t end = tagText.find(' ', pos);
  if (end == std::string::npos) end = tagText.size();
  name_.assign(tagText, pos, end - pos);
  return end;
}

bool XmlElementInfo::ParseElementAt(const std::string& text, size_t& pos, bool asContainer, int depth) {
  Clear();
  // Clear leaves the kind alone, so a document is still recognised here and reads its items
  // directly, with no tag of its own.
  if (kind_ == Document) return ParseContentAt(text, pos, asContainer, depth);
  if (depth > kXmlMaxDepth) return false;

  const size_t lt = text.find('<', pos);
  if (lt == std::string::npos) return false;
  const size_t gt = text.find('>', lt);
  if (gt == std::string::npos) return false;
  // The tag counts as read from here on, even if one of its attributes fails below.
  pos = gt + 1;
  const size_t tagStart = lt + 1;
  size_t tagLen = gt - tagStart;

  // For "<!--x-->" the tag text is "!--x--", 6 long, which leaves 1 character. The test for 5
  // keeps the unsigned subtraction from wrapping on a shorter tag such as "<!-->".
  if (StartsWith(text, tagStart, "!--")) {
    // Three bytes off the front, two off the back.
    value_ = tagLen >= 5 ? text.substr(tagStart + 3, tagLen - 5) : std::string();
    TrimChars(value_, kWhiteSpace);
    name_ = "-comment-";
    kind_ = Comment;
    return true;
  }
  if (StartsWith(text, tagStart, "!DOCTYPE ")) {
    kind_ = DocType;
    name_ = "DOCTYPE";
    value_.assign(text, tagStart + 1, tagLen - 1);
    return true;
  }

  // The tag text as an own string: attribute values may be long, but the tag is read once.
  std::string tag(text, tagStart, tagLen);
  size_t from = 0;
  size_t end = tag.size();
  // Dropping the leading and the trailing '?' makes the name "xml". The space in the prefix keeps
  // a stylesheet instruction out of this branch, so at most one of the two branches cuts the tag.
  if (StartsWith(tag, 0, "?xml ")) {
    kind_ = Declaration;
    from = 1;
    end = tag.size() - 1;
  }
  if (StartsWith(tag, from, "?xml-stylesheet ")) {
    kind_ = Stylesheet;
    from += 1;
    end -= 1;
  }
  if (from > 0 || end < tag.size()) tag = tag.substr(from, end - from);

  size_t at = ParseNameAt(tag, 0);
  // Runs while an '=' lies ahead; trailing text without one is ignored, and an '=' directly at
  // `at` ends the loop.
  for (;;) {
    const size_t eq = tag.find('=', at);
    if (eq == std::string::npos || eq == at) break;
    std::unique_ptr<XmlElementInfo> attr(new XmlElementInfo());
    if (!attr->ParseAttributeAt(tag, at)) return false;
    attributes_.push_back(std::move(attr));
  }
  if (kind_ == Declaration || kind_ == Stylesheet) return true;
  // Must be set before the content is read, because ParseContentAt may turn the kind into
  // TextElement.
  kind_ = Element;
  return ParseContentAt(text, pos, asContainer, depth);
}

// Reads one name="value" pair. For ` id = "7"` from 0 the name is "id", the quote is at 6, the
// value is "7" and `pos` becomes 9. Searches that find nothing are set to the text's size, so the
// later offsets stay in range.
bool XmlElementInfo::ParseAttributeAt(const std::string& tagText, size_t& pos) {
  size_t start = tagText.find_first_not_of(kWhiteSpace, pos);
  if (start == std::string::npos) start = tagText.size();
  size_t eq = tagText.find('=', start);
  if (eq == std::string::npos) eq = tagText.size();
  std::string name(tagText, start, eq - start);
  TrimRightChars(name, kWhiteSpace);
  size_t rest = eq < tagText.size() ? eq + 1 : eq;
  rest = tagText.find_first_not_of(kWhiteSpace, rest);
  if (rest == std::string::npos) rest = tagText.size();
  // Set before the check, so after a failure `pos` is where the quote was expected; name, value
  // and kind are then still unchanged.
  pos = rest;
  if (rest >= tagText.size() || tagText[rest] != '"') return false;
  const size_t valueStart = rest + 1;
  size_t close = tagText.find('"', valueStart);
  // A value without a closing quote takes the rest of the tag.
  if (close == std::string::npos) {
    value_.assign(tagText, valueStart, std::string::npos);
    pos = tagText.size();
  } else {
    value_.assign(tagText, valueStart, close - valueStart);
    pos = close + 1;
  }
  name_.swap(name);
  kind_ = Attribute;
  return true;
}

bool XmlElementInfo::ParseContentAt(const std::string& text, size_t& pos, bool asContainer, int depth) {
  const bool document = kind_ == Document;
  const std::string closing = document ? std::string() : "/" + name_;
  for (;;) {
    const size_t lt = text.find('<', pos);
    if (lt == std::string::npos) return true;
    const size_t gt = text.find('>', lt);
    if (gt == std::string::npos) return true;
    if (!document) {
      size_t a = lt + 1;
      size_t b = gt;
      while (a < b && IsWhiteSpace(text[a])) ++a;
      while (b > a && IsWhiteSpace(text[b - 1])) --b;
      // `pos` has not moved yet, so if this is no closing tag, the child below finds the same '<'
      // again. Comparing the lengths keeps "/Item2" from closing "Item".
      if (b - a == closing.size() && text.compare(a, b - a, closing) == 0) {
        // With no children, `pos` is still right behind the opening tag, so the value is the whole
        // text between the tags, neither trimmed nor decoded. "<A></A>" becomes a text element
        // with an empty value; `asContainer` keeps such an element an Element.
        if (!asContainer && children_.empty()) {
          kind_ = TextElement;
          value_.assign(text, pos, lt - pos);
        }
        pos = gt + 1;
        return true;
      }
    }
    std::unique_ptr<XmlElementInfo> child(new XmlElementInfo());
    // A child joins the list only once it has parsed fully. A failure drops it with its subtree,
    // while siblings finished earlier stay in this node.
    if (!child->ParseElementAt(text, pos, asContainer, depth + 1)) return false;
    children_.push_back(std::move(child));
  }
}

// Returns true if the text held an '&' at all, even when each one already began a known reference
// and nothing changed.
bool EscapeAmpersands(std::string& text) {
  if (text.find('&') == std::string::npos) return false;
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  size_t i = 0;
  while (i < text.size()) {
    const size_t amp = text.find('&', i);
    if (amp == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    out.append(text, i, amp - i);
    const size_t semi = text.find(';', amp);
    const EntityRef* e = semi == std::string::npos ? nullptr : EntityAt(text, amp);
    // For "&lt;" at 0 the length is 4 and the ';' is at 3, so both sides are 4 and the reference
    // is copied as it is.
    if (e && amp + std::strlen(e->text) == semi + 1) {
      out.append(e->text);
      i = semi + 1;
    } else {
      out.append("&amp;");
      // Resumes right behind the '&', so a reference that follows directly is still seen: "&&lt;"
      // becomes "&amp;&lt;".
      i = amp + 1;
    }
  }
  text.swap(out);
  return true;
}

bool EncodeXmlEntities(std::string& text) {
  // Ampersands go first, while those in the text are still the caller's own. The result tells only
  // whether one of the other four characters was found.
  EscapeAmpersands(text);
  if (text.find_first_of("<>\"'") == std::string::npos) return false;
  ReplaceAll(text, "<", "&lt;");
  ReplaceAll(text, ">", "&gt;");
  ReplaceAll(text, "\"", "&quot;");
  ReplaceAll(text, "'", "&apos;");
  return true;
}

// One pass: each reference is replaced by its byte, and what a replacement yields is not read
// again ("&amp;lt;" gives "&lt;").
bool DecodeXmlEntities(std::string& text) {
  std::string out;
  bool any = false;
  size_t i = 0;
  for (;;) {
    const size_t amp = text.find('&', i);
    if (amp == std::string::npos) break;
    const EntityRef* e = EntityAt(text, amp);
    if (!e) {
      // Before the first reference nothing is copied, because the assign below takes the whole
      // prefix at once. "x&y&lt;z" thus gives "x&y<z".
      if (any) out.append(text, i, amp + 1 - i);
      i = amp + 1;
      continue;
    }
    if (!any) {
      out.reserve(text.size());
      any = true;
      out.assign(text, 0, amp);
    } else {
      out.append(text, i, amp - i);
    }
    out += e->byte;
    i = amp + std::strlen(e->text);
  }
  if (!any) return false;
  out.append(text, i, std::string::npos);
  text.swap(out);
  return true;
}

int ReplaceAll(std::string& text, const std::string& search, const std::string& replacement) {
  // An empty search string would match without advancing and the loop would never end.
  if (search.empty()) return 0;
  size_t at = text.find(search);
  if (at == std::string::npos) return 0;
  std::string out;
  int count = 0;
  size_t from = 0;
  while (at != std::string::npos) {
    out.append(text, from, at - from);
    out += replacement;
    ++count;
    // The search goes on behind the match in the old text, so replacements are not searched again
    // and matches do not overlap: "aa" to "b" in "aaa" gives "ba" and 1.
    from = at + search.size();
    at = text.find(search, from);
  }
  out.append(text, from, std::string::npos);
  text.swap(out);
  return count;
}

void TrimLeftChars(std::string& text, const std::string& set) {
  const size_t first = text.find_first_not_of(set);
  if (first == std::string::npos)
    text.clear();
  else
    text.erase(0, first);
}

void TrimRightChars(std::string& text, const std::string& set) {
  const size_t last = text.find_last_not_of(set);
  if (last == std::string::npos)
    text.clear();
  else
    text.erase(last + 1);
}

void TrimChars(std::string& text, const std::string& set) {
  TrimLeftChars(text, set);
  TrimRightChars(text, set);
}

// `set` is a list of single characters, not a substring; without a hit the whole text comes back.
std::string TextBefore(const std::string& text, const std::string& set) {
  const size_t at = text.find_first_of(set);
  return at == std::string::npos ? text : text.substr(0, at);
}

// The length includes both brackets: "ab<c>" gives start 2 and length 3. On false the outputs are
// left untouched.
bool FindTagBounds(const std::string& text, size_t& start, size_t& length) {
  const size_t lt = text.find('<');
  if (lt == std::string::npos) return false;
  const size_t gt = text.find('>', lt);
  if (gt == std::string::npos) return false;
  start = lt;
  length = gt - lt + 1;
  return true;
}
