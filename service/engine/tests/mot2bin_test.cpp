// The harness's mot2bin: its binary, turned back into S-records by srec_cat, loads to the bytes
// of the original file.
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "memory_block.h"
#include "hang_guard.h"
#include "ktsvc_run.h"
#include "test_files.h"

using svc_test::RunKtsvc;
using svc_test::Scratch;

namespace {

// Keyed by address, the bytes compare equal however the records were split, so files with
// different record lengths can be matched. Where blocks overlap, the later one in the list wins.
std::map<uint32_t, uint8_t> Load(const std::string& path) {
  CMemoryBlockList list;
  LoadMotFile(path.c_str(), list);
  std::map<uint32_t, uint8_t> m;
  for (auto& block : list)
    for (size_t i = 0; i < block->GetLength(); ++i) m[block->GetAddress() + uint32_t(i)] = block->GetData()[i];
  return m;
}

TEST(Mot2Bin, RoundTripThroughSrecCat) {
  Scratch dir(L"mot2bin");
  std::vector<uint8_t> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
  ASSERT_TRUE(svc_test::WriteBytes(dir.W("in.bin"), data.data(), data.size()));
  std::string out;
  // The data lies at 0x80000 to 0x81387, yet firm.bin must hold just the 5000 bytes: the binary
  // starts at the lowest address used, not at 0. It carries no address, so srec_cat needs the same
  // offset again for back.mot.
  ASSERT_EQ(0, kt_test::RunHost("cd " + dir.H("") + " && srec_cat in.bin -binary -offset 0x80000 -o firm.mot -motorola "
                                "-address-length=3 -obs=40", &out)) << out;
  ASSERT_EQ(0u, RunKtsvc("mot2bin \"" + dir.W("firm.mot") + "\" \"" + dir.W("firm.bin") + "\""));
  EXPECT_EQ(data, svc_test::ReadBytes(dir.W("firm.bin")));
  ASSERT_EQ(0, kt_test::RunHost("cd " + dir.H("") + " && srec_cat firm.bin -binary -offset 0x80000 -o back.mot -motorola", &out)) << out;
  const auto original = Load(dir.W("firm.mot"));
  EXPECT_EQ(data.size(), original.size());
  EXPECT_EQ(original, Load(dir.W("back.mot")));

  // A gap is filled with 0xFF; a bad record refuses the file and leaves no output.
  ASSERT_EQ(0, kt_test::RunHost("cd " + dir.H("") + " && printf 'S10510000102E7\\nS10510040304DF\\nS9031000EC\\n' > gap.mot", &out)) << out;
  ASSERT_EQ(0u, RunKtsvc("mot2bin \"" + dir.W("gap.mot") + "\" \"" + dir.W("gap.bin") + "\""));
  // The first record fills 0x1000 and 0x1001, the second 0x1004 and 0x1005, which leaves two bytes
  // to fill.
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 0xFF, 0xFF, 3, 4}), svc_test::ReadBytes(dir.W("gap.bin")));
  // The second record's bytes 05 10 04 03 04 add up to 0x20, whose complement is the checksum
  // 0xDF; here it says 0xE0.
  ASSERT_EQ(0, kt_test::RunHost("cd " + dir.H("") + " && printf 'S10510000102E7\\nS10510040304E0\\n' > bad.mot", &out)) << out;
  EXPECT_EQ(1u, RunKtsvc("mot2bin \"" + dir.W("bad.mot") + "\" \"" + dir.W("bad.bin") + "\""));
  EXPECT_FALSE(svc_test::Exists(dir.W("bad.bin")));
}

}  // namespace
