// The cut-out of a filter: source and new size and the offset of the new area.
#pragma once
#include <cstdint>

namespace vsl {

class CQelCutOut {
 public:
  CQelCutOut() = default;
  virtual ~CQelCutOut() = default;

  // Stores the values and traces them.
  void Set(int32_t width, int32_t length, int32_t xOffset, int32_t yOffset, int32_t newWidth, int32_t newLength);
  // False exactly when the new size equals the source size.
  bool IsCut() const { return !(newWidth == sourceWidth && newLength == sourceLength); }

  int32_t sourceWidth = 0;
  int32_t sourceLength = 0;
  int32_t newWidth = 0;
  int32_t newLength = 0;
  int32_t xOffset = 0;
  int32_t yOffset = 0;
};

}  // namespace vsl
