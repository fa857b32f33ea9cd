/*
 * Reads XML text into a tree of nodes, finds and edits nodes by indexed path, and writes the tree
 * back as indented text. ParseNode and ParseChildren call each other, one level of nesting per
 * round, and Write walks the finished tree the same way. The editing methods first resolve their
 * path through FindNode, which takes one FindChild step per path component. Each node owns its
 * children and attributes through raw pointers and frees them in Clear. Values stay in the tree as
 * they stand in the text, entities included: SetValue and AddElement encode on the way in,
 * GetValue decodes on the way out.
 */
#include "xml_file_info.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace plugin_xml {

namespace {

// EncodeEntities uses this table to recognise an entity that is already there, DecodeEntities to
// see whether there is work at all. The replacements themselves are spelled out in both functions,
// so a further entity has to be added there too.
const char* const kEntities[] = {"&amp;", "&apos;", "&quot;", "&lt;", "&gt;"};

bool StartsWith(const AString& text, const char* prefix) {
  return strncmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

bool AllDigits(const AString& text) {
  // Empty brackets therefore count as no index, and SplitIndex keeps them as part of the name.
  if (text.IsEmpty()) return false;
  for (int i = 0; i < text.GetLength(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// Splits a path component into its name and index ("Command[2]" gives Command and 2).
void SplitIndex(const AString& component, AString& name, int& index) {
  // Without a well-formed index the whole component is the name and the index is 1, so a bare name
  // means the first child of that name.
  name = component;
  index = 1;
  const int length = component.GetLength();
  if (length == 0 || component[length - 1] != ']') return;
  const int open = component.ReverseFind('[');
  if (open < 0) return;
  // For "Command[2]" the length is 10 and the bracket is at 7, so this takes 10 - 7 - 2 = 1
  // character from position 8, the "2".
  const AString digits = component.Mid(open + 1, length - open - 2);
  if (!AllDigits(digits)) return;
  name = component.Left(open);
  // Indexes count from 1. An index of 0 gets through here, but FindChild matches no child with it.
  index = atoi(digits.c_str());
}

AString FormatV(const char* format, va_list args) {
  AString text;
  // A null format gives an empty text instead of reaching the formatter.
  text.FormatV(format ? format : "", args);
  return text;
}

}  // namespace

AString TrimSet(const AString& text, const char* set) {
  AString copy = text;
  copy.Trim(set);
  return copy;
}

AString Indent(int depth) {
  AString text;
  for (int i = 0; i < depth; ++i) text += "  ";
  return text;
}

// Works in two passes: the first copies the text and settles the ampersands, the second replaces
// the other four characters. Entities already present are kept, so encoding a text twice does not
// change it again.
bool EncodeEntities(AString& text) {
  AString out;
  for (int i = 0; i < text.GetLength(); ++i) {
    const char c = text[i];
    if (c != '&') {
      out += c;
      continue;
    }
    bool entity = false;
    const int semicolon = text.Find(';', i);
    if (semicolon > i) {
      // The candidate runs from this ampersand to the next semicolon and must equal an entity
      // exactly. In "&x &lt;" the first ampersand gives the candidate "&x &lt;" and is encoded,
      // while the second gives "&lt;" and stays.
      const AString candidate = text.Mid(i, semicolon - i + 1);
      for (const char* e : kEntities) entity = entity || candidate == e;
    }
    out += entity ? "&" : "&amp;";
  }
  text = out;
  const bool special = text.Find('<') >= 0 || text.Find('>') >= 0 || text.Find('"') >= 0 || text.Find('\'') >= 0;
  if (special) {
    text.Replace("<", "&lt;");
    text.Replace(">", "&gt;");
    text.Replace("\"", "&quot;");
    text.Replace("'", "&apos;");
  }
  return special;
}

bool DecodeEntities(AString& text) {
  bool found = false;
  for (const char* e : kEntities) found = found || text.Find(e) >= 0;
  if (!found) return false;
  text.Replace("&amp;", "&");
  text.Replace("&lt;", "<");
  text.Replace("&gt;", ">");
  text.Replace("&quot;", "\"");
  text.Replace("&apos;", "'");
  return true;
}

XmlElementInfo::~XmlElementInfo() { Clear(); }

// Deleting a child runs its destructor, which clears that child in turn, so the whole subtree
// goes. Name, value and kind are left alone; ParseNode depends on this, because it clears first
// and then asks whether the node is a document.
void XmlElementInfo::Clear() {
  for (XmlElementInfo* child : m_children) delete child;
  for (XmlElementInfo* attribute : m_attributes) delete attribute;
  m_children.clear();
  m_attributes.clear();
}

// The node's kind decides what is read: a document takes all top-level nodes up to the end of the
// text, any other node takes just one. An empty text is therefore a valid empty document but fails
// for a single node.
bool XmlElementInfo::ParseString(const AString& text) {
  int pos = 0;
  return ParseNode(text, pos, false, 0);
}

bool XmlElementInfo::ParseNode(const AString& text, int& pos, bool keepEmpty, int depth) {
  Clear();
  // The limit bounds the recursion, so deeply nested input ends in a failed parse rather than an
  // exhausted stack.
  if (depth > kMaxXmlDepth) return false;
  if (m_kind == XmlNodeDocument) return ParseChildren(text, pos, false, depth);

  const int open = text.Find('<', pos);
  if (open < 0) return false;
  const int close = text.Find('>', open);
  if (close < 0) return false;
  AString tag = text.Mid(open + 1, close - open - 1);
  pos = close + 1;

  if (StartsWith(tag, "!--")) {
    m_kind = XmlNodeComment;
    m_name = "-comment-";
    // Three characters in front and two behind belong to the comment marks. With "!-- note --" the
    // length is 11, so 6 characters from position 3 are taken and trimmed to "note". Fewer than 5
    // characters give an empty value.
    m_value = tag.GetLength() >= 5 ? tag.Mid(3, tag.GetLength() - 5) : AString();
    m_value.Trim();
    return true;
  }
  if (StartsWith(tag, "!DOCTYPE ")) {
    m_kind = XmlNodeDoctype;
    m_name = "DOCTYPE";
    // Only the exclamation mark is dropped; Write puts it back in front of the value.
    m_value = tag.Mid(1);
    return true;
  }
  bool special = false;
  if (StartsWith(tag, "?xml-stylesheet ") || StartsWith(tag, "?xml ")) {
    m_kind = StartsWith(tag, "?xml ") ? XmlNodeDeclaration : XmlNodeStylesheet;
    // Removes the question mark at either end, leaving a name and attributes that the code below
    // reads as for an element. Such a node has no end tag, so it returns before ParseChildren.
    tag = tag.GetLength() >= 2 ? tag.Mid(1, tag.GetLength() - 2) : AString();
    special = true;
  }
  tag.TrimLeft();
  const int blank = tag.Find(' ');
  AString rest;
  if (blank >= 0) {
    m_name = tag.Left(blank);
    rest = tag.Mid(blank + 1);
  } else {
    m_name = tag;
  }
  // Each turn takes one name and its quoted value off the front of the rest. From a="1" b="2" the
  // first turn stores a with 1 and leaves b="2" for the next. A value that does not start with a
  // double quote, or lacks the closing one, fails the parse.
  for (int equals = rest.Find('='); equals > 0; equals = rest.Find('=')) {
    AString name = rest.Left(equals);
    name.Trim();
    rest = rest.Mid(equals + 1);
    rest.TrimLeft();
    if (rest.IsEmpty() || rest[0] != '"') return false;
    int start = 0;
    while (start < rest.GetLength() && rest[start] == '"') ++start;
    const int end = rest.Find('"', start);
    if (end < 0) return false;
    XmlElementInfo* attribute = new XmlElementInfo;
    attribute->m_kind = XmlNodeAttribute;
    attribute->m_name = name;
    attribute->m_value = rest.Mid(start, end - start);
    // From here the node owns the attribute, so a later failure in this loop leaks nothing.
    m_attributes.push_back(attribute);
    rest = rest.Mid(end + 1);
  }
  if (special) return true;
  m_kind = XmlNodeElement;
  // The depth grows only here, once per element; ParseChildren hands it on to its children
  // unchanged.
  return ParseChildren(text, pos, keepEmpty, depth + 1);
}

bool XmlElementInfo::ParseChildren(const AString& text, int& pos, bool keepEmpty, int depth) {
  if (depth > kMaxXmlDepth) return false;
  const AString endTag = "/" + m_name;
  for (;;) {
    const int open = text.Find('<', pos);
    // No further tag ends the list successfully, which is how a document finishes, since it has no
    // end tag of its own.
    if (open < 0) return true;
    const int close = text.Find('>', open);
    // A tag cut off by the end of the text: the document is incomplete.
    if (close < 0) return false;
    AString tag = text.Mid(open + 1, close - open - 1);
    tag.Trim();
    if (m_kind != XmlNodeDocument && tag == endTag) {
      // An element without children becomes a text node. Nothing has moved pos since the start
      // tag, so the value is exactly what lies between the two tags, blanks included. Once there
      // are children, loose text between them is not kept.
      if (!keepEmpty && m_children.empty()) {
        m_kind = XmlNodeText;
        m_value = text.Mid(pos, open - pos);
      }
      pos = close + 1;
      return true;
    }
    XmlElementInfo* child = new XmlElementInfo;
    // Goes back to the opening bracket, because the child reads its own tag again from there.
    pos = open;
    if (!child->ParseNode(text, pos, false, depth)) {
      delete child;
      return false;
    }
    m_children.push_back(child);
  }
}

// Returns false both when the file cannot be opened and when its text does not parse.
bool XmlElementInfo::Load(const char* path) {
  FILE* file = fopen(path, "rt");
  if (!file) return false;
  AString text;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) text += AString(buffer, int(got));
  fclose(file);
  return ParseString(text);
}

// The file is closed whether or not the write succeeded, and a failing close counts as a failure
// too, because buffered data may only reach the disk then.
bool XmlElementInfo::Save(const char* path) const {
  FILE* file = fopen(path, "wt");
  if (!file) return false;
  AString text;
  GetXmlText(text);
  const bool ok = fwrite(text.c_str(), 1, size_t(text.GetLength()), file) == size_t(text.GetLength());
  return fclose(file) == 0 && ok;
}

bool XmlElementInfo::GetXmlText(AString& text) const {
  text.Empty();
  Write(text, 0);
  return true;
}

// Values go out as stored, without encoding. A node whose kind was never set writes nothing.
void XmlElementInfo::Write(AString& out, int depth) const {
  switch (m_kind) {
    case XmlNodeDocument:
      for (const XmlElementInfo* child : m_children) child->Write(out, 0);
      break;
    case XmlNodeDeclaration:
      out += "<?";
      out += m_name;
      for (const XmlElementInfo* a : m_attributes) a->Write(out, depth);
      out += "?>\n";
      break;
    case XmlNodeAttribute:
      out += " ";
      out += m_name;
      out += "=\"";
      out += m_value;
      out += "\"";
      break;
    case XmlNodeComment:
      // The blanks added around the value are trimmed again by ParseNode, so a comment does not
      // grow with each load and save.
      out += Indent(depth) + "<!-- " + m_value + " -->\n";
      break;
    case XmlNodeText:
      // Stays on one line because the parser keeps all text between the tags; a line break or
      // indent here would become part of the value.
      out += Indent(depth) + "<" + m_name + ">" + m_value + "</" + m_name + ">\n";
      break;
    case XmlNodeElement:
      out += Indent(depth) + "<" + m_name;
      for (const XmlElementInfo* a : m_attributes) a->Write(out, depth);
      out += ">\n";
      for (const XmlElementInfo* child : m_children) child->Write(out, depth + 1);
      out += Indent(depth) + "</" + m_name + ">\n";
      break;
    case XmlNodeDoctype:
      out += Indent(depth) + "<!" + m_value + ">\n";
      break;
    case XmlNodeStylesheet:
      out += Indent(depth) + "<?" + m_name;
      for (const XmlElementInfo* a : m_attributes) a->Write(out, depth);
      out += "?>\n";
      break;
    default:
      break;
  }
}

// For "/Command[2]/Name" this returns the second child named Command and leaves "/Name" in rest.
// The slash stays in front, and the next step strips it.
XmlElementInfo* XmlElementInfo::FindChild(const AString& path, AString& rest) const {
  rest = path;
  if (path.IsEmpty() || path == "/" || m_children.empty()) return nullptr;
  AString tail = path[0] == '/' ? path.Mid(1) : path;
  const int slash = tail.Find('/');
  const AString component = slash >= 0 ? tail.Left(slash) : tail;
  rest = slash >= 0 ? tail.Mid(slash) : AString();
  AString name;
  int index = 1;
  SplitIndex(component, name, index);
  int count = 0;
  for (XmlElementInfo* child : m_children) {
    // The counter moves only for children with the right name, so the index is a position among
    // namesakes, not among all children.
    if (child->m_name == name && ++count == index) return child;
  }
  rest = name;
  return nullptr;
}

// An empty or null path gives this node itself. A trailing slash leaves "/" as the rest, for which
// FindChild finds nothing, so such a path fails.
XmlElementInfo* XmlElementInfo::FindNode(const char* path) const {
  AString rest = path ? path : "";
  const XmlElementInfo* node = this;
  while (!rest.IsEmpty()) {
    AString next;
    node = node->FindChild(rest, next);
    if (!node) return nullptr;
    rest = next;
  }
  return const_cast<XmlElementInfo*>(node);
}

AString XmlElementInfo::GetValue(const char* path, bool decode) const {
  AString spaced = path ? path : "";
  // Blanks in the path are looked up as double underscores. A missing node gives an empty text
  // just like an empty value; PathExists tells the two apart.
  spaced.Replace(" ", "__");
  const XmlElementInfo* node = FindNode(spaced);
  if (!node) return AString();
  AString value = node->m_value;
  if (decode) DecodeEntities(value);
  return value;
}

bool XmlElementInfo::SetValue(const char* path, const char* format, ...) {
  XmlElementInfo* node = FindNode(path);
  if (!node) return false;
  va_list args;
  va_start(args, format);
  AString value = FormatV(format, args);
  va_end(args);
  // Encoding comes after formatting, so special characters brought in by the arguments are covered
  // as well.
  EncodeEntities(value);
  node->m_value = value;
  return true;
}

bool XmlElementInfo::PathExists(const char* path) const {
  // Answered here because FindNode finds nothing for a lone slash.
  if (path && strcmp(path, "/") == 0) return true;
  return FindNode(path) != nullptr;
}

// Everything before the last slash is resolved as a path and may carry indexes; the last component
// is compared literally and must not. "/A[1]/B" counts the B children of the first A.
int XmlElementInfo::Count(const char* path) const {
  AString trimmed = TrimSet(path ? path : "", " /");
  const int last = trimmed.ReverseFind('/');
  const XmlElementInfo* parent = this;
  AString name = trimmed;
  if (last >= 0) {
    parent = FindNode(trimmed.Left(last));
    if (!parent) return 0;
    name = trimmed.Mid(last + 1);
  }
  int count = 0;
  for (const XmlElementInfo* child : parent->m_children) count += child->m_name == name ? 1 : 0;
  return count;
}

// The new child is last in the list, so the number of its namesakes is also its index: a second
// Command appends "/Command[2]" to outPath. A blank is refused because the parser ends a name
// there.
bool XmlElementInfo::CreateChild(const AString& name, AString& outPath) {
  if (name.Find(' ') >= 0) return false;
  XmlElementInfo* child = new XmlElementInfo;
  child->m_kind = XmlNodeElement;
  child->m_name = name;
  m_children.push_back(child);
  int count = 0;
  for (const XmlElementInfo* c : m_children) count += c->m_name == name ? 1 : 0;
  AString step;
  step.Format("/%s[%d]", name.c_str(), count);
  outPath += step;
  return true;
}

// Existing steps are reused, but the last component is created anew on each call. "/A/B" on an
// empty node gives "/A[1]/B[1]", and the same call again gives "/A[1]/B[2]".
bool XmlElementInfo::CreatePath(AString path, AString& outPath) {
  path = TrimSet(path, " /");
  const int slash = path.Find('/');
  if (slash < 0) return CreateChild(path, outPath);
  const AString first = path.Left(slash);
  const AString rest = path.Mid(slash + 1);
  AString remaining;
  XmlElementInfo* child = FindChild("/" + first, remaining);
  if (child) {
    outPath += "/" + first;
    if (first.Find('[') < 0) outPath += "[1]";
    return child->CreatePath(rest, outPath);
  }
  if (!CreateChild(first, outPath)) return false;
  return m_children.back()->CreatePath(rest, outPath);
}

bool XmlElementInfo::CreateElementPath(const char* path, AString& outPath) {
  // The steps are appended to outPath, so a document starts from an empty path, while any other
  // node keeps the prefix the caller passed in.
  if (m_kind == XmlNodeDocument) outPath.Empty();
  return CreatePath(path ? path : "", outPath);
}

bool XmlElementInfo::AddElement(const char* path, const char* name, const char* format, ...) {
  if (!name || strchr(name, ' ')) return false;
  XmlElementInfo* node = FindNode(path);
  if (!node) return false;
  va_list args;
  va_start(args, format);
  AString value = FormatV(format, args);
  va_end(args);
  EncodeEntities(value);
  AString text;
  // Building the text and parsing it makes the child a text node just as if it had been loaded.
  // The encoded value holds no angle brackets that could end it early.
  text.Format("<%s>%s</%s>", name, value.c_str(), name);
  XmlElementInfo* child = new XmlElementInfo;
  int pos = 0;
  if (!child->ParseNode(text, pos, false, 0)) {
    delete child;
    return false;
  }
  node->m_children.push_back(child);
  return true;
}

bool XmlElementInfo::AddAttribute(const char* path, const char* name, const char* value) {
  XmlElementInfo* node = FindNode(path);
  if (!node) return false;
  XmlElementInfo* attribute = new XmlElementInfo;
  attribute->m_kind = XmlNodeAttribute;
  attribute->m_name = name ? name : "";
  // The value is stored as given, without EncodeEntities.
  attribute->m_value = value ? value : "";
  node->m_attributes.push_back(attribute);
  return true;
}

bool XmlElementInfo::AddComment(const char* path, const char* text) {
  XmlElementInfo* node = FindNode(path);
  if (!node) return false;
  XmlElementInfo* comment = new XmlElementInfo;
  comment->m_kind = XmlNodeComment;
  comment->m_name = "-comment-";
  comment->m_value = text ? text : "";
  node->m_children.push_back(comment);
  return true;
}

bool XmlElementInfo::Remove(const char* path) {
  XmlElementInfo* node = FindNode(path);
  // The node cannot remove itself. A null or empty path also resolves to this node and so returns
  // before TrimSet sees it.
  if (!node || node == this) return false;
  AString trimmed = TrimSet(path, " /");
  const int last = trimmed.ReverseFind('/');
  XmlElementInfo* parent = last >= 0 ? FindNode(trimmed.Left(last)) : this;
  if (!parent) return false;
  for (size_t i = 0; i < parent->m_children.size(); ++i) {
    // Compares pointers rather than names, so the right one of several namesakes goes.
    if (parent->m_children[i] == node) {
      parent->m_children.erase(parent->m_children.begin() + long(i));
      delete node;
      return true;
    }
  }
  return false;
}

// The name must be the one ParseNode gives to the node parsed from the wrapped text; otherwise the
// old node is not found and a second one is added.
bool XmlElementInfo::ReplaceSpecial(const char* name, const char* wrapper, const char* text, bool first) {
  for (size_t i = 0; i < m_children.size(); ++i) {
    if (m_children[i]->m_name == name) {
      delete m_children[i];
      m_children.erase(m_children.begin() + long(i));
      break;
    }
  }
  AString wrapped;
  wrapped.Format(wrapper, text ? text : "");
  XmlElementInfo* node = new XmlElementInfo;
  int pos = 0;
  if (!node->ParseNode(wrapped, pos, false, 0)) {
    delete node;
    return false;
  }
  // XML allows the declaration only at the very start, so it goes in front of the other children.
  if (first) {
    m_children.insert(m_children.begin(), node);
  } else {
    m_children.push_back(node);
  }
  return true;
}

// The text includes the leading word, as in xml version="1.0", because ParseNode tells the node
// kinds apart by that prefix. The same holds for the two below.
bool XmlElementInfo::SetDeclaration(const char* text) { return ReplaceSpecial("xml", "<?%s?>", text, true); }
bool XmlElementInfo::SetDoctype(const char* text) { return ReplaceSpecial("DOCTYPE", "<!%s>", text, false); }
bool XmlElementInfo::SetStylesheet(const char* text) {
  return ReplaceSpecial("xml-stylesheet", "<?%s?>", text, false);
}

}  // namespace plugin_xml
