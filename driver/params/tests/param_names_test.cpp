// The generated name table of the parameter ids (VdxParamNames.h), which the plug-ins and the
// tracer read instead of the catalogue, against the catalogue's own answers: written from the same
// source text, it must give the same name for every id and the same API name table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VdxParamNames.h"
#include "param_catalog.h"

namespace {

std::string Text(const char* name) { return name ? name : "(none)"; }

TEST(ParamNames, EveryIdHasTheCatalogueName) {
  // Every id a row or the API table carries lies below this; ids between them are checked too.
  int named = 0;
  for (int32_t id = -1; id <= 25000; ++id) {
    EXPECT_EQ(Text(VdxApiName(id)), Text(VdxParamApiName(id))) << "id " << id;
    if (VdxApiName(id)) ++named;
  }
  EXPECT_EQ(size_t(named), sizeof kVdxParamNames / sizeof kVdxParamNames[0]);
  for (size_t i = 1; i < sizeof kVdxParamNames / sizeof kVdxParamNames[0]; ++i)
    EXPECT_LT(kVdxParamNames[i - 1].id, kVdxParamNames[i].id) << "the table is searched by ascending id";
}

TEST(ParamNames, TheApiNameTableIsTheCatalogues) {
  size_t count = 0;
  const VdxApiIdName* names = VdxApiIdNames(&count);
  ASSERT_EQ(count, sizeof kVdxApiIdNameTable / sizeof kVdxApiIdNameTable[0]);
  for (size_t i = 0; i < count; ++i) {
    EXPECT_EQ(names[i].id, kVdxApiIdNameTable[i].id) << "entry " << i;
    EXPECT_STREQ(names[i].name, kVdxApiIdNameTable[i].name) << "entry " << i;
  }
  // The further names of an id come after its first: the page width keeps its first public name.
  EXPECT_STREQ("VDXP_WIDTH", VdxParamFirstTableName(1));
  EXPECT_STREQ("VDXP_PAGEWIDTH", VdxParamApiName(1));
  EXPECT_EQ(nullptr, VdxParamFirstTableName(3));
}

}  // namespace
