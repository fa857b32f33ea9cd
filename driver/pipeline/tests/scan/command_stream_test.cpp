// Every command a whole batch sends the emulated scanner, block and data, compared line by line
// with the stream kept in tests/scan/streams: a change in how a command is built that changes a
// byte shows here. The streams were recorded from the driver; a change that means to alter what
// the driver sends records them again (KT_RECORD_STREAMS=1) and shows the difference in review.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "image.h"
#include "osprin_scan.h"
#include "scan_pipeline.h"
#include "scan_thread.h"
#include "raster.h"
#include "scan_fixture.h"
#include "text_convert.h"

namespace {

class CommandStream : public ScanFixture {
 protected:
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

// Whole batches, each compared with its stream:
// - the family's scan thread: measurement units, the windows, one SCAN per document, the image
//   reads, the batch figures at the end;
// - the KT-40/KT-70 steps with the options that add commands: colour, imprinter text with a
//   counter, gamma, code lines, deskew, automatic size and infrared double feed;
// - the imprinter's bitmap layer;
// - a KT-S1 with UV in front window 1: the normal picture read away, the UV table after the nine;
//   the model's light source adjustment, long-document settings and imprinter layers.
TEST_F(CommandStream, WholeBatches) {
  const std::wstring dir = kt_test::MakeTempDir(L"stream-bmp");
  folders.push_back(dir);
  const std::string bitmap = kt_test::Narrow(dir) + "\\imprint.bmp";
  ASSERT_TRUE(kt_emu::WriteFileBytes(bitmap, kt_emu::WriteBmp1(12, 20, std::vector<uint8_t>(2 * 20, 0x80), 96)));
  const struct {
    const char* stream;
    const char* model;
    bool family;  // the family's scan thread, else the model's
    int documents;
    std::function<void()> settings;
  } cases[] = {
      {"family_duplex", "KT-70", true, 2, [&] { ASSERT_EQ(driver->ParSet(3, 1), 0); }},  // "Duplex"
      {"model_every_option", "KT-70", false, 2,
       [&] {
         for (int32_t id : {3, 59, 60, 131}) ASSERT_EQ(driver->ParSet(id, 1), 0) << id;
         ASSERT_EQ(driver->ParSet(22, 8), 0);
         SetMember("bImpStr", 1);
         VdxTagBaseC* text = driver->FindTagByMemberName("strImprint");
         ASSERT_NE(text, nullptr);
         text->SetAscii("NO <C6>");
         SetWindowOneMember("bDeskewByImage");
         SetWindowOneMember("bAutoSize");
         SetMember("bDblFeedInfraredLED", 1);
       }},
      {"model_imprinter_bitmap", "KT-70", false, 1,
       [&] {
         ASSERT_EQ(driver->ParSet(60, 1), 0);
         SetMember("bImpBmp", 1);
         ASSERT_EQ(driver->ParSet(175, reinterpret_cast<intptr_t>(bitmap.c_str())), 0);
       }},
      {"model_uv", "KT-S1", false, 1,
       [&] {
         SetWindowOneMember("bUV");
         for (int32_t id : {59, 3}) ASSERT_EQ(driver->ParSet(id, 1), 0) << id;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    Probe(c.model);
    c.settings();
    Load(c.documents);
    VdxScanThread family(driver);
    VdxOsprinScanThread model(driver);
    EXPECT_EQ(RunBatch(c.family ? family : model), 6);
    ExpectStream(c.stream, Stream());
  }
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
