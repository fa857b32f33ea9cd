// Every command a whole batch sends the emulated scanner, block and data, compared line by line
// with the stream kept in tests/scan/streams: a change in how a command is built that changes a
// byte shows here. The streams were recorded from the driver; a change that means to alter what
// the driver sends records them again (KT_RECORD_STREAMS=1) and shows the difference in review.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Image.h"
#include "OsprinScan.h"
#include "ScanPipeline.h"
#include "ScanThread.h"
#include "raster.h"
#include "scan_fixture.h"

namespace {

class CommandStream : public ScanFixture {
 protected:
  // Scans the hopper through `thread` and every stage; the final read result.
  int Scan(VdxScanPipeline::ScanSource& thread) {
    device->Recorder().Clear();
    VdxScanPipeline pipeline(driver);
    pipeline.SetScanSource(&thread);
    if (!pipeline.StartScan()) return -1;
    CImage page;
    int result;
    while ((result = pipeline.ReadPage(&page)) == 0) {
    }
    return result;
  }
  // The batch's commands, one a line: the block, then "|" and the data sent, or "<" and the
  // length asked for. The current-time page differs from run to run and shows as "time".
  std::string Stream() {
    std::string text;
    for (const kt_emu::RecordedCommand& c : device->Recorder().Entries()) {
      std::string data = Hex(c.dataOut);
      if (c.Opcode() == 0xD6 && c.dataOut.size() > 4 && c.dataOut[4] == 0x37) data = "time";
      text += Hex(c.cdb) + (c.direction == kt_emu::Direction::In ? "<" + std::to_string(c.length) : "|" + data) + "\n";
    }
    return text;
  }
  // The stream compared with the kept one of `name`, or kept as the new one.
  void ExpectStream(const char* name, const std::string& stream) {
    const char* data = std::getenv("KT_TEST_DATA");
    ASSERT_NE(data, nullptr);
    const std::wstring path = kt_test::WindowsPath(std::string(data) + "/scan/streams/" + name + ".txt");
    const char* record = std::getenv("KT_RECORD_STREAMS");
    if (record && record[0] == '1') {
      std::ofstream(path.c_str(), std::ios::binary) << stream;
      return;
    }
    std::ifstream in(path.c_str(), std::ios::binary);
    ASSERT_TRUE(in.good()) << name;
    std::stringstream kept;
    kept << in.rdbuf();
    std::istringstream got(stream), want(kept.str());
    std::string a, b;
    for (int line = 1;; ++line) {
      const bool moreGot = bool(std::getline(got, a)), moreWant = bool(std::getline(want, b));
      if (!moreGot && !moreWant) break;
      ASSERT_EQ(moreGot ? a : "(end)", moreWant ? b : "(end)") << name << ", command " << line;
    }
  }
};

// The scan thread of the family: measurement units, the windows, one SCAN per document, the
// image reads, the batch figures at the end.
TEST_F(CommandStream, TheFamilyScanThread) {
  Probe("KT-70");
  ASSERT_EQ(driver->ParSet(3, 1), 0);  // "Duplex"
  Load(2);
  VdxScanThread thread(driver);
  EXPECT_EQ(Scan(thread), 6);
  ExpectStream("family_duplex", Stream());
}

// The KT-40/KT-70 steps with the options that add commands: colour, imprinter text with a
// counter, gamma, code lines, deskew, automatic size and infrared double feed.
TEST_F(CommandStream, TheModelScanThreadWithEveryOption) {
  Probe("KT-70");
  ASSERT_EQ(driver->ParSet(3, 1), 0);
  ASSERT_EQ(driver->ParSet(22, 8), 0);
  ASSERT_EQ(driver->ParSet(59, 1), 0);
  ASSERT_EQ(driver->ParSet(60, 1), 0);
  ASSERT_EQ(driver->ParSet(131, 1), 0);
  SetMember("bImpStr", 1);
  VdxTagBaseC* text = driver->FindTagByMemberName("strImprint");
  ASSERT_NE(text, nullptr);
  text->SetAscii("NO <C6>");
  SetWindowOneMember("bDeskewByImage");
  SetWindowOneMember("bAutoSize");
  SetMember("bDblFeedInfraredLED", 1);
  Load(2);
  VdxOsprinScanThread thread(driver);
  EXPECT_EQ(Scan(thread), 6);
  ExpectStream("model_every_option", Stream());
}

// The imprinter's bitmap layer.
TEST_F(CommandStream, TheModelScanThreadWithAnImprinterBitmap) {
  Probe("KT-70");
  ASSERT_EQ(driver->ParSet(60, 1), 0);
  SetMember("bImpBmp", 1);
  const std::wstring dir = kt_test::MakeTempDir(L"stream-bmp");
  folders.push_back(dir);
  const std::string path = std::string(dir.begin(), dir.end()) + "\\imprint.bmp";
  ASSERT_TRUE(kt_emu::WriteFileBytes(path, kt_emu::WriteBmp1(12, 20, std::vector<uint8_t>(2 * 20, 0x80), 96)));
  ASSERT_EQ(driver->ParSet(175, reinterpret_cast<intptr_t>(path.c_str())), 0);
  Load(1);
  VdxOsprinScanThread thread(driver);
  EXPECT_EQ(Scan(thread), 6);
  ExpectStream("model_imprinter_bitmap", Stream());
}

// A KT-S1 with UV in front window 1: the normal picture read away, the UV table after the nine;
// the model's light source adjustment, long-document settings and imprinter layers.
TEST_F(CommandStream, TheModelScanThreadWithUv) {
  Probe("KT-S1");
  SetWindowOneMember("bUV");
  ASSERT_EQ(driver->ParSet(59, 1), 0);
  ASSERT_EQ(driver->ParSet(3, 1), 0);
  Load(1);
  VdxOsprinScanThread thread(driver);
  EXPECT_EQ(Scan(thread), 6);
  ExpectStream("model_uv", Stream());
}

// The two ends of a read-ahead batch: STOP BATCH when the caller stops it, OBJECT POSITION 0
// (unload) when the caller aborts it.
TEST_F(CommandStream, StopAndAbortOfABatch) {
  Probe("KT-70");
  device->Recorder().Clear();
  VdxOsprinScanThread thread(driver);
  EXPECT_EQ(thread.StopBatch(), 0);
  EXPECT_EQ(thread.AbortBatch(), 0);
  ExpectStream("stop_and_abort", Stream());
}

}  // namespace
