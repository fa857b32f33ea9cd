// The exported parameter calls on a probed driver: window walks, the mode mapping, text sets,
// the INI file with its ".SDKAPI" section, the value stack and unknown ids.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "file_test_util.h"
#include "driver_dll.h"
#include "emulator_env.h"
#include "host_tools.h"
#include "probed_driver.h"

namespace {

using driver_test::Narrow;

class DriverParameters : public ProbedDriverTest {
 protected:
  int LongIn(int window, int id) {
    EXPECT_EQ(dll.VdxParSet(183, window), 0);
    return Long(id);
  }
};

}  // namespace

TEST_F(DriverParameters, ModeFourteenIsStoredAsSixteen) {
  EXPECT_EQ(dll.VdxParSet(22, 14), 0);
  EXPECT_EQ(Long(22), 16);
  EXPECT_EQ(dll.VdxParSet(22, 4), 0);
  EXPECT_EQ(Long(22), 4);
}

TEST_F(DriverParameters, BothSidesSelectedSetsEveryWindow) {
  ASSERT_EQ(dll.VdxParSet(183, 0), 0);
  ASSERT_EQ(dll.VdxParSet(6, 300), 0);  // VDXP_XRESOLUTION keeps a value per window
  EXPECT_EQ(Long(183), 0);              // the selection is put back
  for (int window : {-4, -3, -2, -1, 1, 2, 3, 4}) EXPECT_EQ(LongIn(window, 6), 300) << window;
  // A set with one window selected changes that window only.
  ASSERT_EQ(dll.VdxParSet(183, -2), 0);
  ASSERT_EQ(dll.VdxParSet(6, 200), 0);
  EXPECT_EQ(LongIn(-2, 6), 200);
  EXPECT_EQ(LongIn(2, 6), 300);
  // The feeder set to 0 while a back window is selected selects both sides.
  ASSERT_EQ(dll.VdxParSet(183, -1), 0);
  ASSERT_EQ(dll.VdxParSet(3, 0), 0);
  EXPECT_EQ(Long(183), 0);
}

TEST_F(DriverParameters, UnknownIds) {
  int count = 77;
  EXPECT_EQ(dll.VdxParGetChoiceCount(4242, &count), 0);  // the query answers 0 ...
  EXPECT_EQ(count, 77);                                   // ... and leaves the output alone
  EXPECT_EQ(dll.VdxGetLastError(), 27);
  int value = 0;
  EXPECT_EQ(dll.VdxParGet(4242, &value), 27);
  EXPECT_EQ(dll.VdxParSet(4242, 1), 27);
  EXPECT_EQ(dll.VdxParGetDefault(4242, &value), 27);
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_NO_SUCH_THING", "1"), 27);
  EXPECT_EQ(dll.VdxGetLastError(), 27);
  int type = 0;
  EXPECT_EQ(dll.VdxParGetType(22, &type), 0);
  EXPECT_EQ(type, 4);
  EXPECT_EQ(dll.VdxParGetType(15, &type), 0);
  EXPECT_EQ(type, 2);
}

TEST_F(DriverParameters, TextSetsParseTheirValues) {
  ASSERT_EQ(dll.VdxParSet(183, 0), 0);
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_XRESOLUTION", "  300 dpi"), 0);
  EXPECT_EQ(LongIn(3, 6), 300);
  ASSERT_EQ(dll.VdxParSet(183, 1), 0);
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_XRESOLUTION", "120"), 0);
  EXPECT_EQ(LongIn(1, 6), 120);
  EXPECT_EQ(LongIn(3, 6), 300);
  ASSERT_EQ(dll.VdxParSet(183, 0), 0);
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_MAXDOCUMENT", "abc"), 0);  // no digits give 0
  EXPECT_EQ(Long(172), 0);
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_DOCUMENTNAME", "batch 7"), 0);
  EXPECT_EQ(Text(15), "batch 7");
  // An array: items cut at every blank (two blanks give an empty item, read as 0); the ones not
  // given are 0.
  EXPECT_EQ(dll.VdxParSetAscii("VDXP_GAMMAGRAY_FRONT", " 9  7 5 "), 0);
  std::vector<int> table(256, -1);
  ASSERT_EQ(dll.VdxParGet(238, table.data()), 0);
  EXPECT_EQ(table[0], 9);
  EXPECT_EQ(table[1], 0);
  EXPECT_EQ(table[2], 7);
  EXPECT_EQ(table[3], 5);
  EXPECT_EQ(table[4], 0);
  EXPECT_EQ(table[255], 0);
}

TEST_F(DriverParameters, ValueStackAndDefaults) {
  ASSERT_EQ(dll.VdxParSet(15, reinterpret_cast<intptr_t>("first")), 0);
  EXPECT_EQ(dll.VdxParSaveValue(15), 0);
  ASSERT_EQ(dll.VdxParSet(15, reinterpret_cast<intptr_t>("second")), 0);
  EXPECT_EQ(dll.VdxParRestoreValue(15), 0);
  EXPECT_EQ(Text(15), "first");
  EXPECT_EQ(dll.VdxParRestoreValue(15), 1000);  // nothing saved any more
  EXPECT_EQ(dll.VdxGetLastError(), 1000);
  EXPECT_EQ(dll.VdxParFlushValue(15), 1000);
  EXPECT_EQ(dll.VdxParSetDefault(15), 0);
  EXPECT_EQ(Text(15), "");
  EXPECT_EQ(dll.VdxParSetDefault(4242), 0);  // an unknown id does nothing
}

TEST_F(DriverParameters, IniFileRoundTripAndItsSdkApiSection) {
  std::string file = Narrow(kt_test::MakeTempDir(L"params-ini")) + "\\saved.ini";
  ASSERT_EQ(dll.VdxParSet(183, 0), 0);
  ASSERT_EQ(dll.VdxParSet(6, 300), 0);
  EXPECT_EQ(dll.VdxParSaveFile(file.c_str()), 0);
  ASSERT_EQ(dll.VdxParSet(6, 200), 0);
  // The ".SDKAPI" section: a comment, an empty name, the reserved "messagebox" line and a known
  // id-name with an empty value, which sets the text "Default".
  const char* section = "VeskOsprin-Brenvik KT-70.SDKAPI";
  ASSERT_TRUE(WritePrivateProfileStringA(section, "; VDXP_DOCUMENTNAME", "comment", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA(section, "messagebox", "hello", file.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA(section, "VDXP_DOCUMENTNAME", "", file.c_str()));
  EXPECT_EQ(dll.VdxParRestoreFile(file.c_str()), 0);
  EXPECT_EQ(LongIn(1, 6), 300);
  EXPECT_EQ(Text(15), "Default");
  // A file that cannot be written is reported.
  std::string bad = Narrow(kt_test::MakeTempDir(L"params-ini")) + "\\no-such-folder\\x.ini";
  EXPECT_EQ(dll.VdxParSaveFile(bad.c_str()), 4);
}
