// The XML tree: the parser's trees for the subset and the quirks outside it, the entity and string
// functions, path queries, the builders, the text form and the files.
#include <gtest/gtest.h>
#include <share.h>

#include <string>

#include "xml_element_info.h"
#include "test_util.h"
#include "xml_util.h"

namespace {

std::string Dump(const XmlElementInfo& n) { return XmlTreeInspector::Dump(n); }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  out.reserve(s.size() * n);
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(XmlParse, TreesOfTheSubsetAndOutsideIt) {
  struct Case {
    const char* input;
    bool ok;
    const char* tree;
  };
  const Case cases[] = {
      // text is kept as written: blanks and references
      {"<A>  x  </A>", true, "{Text:A=\"  x  \"}"},
      {"<A>&lt;</A>", true, "{Text:A=\"&lt;\"}"},
      {"<A></A>", true, "{Text:A=\"\"}"},
      {"<A >v</A >", true, "{Text:A=\"v\"}"},
      {"< A >v</ A >", true, "{Elem:A{Elem:/}}"},
      // text beside children is dropped
      {"<A>t<B>1</B></A>", true, "{Elem:A{Text:B=\"1\"}}"},
      {"<A><B>1</B>x<C>2</C>y</A>", true, "{Elem:A{Text:B=\"1\",Text:C=\"2\"}}"},
      // comments: trimmed, and cut at the first ">"
      {"<!-- hi -->", true, "{Comment:-comment-=\"hi\"}"},
      {"<!-- a > b -->", true, "{Comment:-comment-=\"\"}"},
      {"<!---->", true, "{Comment:-comment-=\"\"}"},
      // declaration, stylesheet, DOCTYPE
      {"<?xml version=\"1.0\"?>", true, "{Decl:xml[Attr:version=\"1.0\"]}"},
      {"<?xml-stylesheet type=\"text/xsl\" href=\"a.xsl\"?>", true,
       "{Style:xml-stylesheet[Attr:type=\"text/xsl\",Attr:href=\"a.xsl\"]}"},
      {"<!DOCTYPE Reply>", true, "{DocType:DOCTYPE=\"DOCTYPE Reply\"}"},
      {"<!DOCTYPE r [<!ENTITY a \"b\">]><r>x</r>", true,
       "{DocType:DOCTYPE=\"DOCTYPE r [<!ENTITY a \"b\"\",Text:r=\"x\"}"},
      // attributes: double quotes only, empty values, "=" at the start of the rest ends the list
      {"<A x=\"1\" y = \"2\">v</A>", true, "{Text:A=\"v\"[Attr:x=\"1\",Attr:y=\"2\"]}"},
      {"<A x=\"\" y=\"2\">v</A>", true, "{Text:A=\"v\"[Attr:x=\"\",Attr:y=\"2\"]}"},
      {"<A x=\"a>b\">v</A>", true, "{Text:A=\"b\">v\"[Attr:x=\"a\"]}"},
      {"<A x='1'>v</A>", false, "{}"},
      {"<A x=>v</A>", false, "{}"},
      {"<A x=\"1>v</A>", true, "{Text:A=\"v\"[Attr:x=\"1\"]}"},
      // self-closing tags and other instructions stay open
      {"<A><B/></A>", true, "{Elem:A{Elem:B/{Elem:/A}}}"},
      {"<A x=\"1\"/><B>2</B>", true, "{Elem:A[Attr:x=\"1\"]{Text:B=\"2\"}}"},
      {"<?pi x?><A>1</A>", true, "{Elem:?pi{Text:A=\"1\"}}"},
      // unclosed elements and foreign closing tags take the rest
      {"<A><B>1</B>", true, "{Elem:A{Text:B=\"1\"}}"},
      {"<A>x</B>y", true, "{Elem:A{Elem:/B}}"},
      {"<A>x", true, "{Elem:A}"},
      // only the blank separates a name
      {"<A\tB>v</A\tB>", true, "{Text:A\tB=\"v\"}"},
      // no markup
      {"", true, "{}"},
      {"plain text", true, "{}"},
      {"<", true, "{}"},
      // the partial tree stays after a failure
      // (every enclosing element fails with it, so the document keeps what came before)
      {"<X>0</X><R><A>1</A><B x='2'>3</B><C>4</C></R>", false, "{Text:X=\"0\"}"},
  };
  for (const Case& c : cases) {
    XmlFileInfo doc;
    EXPECT_EQ(c.ok, doc.Parse(c.input)) << c.input;
    EXPECT_EQ(c.tree, Dump(doc)) << c.input;
  }
}

TEST(XmlParse, ContainerFlagAndSingleNodes) {
  XmlFileInfo doc;
  std::string text = "<A></A><B></B>";
  EXPECT_TRUE(doc.ParseElement(text, true));
  EXPECT_EQ("{Elem:A,Elem:B}", Dump(doc));

  // On a node that is not a document: the first item only, and the rest stays in the text.
  XmlElementInfo node;
  text = "junk<A>1</A><B>2</B>";
  EXPECT_TRUE(node.ParseElement(text, false));
  EXPECT_EQ("Text:A=\"1\"", Dump(node));
  EXPECT_EQ("<B>2</B>", text);
  // Without a tag it fails and removes nothing.
  text = "no tag";
  EXPECT_FALSE(node.ParseElement(text, false));
  EXPECT_EQ("no tag", text);
  text = "<A";
  EXPECT_FALSE(node.ParseElement(text, false));

  XmlElementInfo attr;
  text = "  x = \"1\" y=\"2\"";
  EXPECT_TRUE(attr.ParseAttribute(text));
  EXPECT_EQ("Attr:x=\"1\"", Dump(attr));
  EXPECT_EQ(" y=\"2\"", text);

  XmlElementInfo named;
  text = "  N a=\"1\"";
  EXPECT_TRUE(named.ParseName(text));
  EXPECT_EQ("N", named.GetName());
  EXPECT_EQ(" a=\"1\"", text);
}

TEST(XmlParse, ReparsingClearsTheOldTree) {
  XmlFileInfo doc;
  ASSERT_TRUE(doc.Parse("<A><B>1</B></A>"));
  ASSERT_TRUE(doc.Parse("<C>2</C>"));
  EXPECT_EQ("{Text:C=\"2\"}", Dump(doc));
  EXPECT_EQ(Document, doc.GetKind());
  doc.Clear();
  EXPECT_EQ("{}", Dump(doc));
  XmlElementInfo plain;
  EXPECT_EQ(Unparsed, plain.GetKind());
  EXPECT_EQ(Document, XmlElementInfo(true).GetKind());
}

// Nesting up to the limit parses; one level more fails like a failed nested item and keeps the
// levels above it.
TEST(XmlParse, DepthLimit) {
  XmlFileInfo doc;
  EXPECT_TRUE(doc.Parse(Repeat("<A>", kXmlMaxDepth) + "v" + Repeat("</A>", kXmlMaxDepth)));
  EXPECT_EQ("v", doc.GetValue(Repeat("/A", kXmlMaxDepth), false));
  EXPECT_FALSE(doc.Parse("<K>k</K>" + Repeat("<A>", kXmlMaxDepth + 1) + "v" + Repeat("</A>", kXmlMaxDepth + 1)));
  EXPECT_EQ("{Text:K=\"k\"}", Dump(doc));
  // A single node reads as many levels below its own as the limit allows.
  XmlElementInfo node;
  std::string text = Repeat("<A>", kXmlMaxDepth + 1);
  EXPECT_TRUE(node.ParseElement(text, false));
  text = Repeat("<A>", kXmlMaxDepth + 2);
  EXPECT_FALSE(node.ParseElement(text, false));
}

TEST(XmlEntities, EncodeEscapeDecode) {
  struct Case {
    const char* in;
    bool changed;
    const char* out;
  };
  const Case encode[] = {
      {"a<b & c", true, "a&lt;b &amp; c"},
      {"x &lt; y", false, "x &lt; y"},
      {"'q'", true, "&apos;q&apos;"},
      {"a & b", false, "a &amp; b"},  // only the four count
      {"\"<>'", true, "&quot;&lt;&gt;&apos;"},
      {"&amp;&foo;&lt", false, "&amp;&amp;foo;&amp;lt"},
      {"&quot;&apos;&gt;", false, "&quot;&apos;&gt;"},
      {"", false, ""},
  };
  for (const Case& c : encode) {
    std::string s = c.in;
    EXPECT_EQ(c.changed, EncodeXmlEntities(s)) << c.in;
    EXPECT_EQ(c.out, s) << c.in;
    std::string again = s;
    EncodeXmlEntities(again);
    EXPECT_EQ(s, again) << "encoding is idempotent: " << c.in;
  }
  const Case escape[] = {
      {"none", false, "none"},
      {"a&b", true, "a&amp;b"},
      {"&amp;&AMP;&", true, "&amp;&amp;AMP;&amp;"},
      {"&lt&gt;", true, "&amp;lt&gt;"},
  };
  for (const Case& c : escape) {
    std::string s = c.in;
    EXPECT_EQ(c.changed, EscapeAmpersands(s)) << c.in;
    EXPECT_EQ(c.out, s) << c.in;
  }
  const Case decode[] = {
      {"&lt;a&gt;&amp;", true, "<a>&"},
      {"plain & simple &foo;", false, "plain & simple &foo;"},
      {"&amp;lt;", true, "&lt;"},  // one pass: what a reference yields is not read again
      {"&amp;amp;", true, "&amp;"},
      {"&quot;&apos;", true, "\"'"},
      {"&&lt;;", true, "&<;"},
      {"&lt", false, "&lt"},
  };
  for (const Case& c : decode) {
    std::string s = c.in;
    EXPECT_EQ(c.changed, DecodeXmlEntities(s)) << c.in;
    EXPECT_EQ(c.out, s) << c.in;
  }
  // Decoding an encoded text gives the text back.
  for (const char* t : {"a<b & c>\"d\" 'e'", "x &amp;lt; y", "&&&;;", "&lt;"}) {
    // Every "&" written as a reference first, as a writer of plain text does.
    std::string raw = t;
    std::string enc;
    for (char ch : raw) enc += ch == '&' ? std::string("&amp;") : std::string(1, ch);
    EncodeXmlEntities(enc);
    DecodeXmlEntities(enc);
    EXPECT_EQ(raw, enc) << t;
  }
}

TEST(XmlStrings, Helpers) {
  std::string s = "aaa";
  EXPECT_EQ(3, ReplaceAll(s, "a", "aa"));
  EXPECT_EQ("aaaaaa", s);
  EXPECT_EQ(0, ReplaceAll(s, "", "x"));
  EXPECT_EQ(2, ReplaceAll(s, "aaa", "b"));
  EXPECT_EQ("bb", s);

  s = " /a/b/ ";
  TrimChars(s, " /");
  EXPECT_EQ("a/b", s);
  s = "////";
  TrimLeftChars(s, "/");
  EXPECT_EQ("", s);
  s = "xy  ";
  TrimRightChars(s, " ");
  EXPECT_EQ("xy", s);
  EXPECT_EQ("ab", TextBefore("ab/cd", "/"));
  EXPECT_EQ("abcd", TextBefore("abcd", "/"));

  size_t start = 0, length = 0;
  EXPECT_TRUE(FindTagBounds("ab<cd>ef", start, length));
  EXPECT_EQ(2u, start);
  EXPECT_EQ(4u, length);
  EXPECT_FALSE(FindTagBounds("ab>cd", start, length));
  EXPECT_FALSE(FindTagBounds("ab<cd", start, length));

  std::string c = "Item[12]";
  EXPECT_EQ(12, ParsePathIndex(c));
  EXPECT_EQ("Item", c);
  for (const char* keep : {"Item[]", "Item[x]", "Item", "Item[1a]", "[", "]"}) {
    c = keep;
    EXPECT_EQ(1, ParsePathIndex(c)) << keep;
    EXPECT_EQ(keep, c);
  }
  c = "Item[0]";
  EXPECT_EQ(0, ParsePathIndex(c));

  EXPECT_EQ("A", FirstPathComponent(" /A/B/ "));
  EXPECT_EQ("B/C", RestOfPath("A/B/C"));
  EXPECT_EQ("A", RestOfPath("A"));
  std::string t;
  EXPECT_TRUE(BuildElementText("A", t));
  EXPECT_EQ("<A></A>", t);
  EXPECT_TRUE(BuildElementText("/A/B/", t));
  EXPECT_EQ("<A><B></B></A>", t);
  EXPECT_FALSE(BuildElementText(" / ", t));
  EXPECT_EQ("", Indent(0));
  EXPECT_EQ("    ", Indent(2));
}

TEST(XmlFormat, C99Rules) {
  EXPECT_EQ("5 items", FormatText("%d items", 5));
  EXPECT_EQ("no format", FormatText("no format"));
  // Longer than the first buffer: the whole text, not an error.
  const std::string longText(300, 'x');
  EXPECT_EQ(longText + "!", FormatText("%s!", longText.c_str()));
  EXPECT_EQ(std::string(255, 'y'), FormatText("%s", std::string(255, 'y').c_str()));
  EXPECT_EQ(std::string(256, 'y'), FormatText("%s", std::string(256, 'y').c_str()));
  EXPECT_EQ("-1 ffffffff 3.50 12345678901", FormatText("%d %x %.2f %lld", -1, 0xFFFFFFFFu, 3.5, 12345678901LL));
  XmlFileInfo doc;
  std::string path;
  ASSERT_TRUE(doc.AddElement("/R", path));
  EXPECT_TRUE(doc.AddChildElementF(path, "Long", "%s<", longText.c_str()));
  EXPECT_EQ(longText + "&lt;", doc.GetValue("/R/Long", false));
  EXPECT_TRUE(doc.SetValueF("/R/Long", "%u&", 7u));
  EXPECT_EQ("7&amp;", doc.GetValue("/R/Long", false));
}

TEST(XmlPaths, QueriesOnAParsedMessage) {
  XmlFileInfo doc;
  ASSERT_TRUE(doc.Parse("<R><V>a</V><V>b</V><W>&lt;x&gt;</W></R>"));
  struct Case {
    const char* path;
    const char* value;
    bool exists;
  };
  const Case cases[] = {
      {"/R/V[2]", "b", true},   {"/R/V[3]", "", false},  {"R/V", "a", true},    {"/R/V[1]", "a", true},
      {"/R/V[0]", "", false},   {"/R/X", "", false},     {"", "", true},       {"/", "", true},
      {"/R/V/", "", true},      {" /R/V ", "a", true},   {"/r/v", "", false},  {"//R", "", false},
      {"/R/W", "<x>", true},    {"/R/V/Z", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value, doc.GetValue(c.path, true)) << c.path;
    EXPECT_EQ(c.exists, doc.Exists(c.path)) << c.path;
  }
  EXPECT_EQ("&lt;x&gt;", doc.GetValue("/R/W", false));
  EXPECT_EQ(2, doc.CountElements("/R/V"));
  EXPECT_EQ(1, doc.CountElements("R"));
  EXPECT_EQ(0, doc.CountElements("/R/V[1]"));  // an index is part of the compared name here
  EXPECT_EQ(0, doc.CountElements("/X/V"));

  size_t position = 99;
  std::string path = "/R/V[2]";
  XmlElementInfo* r = doc.FindChild(path, position);
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(0u, position);
  EXPECT_EQ("/V[2]", path);
  ASSERT_NE(nullptr, r->FindChild(path, position));
  EXPECT_EQ(1u, position);
  EXPECT_EQ("", path);
  path = "/Q[2]";
  EXPECT_EQ(nullptr, r->FindChild(path, position));
  EXPECT_EQ(3u, position);
  EXPECT_EQ("Q", path);

  EXPECT_TRUE(doc.RemoveElement("/R/V[1]"));
  EXPECT_EQ(1, doc.CountElements("/R/V"));
  EXPECT_EQ("b", doc.GetValue("/R/V[1]", false));
  EXPECT_FALSE(doc.RemoveElement("/R/V[2]"));
  EXPECT_FALSE(doc.RemoveElement(""));
  EXPECT_TRUE(doc.RemoveElement("R"));
  EXPECT_EQ("{}", Dump(doc));
}

TEST(XmlBuild, AddElementGivesIndexedPaths) {
  XmlFileInfo doc;
  std::string out = "stale";
  EXPECT_TRUE(doc.AddElement("/A", out));
  EXPECT_EQ("/A[1]", out);
  EXPECT_TRUE(doc.AddElement("/A", out));
  EXPECT_EQ("/A[2]", out);

  XmlFileInfo d2;
  EXPECT_TRUE(d2.AddElement("/A/B", out));
  EXPECT_EQ("/A[1]/B[1]", out);
  EXPECT_TRUE(d2.AddElement("/A/B", out));
  EXPECT_EQ("/A[1]/B[2]", out);
  EXPECT_TRUE(d2.AddElement(" /A/B/ ", out));
  EXPECT_EQ("/A[1]/B[3]", out);
  EXPECT_TRUE(d2.AddElement("/A[1]/B[2]/C", out));
  EXPECT_EQ("/A[1]/B[2]/C[1]", out);
  // An index no element has: a new element with the bare name.
  EXPECT_TRUE(d2.AddElement("/A[5]/D", out));
  EXPECT_EQ("/A[2]/D[1]", out);
  EXPECT_EQ("{Elem:A{Elem:B,Elem:B{Elem:C},Elem:B},Elem:A{Elem:D}}", Dump(d2));
  EXPECT_FALSE(d2.AddElement("", out));
  EXPECT_FALSE(d2.AddElement("/A B", out));
  // The path fed back reaches the element.
  std::string p;
  ASSERT_TRUE(d2.AddElement("/A/B", p));
  EXPECT_TRUE(d2.AddChildElement(p, "N", "v", false));
  EXPECT_EQ("v", d2.GetValue("/A/B[4]/N", false));

  // An element created with nothing in it is written as two lines.
  XmlFileInfo d3;
  ASSERT_TRUE(d3.AddElement("/E", out));
  std::string text;
  EXPECT_TRUE(d3.ToString(text));
  EXPECT_EQ("<E>\n</E>\n", text);
}

TEST(XmlBuild, ChildrenAttributesCommentsAndValues) {
  XmlFileInfo doc;
  std::string a;
  ASSERT_TRUE(doc.AddElement("/A", a));
  EXPECT_TRUE(doc.AddChildElement("/A[1]", "Name", "x<y", true));
  EXPECT_EQ("x<y", doc.GetValue("/A/Name", true));
  EXPECT_EQ("x&lt;y", doc.GetValue("/A/Name", false));
  EXPECT_FALSE(doc.AddChildElement("/A", "Item Number", "1", true));
  EXPECT_FALSE(doc.AddChildElement("/B", "C", "1", true));
  EXPECT_TRUE(doc.AddChildElement("", "B", "1", false));
  EXPECT_FALSE(doc.AddChildElement("/", "B", "1", false));
  // Without encoding, markup in the value becomes children.
  EXPECT_TRUE(doc.AddChildElement("/A", "M", "<X>1</X><Y>2</Y>", false));
  EXPECT_EQ("2", doc.GetValue("/A/M/Y", false));

  // A text element with blank text can take a child and becomes an element; with text it cannot.
  XmlFileInfo t;
  ASSERT_TRUE(t.Parse("<R><S>  </S><T>x</T></R>"));
  EXPECT_TRUE(t.AddChildElement("/R/S", "C", "1", false));
  EXPECT_FALSE(t.AddChildElement("/R/T", "C", "1", false));
  EXPECT_EQ("{Elem:R{Elem:S{Text:C=\"1\"},Text:T=\"x\"}}", Dump(t));

  // Attributes: encoded, so the whole value stays.
  EXPECT_TRUE(t.AddAttribute("/R", "k", "a\"b<c&d"));
  EXPECT_FALSE(t.AddAttribute("/Q", "k", "v"));
  EXPECT_EQ("Attr:k=\"a&quot;b&lt;c&amp;d\"", Dump(XmlTreeInspector::AttributeAt(XmlTreeInspector::Child(t, 0), 0)));

  // Comments: under an element, at the top, and not under a missing one.
  EXPECT_TRUE(t.AddComment("/R", "  note  "));
  EXPECT_TRUE(t.AddComment(" / ", "top"));
  EXPECT_FALSE(t.AddComment("/Q", "x"));
  EXPECT_EQ("{Elem:R[Attr:k=\"a&quot;b&lt;c&amp;d\"]{Elem:S{Text:C=\"1\"},Text:T=\"x\",Comment:-comment-=\"note\"},"
            "Comment:-comment-=\"top\"}",
            Dump(t));

  // Values: set on the target, encoded when asked; the kind stays.
  EXPECT_TRUE(t.SetValue("/R/T", "a&b", true));
  EXPECT_EQ("a&amp;b", t.GetValue("/R/T", false));
  EXPECT_TRUE(t.SetValue("/R", "hidden", false));
  EXPECT_EQ("hidden", t.GetValue("/R", false));
  EXPECT_FALSE(t.SetValue("/R/Q", "v", false));
  std::string text;
  t.ToString(text);
  EXPECT_EQ(std::string::npos, text.find("hidden"));
}

TEST(XmlBuild, DeclarationDocTypeStylesheetAndTheTextForm) {
  XmlFileInfo doc;
  std::string p;
  ASSERT_TRUE(doc.AddElement("/A", p));
  ASSERT_TRUE(doc.AddChildElement(p, "B", "1", false));
  ASSERT_TRUE(doc.AddChildElement(p, "C", "2", false));
  std::string text;
  EXPECT_TRUE(doc.ToString(text));
  EXPECT_EQ("<A>\n  <B>1</B>\n  <C>2</C>\n</A>\n", text);

  EXPECT_TRUE(doc.AddDocType("DOCTYPE A"));
  EXPECT_TRUE(doc.AddStylesheet("xml-stylesheet href=\"s.xsl\""));
  EXPECT_TRUE(doc.AddDeclaration("xml version=\"1.0\""));
  EXPECT_TRUE(doc.AddDeclaration("xml version=\"1.1\""));  // replaces the first
  EXPECT_TRUE(doc.AddAttribute("/A", "id", "7"));
  EXPECT_TRUE(doc.AddComment("/A", "c"));
  EXPECT_TRUE(doc.ToString(text));
  EXPECT_EQ(
      "<?xml version=\"1.1\"?>\n<A id=\"7\">\n  <B>1</B>\n  <C>2</C>\n  <!-- c -->\n</A>\n<!DOCTYPE A>\n"
      "<?xml-stylesheet href=\"s.xsl\"?>\n",
      text);
  EXPECT_FALSE(doc.AddDeclaration("xml version='1'"));

  // A text element's attributes are not written; the declaration is never indented; an
  // element's nested levels are two blanks each.
  XmlFileInfo t;
  ASSERT_TRUE(t.Parse("<R><S a=\"1\">v</S><T><U>w</U></T></R>"));
  std::string out = "kept:";
  EXPECT_TRUE(t.Write(out, 1));
  EXPECT_EQ("kept:<R>\n  <S>v</S>\n  <T>\n    <U>w</U>\n  </T>\n</R>\n", out);
  XmlElementInfo& r = const_cast<XmlElementInfo&>(XmlTreeInspector::Child(t, 0));
  out.clear();
  EXPECT_TRUE(r.Write(out, 1));
  EXPECT_EQ("  <R>\n    <S>v</S>\n    <T>\n      <U>w</U>\n    </T>\n  </R>\n", out);

  XmlFileInfo empty;
  EXPECT_TRUE(empty.ToString(text));
  EXPECT_EQ("", text);
}

TEST(XmlFile, SaveWritesCrLfAndLoadGivesTheParsedTree) {
  const std::string dir = hc_test::TempDir(L"xmlfile");
  const std::string path = dir + "doc.xml";
  XmlFileInfo doc;
  std::string p;
  ASSERT_TRUE(doc.AddDeclaration("xml version=\"1.0\""));
  ASSERT_TRUE(doc.AddElement("/Reply/Item", p));
  ASSERT_TRUE(doc.AddChildElement(p, "Name", "a\r\nb", true));
  ASSERT_TRUE(doc.SaveToFile(path.c_str()));
  std::string text;
  doc.ToString(text);
  const std::string bytes = hc_test::ReadFileBytes(path);
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // A CR already in a value is written as it is, its LF expanded as every other.
  EXPECT_EQ(crlf, bytes);
  EXPECT_NE(std::string::npos, bytes.find("<?xml version=\"1.0\"?>\r\n<Reply>\r\n  <Item>\r\n"));

  XmlFileInfo loaded, parsed;
  ASSERT_TRUE(loaded.LoadFromFile(path.c_str()));
  ASSERT_TRUE(parsed.Parse(text));
  EXPECT_EQ(Dump(parsed), Dump(loaded));
  EXPECT_EQ("a\r\nb", loaded.GetValue("/Reply/Item/Name", true));

  EXPECT_FALSE(loaded.LoadFromFile((dir + "missing.xml").c_str()));
  EXPECT_FALSE(doc.SaveToFile((dir + "no\\such\\folder\\x.xml").c_str()));
  // A file open elsewhere for writing can still be read.
  FILE* other = _fsopen(path.c_str(), "ab", _SH_DENYNO);
  ASSERT_NE(nullptr, other);
  EXPECT_TRUE(loaded.LoadFromFile(path.c_str()));
  fclose(other);
}
