// Malformed and hostile input, made by the test, parsed, written and destroyed on a thread with a
// 1 MB stack (the plug-in's worker has no more): no crash and no hang, false or the subset's result.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <string>

#include "xml_element_info.h"
#include "hang_guard.h"
#include "xml_util.h"

namespace {

std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

DWORD WINAPI RunBody(void* p) {
  (*static_cast<std::function<void()>*>(p))();
  return 0;
}

// Runs `body` on a fresh thread with a 1 MB stack and waits for it.
void OnSmallStack(std::function<void()> body) {
  HANDLE t = CreateThread(nullptr, 1 << 20, &RunBody, &body, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  ASSERT_NE(nullptr, t);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(t, kt_test::HangGuardMs()));
  CloseHandle(t);
}

const char kMessage[] =
    "<?xml version=\"1.0\"?>\n<!DOCTYPE M>\n<M a=\"1\" b=\"x y\">\n  <!-- note -->\n  <Id>K&amp;1</Id>\n"
    "  <List><I>1</I><I>2</I></List>\n</M>\n";

}  // namespace

TEST(XmlMalformed, AMessageCutAtEveryByte) {
  OnSmallStack([] {
    const std::string m = kMessage;
    XmlFileInfo full;
    ASSERT_TRUE(full.Parse(m));
    for (size_t n = 0; n <= m.size(); ++n) {
      XmlFileInfo doc;
      const bool ok = doc.Parse(m.substr(0, n));
      std::string text;
      doc.ToString(text);
      // A cut inside an attribute's quotes is the only way to fail this message.
      if (!ok) {
        EXPECT_NE(std::string::npos, m.substr(0, n).rfind('=')) << n;
      }
      if (n == m.size()) {
        EXPECT_TRUE(ok);
        EXPECT_EQ("K&1", doc.GetValue("/M/Id", true));
      }
    }
  });
}

TEST(XmlMalformed, DeepNestingStopsAtTheLimit) {
  OnSmallStack([] {
    const size_t million = 1000000;
    {
      XmlFileInfo doc;
      EXPECT_FALSE(doc.Parse(Repeat("<A>", million) + Repeat("</A>", million)));
      EXPECT_EQ("{}", XmlTreeInspector::Dump(doc));
    }
    {
      XmlFileInfo doc;
      EXPECT_FALSE(doc.Parse("<R>" + Repeat("<X/>", million) + "</R>"));
      EXPECT_EQ("{}", XmlTreeInspector::Dump(doc));
      // As deep as the limit: written and destroyed within the stack.
      EXPECT_TRUE(doc.Parse(Repeat("<X/>", kXmlMaxDepth)));
      std::string out;
      doc.ToString(out);
      EXPECT_EQ(size_t(kXmlMaxDepth) * 2, size_t(std::count(out.begin(), out.end(), '\n')));
    }
  });
}

TEST(XmlMalformed, HugeValuesNulBytesAndOpenBrackets) {
  OnSmallStack([] {
    const std::string big(16u << 20, 'v');
    XmlFileInfo doc;
    ASSERT_TRUE(doc.Parse("<A x=\"" + big + "\">" + big + "</A>"));
    EXPECT_EQ(big.size(), doc.GetValue("/A", false).size());
    const XmlElementInfo& a = XmlTreeInspector::Child(doc, 0);
    ASSERT_EQ(1u, XmlTreeInspector::AttributeCount(a));
    EXPECT_EQ(big.size(), XmlTreeInspector::Value(XmlTreeInspector::AttributeAt(a, 0)).size());

    static const char nulText[] = "<A>\0x\0</A><\0B>v</\0B>";
    const std::string nul(nulText, sizeof nulText - 1);
    ASSERT_TRUE(doc.Parse(nul));
    EXPECT_EQ(std::string("\0x\0", 3), doc.GetValue("/A", false));
    EXPECT_EQ(std::string("\0B", 2), XmlTreeInspector::Child(doc, 1).GetName());

    // "<" without ">": nothing to read, at once.
    EXPECT_TRUE(doc.Parse("<" + std::string(1u << 20, 'a')));
    EXPECT_EQ("{}", XmlTreeInspector::Dump(doc));
    EXPECT_TRUE(doc.Parse("<R>" + std::string(1u << 20, '<')));
    EXPECT_EQ("{Elem:R}", XmlTreeInspector::Dump(doc));
    XmlElementInfo node;
    std::string text = std::string(1u << 20, '<');
    EXPECT_FALSE(node.ParseElement(text, false));

    // A million siblings: the parse reads the text once.
    ASSERT_TRUE(doc.Parse("<R>" + Repeat("<I>1</I>", 1000000) + "</R>"));
    EXPECT_EQ(1000000, doc.CountElements("/R/I"));
  });
}
