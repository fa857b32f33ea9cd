// The KT-S1's preset commands: the settings patched into the table, the records and the stream
// the device receives before every scan, and what the device refuses.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "qel_preset_stream.h"
#include "layer_test_support.h"

using namespace layer_test;
using namespace vsl;
using emu_test::B;
using Bytes = std::vector<uint8_t>;

// The value is read big-endian from bytes 8 to 11 of the page. For grey at 200 dpi, 230,000 still
// counts as no limit and 230,001 is the first value passed on. 2,000,000 comes out as 1,000,000
// only for the non-grey case at 300 dpi; grey at 300 or non-grey at 200 leaves it unchanged.
TEST(SkerinPreset, SettingsTakenFromTheKeptPages) {
  struct Limit {
    uint32_t value;
    bool grey;
    uint16_t dpi;
    uint32_t want;
  } limits[] = {{230000, true, 200, 0}, {230001, true, 200, 230001}, {2000000, false, 300, 1000000},
                {2000000, false, 200, 2000000}, {2000000, true, 300, 2000000}};
  for (const Limit& l : limits) {
    Bytes p02(16, 0);
    kt_emu::PutBE(&p02[8], 4, l.value);
    EXPECT_EQ(l.want, preset::LimitValue(p02, l.grey, l.dpi)) << l.value << " " << l.dpi;
  }
  EXPECT_EQ(0u, preset::LimitValue(Bytes(11, 0xFF), true, 200));  // too short to hold it
  // Both start at 9 so that the zeros below prove that PrintPosition writes its outputs even for a
  // short page. With 9 bytes the first value could be read whole, yet both must be 0: a position
  // is taken as a pair or not at all.
  uint16_t x = 9, y = 9;
  preset::PrintPosition(Bytes(9, 0x11), x, y);  // too short for the second value
  EXPECT_EQ(0, x);
  EXPECT_EQ(0, y);
  preset::PrintPosition(B({0, 0, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04}), x, y);
  EXPECT_EQ(0x0102, x);
  EXPECT_EQ(0x0304, y);
}

// The insertion puts "+" and the step before the closing bracket, and the result may be at most 96
// bytes long. With 91 letters, "[1]" makes 94 and "+1" makes exactly 96, which is allowed; with 93
// letters the result would be 98, so the text stays as it was.
TEST(SkerinPreset, CounterFieldsOfThePrintText) {
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  struct Case {
    std::string in, countUp, want;
  } cases[] = {
      {"No.[0001]", "1", "No.[0001+1]"},
      {"[1] and [] and [22]", "5", "[1+5] and [+5] and [22+5]"},
      {"[1] [x] [2]", "1", "[1+1] [x] [2]"},  // a "[" of something else stops the insertion
      {std::string(93, 'A') + "[1]", "1", std::string(93, 'A') + "[1]"},  // it would pass 96
      {std::string(91, 'A') + "[1]", "1", std::string(91, 'A') + "[1+1]"},
      {"no counter", "1", "no counter"},
  };
  for (const Case& c : cases) EXPECT_EQ(text(c.want), preset::InsertCountUp(text(c.in), text(c.countUp))) << c.in;
}

namespace {

// ---- The table as the device must receive it, written out from its description ----

struct Want {
  // The defaults describe a plain grey scan at 200 dpi, so a case sets just the fields in which
  // its expected table differs.
  uint16_t dpiX = 200, dpiY = 200;
  uint8_t composition = 2;
  bool layerOn = false, tableOn = false, uvOn = false, dfd = false;
  uint16_t maxDoc = 0;
  uint32_t limit = 0;
  uint16_t posX = 0, posY = 0;
  Bytes page34;  // the patched data of record 40 when the layer is on
  Bytes page36;  // the patched data of record 41 when the table is on
};

// A record is a 10-byte command followed by `n` data bytes, with `n` big-endian in bytes 6 to 8.
// Byte offsets into a whole record are therefore 10 higher than the `d[...]` offsets used below.
Bytes Record(uint8_t op, uint8_t page, uint8_t window, uint8_t sub, uint32_t n) {
  Bytes r(10 + n, 0);
  r[0] = op;
  if (op == 0xE5) r[2] = page, r[4] = sub, r[5] = window;
  kt_emu::PutBE(&r[6], 3, n);
  return r;
}

// Builds the 43 records in the order the device must get them; other tests address them by index,
// so the order matters. 0 and 1 are windows, 2 to 9 pages, 10 to 39 five groups of a window and
// its five pages, 40 and 41 the large pages 0x34 and 0x36, and 42 is page 0x01.
std::vector<Bytes> ExpectedRecords(const Want& w) {
  std::vector<Bytes> out;
  auto window = [&](uint8_t id) {
    Bytes r = Record(0x24, 0, 0, 0, 64);
    uint8_t* d = &r[10];
    d[7] = 0x2C, d[8] = id;
    kt_emu::PutBE(d + 10, 2, w.dpiX);
    kt_emu::PutBE(d + 12, 2, w.dpiY);
    kt_emu::PutBE(d + 22, 4, 5100);
    kt_emu::PutBE(d + 26, 4, 7176);
    d[30] = d[31] = d[32] = 0x80, d[33] = w.composition, d[34] = 8, d[37] = 0x10, d[40] = 0x80, d[41] = 90,
    d[48] = 0x80;
    out.push_back(r);
  };
  auto page = [&](uint8_t p, uint8_t id) {
    Bytes r = Record(0xE5, p, id, 0, 16);
    uint8_t* d = &r[10];
    // The batch limit and the limit value go into page 0x02 of each window that has one, six
    // records in total, not just the first.
    if (p == 0x02) {
      d[6] = 0x40;
      kt_emu::PutBE(d + 8, 2, w.maxDoc);
      kt_emu::PutBE(d + 12, 4, w.limit);
    }
    if (p == 0x00) {
      d[2] = (w.layerOn || w.tableOn) ? 0x01 : 0;
      // The UV bit belongs to two windows alone, 0x00 and 0x30; the other page 0x00 records must
      // stay without it even when UV is on.
      if ((id == 0x00 || id == 0x30) && w.uvOn) d[4] |= 0x08;
      if (w.dfd) d[3] |= 0x02;
      d[7] = 0x01;
    }
    if (p == 0x01) {
      kt_emu::PutBE(d + 2, 2, w.posX);
      kt_emu::PutBE(d + 4, 2, w.posY);
    }
    out.push_back(r);
  };
  window(0x00);
  window(0x01);
  for (auto p : {std::make_pair(0x02, 0x00), {0x03, 0x00}, {0x04, 0x00}, {0x04, 0x01}, {0x06, 0x00}, {0x06, 0x01},
                 {0x07, 0x00}, {0x00, 0x00}})
    page(uint8_t(p.first), uint8_t(p.second));
  for (uint8_t id : {0x10, 0x11, 0x20, 0x21, 0x30}) {
    window(id);
    for (uint8_t p : {0x02, 0x03, 0x04, 0x06, 0x00}) page(p, id);
  }
  Bytes r34 = Record(0xE5, 0x34, 0, 0, 626);
  // With the layer on, `page34` replaces the whole data part and must be 626 bytes long, fixed
  // bytes included. Otherwise just the fixed values remain, and the first data byte stays 0.
  if (w.layerOn) std::copy(w.page34.begin(), w.page34.end(), r34.begin() + 10);
  else r34[11] = 0x01, r34[12] = 0x2C, r34[13] = 0x01, r34[14] = 0x2C, r34[26] = 0x01;
  out.push_back(r34);
  Bytes r36 = Record(0xE5, 0x36, 0, 0x10, 38422);
  r36[11] = 0x01, r36[12] = 0x2C, r36[13] = 0x01, r36[14] = 0x2C;
  r36[20] = 0xA0, r36[21] = 0x07, r36[22] = 0x80, r36[28] = 0xA0, r36[29] = 0x07, r36[30] = 0x80;
  // This copy overwrites the fixed bytes set above, so `page36` has to repeat them at offsets 10
  // lower.
  if (w.tableOn) std::copy(w.page36.begin(), w.page36.end(), r36.begin() + 10);
  out.push_back(r36);
  page(0x01, 0x00);
  return out;
}

// Record 8 carries the device's clock: any valid date passes, the rest must match.
void ExpectSameRecords(const std::vector<Bytes>& want, const std::vector<Bytes>& got) {
  // A fatal check, because the loop indexes both lists by the same `i`. It leaves only this
  // helper; the calling test goes on.
  ASSERT_EQ(want.size(), got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    if (i == 8) {
      // 26 is the 10-byte command plus 16 data bytes. The year is big-endian at 12, the month at
      // 14 and the day at 15, so the exact comparison stops before byte 12.
      ASSERT_EQ(26u, got[i].size());
      EXPECT_EQ(Bytes(want[i].begin(), want[i].begin() + 12), Bytes(got[i].begin(), got[i].begin() + 12));
      EXPECT_GE(kt_emu::GetBE(&got[i][12], 2), 2020u);
      EXPECT_TRUE(got[i][14] >= 1 && got[i][14] <= 12 && got[i][15] >= 1 && got[i][15] <= 31);
      continue;
    }
    EXPECT_EQ(want[i], got[i]) << "record " << i;
  }
}

}  // namespace

TEST(SkerinPreset, TheDeviceReceivesTheTablePatchedForTheSettings) {
  struct Case {
    const char* what;
    int dpi, composition, bits;
    bool options;  // MICR space, thickness double-feed, imprinter, a batch limit, the tables
    Want want;
  } cases[] = {
      {"grey at 200 dpi, nothing else", 200, 2, 8, false, {}},
      {"grey at 150 dpi reads at 200", 150, 2, 8, false, {}},
      {"bi-level at 100 dpi reads grey at 200", 100, 0, 1, false, {}},
      {"colour at 300 dpi with every option", 300, 5, 24, true, {}},
  };
  // The expected values follow from what the options block below sends: 2,000,000 in colour at 300
  // dpi gives the limit 1,000,000, and bytes 05 06 07 08 of page 0x31 give the positions 0x0506
  // and 0x0708.
  cases[3].want.dpiX = cases[3].want.dpiY = 300;
  cases[3].want.composition = 5;
  cases[3].want.layerOn = cases[3].want.tableOn = cases[3].want.uvOn = cases[3].want.dfd = true;
  cases[3].want.maxDoc = 7;
  cases[3].want.limit = 1000000;
  cases[3].want.posX = 0x0506;
  cases[3].want.posY = 0x0708;
  {
    Bytes& d = cases[3].want.page34;
    d.assign(626, 0);
    d[0] = 1, d[1] = 0x01, d[2] = 0x2C, d[3] = 0x01, d[4] = 0x2C, d[7] = 0x01, d[8] = 0x02, d[9] = 0x43, d[10] = 9,
    d[16] = 0x01;
    // The step "12" sent at offset 13 of page 0x35 is merged into the text "No.[0001]" sent at
    // offset 223, and the result lands at offset 45 of page 0x34.
    const std::string text = "No.[0001+12]";
    std::memcpy(&d[45], text.data(), text.size());
    Bytes& t = cases[3].want.page36;
    t.assign(38422, 0);
    t[0] = 1, t[1] = 0x01, t[2] = 0x2C, t[3] = 0x01, t[4] = 0x2C, t[7] = 0x12, t[8] = 0x34;
    t[10] = 0xA0, t[11] = 0x07, t[12] = 0x80, t[18] = 0xA0, t[19] = 0x07, t[20] = 0x80;
    // Each two-byte entry becomes a four-byte slot. In these samples the slot holds the entry's
    // second byte, then its first byte divided by eight, then two zeros: 80 00 gives 00 10 00 00,
    // and 08 01 gives 01 01 00 00.
    const uint8_t slots[8] = {0x00, 0x10, 0, 0, 0x01, 0x01, 0, 0};  // entries 80 00 and 08 01
    std::memcpy(&t[22], slots, 8);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = std::make_shared<ScannerDevice>(*kt_emu::FindProfile("KT-S1"));
    auto host = LoadLayer(device, L"QelVSSkerin.dll");
    Ready(*device, *host);
    std::vector<BYTE> w = Window(0, 2400, c.composition, c.bits);
    // Window() fixes 200 dpi, so the case's resolution is written over both fields.
    kt_emu::PutBE(&w[10], 2, uint32_t(c.dpi));
    kt_emu::PutBE(&w[12], 2, uint32_t(c.dpi));
    ASSERT_EQ(0, host->Write(kSetWindow, w.data(), 52).code);
    if (c.options) {
      Bytes p32 = ScanModePage(0x32), p30 = ScanModePage(0x30, {{6, 0x01}, {7, 0x02}, {8, 0x08}});
      kt_emu::PutBE(&p32[12], 2, 7);
      Bytes p31 = ScanModePage(0x31, {{6, 0x05}, {7, 0x06}, {8, 0x07}, {9, 0x08}});
      for (Bytes* p : {&p32, &p30, &p31}) ASSERT_EQ(0, host->Write(kDefineScanMode, p->data(), 20).code);
      Bytes p02(16, 0);
      kt_emu::PutBE(&p02[8], 4, 2000000);
      Bytes p36(26, 0);
      p36[0] = 0x01, p36[7] = 0x12, p36[8] = 0x34, p36[12] = 2, p36[22] = 0x80, p36[23] = 0x00, p36[24] = 0x08,
      p36[25] = 0x01;
      Bytes layer(320, 0);
      layer[0] = 1, layer[7] = 0x01, layer[8] = 0x02, layer[9] = 0x43, layer[10] = 9;
      std::memcpy(&layer[13], "12", 2);
      std::memcpy(&layer[223], "No.[0001]", 9);
      const BYTE set02[10] = {0xE5, 0, 0x02, 0, 0, 0, 0, 0, 16, 0}, set36[10] = {0xE5, 0, 0x36, 0, 0, 0, 0, 0, 26, 0},
                 set35[10] = {0xE5, 0, 0x35, 0, 0, 0, 0, 0x01, 0x40, 0};
      ASSERT_EQ(0, host->Write(set02, p02.data(), 16).code);
      ASSERT_EQ(0, host->Write(set36, p36.data(), 26).code);
      ASSERT_EQ(0, host->Write(set35, layer.data(), 320).code);
    }
    // Dropping the setup commands makes the entry indices below count from the SCAN.
    device->Recorder().Clear();
    const BYTE scan[6] = {0x1B, 0, 0, 0, 1, 0}, ids[1] = {0};
    // The host names a single window, 0; the layer turns that into the device's own windows,
    // checked at the end of the loop.
    ASSERT_EQ(0, host->Write(scan, ids, 1).code);
    const std::vector<Bytes> want = ExpectedRecords(c.want);
    ExpectSameRecords(want, device->PresetStream());
    EXPECT_EQ(0u, device->RefusedPresetRecords());
    // Before the stream: the reservation and each record on its own; the stream's command
    // carries its length, 40,470 bytes.
    std::vector<kt_emu::RecordedCommand> e = device->Recorder().Entries();
    // (the head distance is read first)
    ASSERT_GE(e.size(), 47u);
    EXPECT_EQ(0x8C, e[0].cdb[2]);
    // With the read removed, entry 0 is the reservation, 1 to 43 the single records, 44 the stream
    // and 45 the SCAN.
    e.erase(e.begin());
    EXPECT_EQ(B({0x16, 0, 0, 0, 0, 0}), e[0].cdb);
    std::vector<Bytes> alone;
    for (size_t i = 1; i <= 43; ++i) {
      Bytes r = e[i].cdb;
      r.insert(r.end(), e[i].dataOut.begin(), e[i].dataOut.end());
      alone.push_back(r);
    }
    ExpectSameRecords(want, alone);
    // The length bytes 00 9E 16 are 40,470: seven windows of 74 bytes, 34 small pages of 26, and
    // the large pages of 636 and 38,432.
    EXPECT_EQ(B({0xF0, 0, 0, 0, 0, 0, 0x00, 0x9E, 0x16, 0}), e[44].cdb);
    EXPECT_EQ(40470u, e[44].dataOut.size());
    EXPECT_EQ(0x1B, e[45].Opcode());
    // The UV window 0x30 is scanned only when the options asked for it; 0x10 and 0x11 are scanned
    // in either case.
    EXPECT_EQ(c.options ? B({0x10, 0x11, 0x30}) : B({0x10, 0x11}), e[45].dataOut);
    EXPECT_EQ(0, host->destroyVirtualScan() - 1);
  }
}

// Talks to the emulated device directly, without the layer, so that malformed records can reach
// it.
TEST(SkerinPreset, TheDeviceRefusesAWrongRecordOrStream) {
  ScannerDevice device(*kt_emu::FindProfile("KT-S1"));
  const std::vector<Bytes> good = ExpectedRecords(Want());
  // Sends one record by itself: its first 10 bytes are the command, the rest the data.
  auto send = [&](const Bytes& record) {
    return device.Execute(record.data(), 10, kt_emu::Direction::Out, const_cast<uint8_t*>(record.data() + 10),
                          record.size() - 10);
  };
  auto stream = [&](const std::vector<Bytes>& records) {
    Bytes s;
    for (const Bytes& r : records) s.insert(s.end(), r.begin(), r.end());
    Bytes cdb = {0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    kt_emu::PutBE(&cdb[6], 3, uint32_t(s.size()));
    return device.Execute(cdb.data(), 10, kt_emu::Direction::Out, s.data(), s.size());
  };
  // ExpectedRecords leaves the date of record 8 zero, so a month and a day are filled in before
  // the stream is sent; the year stays zero.
  std::vector<Bytes> dated = good;
  dated[8][14] = 1, dated[8][15] = 1;  // January the first
  ASSERT_TRUE(stream(dated).Good());
  ASSERT_EQ(43u, device.PresetStream().size());
  struct Case {
    const char* what;
    size_t record;
    size_t at;
    uint8_t value;
    int asc;
  } cases[] = {
      {"window 5", 10, 18, 0x05, 0x26},
      {"resolution past the device's", 0, 20, 0x02, 0x26},
      {"uncompressed window", 1, 50, 0x00, 0x26},
      {"page for an unknown window", 11, 5, 0x05, 0x24},
      {"table page with another sub-code", 41, 4, 0x11, 0x24},
      {"month 13", 8, 14, 13, 0x26},
  };
  // Each case spoils one byte and tries the record alone and then inside a full stream. A bad byte
  // within the 10-byte command gives 0x24 and one in the data 0x26. For example, 0x02 at byte 20
  // turns 0x00C8 into 0x02C8, a resolution of 712 dpi.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Bytes> bad = dated;
    bad[c.record][c.at] = c.value;
    kt_emu::ExecResult r = send(bad[c.record]);
    ASSERT_FALSE(r.Good());
    EXPECT_EQ(5, r.sense.Key());
    EXPECT_EQ(c.asc, r.sense.Asc());
    r = stream(bad);
    ASSERT_FALSE(r.Good());
    EXPECT_EQ(c.asc, r.sense.Asc());

    EXPECT_EQ(dated, device.PresetStream());  // the stream before stays
  }
  // Each record here is valid, but the last is missing; the device must refuse an incomplete table
  // too.
  std::vector<Bytes> shortStream(dated.begin(), dated.end() - 1);
  EXPECT_FALSE(stream(shortStream).Good());
  // Without an accepted stream the KT-S1 does not scan its windows.
  ScannerDevice fresh(*kt_emu::FindProfile("KT-S1"));
  const uint8_t scan[6] = {0x1B, 0, 0, 0, 2, 0};
  uint8_t ids[2] = {0x10, 0x11};
  kt_emu::ExecResult r = fresh.Execute(scan, 6, kt_emu::Direction::Out, ids, 2);
  EXPECT_EQ(0x2C, r.sense.Asc());
}

// A failed reservation leaves nothing to release, so no further command follows it. A failed
// stream comes after the reservation and must be followed by the release, 0x17. In neither case
// may SCAN, 0x1B, reach the device.
TEST(SkerinPreset, AFailedReservationOrStreamStopsTheScan) {
  struct Case {
    const char* what;
    uint8_t opcode;
    std::vector<std::string> steps;
  } cases[] = {
      {"reservation", 0x16, {"16"}},
      {"stream", 0xF0, {"16", "records", "F0", "17"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = std::make_shared<ScannerDevice>(*kt_emu::FindProfile("KT-S1"));
    auto host = LoadLayer(device, L"QelVSSkerin.dll");
    Ready(*device, *host);
    std::vector<BYTE> w = Window(0, 2400);
    ASSERT_EQ(0, host->Write(kSetWindow, w.data(), 52).code);
    device->InjectSenseOnOpcode(c.opcode, kt_emu::Sense::Make(4, 0x44, 0));
    device->Recorder().Clear();
    const BYTE scan[6] = {0x1B, 0, 0, 0, 1, 0}, ids[1] = {0};
    LayerHost::Outcome o = host->Write(scan, ids, 1);
    EXPECT_NE(0, o.code);
    std::vector<std::string> steps;
    for (const kt_emu::RecordedCommand& e : device->Recorder().Entries()) {
      char s[8];
      std::snprintf(s, sizeof s, "%02X", e.Opcode());
      // Window and page commands share one name and equal neighbours are merged, so the 43 single
      // records count as one step.
      std::string step = e.Opcode() == 0x24 || e.Opcode() == 0xE5 ? "records" : s;
      if (steps.empty() || steps.back() != step) steps.push_back(step);
    }
    std::vector<std::string> want = c.steps;
    if (c.opcode == 0x16) want.insert(want.begin(), "28");  // the head distance read first
    else want.insert(want.begin(), "28");
    EXPECT_EQ(want, steps);
  }
}
