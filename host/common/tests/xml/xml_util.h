// The XML tests' view of a tree: a one-line dump of kinds, names, values, attributes and children.
#pragma once
#include <string>
#include <vector>

#include "XmlElementInfo.h"

class XmlTreeInspector {
 public:
  static size_t ChildCount(const XmlElementInfo& n) { return n.children_.size(); }
  static const XmlElementInfo& Child(const XmlElementInfo& n, size_t i) { return *n.children_[i]; }
  static size_t AttributeCount(const XmlElementInfo& n) { return n.attributes_.size(); }
  static const XmlElementInfo& AttributeAt(const XmlElementInfo& n, size_t i) { return *n.attributes_[i]; }
  static std::string Value(const XmlElementInfo& n) { return n.value_; }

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
      if (k == Attribute || k == Comment || k == TextElement || k == DocType || !n.value_.empty())
        s += "=\"" + n.value_ + "\"";
    }
    if (!n.attributes_.empty()) {
      s += "[";
      for (size_t i = 0; i < n.attributes_.size(); ++i) s += (i ? "," : "") + Dump(*n.attributes_[i]);
      s += "]";
    }
    if (!n.children_.empty() || k == Document) {
      s += "{";
      for (size_t i = 0; i < n.children_.size(); ++i) s += (i ? "," : "") + Dump(*n.children_[i]);
      s += "}";
    }
    return s;
  }

  // The indexed path of every text element (a leaf with a value) below `n`.
  static void LeafPaths(const XmlElementInfo& n, const std::string& prefix, std::vector<std::string>& out) {
    for (size_t i = 0; i < n.children_.size(); ++i) {
      const XmlElementInfo& c = *n.children_[i];
      if (c.GetKind() != TextElement && c.GetKind() != Element) continue;
      int index = 0;
      for (size_t j = 0; j <= i; ++j) index += n.children_[j]->GetName() == c.GetName();
      const std::string path = prefix + "/" + c.GetName() + "[" + std::to_string(index) + "]";
      if (c.GetKind() == TextElement)
        out.push_back(path);
      else
        LeafPaths(c, path, out);
    }
  }
};
