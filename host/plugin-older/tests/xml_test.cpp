// The XML documents, the option reader and the wrapper's name tables and image map: pure code.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "brenvik_api_wrapper.h"
#include "older_host_stand_in.h"
#include "plugin_ini_file_reader.h"
#include "xml_file_info.h"
#include "host_tools.h"

using namespace plugin_xml;

namespace {

std::string Written(const XmlElementInfo& node) {
  AString text;
  node.GetXmlText(text);
  return text.c_str();
}

// Writes `text` to a file and runs xmllint with `arguments` on it; its exit code and output.
int Xmllint(const std::string& text, const std::string& arguments, std::string* output) {
  const std::wstring dir = kt_test::MakeTempDir(L"older-xml");
  const std::wstring file = dir + L"\\doc.xml";
  // Binary mode keeps the line ends as they were written, so xmllint sees the same bytes. When the
  // file cannot be opened, -1 fails the callers' check for exit code 0.
  FILE* f = _wfopen(file.c_str(), L"wb");
  if (!f) return -1;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
  return kt_test::RunHost("xmllint " + arguments + " '" + kt_test::UnixPath(file) + "'", output);
}

}  // namespace

TEST(OlderXml, ParsingEdgeCases) {
  struct Case {
    const char* text;
    const char* path;
    // -1 means that the path is not found; another value counts as found.
    int kind;
    const char* value;
  };
  // Indexes count from 1, so b[2] holds "2" and b[3] does not exist when there is one b. An index
  // that is not a number stays part of the name, as in "b[x]". Names are matched with regard to
  // case, the leading slash may be left out, and blanks around a value are kept.
  const Case cases[] = {
      {"<a>x</a>", "/a", XmlNodeText, "x"},
      {"<a></a>", "/a", XmlNodeText, ""},
      {"<a><b>1</b></a>", "/a", XmlNodeElement, ""},
      {"<a><b>1</b></a>", "/a/b", XmlNodeText, "1"},
      {"<a><b>1</b><b>2</b></a>", "/a/b[2]", XmlNodeText, "2"},
      {"<a><b>1</b><b>2</b></a>", "a/b[1]", XmlNodeText, "1"},
      {"<a><b[x]>3</b[x]></a>", "/a/b[x]", XmlNodeText, "3"},
      {"<a><b>1</b></a>", "/a/b[3]", -1, ""},
      {"<a> spaced </a>", "/a", XmlNodeText, " spaced "},
      {"<a>&lt;&amp;&amp;</a>", "/a", XmlNodeText, "<&&"},
      {"<a><c>1</c></a>", "/a/B", -1, ""},
      {"<a k=\"v\">t</a>", "/a", XmlNodeText, "t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " " + c.path);
    XmlFileInfo d;
    ASSERT_TRUE(d.ParseString(c.text));
    EXPECT_EQ(c.kind != -1, d.PathExists(c.path));
    EXPECT_STREQ(c.value, d.GetValue(c.path, true));
  }
  XmlFileInfo d;
  ASSERT_TRUE(d.ParseString("<a>x</a>"));
  EXPECT_STREQ("", d.GetValue("/"));
  EXPECT_TRUE(d.PathExists("/"));
  EXPECT_TRUE(d.PathExists(""));
  // A blank in the path of a value reads as "__".
  XmlFileInfo b;
  ASSERT_TRUE(b.ParseString("<x__y>v</x__y>"));
  EXPECT_STREQ("v", b.GetValue("/x y"));
}

TEST(OlderXml, DeclarationCommentAndElementRoundTrip) {
  XmlFileInfo d;
  ASSERT_TRUE(d.ParseString("<?xml version=\"1.0\"?>\n<!-- note -->\n<a><b>1</b><c k=\"v\">2</c></a>"));
  // The line breaks between the nodes do not become children. The ASSERT guards the indexing that
  // follows.
  ASSERT_EQ(3u, d.Children().size());
  EXPECT_EQ(XmlNodeDeclaration, d.Children()[0]->Kind());
  EXPECT_EQ(XmlNodeComment, d.Children()[1]->Kind());
  EXPECT_STREQ("note", d.Children()[1]->Value());
  EXPECT_EQ(XmlNodeElement, d.Children()[2]->Kind());
  // The attribute of a text element is lost when written back.
  EXPECT_EQ("<?xml version=\"1.0\"?>\n<!-- note -->\n<a>\n  <b>1</b>\n  <c>2</c>\n</a>\n", Written(d));
  XmlFileInfo t;
  // Here e has a child, so unlike the text element c above it keeps its attribute when written.
  // Each level is indented by two blanks.
  ASSERT_TRUE(t.ParseString("<!DOCTYPE x><?xml-stylesheet href=\"s.xsl\"?><r><e a=\"1\"><f>2</f></e></r>"));
  EXPECT_EQ(XmlNodeDoctype, t.Children()[0]->Kind());
  EXPECT_STREQ("DOCTYPE x", t.Children()[0]->Value());
  EXPECT_EQ(XmlNodeStylesheet, t.Children()[1]->Kind());
  EXPECT_EQ("<!DOCTYPE x>\n<?xml-stylesheet href=\"s.xsl\"?>\n<r>\n  <e a=\"1\">\n    <f>2</f>\n  </e>\n</r>\n",
            Written(t));
}

TEST(OlderXml, MalformedInputFailsAndMissingEndTagTakesTheRest) {
  const std::string deep = std::string(10000 * 3, ' ');
  // Missing end tags alone are accepted, as the case listed after this one shows, so this text can
  // fail just for its depth.
  std::string nested;
  for (int i = 0; i < 10000; ++i) nested += "<e>";
  struct Case {
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"<a", false},                     // no ">"
      {"<a k=v>x</a>", false},           // unquoted attribute
      {"<a><b>1</b><c", false},          // cut inside a tag
      {"<a k=\"v>x</a>", false},         // cut inside an attribute
      {nested, false},                   // too deep
      {"<a><b>1</b><c>2</c>", true},     // missing end tag of a
      {"plain text", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 30));
    XmlFileInfo d;
    EXPECT_EQ(c.ok, d.ParseString(c.text.c_str()));
  }
  XmlFileInfo d;
  ASSERT_TRUE(d.ParseString("<a><b>1</b><c>2</c>"));
  // Count ignores a slash at either end and blanks around the path, and gives 0 when the parent is
  // not there.
  EXPECT_EQ(1, d.Count("/a/"));
  EXPECT_EQ(1, d.Count(" a/b "));
  EXPECT_EQ(0, d.Count("x/b"));
  EXPECT_EQ(0, d.Count("a/b[1]"));  // an index is not parsed in the last name
  EXPECT_STREQ("2", d.GetValue("/a/c"));
  // A missing end tag of a text element: the element takes the rest as children.
  XmlFileInfo r;
  ASSERT_TRUE(r.ParseString("<a><b>1<c>2</c></a>"));
  EXPECT_STREQ("2", r.GetValue("/a/b/c"));
}

TEST(OlderXml, Entities) {
  struct Case {
    const char* in;
    const char* encoded;
    bool special;
  };
  // The return value tells whether one of < > " ' was replaced; an ampersand alone changes the
  // text but returns false. An ampersand that already begins a known entity is left, so "a &amp;
  // b" is not encoded twice, while "&unknown;" becomes "&amp;unknown;".
  const Case cases[] = {
      {"a & b & c", "a &amp; b &amp; c", false},
      {"a &amp; b", "a &amp; b", false},
      {"x<y", "x&lt;y", true},
      {"\"q\" 'a' >", "&quot;q&quot; &apos;a&apos; &gt;", true},
      {"&unknown; &lt;", "&amp;unknown; &lt;", false},
  };
  for (const Case& c : cases) {
    AString text = c.in;
    EXPECT_EQ(c.special, EncodeEntities(text)) << c.in;
    EXPECT_STREQ(c.encoded, text) << c.in;
  }
  AString decoded = "&lt;&amp;&amp;";
  EXPECT_TRUE(DecodeEntities(decoded));
  EXPECT_STREQ("<&&", decoded);
  AString plain = "none";
  EXPECT_FALSE(DecodeEntities(plain));
}

TEST(OlderXml, BuildingDocuments) {
  XmlFileInfo d;
  AString first, second;
  // The parent is reused if it exists, while the last element is added each time. The path handed
  // back carries the indexes, so second points at Command[2] and a later call with it cannot hit
  // the first one.
  ASSERT_TRUE(d.CreateElementPath("/Unsupported/Command", first));
  ASSERT_TRUE(d.CreateElementPath("/Unsupported/Command", second));
  EXPECT_STREQ("/Unsupported[1]/Command[1]", first);
  EXPECT_STREQ("/Unsupported[1]/Command[2]", second);
  // A name may hold "#" but no blank, and a parent that does not exist is refused instead of being
  // created.
  EXPECT_TRUE(d.AddElement(second, "Side#", "%d", 1));
  EXPECT_FALSE(d.AddElement(second, "Two words", "%s", "x"));
  EXPECT_FALSE(d.AddElement("/Missing", "N", "%s", "x"));
  // Outside text goes in as a value, never as a format.
  EXPECT_TRUE(d.AddElement(first, "Name", "%s", "100% <sure> %s"));
  EXPECT_STREQ("100% <sure> %s", d.GetValue("/Unsupported/Command/Name"));
  // Replaces the 1 written above. GetValue decodes the value unless its second argument is false,
  // so the same element reads as "a&b" or as "a&amp;b".
  EXPECT_TRUE(d.SetValue("/Unsupported/Command[2]/Side#", "%s", "a&b"));
  EXPECT_STREQ("a&b", d.GetValue("/Unsupported/Command[2]/Side#"));
  EXPECT_STREQ("a&amp;b", d.GetValue("/Unsupported/Command[2]/Side#", false));
  EXPECT_EQ(2, d.Count("Unsupported/Command"));
  EXPECT_TRUE(d.Remove("/Unsupported/Command[2]"));
  EXPECT_EQ(1, d.Count("Unsupported/Command"));
  XmlFileInfo w;
  AString a;
  w.CreateElementPath("a", a);
  w.AddElement(a, "b", "%s", "1");
  w.AddElement(a, "c", "%s", "2");
  EXPECT_EQ("<a>\n  <b>1</b>\n  <c>2</c>\n</a>\n", Written(w));
  // An element created empty stays an element when parsed back.
  XmlFileInfo e;
  AString empty;
  e.CreateElementPath("/Empty", empty);
  EXPECT_EQ("<Empty>\n</Empty>\n", Written(e));
  EXPECT_TRUE(e.SetDeclaration("xml version=\"1.0\""));
  EXPECT_EQ("<?xml version=\"1.0\"?>\n<Empty>\n</Empty>\n", Written(e));
}

TEST(OlderXml, WrittenDocumentsAreWellFormedAndReadLikeXpath) {
  XmlFileInfo d;
  AString root, general;
  d.CreateElementPath("/DeviceConfiguration", root);
  d.CreateElementPath(root + "/General", general);
  d.AddElement(general, "Make", "%s", "Br&nvik <\"x'>");
  d.AddElement(general, "Model", "%s", "KT-70");
  AString ocr;
  d.CreateElementPath(root + "/OcrReader1", ocr);
  d.AddElement(ocr, "Fonts", "%s", "E13B,OCRB");
  const std::string text = Written(d);
  std::string out;
  EXPECT_EQ(0, Xmllint(text, "--noout", &out)) << out;
  for (const char* path : {"/DeviceConfiguration/General/Make", "/DeviceConfiguration/General/Model",
                           "/DeviceConfiguration/OcrReader1/Fonts"}) {
    std::string value;
    // xmllint evaluates the same path as an independent reader; line ends closing its output are
    // removed before it is compared with the decoded value.
    ASSERT_EQ(0, Xmllint(text, std::string("--xpath 'string(") + path + ")'", &value));
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    EXPECT_EQ(value, std::string(d.GetValue(path).c_str())) << path;
  }
}

TEST(OlderOptionReader, LooksUpWithoutRegardToCase) {
  PluginIniFileReader r;
  r.SetXml("<?xml version=\"1.0\"?><GenericOptions><OptionalDevices><NeedImaging>True</NeedImaging>"
           "<Count>12</Count><Word>abc</Word></OptionalDevices></GenericOptions>",
           "GenericOptions");
  EXPECT_EQ(0, r.m_text.Find("<?xml version=\"1.0\"?>"));
  EXPECT_TRUE(r.GetBool("OptionalDevices", "NeedImaging"));
  EXPECT_STREQ("True", r.GetXmlValue("/GenericOptions/OptionalDevices/NeedImaging"));
  EXPECT_TRUE(r.GetBool("optionaldevices", "NEEDIMAGING"));
  EXPECT_EQ(12, r.GetInt("OptionalDevices", "Count", 5));
  // The default stands in for a missing entry and not for an unreadable one: "abc" gives 0, while
  // Missing gives 5.
  EXPECT_EQ(0, r.GetInt("OptionalDevices", "Word", 5));
  EXPECT_EQ(5, r.GetInt("OptionalDevices", "Missing", 5));
  EXPECT_STREQ("dflt", r.GetString("OptionalDevices", "Missing", "dflt"));
  EXPECT_FALSE(r.GetBool("OptionalDevices", "Missing"));
  // Here the root differs in case as well; the lookup still succeeds and the value keeps its
  // spelling, "TRUE".
  PluginIniFileReader mixed;
  mixed.SetXml("<gENERICoPTIONS><OPTIONALDEVICES><needimaging>TRUE</needimaging></OPTIONALDEVICES></gENERICoPTIONS>",
               "GenericOptions");
  EXPECT_TRUE(mixed.GetBool("OptionalDevices", "NeedImaging"));
  EXPECT_STREQ("TRUE", mixed.GetXmlValue("/GenericOptions/OptionalDevices/NeedImaging"));
}

TEST(OlderWrapper, StatusAndParameterNames) {
  struct Case {
    int number;
    const char* status;
  };
  // Numbers without an entry get "UNKNOWN_ERROR_" and the number. Some cases sit right beside
  // known ones, such as 35 after 34, where a shifted table would show; -1 checks a negative
  // number.
  for (const Case& c : {Case{0, "VDX_OK"}, Case{1, "UNKNOWN_ERROR_1"}, Case{11, "UNKNOWN_ERROR_11"},
                        Case{13, "UNKNOWN_ERROR_13"}, Case{19, "UNKNOWN_ERROR_19"}, Case{34, "VDX_DELIVERYFULL"},
                        Case{35, "UNKNOWN_ERROR_35"}, Case{1002, "VDX_DRIVERBUSY"}, Case{-1, "UNKNOWN_ERROR_-1"}}) {
    EXPECT_STREQ(c.status, GetStatusName(c.number)) << c.number;
  }
  for (const Case& c : {Case{420, "VDXP_IMPRINTED_COUNTER1"}, Case{356, "VDXP_IQA_BRIGHTNESS_RESULT"},
                        Case{159, "UNKNOWN_ERROR_159"}, Case{4, "UNKNOWN_ERROR_4"}, Case{401, "UNKNOWN_ERROR_401"},
                        Case{259, "VDX_TEXTENHANCE_BRIGHTNESS"}, Case{436, "UNKNOWN_ERROR_436"},
                        Case{427, "VDXP_PREVENT_FIRMUPDATE"}, Case{194, "VDXP_GET_INQUIRY"}, Case{3, "VDXP_FEEDER"}}) {
    EXPECT_STREQ(c.status, GetParameterName(c.number)) << c.number;
  }
}

namespace {

// Stands in for the receiver of the wrapper's reports and counts them, so the test can tell a
// forwarded report from one that was held back.
struct Sink : DataTransfer {
  int noPaper = 0, exceptions = 0, mapInUse = 0, startFailed = 0;
  int32_t lastExpected = 0;
  void VdxNoPaperCallBack(uint32_t, int32_t, int32_t, int32_t expected) override {
    ++noPaper;
    lastExpected = expected;
  }
  void VdxExceptionCallBack(uint32_t, int32_t, int32_t, int32_t) override { ++exceptions; }
  void SetImageMapInUse(int32_t) override { ++mapInUse; }
  void ReadStartFailed(int32_t, int32_t) override { ++startFailed; }
  // The value turns up again in the grayscale window's nJpegQuality, which shows where the wrapper
  // took it from.
  int32_t GetJpegQuality() override { return 77; }
};

}  // namespace

TEST(OlderWrapper, ReportCountingAndImageMap) {
  kt_host::OlderHost host;
  Sink sink;
  BrenvikApiWrapper w;
  w.SetHost(&host);
  w.SetDataTransfer(&sink);
  // Map index 6 is refused without a report to the sink, while 0 and 1 are taken, giving 2.
  w.EnableImageMap(6, 1, 0, 0, -1);
  EXPECT_EQ(0, sink.mapInUse);
  w.EnableImageMap(0, 1, 0, 0, -1);
  w.EnableImageMap(1, -1, 1, 1, -1);
  EXPECT_EQ(2, sink.mapInUse);
  // Without a driver no read starts; the first failure is reported once.
  w.SetFrontWindowCount(0);
  w.SetRearWindowCount(0);
  EXPECT_EQ(0, w.WrapperVdxReadPageStart());
  EXPECT_EQ(1, sink.startFailed);
  // Two reads expected: the first no-paper report is only logged, the second forwarded.
  w.SetNoPaperReportCount(0);
  // The last argument is the expected number. With the counter at 0 the first call is number 1 of
  // 2 and is held back; the second reaches 2 and is forwarded with that number.
  w.VdxNoPaperCallBack(1, 0, 6, 2);
  EXPECT_EQ(0, sink.noPaper);
  EXPECT_TRUE(host.HasCall("message: NOPAPER callback message # 1, of 2 expected, received."));
  w.VdxNoPaperCallBack(1, 0, 6, 2);
  EXPECT_EQ(1, sink.noPaper);
  EXPECT_EQ(2, sink.lastExpected);
  w.SetExceptionReportCount(0);
  w.VdxExceptionCallBack(1, 0, 7, 1);
  EXPECT_EQ(1, sink.exceptions);
  // Image modes.
  w.SetMappedImageMode(0, 1);  // TIFF, bitonal
  w.SetMappedImageMode(1, 1);  // TIFF, grayscale
  // After this call the windows carry the modes set above: the bitonal one has type 3 and quality
  // 0, the grayscale one type 4 and the sink's 77.
  w.ResetImageMapData();
  EXPECT_EQ(3, w.Window(0).info.nCompType);
  EXPECT_EQ(0, w.Window(0).info.nJpegQuality);
  EXPECT_EQ(4, w.Window(1).info.nCompType);
  EXPECT_EQ(77, w.Window(1).info.nJpegQuality);
  EXPECT_EQ(QELIMAGEINFO2_SIZE, w.Window(1).info.cbSize);
  // Two entries were enabled, so marking twice moves the current one from 0 past 1 to -1, and the
  // map is complete. A third mark finds no entry and is logged.
  EXPECT_EQ(0, w.GetCurrentMappedImage());
  w.MarkNextMappedImageComplete();
  w.MarkNextMappedImageComplete();
  EXPECT_TRUE(w.ImageMapIsComplete());
  EXPECT_EQ(-1, w.GetCurrentMappedImage());
  w.MarkNextMappedImageComplete();
  EXPECT_TRUE(host.HasCall("message: Couldn't find next image in map to update."));
  // Detaches the sink so that the wrapper holds no pointer to it when the objects go out of scope.
  w.SetDataTransfer(nullptr);
}
