// A setting container of the full parameter catalogue for the parameter model's tests: its
// parameters by member name, device capabilities and value texts.
#pragma once
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "catalog_tag.h"
#include "setting.h"

namespace kt_test {

struct Setting : CVdxSetting {
  // The parameter of the member name; a name the catalogue lacks fails the test (and ends it
  // through an exception rather than touching a null reference).
  VdxTagBaseC& operator[](const char* member) {
    VdxTagBaseC* tag = FindTagByMemberName(member);
    if (tag == nullptr) {
      ADD_FAILURE() << "no parameter " << member;
      throw std::runtime_error(std::string("no parameter ") + member);
    }
    return *tag;
  }
  // What the device reported for a capability parameter.
  void Capability(const char* member, VdxLongC value) {
    dynamic_cast<VdxCatalogLongC&>((*this)[member]).SetCapability(value);
  }
  // The value as the parameter's text.
  std::string Value(const char* member) { return std::string((*this)[member].GetValueText()); }
};

}  // namespace kt_test
