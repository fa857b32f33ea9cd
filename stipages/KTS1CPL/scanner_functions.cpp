/*
 * Turns a JSON capability list into typed function objects and answers questions about them by
 * name. Parse walks the "ScannerFunctions" array and hands each object to Build, which picks the
 * class from the "DataType" and "ValueType" texts; Find then searches the result in list order.
 * Entries that do not fit are left out one by one, so a single bad entry does not cost the rest.
 */
#include "scanner_functions.h"

#include "json_reader.h"

namespace {

// Null covers both a missing member and one of another JSON type, so callers need a single test;
// the type check is what makes the cast valid. LongMember works the same way.
const CJsonStringObject* StringMember(const CJsonObject& o, const char* name) {
  const CJsonBase* m = o.Member(name);
  return m && m->GetType() == kJsonString ? static_cast<const CJsonStringObject*>(m) : nullptr;
}

const CJsonLongObject* LongMember(const CJsonObject& o, const char* name) {
  const CJsonBase* m = o.Member(name);
  return m && m->GetType() == kJsonLong ? static_cast<const CJsonLongObject*>(m) : nullptr;
}

// Returns null, and so drops the entry, when a required member is missing, "Value" has the wrong
// JSON type or the type pair is not handled, such as "String" with "Range".
std::unique_ptr<CScannerFunction> Build(const CJsonObject& e) {
  const CJsonStringObject* name = StringMember(e, "Name");
  const CJsonStringObject* dataType = StringMember(e, "DataType");
  const CJsonStringObject* valueType = StringMember(e, "ValueType");
  if (!name || !dataType || !valueType) return nullptr;
  const CJsonBase* value = e.Member("Value");
  if (!value) return nullptr;
  const std::string& d = dataType->m_value;
  const std::string& v = valueType->m_value;
  if (d == "Int" && v == "Single") {
    if (value->GetType() != kJsonLong) return nullptr;
    auto f = std::make_unique<CScannerFunctionInt>(name->m_value);
    // A Single entry has no "Default" of its own, so its value serves as both.
    f->m_value = f->m_default = static_cast<const CJsonLongObject*>(value)->m_value;
    return f;
  }
  if (d == "Int" && v == "List") {
    if (value->GetType() != kJsonArray) return nullptr;
    auto f = std::make_unique<CScannerFunctionIntList>(name->m_value);
    // Elements of another type are skipped: [100, "x", 200] gives 100 and 200. The list may
    // therefore end up shorter than the array, or empty.
    for (const auto& item : static_cast<const CJsonArrayObject*>(value)->m_elements)
      if (item->GetType() == kJsonLong) f->m_values.push_back(static_cast<const CJsonLongObject*>(item.get())->m_value);
    if (const CJsonLongObject* def = LongMember(e, "Default")) f->m_default = def->m_value;
    return f;
  }
  if (d == "Int" && v == "Range") {
    if (value->GetType() != kJsonObject) return nullptr;
    const auto& range = *static_cast<const CJsonObject*>(value);
    // "Min", "Max" and "Step" are all required, while "Default" is optional and stays 0 without
    // one. m_value is not filled for a range.
    const CJsonLongObject *min = LongMember(range, "Min"), *max = LongMember(range, "Max"), *step = LongMember(range, "Step");
    if (!min || !max || !step) return nullptr;
    auto f = std::make_unique<CScannerFunctionIntRange>(name->m_value);
    f->m_min = min->m_value;
    f->m_max = max->m_value;
    f->m_step = step->m_value;
    if (const CJsonLongObject* def = LongMember(e, "Default")) f->m_default = def->m_value;
    return f;
  }
  if (d == "String" && v == "Single") {
    if (value->GetType() != kJsonString) return nullptr;
    auto f = std::make_unique<CScannerFunctionString>(name->m_value);
    f->m_value = f->m_default = static_cast<const CJsonStringObject*>(value)->m_value;
    return f;
  }
  if (d == "String" && v == "List") {
    if (value->GetType() != kJsonArray) return nullptr;
    auto f = std::make_unique<CScannerFunctionStringList>(name->m_value);
    for (const auto& item : static_cast<const CJsonArrayObject*>(value)->m_elements)
      if (item->GetType() == kJsonString) f->m_values.push_back(static_cast<const CJsonStringObject*>(item.get())->m_value);
    if (const CJsonStringObject* def = StringMember(e, "Default")) f->m_default = def->m_value;
    return f;
  }
  return nullptr;
}

}  // namespace

bool CScannerFunctions::Parse(const char* text) {
  // Emptied before the text is examined, so a failed parse leaves no functions from an earlier
  // one.
  m_functions.clear();
  std::unique_ptr<CJsonBase> root = ParseJsonText(text);
  if (!root || root->GetType() != kJsonObject) return false;
  const auto& object = *static_cast<const CJsonObject*>(root.get());
  if (object.m_members.empty()) return false;
  const CJsonBase* list = object.Member("ScannerFunctions");
  if (!list || list->GetType() != kJsonArray) return false;
  for (const auto& element : static_cast<const CJsonArrayObject*>(list)->m_elements) {
    if (element->GetType() != kJsonObject) continue;
    if (std::unique_ptr<CScannerFunction> f = Build(*static_cast<const CJsonObject*>(element.get())))
      m_functions.push_back(std::move(f));
  }
  return true;
}

const CScannerFunction* CScannerFunctions::Find(const std::string& name, int dataType, int valueType) const {
  for (const auto& f : m_functions) {
    if (f->m_name != name) continue;
    // The first entry of the name decides: if its type differs the search ends with null, even if
    // a later entry of the same name would fit.
    if ((dataType >= 0 && f->GetDataType() != dataType) || (valueType >= 0 && f->GetValueType() != valueType))
      return nullptr;
    return f.get();
  }
  return nullptr;
}

bool IsFunctionEnabled(const char* listText, const std::string& name, bool fallback) {
  CScannerFunctions functions;
  // The result need not be tested, because a failed parse leaves the list empty and Find then
  // returns null, which gives the fallback.
  functions.Parse(listText);
  // Asking for types 0 and 0 makes the cast valid, since CScannerFunctionInt is the only class
  // that reports both.
  const auto* f = static_cast<const CScannerFunctionInt*>(functions.Find(name, 0, 0));
  return f ? f->m_value != 0 : fallback;
}
