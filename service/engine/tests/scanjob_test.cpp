// The scan job's threads: the image thread's cut of blocks into images, and whole raw pages from
// the emulated KT-70 (8-bit grey, both sides in one line), with the image queue's order.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "scan_image.h"
#include "scanner.h"
#include "device.h"
#include "emulated_sti.h"
#include "host_tools.h"
#include "ktsvc_run.h"
#include "raster.h"
#include "test_files.h"

using kt_emu::ScannerDevice;

namespace {

// What the image queue gave: "P<id>=<value>", "I<height>" for an image, "page", "error", "end".
struct Taken {
  std::vector<std::string> order;
  std::vector<std::unique_ptr<CImageMessage>> images;
};

// Takes image-queue messages up to and including the first of type `until`.
void TakeUntil(CMsgQueue& queue, int until, Taken& taken) {
  for (;;) {
    CMessage* m = queue.Get(true);
    const int type = m->GetMessageType();
    if (type == kMsgParam) {
      const CParamMessage* p = static_cast<CParamMessage*>(m);
      taken.order.push_back("P" + std::to_string(p->GetId()) + "=" + std::to_string(p->GetValue()));
      delete m;
    } else if (type == kMsgImage) {
      CImageMessage* image = static_cast<CImageMessage*>(m);
      taken.order.push_back("I" + std::to_string(image->GetImage().GetHeight()));
      taken.images.emplace_back(image);
    } else {
      taken.order.push_back(type == kMsgPageEnd ? "page" : type == kMsgEnd ? "end" : type == kMsgCmdError ? "error" : "other");
      delete m;
    }
    if (type == until) return;
  }
}

// A scanner whose scan thread does nothing: the test feeds the image thread itself.
class ImageThreadOnly : public CScanner {
 public:
  ~ImageThreadOnly() override { WaitForThreads(); }

 protected:
  void RunScanThread() override {}
};

TEST(ScanJob, ImageThreadCutsWholeLinesAndKeepsTheRestPending) {
  ImageThreadOnly scanner;
  SettingRecord& r = scanner.Record();
  r.bothSidesInLine = 1;
  r.pixelWidth = 4;
  r.bitsPerSample = 8;
  r.samplesPerPixel = 1;
  r.bytesPerLine = 8;
  ASSERT_EQ(1, scanner.StartThreads());
  CMsgQueue& in = scanner.GetScanDataQueue();
  in.Post(new CParamMessage(8, 8));  // consumed: they re-arm the announcement
  in.Post(new CParamMessage(10, 8));
  in.Post(new CParamMessage(4, 4));  // passed on
  const uint8_t line[8] = {0xF0, 0xB0, 0xF1, 0xB1, 0xF2, 0xB2, 0xF3, 0xB3};
  std::vector<uint8_t> first(line, line + 8);
  first.insert(first.end(), line, line + 3);
  in.Post(new CMsgBuffer(first.data(), first.size()));  // a line and 3 bytes
  in.Post(new CMsgBuffer(line + 3, 2));                 // still no line
  in.Post(new CMsgBuffer(line + 5, 3));                 // completes the second line
  in.Post(new CPageEndMessage);
  in.Post(new CEndMessage);
  Taken taken;
  TakeUntil(scanner.GetImageQueue(), kMsgEnd, taken);
  EXPECT_EQ((std::vector<std::string>{"P4=4", "P8=8", "P10=8", "I1", "I0", "I1", "page", "end"}), taken.order);
  const uint8_t* second = taken.images[2]->GetImage().GetPixelAddress(0, 0);
  EXPECT_EQ((std::vector<uint8_t>{0xF0, 0xF1, 0xF2, 0xF3, 0xB0, 0xB1, 0xB2, 0xB3}), std::vector<uint8_t>(second, second + 8));
  scanner.WaitForThreads();
  EXPECT_EQ(0, scanner.IsBusy());
}

// The jobs' page: the front's raw 8-bit grey lines (the sensor's data format), 400 x 300 at 200 dpi.
void RawGreyPage(CSetting& setting) {
  SettingRecord& s = setting.Record();
  s.sideCode = 0;
  s.bothSidesInLine = 1;
  s.bitsPerSample = 8;
  s.samplesPerPixel = 1;
  s.dataFormat = 16;  // the sensor's raw lines
  s.composition = 2;
  s.xResolution = s.yResolution = 200;
  s.windowX = s.windowY = 0;
  s.pixelWidth = 400;
  s.lineCount = 300;
  s.bytesPerLine = setting.GetBytesPerLine();
}

struct ScanJobTest : ::testing::Test {
  CScanner scanner;
  ScannerDevice* device = nullptr;
  void SetUp() override {
    scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
    ASSERT_EQ(1, scanner.OpenDevice(0));
    device = kt_test::EmulatedStiDevice();
    ASSERT_NE(nullptr, device);
    kt_emu::DocumentSpec doc;
    device->LoadHopper({doc, doc, doc});  // three alike documents
    RawGreyPage(scanner);
  }
  void TearDown() override {
    scanner.WaitForThreads();
    try {
      scanner.EjectPaper();
    } catch (CCmdError* error) {
      delete error;
    }
    if (device) device->ClearFaults();
  }
};

// The page's lines from its image pieces.
std::vector<uint8_t> Joined(const Taken& taken, size_t from, size_t to) {
  std::vector<uint8_t> bytes;
  for (size_t i = from; i < to; ++i) {
    const CImage& im = const_cast<CImageMessage&>(*taken.images[i]).GetImage();
    const uint8_t* p = static_cast<const uint8_t*>(im.GetImage());
    bytes.insert(bytes.end(), p, p + size_t(im.GetLineStride()) * im.GetHeight());
  }
  return bytes;
}

TEST_F(ScanJobTest, TwoRawPagesByNextPageRequest) {
  ASSERT_EQ(1, scanner.StartThreads());
  EXPECT_EQ(1, scanner.IsBusy());
  device->Recorder().Clear();
  scanner.GetRequestQueue().Post(new CParamMessage(12, 3));  // applied, and passed on
  scanner.GetRequestQueue().Post(new CStartMessage);
  Taken taken;
  TakeUntil(scanner.GetImageQueue(), kMsgPageEnd, taken);
  const size_t firstPage = taken.images.size();
  scanner.GetRequestQueue().Post(new CNextPageMessage);
  scanner.GetRequestQueue().Post(new CStartMessage);
  TakeUntil(scanner.GetImageQueue(), kMsgPageEnd, taken);
  scanner.GetRequestQueue().Post(new CEndMessage);
  TakeUntil(scanner.GetImageQueue(), kMsgEnd, taken);
  scanner.WaitForThreads();
  EXPECT_EQ(0, scanner.IsBusy());
  EXPECT_EQ(3, scanner.Record().scanOption);

  // Per page: the parameters, the two announcements, the images, the page end.
  const std::vector<std::string> head = {"P12=3", "P11=0", "P2=200", "P3=200", "P4=400", "P5=300", "P9=1", "P53=1",
                                         "P8=8", "P10=800"};
  ASSERT_GE(taken.order.size(), 2 * head.size() + 3);
  EXPECT_EQ(head, std::vector<std::string>(taken.order.begin(), taken.order.begin() + head.size()));
  size_t i = head.size();
  int lines = 0;
  for (; i < taken.order.size() && taken.order[i][0] == 'I'; ++i) lines += std::stoi(taken.order[i].substr(1));
  EXPECT_GE(lines, 300);  // the window and the lines the trailing head reads before it
  ASSERT_EQ("page", taken.order[i]);
  const std::vector<std::string> second(head.begin() + 1, head.end());
  EXPECT_EQ(second, std::vector<std::string>(taken.order.begin() + i + 1, taken.order.begin() + i + 1 + second.size()));
  EXPECT_EQ("end", taken.order.back());
  EXPECT_EQ("page", taken.order[taken.order.size() - 2]);
  for (const auto& image : taken.images) {
    EXPECT_EQ(800, image->GetImage().GetWidth());
    EXPECT_EQ(8, image->GetImage().lBps);
  }

  // The commands of a page: scan mode, both windows, SCAN of windows 0 and 1, then the reads.
  const auto& sent = device->Recorder().Entries();
  ASSERT_GE(sent.size(), 5u);
  EXPECT_EQ(0xD6, sent[0].cdb[0]);
  EXPECT_EQ(0x24, sent[1].cdb[0]);
  EXPECT_EQ(0x24, sent[2].cdb[0]);
  EXPECT_EQ((std::vector<uint8_t>{0x1B, 0, 0, 0, 2, 0}), sent[3].cdb);
  EXPECT_EQ((std::vector<uint8_t>{0, 1}), sent[3].dataOut);

  // Alike documents give alike pages; each line is the device's line with its sides apart.
  const std::vector<uint8_t> page1 = Joined(taken, 0, firstPage), page2 = Joined(taken, firstPage, taken.images.size());
  EXPECT_EQ(page1, page2);
  scanner.ResetImageEnd();
  scanner.DefineScanModePage32();
  scanner.SetWindow(0);
  scanner.SetWindow(1);
  scanner.StartScan();
  std::vector<uint8_t> raw;
  while (!scanner.IsImageEnd()) {
    std::unique_ptr<CMsgBuffer> block(scanner.ReadImageBlock());
    raw.insert(raw.end(), block->GetData(), block->GetData() + block->GetSize());
  }
  ASSERT_EQ(raw.size(), page1.size());
  for (size_t y = 0; y < raw.size() / 800; ++y) {
    for (size_t k = 0; k < 400; ++k) {
      ASSERT_EQ(raw[y * 800 + 2 * k], page1[y * 800 + k]) << y << " " << k;
      ASSERT_EQ(raw[y * 800 + 2 * k + 1], page1[y * 800 + 400 + k]) << y << " " << k;
    }
  }
}

// A sense in the middle of the page's data: the data read so far, the error, the end.
TEST_F(ScanJobTest, SenseMidPageGivesDataErrorEnd) {
  SettingRecord& s = scanner.Record();
  s.pixelWidth = 1200;
  s.lineCount = 600;  // 2400 bytes a line: more than one 1 MiB block
  s.bytesPerLine = scanner.GetBytesPerLine();
  // Scan mode, two windows, SCAN, the first READ, then the second READ fails.
  device->InjectSenseOnCommand(device->CommandCount() + 6, kt_emu::Sense::Make(3, 0x80, 0x00));
  ASSERT_EQ(1, scanner.StartThreads());
  scanner.GetRequestQueue().Post(new CStartMessage);
  Taken taken;
  TakeUntil(scanner.GetImageQueue(), kMsgEnd, taken);
  scanner.WaitForThreads();
  EXPECT_EQ(0, scanner.IsBusy());
  ASSERT_GE(taken.order.size(), 4u);
  EXPECT_EQ("end", taken.order[taken.order.size() - 1]);
  EXPECT_EQ("error", taken.order[taken.order.size() - 2]);
  EXPECT_EQ("I436", taken.order[taken.order.size() - 3]);  // 1 MiB / 2400 whole lines
  EXPECT_EQ(0, std::count(taken.order.begin(), taken.order.end(), std::string("page")));
}

// An error request ends the job the same way; the end request before any page only ends it.
TEST_F(ScanJobTest, RequestsThatEndTheJob) {
  ASSERT_EQ(1, scanner.StartThreads());
  scanner.GetRequestQueue().Post(new CCmdError(std::string("stop")));
  Taken taken;
  TakeUntil(scanner.GetImageQueue(), kMsgEnd, taken);
  EXPECT_EQ((std::vector<std::string>{"error", "end"}), taken.order);
  scanner.WaitForThreads();

  ASSERT_EQ(1, scanner.StartThreads());
  device->Recorder().Clear();
  scanner.GetRequestQueue().Post(new CEndMessage);
  Taken ended;
  TakeUntil(scanner.GetImageQueue(), kMsgEnd, ended);
  EXPECT_EQ((std::vector<std::string>{"end"}), ended.order);
  scanner.WaitForThreads();
  EXPECT_TRUE(device->Recorder().Entries().empty());
}

// The harness's raw page, saved as a BMP: both sides of the first cheque are lit as the unit's
// stored values light them (the device itself powers on with its LEDs off), so the paper stands
// out from the dark feed path on each side.
TEST_F(ScanJobTest, HarnessPageShowsBothSidesOfTheSheet) {
  svc_test::Scratch dir(L"rawpage");
  // The factory's adjustment block of a new unit (other tests leave their own values there).
  std::array<uint8_t, 176> factory = kt_emu::DeviceState::Defaults(device->Profile()).adjust;
  const uint8_t write[10] = {0xFF, 0, 0x1F, 0, 0, 0, 0, 0, 176, 0};
  ASSERT_EQ(kt_emu::ExecStatus::Good,
            device->Execute(write, sizeof write, kt_emu::Direction::Out, factory.data(), factory.size()).status);
  scanner.Close();
  ASSERT_EQ(0u, svc_test::RunKtsvc("scan \"" + dir.W("page.bmp") + "\""));
  kt_emu::Raster page;
  ASSERT_TRUE(kt_emu::ReadBmp(svc_test::ReadBytes(dir.W("page.bmp")), page));
  ASSERT_EQ(1700, page.width);  // both sides of 850 pixels at 200 dpi
  for (int half = 0; half < 2; ++half) {
    SCOPED_TRACE(half ? "back" : "front");
    size_t paper = 0, dark = 0;
    for (int y = 0; y < page.height; ++y)
      for (int x = half * 850; x < half * 850 + 850; ++x) {
        const uint8_t v = page.Gray(x, y);
        paper += v >= 128;
        dark += v < 32;
      }
    const size_t all = size_t(page.height) * 850;
    EXPECT_GT(paper, all / 10);  // a cheque covers about a fifth of the window
    EXPECT_GT(dark, all / 4);    // the feed path around it
  }
  ASSERT_EQ(1, scanner.OpenDevice(0));
  device = kt_test::EmulatedStiDevice();
}

// The device and the scan jobs work on the setting they are given, without the scanner object:
// identification fills it, and a job scans a page by it.
TEST(ScanJobParts, DeviceAndJobsOnASettingOfTheirOwn) {
  CSetting setting;
  ScannerSettings profile;
  CScannerDevice scanner(setting, profile);
  scanner.AddDeviceName("STI\\BRENVIK KT-70 USB");
  ASSERT_EQ(1, scanner.OpenDevice(0));
  ScannerDevice* device = kt_test::EmulatedStiDevice();
  ASSERT_NE(nullptr, device);
  SettingRecord& s = setting.Record();
  EXPECT_EQ(500, s.recordLength);
  EXPECT_NE(0u, s.baseXResolution);
  EXPECT_EQ(uint32_t(profile.windowWidth.Get()), s.pixelWidth);

  const std::vector<kt_emu::DocumentSpec> hopper = device->Hopper();  // the tests after use it
  kt_emu::DocumentSpec doc;
  device->LoadHopper({doc});
  RawGreyPage(setting);
  Taken taken;
  {
    CScanJobs jobs(scanner, setting);
    ASSERT_EQ(1, jobs.StartThreads());
    jobs.GetRequestQueue().Post(new CStartMessage);
    TakeUntil(jobs.GetImageQueue(), kMsgPageEnd, taken);
    jobs.GetRequestQueue().Post(new CEndMessage);
    TakeUntil(jobs.GetImageQueue(), kMsgEnd, taken);
    jobs.WaitForThreads();
    EXPECT_EQ(0, jobs.IsBusy());
  }
  const std::vector<std::string> head = {"P11=0", "P2=200", "P3=200", "P4=400", "P5=300",
                                         "P9=1",  "P53=1",  "P8=8",   "P10=800"};
  ASSERT_GT(taken.order.size(), head.size() + 2);
  EXPECT_EQ(head, std::vector<std::string>(taken.order.begin(), taken.order.begin() + head.size()));
  EXPECT_EQ('I', taken.order[head.size()][0]);
  EXPECT_EQ("page", taken.order[taken.order.size() - 2]);
  EXPECT_EQ("end", taken.order.back());
  try {
    scanner.EjectPaper();
  } catch (CCmdError* error) {
    delete error;
  }
  device->LoadHopper(hopper);
}

}  // namespace
