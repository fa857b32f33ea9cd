// Firmware uploads through the driver library's exports to the emulated scanner (its IQelSti):
// files made by srec_cat, the commands the device receives, what its flash holds afterwards, the
// progress reports and dialog, bad files and device faults, and the probe's automatic update.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "qel_image_info.h"
#include "driver_dll.h"
#include "export_table.h"
#include "emulated_qelsti.h"
#include "emulator_host.h"
#include "firmware_image.h"
#include "host_tools.h"
#include "registry_guard.h"
#include "text_convert.h"

namespace {

typedef void(__stdcall* UploadCallback)(LPARAM user, int reason, int percent, int reserved);
struct UploadInfo {  // the record as a caller declares it
  DWORD cbSize;
  const char* file;
  DWORD flags;
  HWND owner;
  UploadCallback callback;
  LPARAM user;
};
typedef int(__stdcall* FnUpload)(UploadInfo*);
typedef int(__stdcall* FnStartScan)(const char*, int32_t, int32_t);

const char kGeneralKey[] = "Software\\Brenvik Electronics Inc.\\Brenvik Scanner Driver\\Brenvik KT-70\\General";

// What the callbacks saw.
struct Reports {
  std::vector<int> percents;
  std::vector<int> reasons;
  std::vector<LPARAM> users;
  bool dialogShown = false;
  std::string dialogFile;
  int startScan = -1, nestedUpload = -1;
  FnStartScan startScanFn = nullptr;
  FnUpload uploadFn = nullptr;
  std::string screenshot;
};
Reports* g_reports = nullptr;
Reports* g_loadReports = nullptr;

HWND ProgressDialog() { return FindWindowA("#32770", "Uploading firmware"); }

void __stdcall RecordCallback(LPARAM user, int reason, int percent, int) {
  Reports& r = *g_reports;
  r.users.push_back(user);
  r.reasons.push_back(reason);
  r.percents.push_back(percent);
  if (HWND dialog = ProgressDialog()) {
    r.dialogShown = r.dialogShown || IsWindowVisible(dialog);
    char text[260] = {};
    GetDlgItemTextA(dialog, 1045, text, sizeof text);
    r.dialogFile = text;
    if (!r.screenshot.empty() && percent >= 50) {  // for a person to look at, never compared
      kt_test::RunHost("import -window root '" + r.screenshot + "' >/dev/null 2>&1");
      r.screenshot.clear();
    }
  }
  // While the upload runs, the driver is busy.
  if (r.startScanFn && r.startScan < 0) r.startScan = r.startScanFn(nullptr, 0, 0);
  if (r.uploadFn && r.nestedUpload < 0) {
    UploadInfo again = {sizeof(UploadInfo), "x.mot", 0, nullptr, nullptr, 0};
    r.nestedUpload = r.uploadFn(&again);
  }
}

void __stdcall LoadCallback(void*, int reason, int percent, int) {
  if (!g_loadReports) return;
  g_loadReports->reasons.push_back(reason);
  g_loadReports->percents.push_back(percent);
  if (ProgressDialog()) g_loadReports->dialogShown = true;
}

std::vector<uint8_t> Bytes(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  uint32_t x = 0x12345u + seed;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = uint8_t(x >> 16);
  }
  return v;
}

bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path.c_str(), std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  return bool(f);
}

std::vector<uint8_t> ReadBytes(const std::wstring& path) {
  std::ifstream f(path.c_str(), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string ReadText(const std::wstring& path) {
  std::vector<uint8_t> b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

void WriteText(const std::wstring& path, const std::string& text) {
  WriteBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

using kt_test::Narrow;

// A ".mot" file made by srec_cat of the pieces (address, bytes), ending with the start address
// record (S7, S8 or S9); true when it was made.
bool MakeMot(const std::wstring& folder, const std::wstring& name,
             const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& pieces) {
  std::string command = "srec_cat";
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::wstring bin = folder + L"\\piece" + std::to_wstring(i) + L".bin";
    if (!WriteBytes(bin, pieces[i].second)) return false;
    char offset[32];
    std::snprintf(offset, sizeof offset, "0x%X", unsigned(pieces[i].first));
    command += " '" + kt_test::UnixPath(bin) + "' -binary -offset " + offset;
  }
  // A firmware file ends with its start address record.
  command += " -execution-start-address 0x10000 -o '" + kt_test::UnixPath(folder + L"\\" + name) + "' -motorola";
  std::string output;
  return kt_test::RunHost(command, &output) == 0;
}

// srec_cat's own image of a file's bytes in [from, to), 0xFF where the file has none.
std::vector<uint8_t> SrecCatImage(const std::wstring& mot, uint32_t from, uint32_t to) {
  const std::wstring bin = mot + L".region.bin";
  char range[64];
  std::snprintf(range, sizeof range, "0x%X 0x%X", unsigned(from), unsigned(to));
  const std::string command = "srec_cat '" + kt_test::UnixPath(mot) + "' -motorola -fill 0xFF " + range + " -crop " +
                              range + " -offset -" + std::to_string(from) + " -o '" + kt_test::UnixPath(bin) +
                              "' -binary";
  if (kt_test::RunHost(command) != 0) return {};
  return ReadBytes(bin);
}

// The device's commands of the flash family, as text: "FF 65", "00", "2C 00070000",
// "2D 00070000 1024", "2E 00070000 1024", and "C7".
std::vector<std::string> FlashCommands(kt_emu::ScannerDevice& device) {
  std::vector<std::string> lines;
  for (const kt_emu::RecordedCommand& c : device.Recorder().Entries()) {
    char text[64];
    const uint8_t op = c.Opcode();
    const uint32_t address = c.cdb.size() >= 6 ? (uint32_t(c.cdb[2]) << 24) | (c.cdb[3] << 16) | (c.cdb[4] << 8) | c.cdb[5] : 0;
    const uint32_t length = c.cdb.size() >= 9 ? (uint32_t(c.cdb[6]) << 16) | (c.cdb[7] << 8) | c.cdb[8] : 0;
    if (op == 0xFF && (c.cdb[2] == 0x65 || c.cdb[2] == 0xC7)) std::snprintf(text, sizeof text, "FF %02X", c.cdb[2]);
    else if (op == 0x00) std::snprintf(text, sizeof text, "00");
    else if (op == 0x2C) std::snprintf(text, sizeof text, "2C %08X", unsigned(address));
    else if (op == 0x2D || op == 0x2E) std::snprintf(text, sizeof text, "%02X %08X %u", op, unsigned(address), unsigned(length));
    else continue;
    lines.push_back(text);
  }
  return lines;
}

// The commands that write a region whole in blocks of 1024.
void AddRegion(std::vector<std::string>& lines, const char* op, uint32_t start, uint32_t length) {
  char text[64];
  for (uint32_t at = 0; at < length; at += 1024) {
    std::snprintf(text, sizeof text, "%s %08X 1024", op, unsigned(start + at));
    lines.push_back(text);
  }
}

// Puts a firmware image of `revision` into the device's flash and restarts it (as a service
// tool would), the recorder cleared afterwards.
void InstallFirmware(kt_emu::ScannerDevice& d, const std::string& revision) {
  auto run = [&](std::vector<uint8_t> cdb, std::vector<uint8_t> data, kt_emu::Direction dir) {
    return d.Execute(cdb.data(), cdb.size(), dir, data.empty() ? nullptr : data.data(), data.size()).Good();
  };
  ASSERT_TRUE(run({0xFF, 0, 0x65, 0, 0, 0, 0, 0, 0, 0}, {}, kt_emu::Direction::None));
  ASSERT_TRUE(run({0x2C, 0, 0, 7, 0, 0, 0, 0, 0, 0}, {}, kt_emu::Direction::None));
  std::vector<uint8_t> image = kt_emu::MakeFirmwareImage(revision, kt_emu::FirmwareTestBody(revision, 200));
  ASSERT_TRUE(run({0x2D, 0, 0, 7, 0, 0, 0, 0, uint8_t(image.size()), 0}, image, kt_emu::Direction::Out));
  ASSERT_TRUE(run({0xFF, 0, 0xC7, 0, 0, 0, 0, 0, 0, 0}, {}, kt_emu::Direction::None));
  run({0, 0, 0, 0, 0, 0}, {}, kt_emu::Direction::None);  // the restart's unit attention
  d.Recorder().Clear();
}

// A driver library in a folder of its own, probed on an emulated scanner of `model`.
class Uploader {
 public:
  explicit Uploader(const char* model = "KT-70", bool probe = true) {
    kt_emu::HostSettings settings{model, "", kt_test::MakeTempDir(L"fw-state")};
    device = kt_emu::CreateDevice(settings);
    qel = kt_emu::CreateEmulatedQelSti(device);
    upload = reinterpret_cast<FnUpload>(dll.Proc("VdxUploadFirmware"));
    if (probe) Probe();
  }
  ~Uploader() {
    if (dll.Loaded()) dll.VdxTerminate();
    if (qel) qel->Release();
  }
  int Probe() {
    VDXPROBEINFO record{0, 0, qel};
    return dll.VdxProbeEx(&record);
  }
  std::wstring File(const std::wstring& name) const { return dll.folder + L"\\" + name; }

  DriverDll dll;
  std::shared_ptr<kt_emu::ScannerDevice> device;
  IQelSti* qel = nullptr;
  FnUpload upload = nullptr;
};

// 5000 bytes at 0x20000 and a firmware image of revision 1.31 at 0x70000.
const std::vector<uint8_t> kData = Bytes(5000, 1);
const std::vector<uint8_t> kImage = kt_emu::MakeFirmwareImage("1.31", kt_emu::FirmwareTestBody("1.31", 3000));

TEST(FirmwareUpload, ASrecCatFileIsWrittenRegionByRegionAndReadBack) {
  Uploader u;
  ASSERT_TRUE(u.dll.Loaded());
  ASSERT_TRUE(u.upload);
  ASSERT_TRUE(MakeMot(u.dll.folder, L"fw.mot", {{0x20000, kData}, {0x70000, kImage}}));
  u.device->Recorder().Clear();
  Reports reports;
  g_reports = &reports;
  const std::string file = Narrow(u.File(L"fw.mot"));
  UploadInfo info = {sizeof(UploadInfo), file.c_str(), 2, nullptr, &RecordCallback, 0x5EED};
  EXPECT_EQ(u.upload(&info), 0);
  g_reports = nullptr;

  // The loader, the erase pass over the erase regions, each touched region erased and written
  // whole, then read back; the scanner restarted from it.
  std::vector<std::string> expected = {"FF 65", "00", "2C 00070000", "2C 00020000"};
  AddRegion(expected, "2D", 0x20000, 0x10000);
  expected.push_back("2C 00070000");
  AddRegion(expected, "2D", 0x70000, 0x10000);
  AddRegion(expected, "2E", 0x20000, 0x10000);
  AddRegion(expected, "2E", 0x70000, 0x10000);
  // The restart, and the unit attention it leaves answered before the scanner is asked what runs.
  for (const char* command : {"FF C7", "00", "00"}) expected.push_back(command);
  EXPECT_EQ(FlashCommands(*u.device), expected);

  // The flash holds what srec_cat makes of the file on the touched regions, 0xFF elsewhere.
  const std::vector<uint8_t> low = SrecCatImage(u.File(L"fw.mot"), 0x20000, 0x30000);
  const std::vector<uint8_t> high = SrecCatImage(u.File(L"fw.mot"), 0x70000, 0x80000);
  ASSERT_EQ(low.size(), 0x10000u);
  ASSERT_EQ(high.size(), 0x10000u);
  EXPECT_TRUE(u.device->FlashContents(0x20000, 0x10000) == low);
  EXPECT_TRUE(u.device->FlashContents(0x70000, 0x10000) == high);
  EXPECT_EQ(u.device->FlashContents(0x10000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));
  EXPECT_EQ(u.device->FlashContents(0x60000, 0x10000), std::vector<uint8_t>(0x10000, 0xFF));

  // Progress: 0..100 by the bytes written of 131072, then -1 at the end; reason 6, the user data.
  ASSERT_GE(reports.percents.size(), 3u);
  EXPECT_EQ(reports.percents.back(), -1);
  for (size_t i = 1; i + 1 < reports.percents.size(); ++i) EXPECT_LE(reports.percents[i - 1], reports.percents[i]);
  EXPECT_EQ(reports.percents[reports.percents.size() - 2], 100);
  EXPECT_NE(std::find(reports.percents.begin(), reports.percents.end(), 50), reports.percents.end());
  for (int reason : reports.reasons) EXPECT_EQ(reason, 6);
  for (LPARAM user : reports.users) EXPECT_EQ(user, 0x5EED);
  EXPECT_FALSE(reports.dialogShown);

  // The scanner runs the file's firmware; a probe finds its revision, after a reset too.
  EXPECT_FALSE(u.device->LoaderMode());
  EXPECT_EQ(u.device->FirmwareRevision(), "1.31");
  EXPECT_EQ(u.dll.VdxTerminate(), 0);
  const uint8_t reset[10] = {0xFF, 0, 0xC7, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(u.device->Execute(reset, 10, kt_emu::Direction::None, nullptr, 0).Good());
  ASSERT_EQ(u.Probe(), 0);
  EXPECT_FALSE(u.device->LoaderMode());
  EXPECT_EQ(u.device->FirmwareRevision(), "1.31");
}

TEST(FirmwareUpload, BadFilesAreRefusedBeforeAnyCommand) {
  Uploader u;
  ASSERT_TRUE(MakeMot(u.dll.folder, L"good.mot", {{0x20000, Bytes(100, 2)}, {0x70000, kImage}}));
  const std::string good = ReadText(u.File(L"good.mot"));
  // The second line is a data record; the lines end in a line feed.
  const size_t second = good.find('\n') + 1, third = good.find('\n', second) + 1;
  const std::string line2 = good.substr(second, third - second - 1);
  auto with = [&](const std::string& replaced) { return good.substr(0, second) + replaced + "\n" + good.substr(third); };
  std::string badChecksum = line2;
  badChecksum[badChecksum.size() - 1] = badChecksum.back() == '0' ? '1' : '0';
  std::string stray = line2;
  stray[12] = 'x';
  std::string shortCount = line2;
  shortCount[2] = '0', shortCount[3] = '5';
  // The last line is the end record.
  const size_t last = good.rfind('\n', good.size() - 2) + 1;
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"a wrong checksum", with(badChecksum)},
      {"a stray character", with(stray)},
      {"a short byte count", with(shortCount)},
      {"a cut line", with(line2.substr(0, line2.size() / 2))},
      {"no end record", good.substr(0, last)},
      {"a wrong count record", good.substr(0, last) + "S5030123D8\n" + good.substr(last)},
      {"an empty line", good.substr(0, third) + "\n" + good.substr(third)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(u.File(L"bad.mot"), c.text);
    u.device->Recorder().Clear();
    const std::string file = Narrow(u.File(L"bad.mot"));
    UploadInfo info = {sizeof(UploadInfo), file.c_str(), 0, nullptr, nullptr, 0};
    EXPECT_EQ(u.upload(&info), 4);
    EXPECT_EQ(u.dll.VdxGetLastError(), 4);
    EXPECT_EQ(u.device->Recorder().Size(), 0u);
    EXPECT_FALSE(u.device->LoaderMode());
  }
  // The scanner still scans; while its batch runs (pages nobody reads hold its stages), an upload
  // is refused as busy and sends nothing.
  auto startScan = reinterpret_cast<FnStartScan>(u.dll.Proc("VdxStartScan"));
  ASSERT_TRUE(startScan);
  u.device->LoadHopper(std::vector<kt_emu::DocumentSpec>(10));
  EXPECT_EQ(startScan(nullptr, 0, 0), 0);
  u.device->Recorder().Clear();
  const std::string file = Narrow(u.File(L"good.mot"));
  UploadInfo info = {sizeof(UploadInfo), file.c_str(), 0, nullptr, nullptr, 0};
  EXPECT_EQ(u.upload(&info), 1002);
  EXPECT_EQ(u.dll.VdxGetLastError(), 1002);
  auto stop = reinterpret_cast<int(__stdcall*)()>(u.dll.Proc("VdxAbortScan"));
  if (stop) stop();
  EXPECT_TRUE(u.device->Recorder().WithOpcode(0x2C).empty());
  EXPECT_TRUE(u.device->Recorder().WithOpcode(0x2D).empty());
  EXPECT_FALSE(u.device->LoaderMode());
}

TEST(FirmwareUpload, RecordAndStateChecks) {
  Uploader u("KT-70", false);
  ASSERT_TRUE(u.upload);
  UploadInfo info = {sizeof(UploadInfo), "none.mot", 0, nullptr, nullptr, 0};
  EXPECT_EQ(u.upload(&info), 18);  // before a probe
  ASSERT_EQ(u.Probe(), 0);
  EXPECT_EQ(u.upload(nullptr), 5);
  info.cbSize = 16;
  u.dll.VdxSetLastError(0);
  EXPECT_EQ(u.upload(&info), 5);
  EXPECT_EQ(u.dll.VdxGetLastError(), 5);
  info.cbSize = sizeof(UploadInfo);
  const std::string missing = Narrow(u.File(L"missing.mot"));
  info.file = missing.c_str();
  u.device->Recorder().Clear();
  EXPECT_EQ(u.upload(&info), 4);
  EXPECT_EQ(u.device->Recorder().Size(), 0u);
  // A file whose data lies outside the programmable regions, or has none: 0, nothing sent.
  ASSERT_TRUE(MakeMot(u.dll.folder, L"low.mot", {{0x0100, Bytes(16, 3)}}));
  const std::string low = Narrow(u.File(L"low.mot"));
  info.file = low.c_str();
  EXPECT_EQ(u.upload(&info), 0);
  EXPECT_EQ(u.device->Recorder().Size(), 0u);

  // With a record of 20 bytes (no user data field) the callback gets 0 as its user data.
  ASSERT_TRUE(MakeMot(u.dll.folder, L"one.mot", {{0x70000, kt_emu::MakeFirmwareImage("1.32", Bytes(16, 4))}}));
  const std::string one = Narrow(u.File(L"one.mot"));
  Reports reports;
  reports.startScanFn = reinterpret_cast<FnStartScan>(u.dll.Proc("VdxStartScan"));
  reports.uploadFn = u.upload;
  g_reports = &reports;
  struct {
    UploadInfo info;
    LPARAM beyond;
  } shortRecord = {{sizeof(UploadInfo) - sizeof(LPARAM), one.c_str(), 2, nullptr, &RecordCallback, 0x77}, 0x77};
  u.device->Recorder().Clear();
  EXPECT_EQ(u.upload(&shortRecord.info), 0);
  g_reports = nullptr;
  for (LPARAM user : reports.users) EXPECT_EQ(user, 0);
  // The one image at 0x70000 touches the region 0x70000 only: erased twice, written whole; then
  // the restart.
  std::vector<std::string> expected = {"FF 65", "00", "2C 00070000", "2C 00070000"};
  AddRegion(expected, "2D", 0x70000, 0x10000);
  AddRegion(expected, "2E", 0x70000, 0x10000);
  for (const char* command : {"FF C7", "00", "00"}) expected.push_back(command);
  EXPECT_EQ(FlashCommands(*u.device), expected);
  // During the upload a scan and a second upload were refused as busy.
  EXPECT_EQ(reports.startScan, 1002);
  EXPECT_EQ(reports.nestedUpload, 1002);
}

TEST(FirmwareUpload, AFailingWriteLeavesTheLoaderAndTheNextProbeFinishesTheUpdate) {
  Uploader u("KT-70", false);
  ASSERT_EQ(u.dll.VdxParSet(435, 1), 0);  // no dialog at the automatic update
  ASSERT_TRUE(MakeMot(u.dll.folder, L"KT70.mot", {{0x20000, kData}, {0x70000, kImage}}));
  ASSERT_EQ(u.Probe(), 0);
  // The 20th command from here (the loader, a test unit ready, the erase pass, the first
  // region's erase and 15 of its writes) fails.
  u.device->InjectSenseOnCommand(u.device->CommandCount() + 20, kt_emu::Sense::Make(5, 0x24, 0));
  Reports reports;
  g_reports = &reports;
  const std::string file = Narrow(u.File(L"KT70.mot"));
  UploadInfo info = {sizeof(UploadInfo), file.c_str(), 2, nullptr, &RecordCallback, 0};
  EXPECT_EQ(u.upload(&info), 102);
  g_reports = nullptr;
  EXPECT_EQ(reports.percents.back(), -1);
  EXPECT_TRUE(u.device->LoaderMode());
  // The image was erased and never written again: the device restarts into its loader, and the
  // next probe uploads the file without asking the version file.
  EXPECT_EQ(u.dll.VdxTerminate(), 0);
  const uint8_t reset[10] = {0xFF, 0, 0xC7, 0, 0, 0, 0, 0, 0, 0};
  u.device->Execute(reset, 10, kt_emu::Direction::None, nullptr, 0);
  EXPECT_TRUE(u.device->LoaderMode());
  u.device->Recorder().Clear();
  ASSERT_EQ(u.Probe(), 0);
  EXPECT_FALSE(u.device->LoaderMode());
  EXPECT_EQ(u.device->FirmwareRevision(), "1.31");
  EXPECT_EQ(u.device->Recorder().WithOpcode(0x2D).size(), 128u);
}

// A well-formed file whose image the scanner does not run (its data spoilt after the image was
// made): the upload fails with 4 and leaves the scanner in its loader; a probe then says the
// scanner is not ready (16), and the driver is not started for a scan.
TEST(FirmwareUpload, AnImageTheScannerDoesNotRunFailsTheUploadAndTheProbeSaysSo) {
  Uploader u;
  std::vector<uint8_t> image = kt_emu::MakeFirmwareImage("1.31", kt_emu::FirmwareTestBody("1.31", 3000));
  image[image.size() / 2] ^= 0x5A;
  ASSERT_TRUE(MakeMot(u.dll.folder, L"fw.mot", {{0x70000, image}}));
  const std::string file = Narrow(u.File(L"fw.mot"));
  UploadInfo info = {sizeof(UploadInfo), file.c_str(), 0, nullptr, nullptr, 0};
  EXPECT_EQ(u.upload(&info), 4);
  EXPECT_EQ(u.dll.VdxGetLastError(), 4);
  EXPECT_TRUE(u.device->LoaderMode());
  EXPECT_EQ(u.dll.VdxTerminate(), 0);
  EXPECT_EQ(u.Probe(), 16);
  typedef int(__stdcall * FnStartScan)(const char*, int32_t, int32_t);
  typedef int(__stdcall * FnRecord)(QELIMAGEINFO*);
  EXPECT_EQ(FnStartScan(u.dll.Proc("VdxStartScan"))(nullptr, 0, 0), 18);
  QELIMAGEINFO record = {};
  record.cbSize = QELIMAGEINFO_SIZE;
  EXPECT_EQ(FnRecord(u.dll.Proc("VdxReadPage"))(&record), 18);
  EXPECT_TRUE(u.device->LoaderMode());
}

TEST(FirmwareUpload, AStuckCellGives17) {
  Uploader u;
  ASSERT_TRUE(MakeMot(u.dll.folder, L"fw.mot", {{0x20000, kData}}));
  u.device->InjectStuckCell(0x20100, uint8_t(kData[0x100] ^ 0x10));
  const std::string file = Narrow(u.File(L"fw.mot"));
  UploadInfo info = {sizeof(UploadInfo), file.c_str(), 0, nullptr, nullptr, 0};
  EXPECT_EQ(u.upload(&info), 17);
  EXPECT_EQ(u.dll.VdxGetLastError(), 17);
}

TEST(FirmwareUpload, TheDialogShowsTheProgressAndClosesItself) {
  Uploader u;
  ASSERT_TRUE(MakeMot(u.dll.folder, L"dialog.mot", {{0x70000, kImage}}));
  Reports reports;
  const std::wstring shot = kt_test::BinPath(L"firmware-upload-progress.png");
  reports.screenshot = kt_test::UnixPath(shot);
  g_reports = &reports;
  const std::string file = Narrow(u.File(L"dialog.mot"));
  UploadInfo info = {sizeof(UploadInfo), file.c_str(), 3, nullptr, &RecordCallback, 0};
  EXPECT_EQ(u.upload(&info), 0);
  g_reports = nullptr;
  EXPECT_TRUE(reports.dialogShown);
  EXPECT_EQ(reports.dialogFile, "dialog.mot");
  EXPECT_EQ(reports.percents.back(), -1);
  EXPECT_EQ(ProgressDialog(), nullptr);
}

TEST(FirmwareUpload, WithoutFlagsOnlyTheLoadCallbackHearsTheProgress) {
  Uploader u("KT-70", false);
  Reports load;
  g_loadReports = &load;
  ASSERT_EQ(u.dll.VdxParSet(418, intptr_t(&LoadCallback)), 0);
  ASSERT_EQ(u.Probe(), 0);
  ASSERT_TRUE(MakeMot(u.dll.folder, L"quiet.mot", {{0x70000, kImage}}));
  Reports reports;
  g_reports = &reports;
  const std::string file = Narrow(u.File(L"quiet.mot"));
  UploadInfo info = {sizeof(UploadInfo), file.c_str(), 0, nullptr, &RecordCallback, 0};
  EXPECT_EQ(u.upload(&info), 0);
  g_reports = nullptr;
  g_loadReports = nullptr;
  EXPECT_TRUE(reports.percents.empty());
  EXPECT_FALSE(load.dialogShown);
  ASSERT_FALSE(load.percents.empty());
  EXPECT_EQ(load.percents.back(), -1);
  EXPECT_EQ(load.percents[load.percents.size() - 2], 100);
  for (int reason : load.reasons) EXPECT_EQ(reason, 6);
}

// The probe's automatic update.
TEST(FirmwareAutoUpdate, ANewerVersionFileUploadsAndProbesAgain) {
  Uploader u("KT-70", false);
  InstallFirmware(*u.device, "1.9");
  ASSERT_TRUE(MakeMot(u.dll.folder, L"KT70.mot", {{0x70000, kt_emu::MakeFirmwareImage("1.10", Bytes(500, 5))}}));
  WriteText(u.File(L"KT70.mot.ini"), "[Firmware Version]\r\nMainController=1.10\r\n");
  ASSERT_EQ(u.dll.VdxParSet(435, 1), 0);
  Reports load;
  g_loadReports = &load;
  ASSERT_EQ(u.dll.VdxParSet(418, intptr_t(&LoadCallback)), 0);
  ASSERT_EQ(u.Probe(), 0);
  g_loadReports = nullptr;
  EXPECT_EQ(u.device->FirmwareRevision(), "1.10");
  EXPECT_FALSE(u.device->LoaderMode());
  EXPECT_EQ(u.device->Recorder().WithOpcode(0x2D).size(), 64u);
  // The reset, then the probe again.
  const std::vector<std::string> commands = FlashCommands(*u.device);
  EXPECT_NE(std::find(commands.begin(), commands.end(), "FF C7"), commands.end());
  EXPECT_EQ(u.device->Recorder().WithOpcode(0x12).size() >= 2, true);
  // Each report reaches the load callback twice: from the driver's callback and the stage.
  ASSERT_GE(load.percents.size(), 2u);
  EXPECT_EQ(std::count(load.percents.begin(), load.percents.end(), -1), 2);
}

TEST(FirmwareAutoUpdate, NoUploadWhenNotNewerOrSwitchedOff) {
  struct Case {
    const char* name;
    const char* device;
    const char* file;
    bool cancelled, prevented;
  } cases[] = {
      {"an older file", "1.10", "1.9", false, false},
      {"the same version", "1.20", "1.20", false, false},
      {"CancelAutoUpdate", "1.9", "1.10", true, false},
      {"VDXP_PREVENT_FIRMUPDATE", "1.9", "1.10", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kt_test::RegistryValueGuard guard(HKEY_CURRENT_USER, kGeneralKey, "CancelAutoUpdate");
    if (c.cancelled) {
      HKEY key = nullptr;
      ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kGeneralKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), 0);
      DWORD one = 1;
      RegSetValueExA(key, "CancelAutoUpdate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
      RegCloseKey(key);
    }
    Uploader u("KT-70", false);
    InstallFirmware(*u.device, c.device);
    ASSERT_TRUE(MakeMot(u.dll.folder, L"KT70.mot", {{0x70000, kt_emu::MakeFirmwareImage(c.file, Bytes(50, 6))}}));
    WriteText(u.File(L"KT70.mot.ini"), std::string("[Firmware Version]\r\nMainController=") + c.file + "\r\n");
    if (c.prevented) {
      ASSERT_EQ(u.dll.VdxParSet(427, 1), 0);
    }
    ASSERT_EQ(u.Probe(), 0);
    EXPECT_EQ(u.device->FirmwareRevision(), std::string(c.device) + (std::string(c.device).size() < 4 ? " " : ""));
    EXPECT_TRUE(u.device->Recorder().WithOpcode(0x2C).empty());
    EXPECT_TRUE(u.device->Recorder().WithOpcode(0x2D).empty());
  }
}

// A KT-40 in its loader: its own file, taken without a version file.
TEST(FirmwareAutoUpdate, ALoaderTakesItsModelsFileWithoutTheVersionFile) {
  Uploader u("KT-40", false);
  InstallFirmware(*u.device, "1.10");
  const uint8_t loader[10] = {0xFF, 0, 0x65, 0, 0, 0, 0, 0, 0, 0}, erase[10] = {0x2C, 0, 0, 7, 0, 0, 0, 0, 0, 0},
                reset[10] = {0xFF, 0, 0xC7, 0, 0, 0, 0, 0, 0, 0};
  u.device->Execute(loader, 10, kt_emu::Direction::None, nullptr, 0);
  u.device->Execute(erase, 10, kt_emu::Direction::None, nullptr, 0);
  u.device->Execute(reset, 10, kt_emu::Direction::None, nullptr, 0);
  ASSERT_TRUE(u.device->LoaderMode());
  ASSERT_TRUE(MakeMot(u.dll.folder, L"KT70.mot", {{0x70000, kt_emu::MakeFirmwareImage("7.00", Bytes(50, 7))}}));
  ASSERT_TRUE(MakeMot(u.dll.folder, L"KT40.mot", {{0x70000, kt_emu::MakeFirmwareImage("1.11", Bytes(50, 8))}}));
  ASSERT_EQ(u.dll.VdxParSet(435, 1), 0);
  u.device->Recorder().Clear();
  ASSERT_EQ(u.Probe(), 0);
  EXPECT_FALSE(u.device->LoaderMode());
  EXPECT_EQ(u.device->FirmwareRevision(), "1.11");
}

}  // namespace
