// The plug-in's small XML tree: a node (`XmlElementInfo`) and a document (`XmlFileInfo`), the
// parser of the XML subset that the host's messages use, entity encoding and decoding, path
// queries, the tree builders, the fixed text form and the files. Standard C++ only.
//
// The subset: a declaration, a stylesheet instruction, a DOCTYPE, comments, elements with
// double-quoted attributes and text content. Outside it the parser's results are fixed too: a
// self-closing tag is not recognised (the element stays open), text beside child elements is
// dropped, an element whose closing tag never comes takes the rest of the text, a single-quoted
// attribute value fails the parse, and a failed parse keeps the partial tree.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What a node is. The numbers are part of the interface.
enum XmlElementKind : int32_t {
  Unparsed = 0,
  Document = 1,
  Declaration = 2,
  Attribute = 3,
  Comment = 4,
  TextElement = 5,
  Element = 6,
  DocType = 7,
  Stylesheet = 8,
};

// The deepest nesting the parser reads (a document's top-level items are at level 1). A deeper
// element fails its parse like any failed nested item; the tree read so far is kept. At this depth
// a parse stays well within a 1 MB stack; writing and destroying a tree do not recurse at all.
const int kXmlMaxDepth = 1000;

class XmlElementInfo {
 public:
  XmlElementInfo();
  explicit XmlElementInfo(bool isDocument);
  virtual ~XmlElementInfo();
  XmlElementInfo(const XmlElementInfo&) = delete;
  XmlElementInfo& operator=(const XmlElementInfo&) = delete;

  // Deletes every child and every attribute; name, value and kind stay.
  void Clear();
  std::string GetName() const;
  int32_t GetKind() const;

  // Parsing. Each reads from the front of `text` and removes what it has read.
  bool ParseElement(std::string& text, bool asContainer);
  bool ParseContent(std::string& text, bool asContainer);
  bool ParseAttribute(std::string& tagText);
  bool ParseName(std::string& tagText);

  // Reading a whole text, and the files (text mode: CR LF on disk, LF in memory).
  bool Parse(std::string text);
  bool LoadFromFile(const char* filePath);
  bool ToString(std::string& output) const;
  bool SaveToFile(const char* filePath) const;
  bool Write(std::string& output, int depth) const;

  // Building by path ("/Reply/Item[2]/Name"; indexes count from 1).
  bool AddElement(std::string path, std::string& outPath);
  bool AddChildElement(std::string path, std::string name, std::string value, bool encode);
  bool AddChildElementF(std::string path, std::string name, const char* format, ...)
      __attribute__((format(gnu_printf, 4, 5)));
  bool AddAttribute(std::string path, std::string name, std::string value);
  bool AddComment(std::string path, std::string text);
  bool AddDeclaration(std::string text);
  bool AddDocType(std::string text);
  bool AddStylesheet(std::string text);
  bool SetValue(std::string path, std::string value, bool encode);
  bool SetValueF(std::string path, const char* format, ...) __attribute__((format(gnu_printf, 3, 4)));

  // Queries by path.
  std::string GetValue(std::string path, bool decode) const;
  bool Exists(std::string path) const;
  int CountElements(std::string path) const;
  bool RemoveElement(std::string path);
  XmlElementInfo* FindChild(std::string& path, size_t& position) const;
  XmlElementInfo* FindChild(std::string& path) const;

 private:
  bool ParseElementAt(const std::string& text, size_t& pos, bool asContainer, int depth);
  bool ParseContentAt(const std::string& text, size_t& pos, bool asContainer, int depth);
  bool ParseAttributeAt(const std::string& tagText, size_t& pos);
  size_t ParseNameAt(const std::string& tagText, size_t pos);
  bool AddIndexedChild(const std::string& name, std::string& outPath, XmlElementInfo** created);

  std::vector<std::unique_ptr<XmlElementInfo>> children_;
  std::vector<std::unique_ptr<XmlElementInfo>> attributes_;
  std::string name_;
  std::string value_;
  int32_t kind_;
};

// A document root: a node of kind Document.
class XmlFileInfo : public XmlElementInfo {
 public:
  XmlFileInfo();
};

// Entities. Encoding is idempotent: references already present are kept.
bool EncodeXmlEntities(std::string& text);
bool EscapeAmpersands(std::string& text);
bool DecodeXmlEntities(std::string& text);

// String helpers.
int ReplaceAll(std::string& text, const std::string& search, const std::string& replacement);
void TrimLeftChars(std::string& text, const std::string& set);
void TrimRightChars(std::string& text, const std::string& set);
void TrimChars(std::string& text, const std::string& set);
std::string TextBefore(const std::string& text, const std::string& set);
bool FindTagBounds(const std::string& text, size_t& start, size_t& length);

// Path helpers.
std::string FirstPathComponent(std::string path);
std::string RestOfPath(std::string path);
int ParsePathIndex(std::string& component);
bool BuildElementText(std::string namePath, std::string& elementText);
std::string Indent(int depth);
std::string FormatText(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
