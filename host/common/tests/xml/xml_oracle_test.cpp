// The XML tree against an independent reader (xmllint on the host): what the writer produces is
// well-formed XML whose leaf values xmllint reads as GetValue does, and host-like messages inside
// the subset give xmllint's values; outside the subset the differences are listed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml_element_info.h"
#include "test_util.h"
#include "host_tools.h"
#include "xml_util.h"

namespace {

// For the host shell. The text must hold no single quote, which would end the quoting early.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

// Runs one xmllint query per (file, XPath expression) in one host shell; gives each string result.
// A query xmllint refuses gives "(error)".
std::vector<std::string> XPathStrings(const std::vector<std::pair<std::string, std::string>>& queries) {
  // Each query ends its output with "@@" and a newline, whether it succeeds or is refused, so
  // result i belongs to query i. A value that held this marker itself would be split in two.
  std::string script;
  for (const auto& q : queries) {
    script += "if xmllint --xpath " + Quote("string(" + q.second + ")") + " " + Quote(q.first) +
              " 2>/dev/null; then echo '@@'; else echo; echo '(error)@@'; fi\n";
  }
  std::string out;
  kt_test::RunHost(script, &out);
  std::vector<std::string> results;
  size_t from = 0;
  for (;;) {
    const size_t at = out.find("@@\n", from);
    if (at == std::string::npos) break;
    std::string one = out.substr(from, at - from);
    // At most one newline is taken off, the one that may stand between the value and the marker;
    // blanks and further newlines belong to the value.
    if (!one.empty() && one.back() == '\n') one.pop_back();
    // A refused query prints a newline and "(error)", 8 characters in all; whatever came before
    // them is dropped.
    if (one.size() >= 8 && one.compare(one.size() - 8, 8, "\n(error)") == 0) one = "(error)";
    results.push_back(one);
    from = at + 3;
  }
  return results;
}

// Writes through the Windows path but returns the host's path, the form a shell command needs. The
// folder must end with a backslash, as TempDir gives it.
std::string Write(const std::string& dir, const std::string& name, const std::string& bytes) {
  const std::string path = dir + name;
  EXPECT_TRUE(hc_test::WriteFileBytes(path, bytes));
  return hc_test::HostPath(path);
}

}  // namespace

TEST(XmlOracle, WriterOutputIsWellFormedAndLeafValuesAgree) {
  const std::string dir = hc_test::TempDir(L"xmlwriter");
  XmlFileInfo doc;
  std::string p, item;
  ASSERT_TRUE(doc.AddDeclaration("xml version=\"1.0\" encoding=\"UTF-8\""));
  ASSERT_TRUE(doc.AddDocType("DOCTYPE Reply"));
  ASSERT_TRUE(doc.AddStylesheet("xml-stylesheet type=\"text/xsl\" href=\"reply.xsl\""));
  ASSERT_TRUE(doc.AddElement("/Reply", p));
  ASSERT_TRUE(doc.AddAttribute(p, "id", "a\"b<c>&d'e &amp;"));
  ASSERT_TRUE(doc.AddComment(p, "reply to the host"));
  // Each value strains the encoder in its own way. "&foo;" must be written as "&amp;foo;", since a
  // bare reference to an undeclared entity would make the file ill-formed, while "&lt;" is kept as
  // a reference.
  const char* values[] = {"x<y & \"z\" 'w'", "&lt; stays a reference", "&foo; &#60; &", "  blanks  ", "", ">>"};
  for (const char* v : values) {
    // Adds a new Item on each turn and puts its indexed path into item, so the calls below reach
    // this element and not the first one.
    ASSERT_TRUE(doc.AddElement("/Reply/Item", item));
    ASSERT_TRUE(doc.AddChildElement(item, "Value", v, true));
    ASSERT_TRUE(doc.AddAttribute(item, "n", item));
  }
  // After the loop item still names the sixth Item, so Count becomes a second leaf there.
  ASSERT_TRUE(doc.AddChildElementF(item, "Count", "%d<%s>", 5, "&"));
  ASSERT_TRUE(doc.AddElement("/Reply/Deep/Er/Still", p));
  ASSERT_TRUE(doc.AddChildElement(p, "Leaf", "1", false));
  // Path indexes start at 1, so this fills the Item whose Value was written empty.
  ASSERT_TRUE(doc.SetValue("/Reply/Item[5]/Value", "set: \"q\" & <r>", true));

  std::string text;
  ASSERT_TRUE(doc.ToString(text));
  const std::string written = Write(dir, "written.xml", text);
  // The saved file is checked for well-formedness only; the values are queried in the file written
  // from the text.
  ASSERT_TRUE(doc.SaveToFile((dir + "saved.xml").c_str()));
  const std::string saved = hc_test::HostPath(dir + "saved.xml");
  std::string out;
  EXPECT_EQ(0, kt_test::RunHost("xmllint --noout " + Quote(written) + " " + Quote(saved), &out)) << out << text;

  std::vector<std::string> leaves;
  XmlTreeInspector::LeafPaths(doc, "", leaves);
  // Six values, Count and Leaf make 8 leaves.
  ASSERT_EQ(size_t(sizeof values / sizeof values[0]) + 2, leaves.size());
  std::vector<std::pair<std::string, std::string>> queries;
  for (const std::string& l : leaves) queries.push_back({written, l});
  const std::vector<std::string> got = XPathStrings(queries);
  ASSERT_EQ(leaves.size(), got.size());
  // The same path string serves as the XPath expression and as the GetValue path, so both readers
  // are asked for the same node.
  for (size_t i = 0; i < leaves.size(); ++i) EXPECT_EQ(got[i], doc.GetValue(leaves[i], true)) << leaves[i];
  // The reference in the input is kept by the encoder, so it reads back as its character.
  EXPECT_EQ("< stays a reference", doc.GetValue("/Reply/Item[2]/Value", true));
}

TEST(XmlOracle, HostMessagesInsideTheSubsetGiveXmllintsValues) {
  const std::string dir = hc_test::TempDir(L"xmlreader");
  // These stay within what both readers treat alike: double-quoted attributes, no self-closing
  // tags, and only blanks beside child elements. The last message checks that decoding is a single
  // pass: "&amp;lt;" must give "&lt;" and not "<".
  const char* messages[] = {
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<InitializePlugin>\n  <DeviceId>KT-S1 &amp; co</DeviceId>\n"
      "  <Settings>\n    <LogLevel>3</LogLevel>\n    <Path>C:\\Scans\\&lt;today&gt;</Path>\n  </Settings>\n"
      "  <!-- a comment -->\n  <Empty></Empty>\n</InitializePlugin>\n",
      "<ReceivePassThroughMessage><Method>GetCounters</Method><Arguments><Argument name=\"x\">a &quot;q&quot; "
      "&apos;s&apos;</Argument><Argument>  spaced\tout  </Argument></Arguments></ReceivePassThroughMessage>",
      "<!DOCTYPE Items>\n<?xml-stylesheet type=\"text/xsl\" href=\"i.xsl\"?>\n<Items>\n<Item a=\"1\">1</Item>\n"
      "<Item>&amp;amp;</Item>\n<Item>&amp;lt;</Item>\n</Items>",
  };
  std::vector<std::pair<std::string, std::string>> queries;
  std::vector<std::string> expected;
  int n = 0;
  for (const char* m : messages) {
    XmlFileInfo doc;
    ASSERT_TRUE(doc.Parse(m)) << m;
    const std::string file = Write(dir, "m" + std::to_string(n++) + ".xml", m);
    std::vector<std::string> leaves;
    XmlTreeInspector::LeafPaths(doc, "", leaves);
    // Without this, a tree that lost its leaves would add no queries and the comparison would pass
    // with nothing compared.
    ASSERT_GE(leaves.size(), 2u);
    for (const std::string& l : leaves) {
      queries.push_back({file, l});
      expected.push_back(doc.GetValue(l, true));
    }
  }
  // The queries of all messages go into one shell run; expected was filled in the same order.
  const std::vector<std::string> got = XPathStrings(queries);
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << queries[i].second;
}

// Every difference from xmllint, on documents outside the subset.
TEST(XmlOracle, DocumentsOutsideTheSubsetAndTheirDifferences) {
  const std::string dir = hc_test::TempDir(L"xmloutside");
  const std::string secretPath = dir + "secret.txt";
  // The file really exists with known content, so a reader that followed the entity would show the
  // word SECRET in its value.
  ASSERT_TRUE(hc_test::WriteFileBytes(secretPath, "SECRET-CONTENT"));
  const std::string secretUrl = "file://" + hc_test::HostPath(secretPath);
  struct Case {
    std::string what, input, path;
    bool ok;              // Parse's result
    std::string ours;     // GetValue(path, true)
    std::string xmllint;  // xmllint's string(path)
  };
  // Each level repeats the one before ten times: a is 10 characters, b 100, c 1000, so "&d;" would
  // expand to 10000.
  const std::string lol =
      "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
      "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]><r>&d;</r>";
  // In the first case "B/" stays open and takes C as its child, so /A/C is not found and gives an
  // empty text where xmllint gives 1. In the last case the comment ends at its first ">", and the
  // rest is dropped as text beside a child, so both readers still find B.
  const Case cases[] = {
      {"self-closing tag: the element stays open and takes its siblings", "<A><B/><C>1</C></A>", "/A/C", true, "",
       "1"},
      {"single-quoted attribute: the parse fails", "<A x='1'>v</A>", "/A", false, "", "v"},
      {"CDATA: read as an element, the text is lost", "<A><![CDATA[x<y]]></A>", "/A", true, "", "x<y"},
      {"numeric references are not decoded", "<A>&#60;&#x41;</A>", "/A", true, "&#60;&#x41;", "<A"},
      {"mixed content: the text beside children is dropped", "<A>t<B>1</B>u</A>", "/A", true, "", "t1u"},
      {"internal subset with an exponential entity set: nothing is expanded", lol, "/r", true, "", "(error)"},
      {"entity naming a local file: not read", "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secretUrl + "\">]><r>&x;</r>",
       "/r", true, "&x;", ""},
      {"comment holding \">\": cut there", "<A><!-- a > b --><B>1</B></A>", "/A/B", true, "1", "1"},
  };
  std::vector<std::pair<std::string, std::string>> queries;
  int n = 0;
  for (const Case& c : cases) {
    XmlFileInfo doc;
    EXPECT_EQ(c.ok, doc.Parse(c.input)) << c.what;
    // Queried even where the parse failed: the single-quoted case must then give an empty value,
    // not a partial one.
    EXPECT_EQ(c.ours, doc.GetValue(c.path, true)) << c.what;
    EXPECT_EQ(std::string::npos, doc.GetValue(c.path, true).find("SECRET")) << c.what;
    queries.push_back({Write(dir, "o" + std::to_string(n++) + ".xml", c.input), c.path});
  }
  const std::vector<std::string> got = XPathStrings(queries);
  // Refused queries count too, as "(error)"; a missing result would shift the later ones onto the
  // wrong case.
  ASSERT_EQ(sizeof cases / sizeof cases[0], got.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(cases[i].xmllint, got[i]) << cases[i].what;
}
