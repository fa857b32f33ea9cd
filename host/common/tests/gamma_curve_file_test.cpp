// Gamma curve files: which names stay below the gamma folder, and what a file in it gives.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "gamma_curve_file.h"
#include "host_tools.h"
#include "text_convert.h"

using kt_gamma::GammaFileResult;

namespace {

void WriteText(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, f) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// A curve file: title, size, `entries` lines of 255 - i.
std::string Curve(int size, int entries) {
  std::string s = "falling\n" + std::to_string(size) + "\n";
  for (int i = 0; i < entries; ++i) s += std::to_string(255 - i) + "\n";
  return s;
}

}  // namespace

TEST(GammaCurveFile, NamesThatLeaveTheFolderAreRefused) {
  const struct {
    const char* name;
    bool stays;
  } cases[] = {
      {"curve.gam", true},        {"sub\\curve.gam", true},  {"sub/curve.gam", true},
      {"a..b.gam", true},         {"..curve", true},         {"", false},
      {"..", false},              {"..\\curve.gam", false},  {"../curve.gam", false},
      {"sub\\..\\..\\x", false},  {"sub\\..", false},        {"\\curve.gam", false},
      {"/curve.gam", false},      {"C:\\curve.gam", false},  {"C:curve.gam", false},
      {"curve.gam:stream", false}, {"\\\\server\\share\\x", false}, {"//server/share/x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.stays, kt_gamma::NameStaysInFolder(c.name)) << c.name;
}

TEST(GammaCurveFile, ReadsTheFolderItsNameNamesAndNothingAbove) {
  const std::string folder = kt_test::Narrow(kt_test::MakeTempDir(L"gamma"));
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(CreateDirectoryA((folder + "\\sub").c_str(), nullptr));
  WriteText(folder + "\\curve.gam", Curve(256, 256));
  WriteText(folder + "\\sub\\curve.gam", Curve(256, 256));
  WriteText(folder + "\\short.gam", Curve(256, 10));
  WriteText(folder + "\\size.gam", Curve(255, 255));
  WriteText(folder + "\\title.gam", "");
  WriteText(folder + "\\nosize.gam", "title only\n");
  const struct {
    const char* name;
    GammaFileResult result;
  } cases[] = {
      {"curve.gam", GammaFileResult::Loaded},
      {"sub\\curve.gam", GammaFileResult::Loaded},
      {"short.gam", GammaFileResult::NotEnoughData},
      {"size.gam", GammaFileResult::BadSize},
      {"title.gam", GammaFileResult::NoFirstLine},
      {"nosize.gam", GammaFileResult::NoSize},
      {"missing.gam", GammaFileResult::CannotOpen},
      // Each of these would reach a file that is there: the folder joined with a separator
      // still names the folder's own file, but a name starting at a root is refused.
      {"\\curve.gam", GammaFileResult::CannotOpen},
      {"/curve.gam", GammaFileResult::CannotOpen},
      {"sub\\..\\curve.gam", GammaFileResult::CannotOpen},
  };
  for (const auto& c : cases) {
    int32_t table[kt_gamma::kGammaEntries];
    for (int32_t& v : table) v = -1;
    int32_t size = -1;
    EXPECT_EQ(int(c.result), int(kt_gamma::ReadGammaCurveFile(folder, c.name, table, &size))) << c.name;
    if (c.result == GammaFileResult::Loaded) {
      EXPECT_EQ(256, size) << c.name;
      EXPECT_EQ(255, table[0]) << c.name;
      EXPECT_EQ(0, table[255]) << c.name;
    }
  }
  // The entries read stay, the rest are zero.
  int32_t table[kt_gamma::kGammaEntries];
  ASSERT_EQ(int(GammaFileResult::NotEnoughData), int(kt_gamma::ReadGammaCurveFile(folder, "short.gam", table)));
  EXPECT_EQ(246, table[9]);
  EXPECT_EQ(0, table[10]);
}
