#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "export_table.h"
#include "host_tools.h"
#include "text_convert.h"
#include "vdx_trace.h"
#include "file_text.h"
#include "qel_trace_instance.h"
#include "vdx_trace_log.h"

namespace {

std::string Slurp(const std::wstring& path) {
  return kt_test::FileText(path);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  return lines;
}

// What a line says after its header (the client's header ends in " : \t", the file's in " : ").
std::string Body(const std::string& line, const char* end) {
  size_t at = line.find(end);
  return at == std::string::npos ? "<no header>" : line.substr(at + std::strlen(end));
}

struct Library {
  HMODULE module = LoadLibraryW(kt_test::BinPath(L"VdxTrace.dll").c_str());
  PFN_CreateTraceLog create = Get<PFN_CreateTraceLog>("CreateTraceLog");
  PFN_CreateTraceLogEx createEx = Get<PFN_CreateTraceLogEx>("CreateTraceLogEx");
  PFN_ReleaseTraceLog release = Get<PFN_ReleaseTraceLog>("ReleaseTraceLog");
  PFN_ReleaseTraceLog releaseEx = Get<PFN_ReleaseTraceLog>("ReleaseTraceLogEx");
  template <class T>
  T Get(const char* name) {
    return module ? reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
  }
  ~Library() {
    if (module) FreeLibrary(module);
  }
};

class TracerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lib_.module);
    ASSERT_TRUE(lib_.create && lib_.createEx && lib_.release && lib_.releaseEx);
    dir_ = kt_test::MakeTempDir(L"vdxtrace");
    ASSERT_FALSE(dir_.empty());
    path_ = kt_test::Narrow(dir_ + L"\\trace.log");
  }
  // The bodies of the client tracer's lines, in order.
  std::vector<std::string> ClientBodies() {
    std::vector<std::string> out;
    for (const std::string& line : Lines(Slurp(kt_test::Widen(path_)))) out.push_back(Body(line, " : \t"));
    return out;
  }
  std::vector<std::string> FileBodies() {
    std::vector<std::string> out;
    for (const std::string& line : Lines(Slurp(kt_test::Widen(path_)))) out.push_back(Body(line, " : "));
    return out;
  }
  Library lib_;
  std::wstring dir_;
  std::string path_;
};

}  // namespace

// The tracer names the ids of the driver's public table only: later ids that the API names too go
// unnamed, as do ids outside the table.
TEST(VdxTraceNames, ParameterNamesEndWithThePublicTable) {
  const struct {
    int id;
    const char* name;
  } cases[] = {{0, nullptr},
               {-1, nullptr},
               {6, "VDXP_XRESOLUTION"},
               {259, "VDX_TEXTENHANCE_BRIGHTNESS"},
               {424, "VDXP_MAXDOCUMENT_AVAILABLE"},
               {425, "VDXP_MAXDOCUMENT_LENGTH"},
               {426, nullptr},
               {435, nullptr},
               {453, nullptr}};
  for (const auto& c : cases) EXPECT_STREQ(c.name, VdxTraceParamName(c.id)) << c.id;
}

TEST(VdxTraceExports, NamesAndOrdinals) {
  std::vector<kt_test::ExportEntry> entries;
  ASSERT_TRUE(kt_test::ReadExportTable(kt_test::BinPath(L"VdxTrace.dll"), entries));
  const std::map<std::string, uint16_t> expected = {
      {"CreateTraceLog", 1}, {"CreateTraceLogEx", 2}, {"ReleaseTraceLog", 3}, {"ReleaseTraceLogEx", 4}};
  EXPECT_EQ(expected, kt_test::ExportsByName(entries));
}

TEST_F(TracerTest, TheDoNothingTracersAreStaticAndSurviveRelease) {
  CVdxTrace* a = lib_.create(0, path_.c_str());
  CVdxTrace* b = lib_.create(0, nullptr);
  ASSERT_TRUE(a);
  EXPECT_EQ(a, b);
  lib_.release(a);
  lib_.releaseEx(a);
  a->Status(0);
  a->ParSet(6, 300);
  CVdxTraceEx* x = lib_.createEx(0, path_.c_str(), 0);
  ASSERT_TRUE(x);
  EXPECT_EQ(x, lib_.createEx(0, nullptr, 7));
  lib_.releaseEx(x);
  x->WriteText("nothing", 256);
  lib_.release(nullptr);
  lib_.releaseEx(nullptr);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path_.c_str()));
}

// The client tracer through the trace client (its file mode keeps each sent text as it came).
TEST_F(TracerTest, ClientLinesCarryTheirFormats) {
  CVdxTraceEx* t = lib_.createEx(1, path_.c_str(), 0);
  ASSERT_TRUE(t);
  HMODULE driver = LoadLibraryW(kt_test::BinPath(L"vdxtrace_fake_driver.dll").c_str());
  ASSERT_TRUE(driver);
  t->Probe();
  t->ParSet(6, 300);     // before the type lookup is bound
  t->ParSet(223, 0);     // the maintenance record needs no lookup; a null one is not read
  t->SetDriverModule(driver);
  t->ParSet(6, 300);
  t->Status(0);
  int32_t number = 200;
  t->ParGet(6, &number);
  t->ParGet(6, nullptr);
  char unfilled[4] = {'a', 'b', 'c', 'd'};  // not terminated: read only so far
  std::string text(300, 'x');
  t->ParSet(15, reinterpret_cast<intptr_t>("page"));
  t->ParSet(15, 0);
  t->ParGet(15, text.data());
  int32_t ratio[2] = {3, 7};
  t->ParSet(9, reinterpret_cast<intptr_t>(ratio));
  t->ParGet(9, nullptr);
  t->ParSet(100, 1);
  t->ParSet(5000, 1);    // no name
  uint32_t record[2] = {8, 1234};
  t->ParGet(223, record);
  uint32_t shortRecord[2] = {4, 99};
  t->ParGet(223, shortRecord);
  t->Status(1001);
  t->Status(500);        // no line
  t->WriteText("a\nb\rc", 256);
  t->WriteText(nullptr, 256);
  t->DrvSetDialog(0, 0);
  (void)unfilled;
  lib_.releaseEx(t);
  FreeLibrary(driver);

  const std::vector<std::string> expected = {
      "VdxProbe",
      "VdxParSet( VDXP_XRESOLUTION(6))",
      "VdxParSet( VDXP_GET_MAINTENANCE_INFORMATION(223) )",
      "VdxParSet( VDXP_XRESOLUTION(6), 300 )",
      "Status = VDX_OK(0)",
      "VdxParGet( VDXP_XRESOLUTION(6), 200 )",
      "VdxParGet( VDXP_XRESOLUTION(6) )",
      "VdxParSet( VDXP_DOCUMENTNAME(15), page )",
      "VdxParSet( VDXP_DOCUMENTNAME(15), (null) )",
      "VdxParGet( VDXP_DOCUMENTNAME(15), " + std::string(255, 'x') + " )",
      "VdxParSet( VDXP_FUNCTIONSHEET(9), 7/3 )",
      "VdxParGet( VDXP_FUNCTIONSHEET(9) )",
      "VdxParSet( VDXP_GAMMAGRAY(100))",
      "VdxParSet( (5000))",
      "VdxParGet( VDXP_GET_MAINTENANCE_INFORMATION(223), dwScanCounter=1234 )",
      "VdxParGet( VDXP_GET_MAINTENANCE_INFORMATION(223), dwScanCounter=0 )",
      "Status = VDX_NOTFINDMODULE(1001)",
      "a\\nb\\rc",
      "VdxDrvSetDialog",
  };
  EXPECT_EQ(expected, ClientBodies());
  // The code of the free text is the line's first field.
  std::vector<std::string> lines = Lines(Slurp(kt_test::Widen(path_)));
  ASSERT_EQ(expected.size(), lines.size());
  EXPECT_EQ(0u, lines[17].find("00000100 \t"));
  EXPECT_EQ(0u, lines[0].find("00000000 \t"));
}

TEST_F(TracerTest, DumpsOfBytesAndImageRecords) {
  CVdxTraceEx* t = lib_.createEx(1, path_.c_str(), 0);
  ASSERT_TRUE(t);
  unsigned char bytes[1000];
  for (int i = 0; i < 1000; ++i) bytes[i] = static_cast<unsigned char>(i);
  t->DumpHex(bytes, 20);
  t->DumpHex(bytes, 1000);
  t->DumpHex(bytes, 0);
  QELIMAGEINFO record = {};
  record.cbSize = 52;
  record.tImageSize = 4096;
  record.lWidth = 64;
  record.lHeight = 512;
  record.lSync = 8;
  record.lBps = 1;
  record.lSpp = 1;
  record.dwRGBOrder = 7;
  record.lXResolution = 200;
  record.lYResolution = 200;
  t->DumpImageInfo(&record);
  t->DumpImageInfo(nullptr);
  t->ReleaseImage(nullptr);
  lib_.releaseEx(t);

  const std::vector<std::string> b = ClientBodies();
  const std::string header = "           +0 +1 +2 +3 +4 +5 +6 +7   +8 +9 +A +B +C +D +E +F";
  const std::string rule(60, '-');
  ASSERT_EQ(5u + 19u + 3u + 14u + 1u, b.size());
  EXPECT_EQ(header, b[0]);
  EXPECT_EQ(rule, b[1]);
  EXPECT_EQ("00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ", b[2]);
  EXPECT_EQ("10 11 12 13 ", b[3]);
  EXPECT_EQ(rule, b[4]);
  // 1000 bytes: 16 full rows of the first 256.
  EXPECT_EQ(header, b[5]);
  EXPECT_EQ("F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF ", b[22]);
  EXPECT_EQ(rule, b[23]);
  EXPECT_EQ(header, b[24]);
  EXPECT_EQ(rule, b[25]);
  EXPECT_EQ(rule, b[26]);
  EXPECT_EQ(0u, b[27].find("QELIMAGEINFO structure ("));
  EXPECT_EQ("\tcbSize = 52", b[28]);
  EXPECT_EQ("\ttImageSize = 4096", b[30]);
  EXPECT_EQ("\tlWidth = 64", b[33]);
  EXPECT_EQ("\tdwRGBOrder = \tUnknown", b[38]);
  EXPECT_EQ("\tlYResolution = 200", b[40]);
  EXPECT_EQ("VdxReleaseImage( 00000000h( lpImage = 00000000h tImageSize = 0) )", b[41]);
}

TEST_F(TracerTest, TheFileTracerAppendsTimeStampedLines) {
  path_ = kt_test::Narrow(dir_ + L"\\sub\\file.log");  // its folder is made
  CVdxTrace* t = lib_.create(1, path_.c_str());
  ASSERT_TRUE(t);
  HMODULE driver = LoadLibraryW(kt_test::BinPath(L"vdxtrace_fake_driver.dll").c_str());
  t->ParSet(6, 300);  // no type lookup: no line
  t->SetDriverModule(driver);
  t->ParSet(6, 300);
  t->ParSet(5000, 1);  // no name: no line
  t->ParSet(7, 1);     // no type: no line
  t->GetDriverName(nullptr, nullptr);
  t->Status(2);
  lib_.release(t);
  FreeLibrary(driver);
  const std::vector<std::string> expected = {"VdxParSet( VDXP_XRESOLUTION(6), 300 )", "VdxGetDriverName",
                                             "Status = VDX_NODEVICE(2)"};
  EXPECT_EQ(expected, FileBodies());
  std::vector<std::string> lines = Lines(Slurp(kt_test::Widen(path_)));
  ASSERT_FALSE(lines.empty());
  // "yyyy/mm/dd hh:mm:ss.mmm   ID(threadid) : "
  EXPECT_EQ('/', lines[0][4]);
  EXPECT_NE(std::string::npos, lines[0].find("   ID("));
}

TEST_F(TracerTest, WithoutTheTraceClientTheTracerStaysSilentAndTriesAgain) {
  // A copy of VdxTrace alone in a folder of its own, with no shared-files folder to look in.
  std::wstring copy = dir_ + L"\\alone";
  CreateDirectoryW(copy.c_str(), nullptr);
  ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"VdxTrace.dll").c_str(), (copy + L"\\VdxTrace.dll").c_str(), FALSE));
  std::wstring fallback;
  HMODULE alone = LoadLibraryW((copy + L"\\VdxTrace.dll").c_str());
  ASSERT_TRUE(alone);
  auto createEx = reinterpret_cast<PFN_CreateTraceLogEx>(reinterpret_cast<void*>(GetProcAddress(alone, "CreateTraceLogEx")));
  auto releaseEx = reinterpret_cast<PFN_ReleaseTraceLog>(reinterpret_cast<void*>(GetProcAddress(alone, "ReleaseTraceLogEx")));
  CVdxTraceEx* t = createEx(1, path_.c_str(), 0);
  ASSERT_TRUE(t);
  t->Probe();
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(path_.c_str()));
  // The client appears beside the library: the next SetLogFile binds it.
  ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"QelTraceDLL.dll").c_str(), (copy + L"\\QelTraceDLL.dll").c_str(), FALSE));
  t->SetLogFile(path_.c_str());
  t->Probe();
  releaseEx(t);
  FreeLibrary(alone);
  EXPECT_EQ(std::vector<std::string>{"VdxProbe"}, ClientBodies());
}

// The wrapper as the tracer binds it: a library of the client's name that lacks the client's
// export (here the fake driver) is let go, so the next folder's copy, the shared-files one in
// the tracer, is loaded in its place.
TEST(QelTraceInstance, ALibraryWithoutTheExportIsLetGoForTheNextFolders) {
  const std::wstring broken = kt_test::MakeTempDir(L"vdxtrace_noexport");
  ASSERT_FALSE(broken.empty());
  ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"vdxtrace_fake_driver.dll").c_str(), (broken + L"\\QelTraceDLL.dll").c_str(),
                        FALSE));
  CQelTraceInstance client;
  client.SetFolder(kt_test::Narrow(broken) + "\\");
  EXPECT_FALSE(client.Bind());
  EXPECT_FALSE(client.IsBound());
  const std::wstring good = kt_test::BinPath(L"QelTraceDLL.dll");
  client.SetFolder(kt_test::Narrow(good.substr(0, good.find_last_of(L'\\') + 1)));
  EXPECT_TRUE(client.Bind());
  EXPECT_TRUE(client.IsBound());
}
