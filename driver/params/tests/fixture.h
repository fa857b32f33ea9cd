// A small container of synthetic tags, one of each shape the framework handles.
#pragma once

#include <string>
#include <vector>

#include "param_log.h"
#include "setting.h"

namespace params_test {

enum : int32_t {
  ID_RANGE = 10,      // integer range 0..10 step 3, default 0
  ID_LIST = 11,       // integer list {1, 2, 4}, default 2
  ID_LOOSE = 12,      // the same list, not strict
  ID_FLAG = 13,       // boolean {0, 1}
  ID_PERWIN = 14,     // per-window integer range 0..255, default 7
  ID_TABLE = 15,      // integer array of 4, per window
  ID_RAT = 16,        // rational range 0..2300/254 step 1, default 1/1
  ID_RATWIN = 17,     // per-window rational, any value
  ID_TEXT = 18,       // any text
  ID_TEXTLIST = 19,   // text list {"A", "Custom"}, default "A"
  ID_CAPABLE = 20,    // capability value
  ID_ALWAYS = 21,     // may be set while busy
  ID_READONLY = 22,   // read-only, per window
  ID_EVEN = 23,       // range 0..10 step 2
  ID_RATLIST = 24,    // rational list {1/2, 3/4}, default 1/2
  ID_CURVE = 25,      // integer array of 8
  ID_BLOCK = 426,     // bBlockCallback
};

// The fixture table; its window counts give a selector range of −2..2.
const VdxTagDesc* FixtureTable(size_t* count);

class TestSetting : public CVdxSetting {
 public:
  TestSetting();
  bool IsBusy() override { return busy; }
  bool busy = false;

  template <class T = VdxTagBaseC>
  T* Tag(const char* memberName) {
    return dynamic_cast<T*>(FindTagByMemberName(memberName));
  }
  VdxTagBaseC* Selector() { return GetWindowSelector(); }
};

// Collects the trace lines of the parameter model while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  static std::vector<std::string>& Lines();
};

// Sets a value through the container and answers the result code (0 or the last error).
int32_t SetCode(CVdxSetting& s, int32_t id, VdxParValue value);

}  // namespace params_test
