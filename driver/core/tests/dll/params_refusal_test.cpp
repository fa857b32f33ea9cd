// A refused set and a reset to the defaults, seen through the exported calls: what a refused set
// leaves behind, which windows a reset reaches, and the add-on counter restarted by 347.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>

#include "file_test_util.h"
#include "driver_dll.h"
#include "host_tools.h"
#include "probed_driver.h"

namespace {

using driver_test::Narrow;

class ParameterRefusal : public ProbedDriverTest {
 protected:
  // Every persistent parameter of every window, as the driver writes them into a settings file.
  std::string Snapshot(const char* name) {
    const std::string path = Narrow(kt_test::MakeTempDir(L"refusal")) + "\\" + name + ".ini";
    DeleteFileA(path.c_str());
    EXPECT_EQ(dll.VdxParSaveFile(path.c_str()), 0);
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int LongIn(int window, int id) {
    EXPECT_EQ(dll.VdxParSet(183, window), 0);
    return Long(id);
  }
};

}  // namespace

// A set refused with 5 leaves every parameter, its own and those it would have changed, as it was.
TEST_F(ParameterRefusal, ARefusedSetChangesNothing) {
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);    // both sides: back windows too
  ASSERT_EQ(dll.VdxParSet(131, 1), 0);  // the code line read, for the MICR levels
  ASSERT_EQ(dll.VdxParSet(1046, 2), 0);
  struct Case {
    const char* what;
    int id;
    int value;
  } cases[] = {
      {"page length past the scanner", 2, 900},  // lPageLength: would move the page and the windows
      {"MICR sensitivity past 7", 1046, 9},       // would set the two MICR levels
      {"mode outside the list", 22, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = Snapshot("before");
    const int pageLength = Long(2), sensitivity = Long(280), plurality = Long(281);
    EXPECT_EQ(dll.VdxParSet(c.id, c.value), 5);
    EXPECT_EQ(dll.VdxGetLastError(), 5);
    EXPECT_EQ(Long(2), pageLength);
    EXPECT_EQ(Long(280), sensitivity);
    EXPECT_EQ(Long(281), plurality);
    EXPECT_EQ(Snapshot("after"), before);
  }
  // An accepted set still has its effects, and the value stacks stay balanced.
  EXPECT_EQ(dll.VdxParSet(1046, 7), 0);
  EXPECT_EQ(Long(280), 192);
  EXPECT_EQ(dll.VdxParRestoreValue(0), 1000);
}

// VdxParSetDefault with both sides selected resets every window; with one window selected, only
// that window's parameters.
TEST_F(ParameterRefusal, ResetWithBothSidesSelectedReachesEveryWindow) {
  ASSERT_EQ(dll.VdxParSet(3, 1), 0);
  ASSERT_EQ(dll.VdxParSet(184, 2), 0);  // two front windows
  int resolution = 0;
  ASSERT_EQ(dll.VdxParGetDefault(6, &resolution), 0);
  const int other = resolution == 300 ? 200 : 300;
  for (int window : {-1, 1, 2}) {
    ASSERT_EQ(dll.VdxParSet(183, window), 0);
    ASSERT_EQ(dll.VdxParSet(6, other), 0);
  }
  ASSERT_EQ(dll.VdxParSet(183, 2), 0);
  ASSERT_EQ(dll.VdxParSetDefault(0), 0);
  EXPECT_EQ(LongIn(2, 6), resolution);
  EXPECT_EQ(LongIn(1, 6), other);
  EXPECT_EQ(LongIn(-1, 6), other);
  ASSERT_EQ(dll.VdxParSet(183, 0), 0);
  ASSERT_EQ(dll.VdxParSetDefault(0), 0);
  EXPECT_EQ(Long(183), 0);
  EXPECT_EQ(LongIn(1, 6), resolution);
  EXPECT_EQ(LongIn(-1, 6), resolution);
}

// 347 restarts the add-on counter from its start text; 327 reads it as a number (at most
// 2147483647), 328 as its 32-digit text.
TEST_F(ParameterRefusal, AddonCounterRestartsFromItsStartText) {
  struct Case {
    const char* start;
    int number;
    const char* text;
  } cases[] = {{"42", 42, "00000000000000000000000000000042"},
               {"123456789012345", 2147483647, "00000000000000000123456789012345"},
               {"0", 0, "00000000000000000000000000000000"}};
  ASSERT_EQ(dll.VdxParSet(61, 1), 0);  // the add-on on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ASSERT_EQ(SetText(344, c.start), 0);
    ASSERT_EQ(dll.VdxParSet(347, 0), 0);
    EXPECT_EQ(Long(327), c.number);
    EXPECT_EQ(Text(328), c.text);
  }
  EXPECT_EQ(dll.VdxParGet(327, nullptr), 5);
}
