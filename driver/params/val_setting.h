// A whole setting as a pipeline value: the copy of the live setting that travels with the scan.
#pragma once

#include "setting.h"
#include "vdx_val.h"

class CVdxValSetting : public CVdxSetting, public CVdxVal {
 public:
  // Every built-in default; id 0.
  CVdxValSetting() = default;
  // A whole copy of the source (every parameter's values, window by window); the values that only
  // the driver core stores (capabilities, identity texts) are not part of it.
  explicit CVdxValSetting(const CVdxSetting* source, int32_t id = 0)
      : CVdxSetting(source), CVdxVal(id) {}

  int32_t GetKind() const override { return VDX_VAL_SETTING; }
};
