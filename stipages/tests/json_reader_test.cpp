// The capability list's JSON reader and the function list built from it.
#include <gtest/gtest.h>

#include <string>

#include "json_reader.h"
#include "scanner_functions.h"

namespace {

// Whitespace outside strings is taken out before parsing, which is why "1 2" is accepted as one
// number and "tr ue" as a literal. An integer may have nine digits, with or without a sign, and a
// tenth makes the whole text invalid; a number with a fraction or exponent is a double and may
// have more, as 12345678901.5 shows.
TEST(JsonReader, AcceptsAndRefusesLikeTheDevicesReader) {
  struct Case {
    const char* text;
    int type;  // -1: refused
  } cases[] = {
      {"{}", kJsonObject},           {" { \"a\" : 1 } ", kJsonObject}, {"[]", kJsonArray},
      {"[1,2,3]", kJsonArray},       {"[1,]", -1},                     {"{\"a\":1,}", -1},
      {"{\"a\" 1}", -1},             {"{a:1}", -1},                    {"{\"a\":}", -1},
      {"0", kJsonLong},              {"-0", kJsonLong},                {"01", -1},
      {"-", -1},                     {"123456789", kJsonLong},         {"1234567890", -1},
      {"-123456789", kJsonLong},     {"-1234567890", -1},              {"1.0", kJsonDouble},
      {"1e5", kJsonDouble},          {"1E+5", kJsonDouble},            {"1.5e-3", kJsonDouble},
      {"1.", -1},                    {".5", -1},                       {"1.5e", -1},
      {"12345678901.5", kJsonDouble}, {"true", kJsonBool},             {"false", kJsonBool},
      {"null", kJsonNull},           {"tru", -1},                      {"truex", -1},
      {"nul", -1},                   {"\"a\\\"b\"", kJsonString},      {"\"\\x\"", -1},
      {"\"\\u12G4\"", -1},           {"\"\\u00e9\"", kJsonString},     {"\"open", -1},
      {"\"a\\", -1},                 {"{}{}", -1},                     {"1,2", -1},
      {"", -1},                      {"1 2", kJsonLong},               {"tr ue", kJsonBool},
      {"[1,{\"k\\n\":[null]}]", kJsonArray}, {"{\"k\\q\":1}", -1},     {"\"tab\there\"", kJsonString},
      // An escaped quote ends a literal for the whitespace removal: the space after it stays.
      {"{\"a\":\"\\\"\",\"b\":1}", kJsonObject}, {"{\"a\":\"\\\"\", \"b\":1}", -1},
  };
  for (const Case& c : cases) {
    std::unique_ptr<CJsonBase> root = ParseJsonText(c.text);
    // A refused text gives a null root, mapped to -1, so one comparison covers both a wrong
    // refusal and a wrong type.
    EXPECT_EQ(root ? root->GetType() : -1, c.type) << c.text;
  }
}

TEST(JsonReader, TreesKeepOrderNamesDuplicatesAndEscapes) {
  auto root = ParseJsonText("{ \"b\" : \" x  y \", \"a\":[1, -2.5e1, true, null], \"b\":\"q\\\"\\u0041\",\"n\":{}}");
  ASSERT_NE(root, nullptr);
  // The casts in this test are unchecked; they hold because the literal above fixes the type of
  // each node.
  const auto& o = static_cast<const CJsonObject&>(*root);
  ASSERT_EQ(o.m_members.size(), 4u);
  EXPECT_EQ(o.m_members[0]->m_name, "b");
  EXPECT_EQ(static_cast<const CJsonStringObject&>(*o.m_members[0]).m_value, " x  y ");  // kept inside strings
  EXPECT_EQ(o.m_members[1]->m_name, "a");
  const auto& a = static_cast<const CJsonArrayObject&>(*o.m_members[1]);
  ASSERT_EQ(a.Count(), 4u);
  EXPECT_EQ(static_cast<const CJsonLongObject&>(*a.m_elements[0]).m_value, 1);
  // The fraction and exponent make -2.5e1 a double, although its value is a whole number.
  EXPECT_DOUBLE_EQ(static_cast<const CJsonDoubleObject&>(*a.m_elements[1]).m_value, -25.0);
  EXPECT_TRUE(static_cast<const CJsonBoolObject&>(*a.m_elements[2]).m_value);
  EXPECT_EQ(a.m_elements[3]->GetType(), kJsonNull);
  // Array elements use the same node types as object members, with an empty name.
  EXPECT_EQ(a.m_elements[0]->m_name, "");
  EXPECT_EQ(static_cast<const CJsonStringObject&>(*o.m_members[2]).m_value, "q\\\"\\u0041");  // not unescaped
  EXPECT_EQ(o.Member("b"), o.m_members[0].get());  // the first of a name
  // The tree is a temporary that lives until the end of this statement, so its value has to be
  // used within it.
  EXPECT_EQ(static_cast<const CJsonLongObject&>(*ParseJsonText("-123456789")).m_value, -123456789);
}

TEST(JsonReader, DepthIsBounded) {
  // Because the outermost array is level 0, kJsonMaxDepth + 1 nested arrays end at level
  // kJsonMaxDepth, the deepest one accepted. The text of 100000 levels checks that deep nesting is
  // refused instead of using up the stack.
  for (int depth : {kJsonMaxDepth, kJsonMaxDepth + 1, 100000}) {
    std::string text = std::string(size_t(depth), '[') + std::string(size_t(depth), ']');
    auto root = ParseJsonText(text.c_str());
    EXPECT_EQ(root != nullptr, depth <= kJsonMaxDepth + 1) << depth;  // the root is level 0
  }
  // A full 32 KB buffer of brackets (the device's largest list) fails quietly.
  std::string brackets(32768, '[');
  EXPECT_EQ(ParseJsonText(brackets.c_str()), nullptr);
  // A megabyte array is read.
  std::string big = "[";
  // The limit applies to nesting alone, so 150000 elements on a single level are accepted.
  for (int i = 0; i < 150000; ++i) big += i ? ",7" : "7";
  big += "]";
  auto root = ParseJsonText(big.c_str());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(static_cast<const CJsonArrayObject&>(*root).Count(), 150000u);
}

// Entries that are kept stand beside entries that break one rule each: a double where an integer
// belongs, a missing value, a type name in the wrong case, a bare number. The repeated
// "ScannerFunctions" at the end is empty, so a reader that took the last of a name would find no
// functions.
const char kList[] = R"({"ScannerFunctions":[
  {"Name":"ImportSSLCertificateCmdSupported","DataType":"Int","ValueType":"Single","Value":1},
  {"Name":"Speeds","DataType":"Int","ValueType":"List","Value":[1,"x",3],"Default":3},
  {"Name":"Levels","DataType":"Int","ValueType":"Range","Value":{"Min":-5,"Max":5,"Step":1},"Default":2},
  {"Name":"Modes","DataType":"String","ValueType":"List","Value":["a b",4,"c"],"Default":"c"},
  {"Name":"Model","DataType":"String","ValueType":"Single","Value":"KT"},
  {"Name":"Float","DataType":"Int","ValueType":"Single","Value":1.0},
  {"Name":"Twice","DataType":"String","ValueType":"Single","Value":"s"},
  {"Name":"Twice","DataType":"Int","ValueType":"Single","Value":1},
  {"Name":"NoValue","DataType":"Int","ValueType":"Single"},
  {"Name":"Lower","DataType":"int","ValueType":"Single","Value":1},
  7],
  "ScannerFunctions":[]})";

TEST(ScannerFunctions, BuildsTypedFunctionsFromTheFirstList) {
  CScannerFunctions functions;
  ASSERT_TRUE(functions.Parse(kList));
  // Kept are the certificate flag, Speeds, Levels, Modes, Model and both entries named Twice.
  ASSERT_EQ(functions.Functions().size(), 7u);  // Float, NoValue, Lower and the number skipped
  // The codes after the name select the data type (0 integer, 1 string) and the value type (0
  // single, 1 list, 2 range). A match on both is what makes the downcast of the result valid.
  auto* cert = static_cast<const CScannerFunctionInt*>(functions.Find("ImportSSLCertificateCmdSupported", 0, 0));
  ASSERT_NE(cert, nullptr);
  EXPECT_EQ(cert->m_value, 1);
  auto* speeds = static_cast<const CScannerFunctionIntList*>(functions.Find("Speeds", 0, 1));
  ASSERT_NE(speeds, nullptr);
  // An element of the wrong type is dropped without rejecting the list: "x" goes, while 1 and 3
  // stay in order.
  EXPECT_EQ(speeds->m_values, (std::vector<int32_t>{1, 3}));
  EXPECT_EQ(speeds->m_default, 3);
  auto* levels = static_cast<const CScannerFunctionIntRange*>(functions.Find("Levels", 0, 2));
  ASSERT_NE(levels, nullptr);
  EXPECT_EQ(levels->m_min, -5);
  EXPECT_EQ(levels->m_max, 5);
  EXPECT_EQ(levels->m_step, 1);
  EXPECT_EQ(levels->m_default, 2);
  // A range has no single value, so m_value stays 0 and the default is held apart from it.
  EXPECT_EQ(levels->m_value, 0);
  auto* modes = static_cast<const CScannerFunctionStringList*>(functions.Find("Modes", 1, 1));
  ASSERT_NE(modes, nullptr);
  EXPECT_EQ(modes->m_values, (std::vector<std::string>{"a b", "c"}));
  EXPECT_EQ(modes->m_default, "c");
  EXPECT_EQ(functions.Find("Float"), nullptr);
  // The first of a name decides: its types do not match, so the name counts as absent.
  EXPECT_EQ(functions.Find("Twice", 0, 0), nullptr);
  // The first Twice is a string with a single value, so codes 1 and 0 find it; without codes the
  // name alone is enough.
  EXPECT_NE(functions.Find("Twice", 1, 0), nullptr);
  EXPECT_NE(functions.Find("Twice"), nullptr);
}

// The fallback decides when the function cannot be found, as with an empty object or a list that
// is not an array. A stored 0 wins over a fallback of true. The ten-digit value makes the whole
// text unreadable, and 1.0 makes its entry be skipped; both then give the fallback, false.
TEST(ScannerFunctions, CertificateImportFlag) {
  struct Case {
    const char* text;
    bool fallback, expected;
  } cases[] = {
      {kList, false, true},
      {R"({"ScannerFunctions":[{"Name":"ImportSSLCertificateCmdSupported","DataType":"Int","ValueType":"Single","Value":0}]})", true, false},
      {"{}", false, false},
      {"{}", true, true},
      {R"({"ScannerFunctions":{}})", true, true},
      {R"({"ScannerFunctions":[{"Name":"ImportSSLCertificateCmdSupported","DataType":"Int","ValueType":"Single","Value":1234567890}]})", false, false},
      {R"({"ScannerFunctions":[{"Name":"ImportSSLCertificateCmdSupported","DataType":"Int","ValueType":"Single","Value":1.0}]})", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsFunctionEnabled(c.text, "ImportSSLCertificateCmdSupported", c.fallback), c.expected) << c.text;
}

}  // namespace
