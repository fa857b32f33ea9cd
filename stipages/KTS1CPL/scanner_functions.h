// The device's capability list: typed function descriptions built from its JSON text.
// Pure C++ (no Windows headers).
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CScannerFunction {
 public:
  explicit CScannerFunction(std::string name) : m_name(std::move(name)) {}
  virtual ~CScannerFunction() = default;
  virtual int GetDataType() const = 0;   // 0 Int, 1 String
  virtual int GetValueType() const = 0;  // 0 Single, 1 List, 2 Range
  std::string m_name;
};

class CScannerFunctionInt : public CScannerFunction {
 public:
  using CScannerFunction::CScannerFunction;
  int GetDataType() const override { return 0; }
  int GetValueType() const override { return 0; }
  int32_t m_value = 0, m_default = 0;
};

class CScannerFunctionString : public CScannerFunction {
 public:
  using CScannerFunction::CScannerFunction;
  int GetDataType() const override { return 1; }
  int GetValueType() const override { return 0; }
  std::string m_value, m_default;
};

class CScannerFunctionIntList : public CScannerFunction {
 public:
  using CScannerFunction::CScannerFunction;
  int GetDataType() const override { return 0; }
  int GetValueType() const override { return 1; }
  std::vector<int32_t> m_values;
  int32_t m_default = 0;
};

class CScannerFunctionStringList : public CScannerFunction {
 public:
  using CScannerFunction::CScannerFunction;
  int GetDataType() const override { return 1; }
  int GetValueType() const override { return 1; }
  std::vector<std::string> m_values;
  std::string m_default;
};

class CScannerFunctionIntRange : public CScannerFunction {
 public:
  using CScannerFunction::CScannerFunction;
  int GetDataType() const override { return 0; }
  int GetValueType() const override { return 2; }
  int32_t m_value = 0, m_min = 0, m_max = 0, m_step = 0, m_default = 0;
};

class CScannerFunctions {
 public:
  // Empties the list and fills it from the text; true when the root is an object with members
  // whose first "ScannerFunctions" member is an array.
  bool Parse(const char* text);
  // The first function of that name, or null when there is none or it has another data or value
  // type (-1 skips that check).
  const CScannerFunction* Find(const std::string& name, int dataType = -1, int valueType = -1) const;
  const std::vector<std::unique_ptr<CScannerFunction>>& Functions() const { return m_functions; }

 private:
  std::vector<std::unique_ptr<CScannerFunction>> m_functions;
};

// Whether the list's Int Single function of that name is not 0; `fallback` without one.
bool IsFunctionEnabled(const char* listText, const std::string& name, bool fallback);
