/*
 * Reads one long value of a driver parameter, found by id or by member name; a missing driver, a
 * missing parameter or a thrown exception all give 0.
 */
#include "driver_values.h"

#include "vdx_driver.h"

int32_t VdxWindowLong(VdxDriver* driver, int32_t id, int32_t window) {
  if (!driver) return 0;
  try {
    VdxTagBaseC* tag = driver->FindTag(id);
    if (!tag) return 0;
    // Window 0 means the selected window here, so it is read with GetLong; WindowGetLong would
    // take 0 as window 0 itself.
    return int32_t(window == 0 ? tag->GetLong(0) : tag->WindowGetLong(window, 0));
  } catch (...) {
    return 0;
  }
}

int32_t VdxWindowMember(VdxDriver* driver, const char* member, int32_t window) {
  if (!driver) return 0;
  try {
    VdxTagBaseC* tag = driver->FindTagByMemberName(member);
    return tag ? int32_t(tag->WindowGetLong(window, 0)) : 0;
  } catch (...) {
    return 0;
  }
}
