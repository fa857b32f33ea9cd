// The small JSON reader of the capability list. Pure C++ (no Windows headers).
//
// Differences from a general JSON reader, kept on purpose: whitespace is removed everywhere outside
// string literals before parsing (also inside number and keyword tokens); escape sequences stay as
// written in strings and keys; whole numbers of ten digits or more are refused; raw control
// characters are accepted inside strings. Nesting deeper than kJsonMaxDepth fails to parse.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum JsonType { kJsonObject = 0, kJsonString = 1, kJsonLong = 2, kJsonDouble = 3, kJsonBool = 4, kJsonArray = 5, kJsonNull = 6 };
const int kJsonMaxDepth = 256;

class CJsonBase {
 public:
  virtual ~CJsonBase() = default;
  virtual int GetType() const = 0;
  std::string m_name;  // the member name as written; empty for array elements and the root
};

class CJsonObject : public CJsonBase {
 public:
  int GetType() const override { return kJsonObject; }
  // The first member of that name, or null.
  const CJsonBase* Member(const std::string& name) const;
  std::vector<std::unique_ptr<CJsonBase>> m_members;
};

class CJsonStringObject : public CJsonBase {
 public:
  int GetType() const override { return kJsonString; }
  std::string m_value;
};

class CJsonLongObject : public CJsonBase {
 public:
  int GetType() const override { return kJsonLong; }
  int32_t m_value = 0;
};

class CJsonDoubleObject : public CJsonBase {
 public:
  int GetType() const override { return kJsonDouble; }
  double m_value = 0;
};

class CJsonBoolObject : public CJsonBase {
 public:
  int GetType() const override { return kJsonBool; }
  bool m_value = false;
};

class CJsonArrayObject : public CJsonBase {
 public:
  int GetType() const override { return kJsonArray; }
  size_t Count() const { return m_elements.size(); }
  std::vector<std::unique_ptr<CJsonBase>> m_elements;
};

class CJsonNullObject : public CJsonBase {
 public:
  int GetType() const override { return kJsonNull; }
};

// The text without whitespace outside string literals (a double quote opens and the next one
// closes a literal; a backslash does not protect a quote here).
std::string PrepareJsonText(const char* text, size_t length);
// The root value of a zero-terminated text, or null when it is not one complete value.
std::unique_ptr<CJsonBase> ParseJsonText(const char* text);
std::unique_ptr<CJsonBase> ParseJsonText(const char* text, size_t length);
