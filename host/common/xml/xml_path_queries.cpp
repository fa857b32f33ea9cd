// The XML tree's path queries, builders, text form and files.
#include <share.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "xml_element_info.h"

namespace {

const char kWhiteSpace[] = " \t\n\v\f\r";
const char kBlankSlash[] = " /";

// Tries a 256-byte buffer first and makes a second pass with an exactly sized one only when the
// text is longer. A formatting error gives an empty string.
std::string FormatTextV(const char* format, va_list args) {
  // The C99 rules: the result is the length the whole text needs.
  std::string small(256, '\0');
  va_list copy;
  // Each pass reads its own copy, since a va_list that has been walked cannot be walked again and
  // the second pass needs args from the start.
  va_copy(copy, args);
  const int n = __mingw_vsnprintf(&small[0], small.size(), format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  if (n <= 255) return std::string(small.c_str());
  std::string big(size_t(n) + 1, '\0');
  va_copy(copy, args);
  const int m = __mingw_vsnprintf(&big[0], big.size(), format, copy);
  va_end(copy);
  if (m < 0) return std::string();
  return std::string(big.c_str());
}

void AppendDecimal(std::string& out, long long n) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%lld", n);
  out += digits;
}

// An attribute node writes its own leading blank, so no separator is added here. Write appends,
// hence the clearing for each one.
void WriteAttributes(std::string& out, const std::vector<std::unique_ptr<XmlElementInfo>>& attributes) {
  std::string one;
  for (const auto& a : attributes) {
    one.clear();
    a->Write(one, 0);
    out += one;
  }
}

}  // namespace

std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatTextV(format, args);
  va_end(args);
  return text;
}

// The test for a positive depth also keeps a negative one from turning into a huge size_t count.
std::string Indent(int depth) { return depth > 0 ? std::string(size_t(depth) * 2, ' ') : std::string(); }

// Cuts a trailing "[n]" off the component and returns n: "item[3]" leaves "item" and gives 3.
// Without a well-formed index, as in "item[]" or "item[x]", the text stays whole and the answer is
// 1. "item[0]" gives 0, which FindChild never matches because it counts from 1.
int ParsePathIndex(std::string& component) {
  const size_t n = component.size();
  if (n < 3 || component[n - 1] != ']') return 1;
  const size_t open = component.rfind('[');
  if (open == std::string::npos || open + 2 > n - 1) return 1;
  long long value = 0;
  for (size_t i = open + 1; i < n - 1; ++i) {
    const char c = component[i];
    if (c < '0' || c > '9') return 1;
    // Growth stops once INT_MAX is reached, so a long run of digits cannot overflow the long long,
    // while the remaining characters are still checked.
    if (value < INT_MAX) value = value * 10 + (c - '0');
  }
  component.erase(open);
  return value > INT_MAX ? INT_MAX : int(value);
}

std::string FirstPathComponent(std::string path) {
  TrimChars(path, kBlankSlash);
  return TextBefore(path, "/");
}

// The path must come in already trimmed, as AddElement does it, because the cut is measured on a
// trimmed copy. "a/b/c" gives "b/c"; a path without a slash comes back unchanged, not empty.
std::string RestOfPath(std::string path) {
  if (path.find('/') == std::string::npos) return path;
  std::string rest = path.substr(FirstPathComponent(path).size());
  TrimChars(rest, kBlankSlash);
  return rest;
}

// "a/b" becomes "<a><b></b></a>". A path of nothing but blanks and slashes fails and leaves
// elementText untouched.
bool BuildElementText(std::string namePath, std::string& elementText) {
  TrimChars(namePath, kBlankSlash);
  if (namePath.empty()) return false;
  std::vector<std::string> names;
  size_t from = 0;
  for (;;) {
    const size_t slash = namePath.find('/', from);
    names.push_back(namePath.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  elementText.clear();
  for (const std::string& n : names) elementText += "<" + n + ">";
  for (size_t i = names.size(); i-- > 0;) elementText += "</" + names[i] + ">";
  return true;
}

XmlElementInfo* XmlElementInfo::FindChild(std::string& path) const {
  size_t position = 0;
  return FindChild(path, position);
}

// Takes one step down and rewrites path for the caller: "a[2]/b" returns the second a and leaves
// "/b". A search without a match leaves the bare name in path. The other methods build on this: a
// null result with an empty path means that this node is the target, and with text left over it
// means that the step was not found.
XmlElementInfo* XmlElementInfo::FindChild(std::string& path, size_t& position) const {
  if (path.empty()) return nullptr;
  TrimChars(path, kWhiteSpace);
  if (path == "/" || children_.empty() || path.empty()) return nullptr;
  if (path[0] == '/') path.erase(0, 1);
  std::string component = TextBefore(path, "/");
  if (component.empty()) return nullptr;
  path.erase(0, component.size());
  const int index = ParsePathIndex(component);
  int seen = 0;
  for (size_t i = 0; i < children_.size(); ++i) {
    // Only children of this name are counted, while position is the place among all children: with
    // a, b, a, b the path "b[2]" matches at position 3.
    if (children_[i]->name_ == component && ++seen == index) {
      position = i;
      return children_[i].get();
    }
  }
  position = children_.size();
  path = component;
  return nullptr;
}

// Decoding happens once, in the outermost call, hence false for the recursion; a second pass would
// turn "&amp;lt;" into "<" instead of "&lt;". An empty path returns value_ as stored. A missing
// step gives an empty string, so use Exists to tell it from an empty value.
std::string XmlElementInfo::GetValue(std::string path, bool decode) const {
  if (XmlElementInfo* child = FindChild(path)) {
    std::string value = child->GetValue(path, false);
    if (decode) DecodeXmlEntities(value);
    return value;
  }
  return path.empty() ? value_ : std::string();
}

bool XmlElementInfo::Exists(std::string path) const {
  if (XmlElementInfo* child = FindChild(path)) return child->Exists(path);
  return path.empty() || path == "/";
}

// Earlier steps may carry an index, but the last component is compared as a plain name: "a[2]/b"
// counts the b children of the second a. A missing step gives 0.
int XmlElementInfo::CountElements(std::string path) const {
  TrimChars(path, kBlankSlash);
  if (path.find('/') == std::string::npos) {
    int count = 0;
    for (const auto& c : children_) {
      if (c->name_ == path) ++count;
    }
    return count;
  }
  if (XmlElementInfo* child = FindChild(path)) return child->CountElements(path);
  return 0;
}

bool XmlElementInfo::RemoveElement(std::string path) {
  size_t position = 0;
  XmlElementInfo* child = FindChild(path, position);
  if (!child) return false;
  if (path.empty()) {
    // Moved out before the erase, so that the subtree is destroyed only after children_ is whole
    // again.
    std::unique_ptr<XmlElementInfo> doomed = std::move(children_[position]);
    children_.erase(children_.begin() + position);
    return true;
  }
  return child->RemoveElement(path);
}

// The node is parsed before it is attached, so a refused name leaves the tree and outPath as they
// were. The pointer in created stays valid when children_ grows, since only the owning pointers
// move.
bool XmlElementInfo::AddIndexedChild(const std::string& name, std::string& outPath, XmlElementInfo** created) {
  if (name.find(' ') != std::string::npos) return false;
  std::string text;
  if (!BuildElementText(name, text)) return false;
  std::unique_ptr<XmlElementInfo> node(new XmlElementInfo());
  if (!node->ParseElement(text, true)) return false;
  *created = node.get();
  children_.push_back(std::move(node));
  outPath += "/" + name + "[";
  // Counted after the append, so the number is the new element's own index: a third "item" adds
  // "/item[3]".
  AppendDecimal(outPath, CountElements(name));
  outPath += "]";
  return true;
}

// Follows the steps that exist, creates the missing ones and adds a new element for the last. With
// one a holding one b, "a/b" adds a second b and gives "/a[1]/b[2]". Only a document clears
// outPath, because the nested calls append to the steps already written.
bool XmlElementInfo::AddElement(std::string path, std::string& outPath) {
  if (kind_ == Document) outPath.clear();
  TrimChars(path, kBlankSlash);
  std::string first = FirstPathComponent(path);
  // An index that no element satisfies names no element: the new one takes the bare name.
  std::string bare = first;
  ParsePathIndex(bare);
  XmlElementInfo* created = nullptr;
  if (path.find('/') == std::string::npos) return AddIndexedChild(bare, outPath, &created);
  // FindChild rewrites its argument, so it gets a copy; path must stay whole for RestOfPath when
  // the step is missing.
  std::string rest = path;
  XmlElementInfo* child = FindChild(rest);
  TrimChars(rest, kBlankSlash);
  if (child) {
    outPath += "/" + first;
    if (first.find('[') == std::string::npos) outPath += "[1]";
    return child->AddElement(rest, outPath);
  }
  if (!AddIndexedChild(bare, outPath, &created)) return false;
  return created->AddElement(RestOfPath(path), outPath);
}

// The value is encoded in the first call and handed down with false, so a deep path does not
// encode it once per level. With encode off, markup in the value reaches the parser as markup.
bool XmlElementInfo::AddChildElement(std::string path, std::string name, std::string value, bool encode) {
  if (name.find(' ') != std::string::npos) return false;
  if (XmlElementInfo* child = FindChild(path)) {
    if (encode) EncodeXmlEntities(value);
    return child->AddChildElement(path, name, value, false);
  }
  if (!path.empty()) return false;
  if (encode) EncodeXmlEntities(value);
  std::string text = "<" + name + ">" + value + "</" + name + ">";
  std::unique_ptr<XmlElementInfo> node(new XmlElementInfo());
  if (!node->ParseElement(text, false)) return false;
  // Write puts out no children for a TextElement, so the parent has to become an Element. That is
  // allowed only while its own text is blank, and it comes after the parse so that a bad child
  // changes nothing.
  if (kind_ == TextElement) {
    std::string own = value_;
    TrimChars(own, kWhiteSpace);
    if (!own.empty()) return false;
    kind_ = Element;
    value_.clear();
  }
  children_.push_back(std::move(node));
  return true;
}

bool XmlElementInfo::AddChildElementF(std::string path, std::string name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string value = FormatTextV(format, args);
  va_end(args);
  return AddChildElement(path, name, value, true);
}

// The value is encoded, so a double quote, "<" or "&" in it stays part of the value.
bool XmlElementInfo::AddAttribute(std::string path, std::string name, std::string value) {
  if (XmlElementInfo* child = FindChild(path)) return child->AddAttribute(path, name, value);
  if (!path.empty()) return false;
  // Encoding waits until the target node is reached, so it happens once however deep the path is.
  EncodeXmlEntities(value);
  std::string text = name + "=\"" + value + "\"";
  std::unique_ptr<XmlElementInfo> node(new XmlElementInfo());
  if (!node->ParseAttribute(text)) return false;
  attributes_.push_back(std::move(node));
  return true;
}

bool XmlElementInfo::AddComment(std::string path, std::string text) {
  if (XmlElementInfo* child = FindChild(path)) return child->AddComment(path, text);
  TrimChars(path, kBlankSlash);
  if (!path.empty()) return false;
  std::string tag = "<!-- " + text + " -->";
  std::unique_ptr<XmlElementInfo> node(new XmlElementInfo());
  if (!node->ParseElement(tag, false)) return false;
  children_.push_back(std::move(node));
  return true;
}

// The new node goes to the front because an XML declaration has to open the document. The earlier
// one is removed before the text is parsed, so a failure does not bring it back.
bool XmlElementInfo::AddDeclaration(std::string text) {
  RemoveElement("xml");
  std::string tag = "<?" + text + "?>";
  std::unique_ptr<XmlElementInfo> node(new XmlElementInfo());
  if (!node->ParseElement(tag, false)) return false;
  children_.insert(children_.begin(), std::move(node));
  return true;
}

// Write keeps the order of the children, so the DOCTYPE comes out ahead of the root element only
// when it is added first.
bool XmlElementInfo::AddDocType(std::string text) {
  RemoveElement("DOCTYPE");
  std::string tag = "<!" + text + ">";
  std::unique_ptr<XmlElementInfo> node(new XmlElementInfo());
  if (!node->ParseElement(tag, false)) return false;
  children_.push_back(std::move(node));
  return true;
}

bool XmlElementInfo::AddStylesheet(std::string text) {
  RemoveElement("xml-stylesheet");
  std::string tag = "<?" + text + "?>";
  std::unique_ptr<XmlElementInfo> node(new XmlElementInfo());
  if (!node->ParseElement(tag, false)) return false;
  children_.push_back(std::move(node));
  return true;
}

bool XmlElementInfo::SetValue(std::string path, std::string value, bool encode) {
  if (XmlElementInfo* child = FindChild(path)) {
    if (encode) EncodeXmlEntities(value);
    return child->SetValue(path, value, false);
  }
  if (!path.empty()) return false;
  if (encode) EncodeXmlEntities(value);
  value_.swap(value);
  return true;
}

bool XmlElementInfo::SetValueF(std::string path, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string value = FormatTextV(format, args);
  va_end(args);
  return SetValue(path, value, true);
}

// The text form, written without recursion: a stack of the nodes whose children are being written.
bool XmlElementInfo::Write(std::string& output, int depth) const {
  struct Open {
    const XmlElementInfo* node;
    int depth;       // the node's own depth (for its closing tag)
    int childDepth;  // the depth of its children
    size_t next;     // the next child to write
  };
  // An a at depth 0 holding a text element b is pushed after "<a>"; b is written at depth 1
  // without being pushed, then a is popped and "</a>" follows.
  std::vector<Open> open;
  // Writes what comes before a node's children; true when its children follow.
  auto enter = [&output, &open](const XmlElementInfo* n, int d) {
    switch (n->kind_) {
      case Document:
        open.push_back({n, d, 0, 0});
        return;
      case Declaration:
        output += "<?" + n->name_;
        WriteAttributes(output, n->attributes_);
        output += "?>\n";
        return;
      case Stylesheet:
        output += Indent(d) + "<?" + n->name_;
        WriteAttributes(output, n->attributes_);
        output += "?>\n";
        return;
      case Attribute:
        output += " " + n->name_ + "=\"" + n->value_ + "\"";
        return;
      case Comment:
        output += Indent(d) + "<!-- " + n->value_ + " -->\n";
        return;
      case TextElement:
        output += Indent(d) + "<" + n->name_ + ">" + n->value_ + "</" + n->name_ + ">\n";
        return;
      case Element:
        output += Indent(d) + "<" + n->name_;
        WriteAttributes(output, n->attributes_);
        output += ">\n";
        open.push_back({n, d, d + 1, 0});
        return;
      case DocType:
        output += Indent(d) + "<!" + n->value_ + ">\n";
        return;
      default:
        open.push_back({n, d, d + 1, 0});
        return;
    }
  };
  enter(this, depth);
  while (!open.empty()) {
    Open& top = open.back();
    if (top.next < top.node->children_.size()) {
      const XmlElementInfo* child = top.node->children_[top.next++].get();
      enter(child, top.childDepth);  // may grow the stack: `top` is not used after this
      continue;
    }
    if (top.node->kind_ == Element) output += Indent(top.depth) + "</" + top.node->name_ + ">\n";
    open.pop_back();
  }
  return true;
}

bool XmlElementInfo::ToString(std::string& output) const {
  output.clear();
  return Write(output, 0);
}

bool XmlElementInfo::Parse(std::string text) { return ParseElement(text, false); }

bool XmlElementInfo::LoadFromFile(const char* filePath) {
  // Text mode turns CRLF into LF while reading, and _SH_DENYNO lets other programs keep the file
  // open for reading and writing.
  FILE* f = _fsopen(filePath, "rt", _SH_DENYNO);
  if (!f) return false;
  std::string content;
  char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) content.append(buffer, n);
  std::fclose(f);
  return ParseElement(content, false);
}

bool XmlElementInfo::SaveToFile(const char* filePath) const {
  std::string text;
  Write(text, 0);
  FILE* f = _fsopen(filePath, "wt", _SH_DENYNO);
  if (!f) return false;
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return true;
}
