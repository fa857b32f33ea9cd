// The XML tests' view of a tree: a one-line dump of kinds, names, values, attributes and children.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "xml_element_info.h"

// The node's lists are its own; the tests read them through the pointers to those members that
// xml_util.cpp takes (the class names no test code).
class XmlTreeInspector {
 public:
  using NodeList = std::vector<std::unique_ptr<XmlElementInfo>>;
  static const NodeList& Children(const XmlElementInfo& n);
  static const NodeList& Attributes(const XmlElementInfo& n);

  static size_t ChildCount(const XmlElementInfo& n) { return Children(n).size(); }
  static const XmlElementInfo& Child(const XmlElementInfo& n, size_t i) { return *Children(n)[i]; }
  static size_t AttributeCount(const XmlElementInfo& n) { return Attributes(n).size(); }
  static const XmlElementInfo& AttributeAt(const XmlElementInfo& n, size_t i) { return *Attributes(n)[i]; }
  // A node's own value: the value at the empty path.
  static std::string Value(const XmlElementInfo& n) { return n.GetValue("", false); }

  // Kind:name="value"[attributes]{children}; a document is just {children}. The value is shown
  // for the kinds that carry one. Recursive: for the small trees of the tables.
  static std::string Dump(const XmlElementInfo& n) {
    static const char* const kinds[] = {"Unparsed", "Document", "Decl",    "Attr",  "Comment",
                                        "Text",     "Elem",     "DocType", "Style"};
    std::string s;
    const int k = n.GetKind();
    if (k != Document) {
      s += (k >= 0 && k <= 8) ? kinds[k] : "?";
      s += ":" + n.GetName();
      const std::string value = Value(n);
      if (k == Attribute || k == Comment || k == TextElement || k == DocType || !value.empty())
        s += "=\"" + value + "\"";
    }
    const NodeList& attributes = Attributes(n);
    if (!attributes.empty()) {
      s += "[";
      for (size_t i = 0; i < attributes.size(); ++i) s += (i ? "," : "") + Dump(*attributes[i]);
      s += "]";
    }
    const NodeList& children = Children(n);
    if (!children.empty() || k == Document) {
      s += "{";
      for (size_t i = 0; i < children.size(); ++i) s += (i ? "," : "") + Dump(*children[i]);
      s += "}";
    }
    return s;
  }

  // The indexed path of every text element (a leaf with a value) below `n`.
  static void LeafPaths(const XmlElementInfo& n, const std::string& prefix, std::vector<std::string>& out) {
    const NodeList& children = Children(n);
    for (size_t i = 0; i < children.size(); ++i) {
      const XmlElementInfo& c = *children[i];
      if (c.GetKind() != TextElement && c.GetKind() != Element) continue;
      int index = 0;
      for (size_t j = 0; j <= i; ++j) index += children[j]->GetName() == c.GetName();
      const std::string path = prefix + "/" + c.GetName() + "[" + std::to_string(index) + "]";
      if (c.GetKind() == TextElement)
        out.push_back(path);
      else
        LeafPaths(c, path, out);
    }
  }
};
