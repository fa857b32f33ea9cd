// The maintenance counter file written at every probe: one file per serial number under the
// user's application data folder, copied under the all-users profile.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "inprocess_driver.h"
#include "maintenance_file.h"

namespace {

std::string Value(const std::string& file, const char* section, const char* key) {
  char text[128] = {};
  GetPrivateProfileStringA(section, key, "<none>", text, sizeof text, file.c_str());
  return text;
}

class MaintenanceFile : public InProcessDriver {
 protected:
  void SetUp() override {
    InProcessDriver::SetUp();
    LoadLibraryA("shell32.dll");  // a program that shows windows has it
    appData = UserApplicationDataFolder();
    ASSERT_FALSE(appData.empty());
    allUsers = kt_test::MakeTempDir(L"allusers");
    folders.push_back(allUsers);
    SetEnvironmentVariableW(L"ALLUSERSPROFILE", allUsers.c_str());
    // A serial of this run only: other test programs probe the same models at the same time.
    serial = "MF" + std::to_string(GetCurrentProcessId() % 100000);
  }
  void TearDown() override {
    for (const std::string& f : written) {
      // Deleting a read-only file fails on Windows, so the attributes are reset first. A listed
      // file that does not exist does no harm, as the results are ignored.
      SetFileAttributesA(f.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileA(f.c_str());
    }
    SetEnvironmentVariableW(L"ALLUSERSPROFILE", nullptr);
    InProcessDriver::TearDown();
  }
  std::string UserFile(const char* model, const std::string& name) {
    std::string f = appData + "\\Brenvik Electronics\\" + model + "\\" + name;
    // Building the path also registers the file for deletion, so a test should get its user-folder
    // paths from here, even for files the driver writes.
    written.push_back(f);
    return f;
  }
  std::string AllUsersFile(const char* model, const std::string& name) {
    char base[MAX_PATH];
    // The folder is looked up at each call, so the variable has to be set at that moment.
    GetEnvironmentVariableA("ALLUSERSPROFILE", base, MAX_PATH);
    return std::string(base) + "\\Brenvik Electronics\\" + model + "\\" + name;
  }
  // Prepares the device without probing it, so the counters are in place when the caller's probe
  // reads them. The jam counters 3, 1 and 2 give a total of 6 and a track total of 3.
  IQelSti* Device(const char* model, const std::string& serialText, std::shared_ptr<kt_emu::ScannerDevice>* out) {
    IQelSti* q = NewDevice(model, out);
    kt_emu::DeviceState s = (*out)->State();
    s.SetSerial(serialText);
    s.SetServiceValue(kt_emu::DeviceState::kFeedJams, 3);
    s.SetServiceValue(kt_emu::DeviceState::kTrackJams, 1);
    s.SetServiceValue(kt_emu::DeviceState::kTrackJams2, 2);
    // 2147483648 is one more than a signed 32-bit number can hold, which is why the file shows it
    // as -2147483648.
    s.SetServiceValue(kt_emu::DeviceState::kTotalScanningCount, 2147483648u);
    s.SetServiceValue(kt_emu::DeviceState::kDoubleFeeds, 4);
    s.SetServiceValue(kt_emu::DeviceState::kTotalPrinted, 5);
    s.SetServiceValue(kt_emu::DeviceState::kFrontLedTime, 3600);
    (*out)->SetState(s);
    return q;
  }
  std::string appData, serial;
  std::wstring allUsers;
  std::vector<std::string> written;
};

}  // namespace

TEST_F(MaintenanceFile, EachModelWritesItsFileAndTheCopy) {
  struct Case {
    const char* model;
    const char* folder;
  } cases[] = {{"KT-70", "KT70"}, {"KT-40", "KT40"}, {"KT-S1", "KTS1"}};
  for (const Case& c : cases) {
    std::shared_ptr<kt_emu::ScannerDevice> device;
    ASSERT_EQ(VdxProbeCore(Device(c.model, serial, &device)), 0) << c.model;
    std::string user = UserFile(c.folder, serial + ".ini");
    std::string copy = AllUsersFile(c.folder, serial + ".ini");
    // The user's file and the all-users copy have to agree in each of these values.
    for (const std::string& file : {user, copy}) {
      std::string version = GetDriverVersionString("FileVersion");  // the test's stand-in has none
      EXPECT_EQ(Value(file, "Version", "Driver"), version.empty() ? "-" : version) << file;
      EXPECT_EQ(Value(file, "Version", "VS"), "-") << file;
      EXPECT_EQ(Value(file, "Version", "Firm"), GetDriver()->GetMemberText("strScannerRevision")) << file;
      EXPECT_EQ(Value(file, "Count", "Total"), "-2147483648") << file;  // written as a signed number
      EXPECT_EQ(Value(file, "Count", "Jam"), "6") << file;
      EXPECT_EQ(Value(file, "Count", "FeedJam"), "3") << file;
      EXPECT_EQ(Value(file, "Count", "TrackJam"), "3") << file;
      EXPECT_EQ(Value(file, "Count", "DoubleFeed"), "4") << file;
      EXPECT_EQ(Value(file, "Count", "TotalPrinted"), "5") << file;
      EXPECT_EQ(Value(file, "Count", "LEDTime"), "3600") << file;
    }
  }
}

TEST_F(MaintenanceFile, ASecondProbeRewritesInPlaceAndKeepsOtherSections) {
  std::shared_ptr<kt_emu::ScannerDevice> device;
  IQelSti* q = Device("KT-70", serial, &device);
  ASSERT_EQ(VdxProbeCore(q), 0);
  std::string user = UserFile("KT70", serial + ".ini");
  // A section the driver does not write stands in for foreign content. It survives only if the
  // second probe updates single keys instead of creating the file anew.
  WritePrivateProfileStringA("Notes", "Visit", "2026-12-01", user.c_str());
  kt_emu::DeviceState s = device->State();
  // The new total differs from the first one, so the check below proves that the second probe
  // wrote the file again.
  s.SetServiceValue(kt_emu::DeviceState::kTotalScanningCount, 42);
  device->SetState(s);
  ASSERT_EQ(VdxProbeCore(q), 0);
  EXPECT_EQ(Value(user, "Count", "Total"), "42");
  EXPECT_EQ(Value(user, "Notes", "Visit"), "2026-12-01");
}

TEST_F(MaintenanceFile, SerialsThatAreNoNames) {
  struct Case {
    std::string serial;
    // A serial starting with a byte outside ASCII gives up the name altogether and uses
    // "noserial.ini". Path characters are replaced one by one: the six of "..\..\" become six
    // underscores, which keeps the file inside the model's folder.
    std::string file;
  } cases[] = {{std::string("\x80") + serial, "noserial.ini"},
               {"..\\..\\" + serial, "______" + serial + ".ini"}};
  for (const Case& c : cases) {
    std::shared_ptr<kt_emu::ScannerDevice> device;
    ASSERT_EQ(VdxProbeCore(Device("KT-40", c.serial, &device)), 0);
    std::string user = UserFile("KT40", c.file);
    EXPECT_EQ(Value(user, "Count", "Jam"), "6") << c.file;
  }
  // Letters, digits and the hyphen stay, while the dot and the slash become underscores.
  EXPECT_EQ(SafeNamePart("AB-12_x.y/z"), "AB-12_x_y_z");
}

TEST_F(MaintenanceFile, FailedWritesDoNotStopTheProbe) {
  std::shared_ptr<kt_emu::ScannerDevice> device;
  IQelSti* q = Device("KT-70", serial, &device);
  ASSERT_EQ(VdxProbeCore(q), 0);
  std::string user = UserFile("KT70", serial + ".ini");
  // A file that cannot be written (a folder stands in its place) and no all-users folder: the
  // probe still succeeds.
  ASSERT_TRUE(DeleteFileA(user.c_str()));
  // A folder of the same name makes it impossible to create the file, whatever rights the user
  // has.
  ASSERT_TRUE(CreateDirectoryA(user.c_str(), nullptr));
  SetEnvironmentVariableW(L"ALLUSERSPROFILE", nullptr);
  EXPECT_EQ(VdxProbeCore(q), 0);
  EXPECT_TRUE(GetFileAttributesA(user.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  // DeleteFileA in the tear-down cannot remove a folder, so it has to go here.
  RemoveDirectoryA(user.c_str());
  // Service data that cannot be read: only the driver version goes into "noserial.ini".
  SetEnvironmentVariableW(L"ALLUSERSPROFILE", allUsers.c_str());
  std::string noSerial = UserFile("KT70", "noserial.ini");
  DeleteFileA(noSerial.c_str());
  device->InjectSenseOnOpcode(0x28, kt_emu::Sense::Make(4, 0x44, 0x00), 1, 0x8C);
  // The failed page read is no failure of the call. It still answers 0 and writes the driver
  // version, but makes no copy under the all-users folder.
  EXPECT_EQ(GetDriver()->CheckMaintenanceFile(), 0);
  EXPECT_NE(Value(noSerial, "Version", "Driver"), "<none>");
  EXPECT_EQ(Value(noSerial, "Version", "Firm"), "<none>");
  EXPECT_EQ(Value(noSerial, "Count", "Total"), "<none>");
  EXPECT_EQ(GetFileAttributesA(AllUsersFile("KT70", "noserial.ini").c_str()), INVALID_FILE_ATTRIBUTES);
}
