// The light XML documents of the older plug-in's messages: a tag scanner (start and end tags,
// double-quoted attributes, text, comments, a declaration, a DOCTYPE, a style-sheet instruction;
// no self-closing tags, no CDATA, five entities), lookup by indexed paths such as
// "/Unsupported[1]/Command[2]/Name", and a writer with a fixed indented layout.
#pragma once
#include <vector>

#include "appframe.h"

namespace plugin_xml {

enum XmlNodeKind {
  XmlNodeNew = 0,
  XmlNodeDocument = 1,
  XmlNodeDeclaration = 2,
  XmlNodeAttribute = 3,
  XmlNodeComment = 4,
  XmlNodeText = 5,
  XmlNodeElement = 6,
  XmlNodeDoctype = 7,
  XmlNodeStylesheet = 8,
};

// Deeper nesting than this fails the parse (the parser recurses once per level).
const int kMaxXmlDepth = 256;

class XmlElementInfo : public FrameObject {
 public:
  XmlElementInfo() = default;
  ~XmlElementInfo() override;
  XmlElementInfo(const XmlElementInfo&) = delete;
  XmlElementInfo& operator=(const XmlElementInfo&) = delete;

  bool ParseString(const AString& text);
  bool Load(const char* path);
  bool Save(const char* path) const;
  bool GetXmlText(AString& text) const;

  AString GetValue(const char* path, bool decode = true) const;
  // The value is formatted like printf, then encoded.
  bool SetValue(const char* path, const char* format, ...);
  bool PathExists(const char* path) const;
  int Count(const char* path) const;
  bool CreateElementPath(const char* path, AString& outPath);
  // The value is formatted like printf, then encoded.
  bool AddElement(const char* path, const char* name, const char* format, ...);
  bool AddAttribute(const char* path, const char* name, const char* value);
  bool AddComment(const char* path, const char* text);
  bool Remove(const char* path);
  bool SetDeclaration(const char* text);
  bool SetDoctype(const char* text);
  bool SetStylesheet(const char* text);
  void Clear();

  const AString& Name() const { return m_name; }
  const AString& Value() const { return m_value; }
  int Kind() const { return m_kind; }
  const std::vector<XmlElementInfo*>& Children() const { return m_children; }
  const std::vector<XmlElementInfo*>& Attributes() const { return m_attributes; }

  // Writes this node at a depth (two blanks per level) behind `out`.
  void Write(AString& out, int depth) const;

 protected:
  std::vector<XmlElementInfo*> m_children;
  std::vector<XmlElementInfo*> m_attributes;
  AString m_name;
  AString m_value;
  int m_kind = XmlNodeNew;

 private:
  // Parses from text[pos] on; pos moves behind what was read.
  bool ParseNode(const AString& text, int& pos, bool keepEmpty, int depth);
  bool ParseChildren(const AString& text, int& pos, bool keepEmpty, int depth);
  // One path step: the child the first component names, the rest of the path in `rest`.
  XmlElementInfo* FindChild(const AString& path, AString& rest) const;
  XmlElementInfo* FindNode(const char* path) const;
  bool CreateChild(const AString& name, AString& outPath);
  bool CreatePath(AString path, AString& outPath);
  bool ReplaceSpecial(const char* name, const char* wrapper, const char* text, bool first);
};

class XmlFileInfo : public XmlElementInfo {
 public:
  XmlFileInfo() { m_kind = XmlNodeDocument; }
};

// The five entities: "&" that begins none of them becomes "&amp;"; then less-than, greater-than,
// double quote and apostrophe become entities. True when one of those four was found.
bool EncodeEntities(AString& text);
// All five entities turned back (ampersands first). True when any was found.
bool DecodeEntities(AString& text);
AString TrimSet(const AString& text, const char* set);
AString Indent(int depth);

}  // namespace plugin_xml
