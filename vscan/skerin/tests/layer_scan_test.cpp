// A batch through the KT-S1 layer: the preset commands and the page loop on the device, the
// pictures the driver reads, and faults from the device on the way.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <string>

#include "emu_test_util.h"
#include "export_table.h"
#include "layer_test_support.h"

using namespace kt_emu;
using namespace emu_test;
using namespace layer_test;

namespace {

std::vector<LONG> g_codes;
void __stdcall OnScanNotify(LONG code, LONG_PTR) { g_codes.push_back(code); }

// A batch through the KT-S1 layer, what it notifies collected in `g_codes`; the device's heads
// read in line (no head distance), so both sides start at the document's top.
struct Batch : LayerBatch {
  explicit Batch(int docs, int maxDoc = 3)
      : LayerBatch("KT-S1", L"QelVSSkerin.dll", docs, maxDoc, [](LayerHost& host) {
          g_codes.clear();
          host.setNotifyErrorInfo(OnScanNotify, 0);
        }) {
    DeviceState s = device->State();
    s.SetServiceValue(DeviceState::kFrontBackOffset, 0);
    device->SetState(s);
  }
  void Hopper(std::vector<DocumentSpec> docs) {
    for (size_t i = 0; i < docs.size(); ++i) docs[i].number = int(i + 1);
    device->LoadHopper(docs);
  }
};

// The driver's window: 2400/1200 inch at 200 dpi, 400 pixels across the sensor; the device's
// picture runs along the feed to the document's end, its width of 6 inch: 1200 lines.
const int kWidth = 400, kLines = 1200;

// A drawn side as it lies in the feed path under the window (the device's 850-pixel sensor
// across it, the front's right edge first): the front against the sensor's far end, the back
// against its near end. `from` to `to` are the window's columns that hold it.
struct FedSide {
  Raster picture;
  int from, to;
};
FedSide Fed(const DocumentSpec& spec, Side side) {
  const Raster drawn = RenderSide(spec, side, 200, 200);
  const int top = side == Side::Back ? 0 : 850 - drawn.height;
  FedSide fed = {Raster(kWidth, kLines, 1, 16), std::max(top, 0), std::min(top + drawn.height, kWidth)};
  for (int y = 0; y < kLines && y < drawn.width; ++y)
    for (int x = fed.from; x < fed.to; ++x) {
      const int across = x - top;
      fed.picture.Row(y)[x] = side == Side::Back ? drawn.Gray(y, drawn.height - 1 - across)
                                                 : drawn.Gray(drawn.width - 1 - y, across);
    }
  return fed;
}

// How alike a grey page and a drawn side are: the correlation of their samples over a grid of
// the columns that hold the side (the device's tone curves change the levels, not the picture).
double Likeness(const std::vector<BYTE>& page, int width, const FedSide& side) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int y = 0; y < kLines; y += 3)
    for (int x = side.from; x < side.to && x < width; x += 3, ++n) {
      const double a = page[size_t(width) * y + x], b = side.picture.Gray(x, y);
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
    }
  const double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return n == 0 || va <= 0 || vb <= 0 ? 0 : (sab - sa * sb / n) / std::sqrt(va * vb);
}

// Waits (a bounded number of turns) until the device has seen the batch end: unload, release.
bool BatchEnded(ScannerDevice& device) {
  for (int turn = 0; turn < 2000000; ++turn) {
    const std::vector<RecordedCommand> e = device.Recorder().Entries();
    if (!e.empty() && e.back().Opcode() == 0x17) return true;
    SwitchToThread();
  }
  return false;
}

// The device's commands, one short word each, repeated image reads counted once.
std::vector<std::string> Steps(ScannerDevice& device) {
  std::vector<std::string> out;
  for (const RecordedCommand& c : device.Recorder().Entries()) {
    char s[32];
    const uint8_t op = c.Opcode();
    if (op == 0x28) std::snprintf(s, sizeof s, "READ %02X/%d", c.cdb[2], c.cdb[5]);
    else if (op == 0xC3 || op == 0xC4) std::snprintf(s, sizeof s, "%s %02X", op == 0xC3 ? "RESCAN" : "DISCARD", c.dataOut.at(0));
    else if (op == 0x31) std::snprintf(s, sizeof s, "%s", c.cdb[1] ? "LOAD" : "UNLOAD");
    else if (op == 0xE5 || op == 0x24) std::snprintf(s, sizeof s, "PRESET");
    else std::snprintf(s, sizeof s, "%02X", op);
    if (!out.empty() && out.back() == s && (op == 0x28 || op == 0x24 || op == 0xE5)) continue;
    out.push_back(s);
  }
  return out;
}

}  // namespace

TEST(SkerinScan, ABatchOfThreeDocumentsWindowByWindow) {
  Batch b(3);
  ASSERT_EQ(b.Scan().code, 0);
  for (int doc = 1; doc <= 3; ++doc) {
    if (doc > 1) {
      EXPECT_EQ(b.host->None(kLoad, 10).code, 0) << doc;
    }
    std::vector<BYTE> picture;
    LayerHost::Outcome o = b.ReadPicture(picture);
    ASSERT_TRUE(o.Ili()) << doc << " " << o.code << " " << o.sense.ToString();
    ASSERT_EQ(picture.size(), size_t(kWidth) * kLines) << doc;
    DocumentSpec spec;
    spec.number = doc;
    FedSide front = Fed(spec, Side::Front), back = Fed(spec, Side::Back);
    // The drawn front under the driver's window, through JPEG and the device's tone curves: close
    // to the front, far from the back.
    EXPECT_GT(Likeness(picture, kWidth, front), 0.8) << doc;
    EXPECT_LT(Likeness(picture, kWidth, back), 0.5) << doc;
  }
  // The batch is over: LOAD goes to the device, which has no paper left.
  EXPECT_EQ(b.host->None(kLoad, 10).code, 6);
  EXPECT_NE(std::find(g_codes.begin(), g_codes.end(), -5000), g_codes.end());
  // What the device saw: the reservation, the preset records each alone and as one stream, the
  // KT-S1's SCAN, then per document each window loaded, chosen, read and discarded (the front's
  // results after its picture), the document discarded, and at the end unload and release.
  std::vector<std::string> doc = {"LOAD",      "RESCAN 10", "READ 00/0",  "READ 80/0",  "READ 80/1",  "READ 99/0",
                                  "READ 99/1", "READ A1/0", "DISCARD 10", "LOAD",       "RESCAN 11",  "READ 00/0",
                                  "READ 80/0", "READ 80/1", "DISCARD 11", "DISCARD 00", "DISCARD 01"};
  std::vector<std::string> want = {"READ 8C/0", "16", "PRESET", "F0", "1B"};
  for (int i = 0; i < 3; ++i) want.insert(want.end(), doc.begin(), doc.end());
  want.insert(want.end(), {"UNLOAD", "17", "LOAD"});
  EXPECT_EQ(Steps(*b.device), want);
  const std::vector<RecordedCommand> e = b.device->Recorder().Entries();
  auto scan = std::find_if(e.begin(), e.end(), [](const RecordedCommand& c) { return c.Opcode() == 0x1B; });
  ASSERT_NE(scan, e.end());
  EXPECT_EQ(scan->cdb, B({0x1B, 0, 0, 0, 2, 0}));
  EXPECT_EQ(scan->dataOut, B({0x10, 0x11}));
  // Reading on after the end is out of sequence.
  std::vector<BYTE> picture;
  LayerHost::Outcome o = b.ReadPicture(picture);
  EXPECT_EQ(o.code, -4999);
  EXPECT_EQ(o.sense.Asc(), 0x2C);
}

TEST(SkerinScan, BothSidesInTheOrderTheDriverReadsThem) {
  Batch b(2, 2);
  std::vector<BYTE> back = Window(1, 2400), duplex = ScanModePage(0x32, {{6, 2}, {10, 0x40}});
  PutBE(&duplex[12], 2, 2);
  ASSERT_EQ(b.host->Write(kSetWindow, back.data(), 52).code, 0);
  ASSERT_EQ(b.host->Write(kDefineScanMode, duplex.data(), 20).code, 0);
  const BYTE scan[6] = {0x1B, 0, 0, 0, 2, 0}, ids[2] = {0, 1};
  ASSERT_EQ(b.host->Write(scan, ids, 2).code, 0);
  for (int doc = 1; doc <= 2; ++doc) {
    DocumentSpec spec;
    spec.number = doc;
    for (Side side : {Side::Front, Side::Back}) {
      std::vector<BYTE> picture;
      ASSERT_TRUE(b.ReadPicture(picture).Ili()) << doc;
      ASSERT_EQ(picture.size(), size_t(kWidth) * kLines) << doc;
      FedSide drawn = Fed(spec, side);
      FedSide other = Fed(spec, Side::Front);
      if (side == Side::Front) {
        EXPECT_GT(Likeness(picture, kWidth, drawn), 0.8) << doc;
      } else {
        // The back under the window is plain paper: nothing of the front on it.
        EXPECT_LT(Likeness(picture, kWidth, other), 0.3) << doc;
      }
    }
  }
}

TEST(SkerinScan, FaultsMidBatchEndItAfterTheDocumentsBefore) {
  struct Case {
    const char* what;
    int faultyDocument;  // 0: the hopper runs out after two documents
    bool doubleFeed;
    int key, asc, ascq;
  } cases[] = {
      {"no paper", 0, false, 5, 0x3A, 0x00},
      {"double feed", 2, true, 3, 0x81, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Batch b(0, 0);
    std::vector<DocumentSpec> docs(c.faultyDocument ? 3 : 2);
    if (c.faultyDocument) {
      if (c.doubleFeed) docs[size_t(c.faultyDocument - 1)].doubleFeed = true;
      else docs[size_t(c.faultyDocument - 1)].corruptFront = true;
    }
    b.Hopper(docs);
    ASSERT_EQ(b.Scan().code, 0);
    const int good = c.faultyDocument ? c.faultyDocument - 1 : 2;
    for (int doc = 1; doc <= good; ++doc) {
      if (doc > 1) {
        ASSERT_EQ(b.host->None(kLoad, 10).code, 0) << doc;
      }
      std::vector<BYTE> picture;
      ASSERT_TRUE(b.ReadPicture(picture).Ili()) << doc;
      EXPECT_EQ(picture.size(), size_t(kWidth) * kLines) << doc;
    }
    std::vector<BYTE> picture;
    LayerHost::Outcome o = b.host->None(kLoad, 10);
    if (o.code == 0) o = b.ReadPicture(picture);
    EXPECT_EQ(o.code, -4999);
    EXPECT_EQ(o.sense.Key(), c.key);
    EXPECT_EQ(o.sense.Asc(), c.asc);
    EXPECT_EQ(o.sense.Ascq(), c.ascq);
    EXPECT_TRUE(picture.empty());
    // The device was unloaded and released at the end of the batch.
    ASSERT_TRUE(BatchEnded(*b.device));
    std::vector<std::string> steps = Steps(*b.device);
    EXPECT_EQ(steps[steps.size() - 2], "UNLOAD");
  }
}

// A document whose front picture does not decode is reported in its place (7/01/00, by the
// command that reaches it) and the feed ends with it: a driver that ends its batch at that error
// loses no document read ahead, the ones after it wait in the hopper for the next batch.
TEST(SkerinScan, ACorruptPictureLosesOnlyItsDocument) {
  for (int corrupt : {1, 3}) {
    SCOPED_TRACE(corrupt);
    const int documents = 5;
    Batch b(0, 0);
    std::vector<DocumentSpec> docs(documents);
    docs[size_t(corrupt - 1)].corruptFront = true;
    b.Hopper(docs);
    ASSERT_EQ(b.Scan().code, 0);
    std::vector<int> delivered;
    for (int doc = 1; doc <= corrupt; ++doc) {
      LayerHost::Outcome o;
      if (doc > 1) o = b.host->None(kLoad, 10);
      std::vector<BYTE> picture;
      if (o.code == 0) o = b.ReadPicture(picture);
      if (doc == corrupt) {
        EXPECT_EQ(o.code, -4999);
        EXPECT_EQ(o.sense.Key(), 7);
        EXPECT_EQ(o.sense.Asc(), 0x01);
        EXPECT_EQ(o.sense.Ascq(), 0x00);
        continue;
      }
      ASSERT_TRUE(o.Ili()) << doc << ": " << o.code;
      EXPECT_EQ(picture.size(), size_t(kWidth) * kLines) << doc;
      DocumentSpec spec;
      spec.number = doc;
      EXPECT_GT(Likeness(picture, kWidth, Fed(spec, Side::Front)), 0.8) << doc;
      delivered.push_back(doc);
    }
    EXPECT_EQ(delivered.size(), size_t(corrupt - 1));
    // The feed ended with it: the documents after it were not fed.
    ASSERT_TRUE(BatchEnded(*b.device));
    EXPECT_EQ(b.device->HopperCount(), size_t(documents - corrupt));
  }
}

TEST(SkerinScan, AVanishingDeviceAndAnUnloadEndTheBatch) {
  {
    Batch b(3);
    ASSERT_EQ(b.Scan().code, 0);
    b.device->SetGone(true);
    std::vector<BYTE> picture;
    LayerHost::Outcome o = b.ReadPicture(picture);
    EXPECT_EQ(o.code, 2);  // the driver's own code of a command that failed without sense: no device
    b.device->SetGone(false);
  }
  {
    // An unload in the middle of a batch drains it; the device gets the unload.
    Batch b(3);
    ASSERT_EQ(b.Scan().code, 0);
    std::vector<BYTE> picture;
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
    EXPECT_EQ(b.host->None(kUnload, 10).code, 0);
    EXPECT_EQ(b.device->Recorder().Entries().back().cdb, B({0x31, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // A new batch after the unload starts clean.
    b.Hopper(std::vector<DocumentSpec>(1));
    ASSERT_EQ(b.Scan().code, 0);
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
    EXPECT_EQ(picture.size(), size_t(kWidth) * kLines);
  }
}

TEST(SkerinScan, ABatchLeftHalfWay) {
  {
    // A second SCAN while the first batch still runs ends the first one.
    Batch b(4, 0);
    ASSERT_EQ(b.Scan().code, 0);
    b.Hopper(std::vector<DocumentSpec>(2));
    ASSERT_EQ(b.Scan().code, 0);
    std::vector<BYTE> picture;
    ASSERT_TRUE(b.ReadPicture(picture).Ili());
    EXPECT_EQ(picture.size(), size_t(kWidth) * kLines);
  }
  {
    // The layer is destroyed with a batch unread: its threads end, nothing hangs.
    Batch b(3, 0);
    ASSERT_EQ(b.Scan().code, 0);
    EXPECT_EQ(b.host->destroyVirtualScan(), 1);
    const BYTE tur[6] = {0};
    EXPECT_EQ(b.host->execNone(tur, 6), -1);
  }
}

TEST(SkerinScan, WithTheUvWindowEachDocumentHasThreeSides) {
  Batch b(2, 2);
  std::vector<BYTE> back = Window(1, 2400), p30 = ScanModePage(0x30, {{8, 0x08}});  // MICR space: the UV window
  std::vector<BYTE> duplex = ScanModePage(0x32, {{6, 2}, {10, 0x40}});
  PutBE(&duplex[12], 2, 2);
  ASSERT_EQ(b.host->Write(kSetWindow, back.data(), 52).code, 0);
  ASSERT_EQ(b.host->Write(kDefineScanMode, p30.data(), 20).code, 0);
  ASSERT_EQ(b.host->Write(kDefineScanMode, duplex.data(), 20).code, 0);
  const BYTE scan[6] = {0x1B, 0, 0, 0, 2, 0}, ids[2] = {0, 1};
  ASSERT_EQ(b.host->Write(scan, ids, 2).code, 0);
  for (int doc = 1; doc <= 2; ++doc) {
    DocumentSpec spec;
    spec.number = doc;
    // Front, UV (the front under the UV lamp), back.
    for (Side side : {Side::Front, Side::Uv, Side::Back}) {
      std::vector<BYTE> picture;
      ASSERT_TRUE(b.ReadPicture(picture).Ili()) << doc << " side " << int(side);
      ASSERT_EQ(picture.size(), size_t(kWidth) * kLines) << doc;
      const double front = Likeness(picture, kWidth, Fed(spec, Side::Front));
      if (side == Side::Front) {
        EXPECT_GT(front, 0.8) << doc;
      } else {
        EXPECT_LT(front, 0.3) << doc << " side " << int(side);
      }
    }
  }
  int uvScans = 0;
  for (const RecordedCommand& c : b.device->Recorder().Entries())
    if (c.Opcode() == 0xC3 && c.dataOut.at(0) == 0x30) ++uvScans;
  EXPECT_EQ(2, uvScans);
}

// STOP BATCH while the device holds the next document's feed: the documents already fed come, the
// held load finds no paper, the batch ends as at any end of paper, and the rest stays in the
// hopper.
TEST(SkerinScan, AStopAfterTheFirstDocumentEndsTheFeed) {
  Batch b(4, 0);
  b.device->HoldFeeds(true);
  b.device->LetHeldFeedIn();
  ASSERT_EQ(b.Scan().code, 0);
  std::vector<BYTE> picture;
  ASSERT_TRUE(b.ReadPicture(picture).Ili());
  EXPECT_EQ(picture.size(), size_t(kWidth) * kLines);
  // The layer has taken the whole first document and waits for the second.
  ASSERT_TRUE(b.device->AwaitHeldFeed(kt_test::HangGuardMs()));
  const BYTE stop[6] = {0xD8, 0, 0, 0, 0, 0};
  EXPECT_EQ(b.host->None(stop, 6).code, 0);
  LayerHost::Outcome o = b.host->None(kLoad, 10);
  if (o.code == 0) o = b.ReadPicture(picture);
  EXPECT_EQ(o.code, -4999);
  EXPECT_EQ(o.sense.Key(), 5);
  EXPECT_EQ(o.sense.Asc(), 0x3A);
  ASSERT_TRUE(BatchEnded(*b.device));
  EXPECT_EQ(b.device->HopperCount(), 3u);
  EXPECT_EQ(b.device->Counters().documentsFed, 1u);
  b.device->HoldFeeds(false);
}

namespace {

// What the child run of this program named by KT_LAYER_UNLOAD_RUN does with the layer library
// before its process ends, or empty in the test's own run.
std::string UnloadRun() {
  char run[16] = {};
  return GetEnvironmentVariableA("KT_LAYER_UNLOAD_RUN", run, sizeof run) ? run : "";
}

// The lines "LeakMessage : N" of `out`, N each.
std::vector<int> LeakLines(const std::string& out) {
  std::vector<int> types;
  const std::string key = "LeakMessage : ";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    types.push_back(std::atoi(out.c_str() + at + key.size()));
  return types;
}

std::string RunUnloadChild(const char* run) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  SetEnvironmentVariableA("KT_LAYER_UNLOAD_RUN", run);
  std::string out;
  const int code =
      RunChild(L"\"" + std::wstring(self) + L"\" --gtest_filter=SkerinUnloadRun.*", &out);
  SetEnvironmentVariableA("KT_LAYER_UNLOAD_RUN", nullptr);
  EXPECT_EQ(code, 0) << out;
  return out;
}

}  // namespace

// The child runs: "clean" reads a whole batch and unloads the library; "leave" reads the first
// picture, and the process ends while the batch is still in the layer's queues (the second
// document held in the device), so the messages after the first picture outlive the layer.
TEST(SkerinUnloadRun, Child) {
  const std::string run = UnloadRun();
  if (run.empty()) GTEST_SKIP() << "run by SkerinScan.TheUnloadReportsEveryMessageStillAlive";
  std::unique_ptr<Batch> b(new Batch(2, 2));
  if (run == "leave") {
    b->device->HoldFeeds(true);
    b->device->LetHeldFeedIn();
  }
  ASSERT_EQ(b->Scan().code, 0);
  std::vector<BYTE> picture;
  ASSERT_TRUE(b->ReadPicture(picture).Ili());
  if (run == "leave") {
    ASSERT_TRUE(b->device->AwaitHeldFeed(kt_test::HangGuardMs()));
    std::printf("leaving the batch\n");
    std::fflush(stdout);
    ExitProcess(0);  // the library is unloaded with the process, its layer never destroyed
  }
  ASSERT_EQ(b->host->None(kLoad, 10).code, 0);
  ASSERT_TRUE(b->ReadPicture(picture).Ili());
  EXPECT_EQ(b->host->None(kLoad, 10).code, 6);
  b.reset();  // the layer destroyed and its library unloaded
  std::printf("unloaded\n");
}

// At unload the layer library writes "LeakMessage : N" with the type of every message still
// alive, and nothing after a batch that was read to its end.
TEST(SkerinScan, TheUnloadReportsEveryMessageStillAlive) {
  const std::string clean = RunUnloadChild("clean");
  EXPECT_NE(clean.find("unloaded"), std::string::npos) << clean;
  EXPECT_TRUE(LeakLines(clean).empty()) << clean;

  const std::string left = RunUnloadChild("leave");
  ASSERT_NE(left.find("leaving the batch"), std::string::npos) << left;
  const std::vector<int> types = LeakLines(left);
  ASSERT_FALSE(types.empty()) << left;
  for (int type : types) {
    EXPECT_GE(type, 0) << left;
    EXPECT_LE(type, 16) << left;
  }
  // The first page's semaphore message, which the driver's reads never reached.
  EXPECT_NE(std::find(types.begin(), types.end(), 16), types.end()) << left;  // QEL_MSG_SEMAPHORE
  const std::string line = "\nLeakMessage : " + std::to_string(types.front());
  const size_t at = left.find(line);
  ASSERT_NE(at, std::string::npos) << left;
  const std::string end = left.substr(at + line.size(), 2);
  EXPECT_TRUE(end == "\r\n" || end.substr(0, 1) == "\n") << left;
}
