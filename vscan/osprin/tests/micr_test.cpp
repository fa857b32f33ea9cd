// The KT-40/KT-70 layer's MICR reads: the waveform's three channels read from the device in
// chunks, and the driver process's code line read through our engine from the waveform the
// emulated KT-70 delivers and the front image.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "osprin_fixture.h"
#include "qel_micr_waveform.h"
#include "qel_older_process.h"
#include "device.h"
#include "mocr_support.h"
#include "profile.h"

using namespace vsl;
using namespace vsl::osp;
using namespace osprin_test;

namespace {

TEST(MicrWaveform, ChunkSizeFromTheMicrDataLength) {
  const struct {
    int32_t length;
    uint32_t chunk;
  } cases[] = {{0, 3584}, {-20, 3584}, {100, 3584}, {8437, 4096}, {20000, 8704}, {1000000, 10240}, {0x7FFFFFFF, 10240}};
  for (const auto& c : cases) EXPECT_EQ(c.chunk, MicrChunkSize(c.length)) << c.length;
}

// A device with a channel of given length per qualifier, ending each short.
class ScriptedDevice : public IQelMicrDevice {
 public:
  std::map<uint16_t, size_t> length, position;
  std::vector<uint32_t> asked;
  uint32_t residueBonus = 0;  // a device that claims more residue than it could
  int failOn = 0;
  uint32_t residue = 0;
  int Read(CQelReadCDB& cdb, void* buffer, uint32_t n) override {
    const uint16_t q = static_cast<uint16_t>(cdb.GetValue(ReadCdb::DataTypeQualifier));
    asked.push_back(cdb.GetValue(ReadCdb::TransferLength));
    if (q == failOn) return -5;
    const size_t left = length[q] - position[q], got = std::min<size_t>(left, n);
    std::memset(buffer, q, got);
    position[q] += got;
    if (got == n) return 0;
    residue = static_cast<uint32_t>(n - got) + residueBonus;
    return -4700;
  }
  uint32_t Residue() override { return residue; }
};

TEST(MicrWaveform, ChannelsCutToTheShortestAndJoined) {
  ScriptedDevice d;
  d.length = {{0x81, 5000}, {0x82, 4800}, {0x83, 5100}};
  rst::CQelRaster joined;
  ASSERT_EQ(0, ReadMicrWaveforms(d, joined, 0, 1, false));
  ASSERT_EQ(14400u, joined.GetSize());
  const uint8_t* b = joined.GetPtr();
  EXPECT_EQ(0x81, b[0]);
  EXPECT_EQ(0x81, b[4799]);
  EXPECT_EQ(0x82, b[4800]);
  EXPECT_EQ(0x83, b[14399]);
  // Chunks of 3584: two per channel.
  EXPECT_EQ(std::vector<uint32_t>(6, 3584), d.asked);

  // A residue larger than the piece means nothing came of it; an error ends the read.
  ScriptedDevice odd;
  odd.length = {{0x81, 4000}, {0x82, 4000}, {0x83, 4000}};
  odd.residueBonus = 100000;
  ASSERT_EQ(0, ReadMicrWaveforms(odd, joined, 0, 1, false));
  EXPECT_EQ(3u * 3584, joined.GetSize());
  ScriptedDevice failing;
  failing.length = {{0x81, 10}, {0x82, 10}, {0x83, 10}};
  failing.failOn = 0x82;
  EXPECT_EQ(-5, ReadMicrWaveforms(failing, joined, 0, 1, false));
  // A channel longer than the buffer keeps its first 10240 bytes.
  ScriptedDevice longer;
  longer.length = {{0x81, 20000}, {0x82, 20000}, {0x83, 20000}};
  ASSERT_EQ(0, ReadMicrWaveforms(longer, joined, 30000, 1, false));
  EXPECT_EQ(3u * 10240, joined.GetSize());
}

// The emulated KT-70 as the MICR reads reach it.
class EmulatedDevice : public IQelMicrDevice {
 public:
  explicit EmulatedDevice(kt_emu::ScannerDevice& d) : device(d) {}
  int Read(CQelReadCDB& cdb, void* buffer, uint32_t n) override {
    const kt_emu::ExecResult r =
        device.Execute(cdb.Data(), 10, kt_emu::Direction::In, static_cast<uint8_t*>(buffer), n);
    if (r.Good()) return 0;
    residue = uint32_t(r.sense.bytes[3]) << 24 | uint32_t(r.sense.bytes[4]) << 16 | uint32_t(r.sense.bytes[5]) << 8 |
              r.sense.bytes[6];
    return r.sense.Ili() ? -4700 : -1;
  }
  uint32_t Residue() override { return residue; }
  kt_emu::ScannerDevice& device;
  uint32_t residue = 0;
};

class MicrRead : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(q.Create(40));
    Duplex(setting, 200, 2400, 2400, 2400, 0, false);
    Bytes p(12, 0);
    p[4] = 0x30;
    p[9] = 0x08;  // resampling: the driver process keeps the front image
    Keep(setting.scanMode30[0], p);
    Bytes micr(24, 0);
    micr[4] = 0x3A;
    Keep(setting.scanMode3A[0], micr);
  }

  // One document's front image, margin and waveform as the model hands them on.
  void Document(const kt_emu::DocumentSpec& doc) {
    kt_emu::ScannerDevice device(*kt_emu::FindProfile("KT-70"));
    device.LoadHopper({doc});
    const uint8_t load[10] = {0x31, 0x01};
    ASSERT_TRUE(device.Execute(load, 10, kt_emu::Direction::None, nullptr, 0).Good());
    EmulatedDevice d(device);
    auto* wave = new rst::CQelRaster;
    ASSERT_EQ(0, ReadMicrWaveforms(d, *wave, 0, 1, false));
    ASSERT_EQ(3u * 3048, wave->GetSize());  // 6 inches at 50 micrometres, three channels
    auto* front = new CQelImageRaster;
    ASSERT_TRUE(mocr_support::FrontImage(doc, 200, *front));
    auto* margin = new CQelReadData;
    mocr_support::Margins(*margin, 0, 0, 0, 0);
    q.Push(new CQelImgMsg(QEL_MSG_IMAGE_START), 0);
    q.Push(new CQelTagLongMsg(QEL_SCANSIDE, 0), 0);
    q.Push(new CQelImgMsg(QEL_MSG_IMAGE, front), 0);
    q.Push(new CQelMsg(QEL_MSG_IMAGE_DONE), 0);
    q.Push(new CQelTagPtrMsg<CQelReadData>(QEL_MARGIN_RESULT, margin), 0);
    q.Push(new CQelTagPtrMsg<rst::CQelRaster>(QEL_MICR_RESULT, wave), 0);
  }

  CQelSetting setting{kEditionOsprin};
  CQelRequestSenseData sense;
  CQelMsgQueue q;
};

TEST_F(MicrRead, CodeLineOfTheEmulatedKt70) {
  const std::string code = "U004711U T021000089T 1234567890U";
  q.Push(new CQelMsg(QEL_MSG_BATCH_START), 0);
  Document(micr_samples::Cheque(code, {0, 0}));
  Document(micr_samples::Cheque(code, {9, 0}));  // the second document's waveform is spoilt
  q.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelOsprinDriverProcess p(&q, setting, sense, nullptr, TestTitle());
  p.waitMs = 0;
  p.Reset();

  Bytes record(289, 0xEE);
  ASSERT_EQ(0, p.ReadMicrData(record.data(), 289));
  EXPECT_EQ(micr_samples::Shown(code), mocr_support::RecordText(record));
  // The record is read again from the same waveform, and the waveform itself is still there.
  ASSERT_EQ(0, p.ReadMicrData(record.data(), 289));
  EXPECT_EQ(micr_samples::Shown(code), mocr_support::RecordText(record));
  // The driver's READ 0x86 by qualifier: the record, a waveform track, nothing.
  Bytes wave(3048), other(16, 0xEE);
  const uint8_t read86[10] = {0x28, 0, 0x86, 0, 0, 0x03, 0, 0x01, 0x21, 0}, track[10] = {0x28, 0, 0x86, 0, 0, 0x81},
                unknown[10] = {0x28, 0, 0x86, 0, 0, 0x84};
  record.assign(289, 0xEE);
  ASSERT_EQ(0, ReadMicrForDriver(p, read86, record.data(), 289));
  EXPECT_EQ(micr_samples::Shown(code), mocr_support::RecordText(record));
  ASSERT_EQ(0, ReadMicrForDriver(p, track, wave.data(), 3048));
  EXPECT_NE(Bytes(3048, 128), wave);
  ASSERT_EQ(0, ReadMicrForDriver(p, unknown, other.data(), 16));
  EXPECT_EQ(Bytes(16, 0xEE), other);
  EXPECT_EQ(-4996, ReadMicrForDriver(p, nullptr, other.data(), 16));

  // The next document: its image done releases the first one's results.
  while (p.m_MicrResult.Ptr()) ASSERT_NE(QEL_MSG_BATCH_DONE, p.Dispatch());
  ASSERT_EQ(0, p.ReadMicrData(record.data(), 289));
  std::string want = micr_samples::Shown(code);
  want[8] = '?';
  EXPECT_EQ(want, mocr_support::RecordText(record));
  EXPECT_LT(record[76 + 8], 60);

  // After the batch: a zero record.
  for (int i = 0; i < 10 && p.Dispatch() != QEL_MSG_BATCH_DONE; ++i) {
  }
  record.assign(289, 0xEE);
  ASSERT_EQ(0, p.ReadMicrData(record.data(), 289));
  EXPECT_EQ(Bytes(289, 0), record);
}

// The engine's settings come from the MICR page: CMC-7 is a font our engine does not read, and
// its refusal is the read's result; without the page the read is refused.
TEST_F(MicrRead, SettingsFromTheMicrPage) {
  q.Push(new CQelMsg(QEL_MSG_BATCH_START), 0);
  Document(micr_samples::Cheque("T12  34T"));
  q.Push(new CQelMsg(QEL_MSG_BATCH_DONE), 0);
  CQelOsprinDriverProcess p(&q, setting, sense, nullptr, TestTitle());
  p.waitMs = 0;
  p.Reset();
  Bytes record(289, 0);
  ASSERT_EQ(0, p.ReadMicrData(record.data(), 289));
  EXPECT_EQ(":12  34:", mocr_support::RecordText(record));  // MicrBit16_0 clear: spaces kept

  CQelDefineScanModeData& page = setting.scanMode3A[0];
  ASSERT_TRUE(page.Set(MicrBit16_0, 1));
  ASSERT_EQ(0, p.ReadMicrData(record.data(), 289));
  EXPECT_EQ(":1234:", mocr_support::RecordText(record));

  // The engine reads CMC-7 as well: an E-13B line read with that font is no error, but not its text.
  ASSERT_TRUE(page.Set(CMC7, 1));
  ASSERT_EQ(0, p.ReadMicrData(record.data(), 289));
  EXPECT_NE(":1234:", mocr_support::RecordText(record));

  page.SetSize(0);
  EXPECT_EQ(-4996, p.ReadMicrData(record.data(), 289));
}

}  // namespace
