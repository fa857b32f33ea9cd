// The writer libraries as the driver uses them: loaded by name, the four exports bound by name,
// writers chosen by file type, each object given back to the library that made it, and files
// that the host's own TIFF tools read.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "image.h"
#include "image_file.h"
#include "writer_objects.h"
#include "export_table.h"
#include "host_tools.h"
#include "image_test_util.h"
#include "text_convert.h"

namespace {

struct Writers {
  HMODULE module = nullptr;
  PFN_CreateImageFileClassObject create = nullptr;
  PFN_DeleteImageFileClassObject remove = nullptr;
  PFN_CreateCompImageFileClassObject createComp = nullptr;
  PFN_DeleteCompImageFileClassObject removeComp = nullptr;

  explicit Writers(const std::wstring& path) {
    module = LoadLibraryW(path.c_str());
    if (!module) return;
    create = reinterpret_cast<PFN_CreateImageFileClassObject>(GetProcAddress(module, "CreateImageFileClassObject"));
    remove = reinterpret_cast<PFN_DeleteImageFileClassObject>(GetProcAddress(module, "DeleteImageFileClassObject"));
    createComp =
        reinterpret_cast<PFN_CreateCompImageFileClassObject>(GetProcAddress(module, "CreateCompImageFileClassObject"));
    removeComp =
        reinterpret_cast<PFN_DeleteCompImageFileClassObject>(GetProcAddress(module, "DeleteCompImageFileClassObject"));
  }
  ~Writers() {
    if (module) FreeLibrary(module);
  }
  bool Bound() const { return create && remove && createComp && removeComp; }
};

// What an object handed out is: none, or its file type and default extension.
std::string Describe(CImageFile* object) {
  if (!object) return "none";
  return std::to_string(object->nFileType) + " " + object->GetDefaultExtension();
}

TEST(WriterLibraries, BothExportTheFourEntryPointsByName) {
  bool both = true;
  for (const wchar_t* name : {L"QelOwIFile.dll", L"QelOwTiff.dll"}) {
    SCOPED_TRACE(std::string(name, name + wcslen(name)));
    std::vector<kt_test::ExportEntry> entries;
    ASSERT_TRUE(kt_test::ReadExportTable(kt_test::BinPath(name), entries));
    auto byName = kt_test::ExportsByName(entries);
    for (const char* e : {"CreateImageFileClassObject", "DeleteImageFileClassObject",
                          "CreateCompImageFileClassObject", "DeleteCompImageFileClassObject"})
      EXPECT_EQ(1u, byName.count(e)) << e;
    const std::wstring x86 = kt_test::X86BinPath(name);
    if (x86.empty()) {
      both = false;
      continue;
    }
    entries.clear();
    ASSERT_TRUE(kt_test::ReadExportTable(x86, entries));
    EXPECT_EQ(4u, kt_test::ExportsByName(entries).size());
  }
  if (!both) GTEST_SKIP() << kt_test::kNoX86Build;
}

TEST(WriterLibraries, TheFileTypeChoosesTheWriterAndItsOwnLibraryTakesItBack) {
  Writers lib(kt_test::BinPath(L"QelOwIFile.dll"));
  ASSERT_TRUE(lib.Bound());
  struct Case {
    int kind, type;  // kind -1: CreateImageFileClassObject(type)
    const char* made;
  } cases[] = {
      {-1, 0, "none"},      {-1, 1, "1 TIF"},    {-1, 2, "2 JPG"},    {-1, 3, "none"}, {-1, 8, "8 BMP"},
      {0, 3, "1 TIF"},      {0, 4, "2 JPG"},     {0, 5, "none"},      {8, 77, "8 BMP"}, {1, 0, "1 TIF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + "," + std::to_string(c.type));
    CImageFile* object = c.kind < 0 ? lib.create(c.type) : lib.createComp(c.kind, c.type);
    EXPECT_EQ(c.made, Describe(object));
    lib.remove(object);  // null included: nothing happens
  }
  // The Group 4 coder is a TIFF library object: it carries no container, but goes back the same way.
  CImageFile* coder = lib.createComp(0, 3);
  ASSERT_NE(nullptr, coder);
  EXPECT_EQ(nullptr, dynamic_cast<imagefile::CTiffWriter*>(coder));
  lib.removeComp(coder);
}

TEST(WriterLibraries, TheTiffLibraryAloneMakesTiffWritersAndCoders) {
  Writers lib(kt_test::BinPath(L"QelOwTiff.dll"));
  ASSERT_TRUE(lib.Bound());
  for (int type : {0, 2, 8}) {
    CImageFile* w = lib.create(type);
    EXPECT_EQ("1 TIF", Describe(w));
    lib.remove(w);
  }
  EXPECT_EQ(nullptr, lib.createComp(2, 1));
  CImageFile* w = lib.createComp(1, 99);
  EXPECT_EQ("1 TIF", Describe(w));
  lib.removeComp(w);
  CImageFile* coder = lib.createComp(0, 0);
  ASSERT_NE(nullptr, coder);
  EXPECT_EQ(0, coder->nCompType);
  lib.removeComp(coder);
  lib.remove(nullptr);
}

TEST(WriterLibraries, AFailingWriterThrowsABareCode) {
  Writers lib(kt_test::BinPath(L"QelOwIFile.dll"));
  ASSERT_TRUE(lib.Bound());
  CImageFile* tiff = lib.create(1);
  ASSERT_NE(nullptr, tiff);
  struct Case {
    int compression, bits;
    int thrown;  // 0: created
  } cases[] = {{4, 1, 5}, {3, 8, 5}, {4, 8, 0}, {3, 1, 0}, {4, 4, 0}};
  const std::wstring dir = kt_test::MakeTempDir(L"owthrow");
  const std::string path = kt_test::Narrow(dir) + "\\p%d.tif";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.compression) + "/" + std::to_string(c.bits));
    tiff->SetProperty(IMAGEFILE_PROP_COMPRESSION, c.compression);
    int thrown = 0;
    try {
      tiff->Create(path.c_str(), 64, 16, c.bits, 1, 200, 200);
    } catch (int code) {
      thrown = code;
    }
    EXPECT_EQ(c.thrown, thrown);
  }
  lib.remove(tiff);
  // A file that cannot be made: 4, as a bare code, when the page is stored.
  tiff = lib.create(1);
  CImage im;
  ASSERT_TRUE(im.CreateSamples(16, 16, 8, 1));
  image_test::ImageView view(im);
  int thrown = 0;
  try {
    ASSERT_TRUE(tiff->Create("Q:\\no\\such\\folder\\x.tif", 16, 16, 8, 1, 200, 200));
    tiff->WriteImage(&view);
    tiff->Close();
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(4, thrown);
  lib.remove(tiff);
  // The BMP writer makes its file at Create: 4 there.
  CImageFile* bmp = lib.create(8);
  ASSERT_NE(nullptr, bmp);
  thrown = 0;
  try {
    bmp->Create("Q:\\no\\such\\folder\\x.bmp", 16, 16, 8, 1, 200, 200);
  } catch (int code) {
    thrown = code;
  }
  EXPECT_EQ(4, thrown);
  lib.remove(bmp);
}

// Reading through a writer object: a file that is missing, empty or not of the writer's kind
// throws 4 from Open and from Load; a file the writer wrote itself is read.
TEST(WriterLibraries, OpenAndLoadOfAFileThatCannotBeReadThrowFour) {
  Writers lib(kt_test::BinPath(L"QelOwIFile.dll"));
  ASSERT_TRUE(lib.Bound());
  const std::wstring dir = kt_test::MakeTempDir(L"owopen");
  const std::string folder = kt_test::Narrow(dir);
  auto put = [&](const char* name, const std::string& bytes) {
    const std::string path = folder + "\\" + name;
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n = 0;
    if (h != INVALID_HANDLE_VALUE) {
      WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr);
      CloseHandle(h);
    }
    return path;
  };
  const std::string truncated = put("truncated.img", "II*");
  const std::string corrupt = put("corrupt.img", "BM and then no bitmap at all, nor a TIFF");
  const std::string empty = put("empty.img", "");
  const std::string missing = folder + "\\missing.img";
  for (int type : {1, 8}) {
    CImageFile* w = lib.create(type);
    ASSERT_NE(nullptr, w);
    CImage im;
    ASSERT_TRUE(image_test::Make(im, 24, 8, 8, 0, 3u));
    im.SetResolution(200, 200);
    image_test::ImageView view(im);
    const std::string good = folder + (type == 1 ? "\\good.tif" : "\\good.bmp");
    ASSERT_TRUE(w->Save(good.c_str(), &view));
    for (const std::string& path : {missing, empty, truncated, corrupt, good}) {
      for (bool load : {false, true}) {
        SCOPED_TRACE(std::to_string(type) + " " + path + (load ? " Load" : " Open"));
        CImage back;
        image_test::ImageView into(back);
        int thrown = 0, result = 0;
        try {
          result = load ? w->Load(path.c_str(), &into) : w->Open(path.c_str());
        } catch (int code) {
          thrown = code;
        }
        w->Close();
        if (path == good) {
          EXPECT_EQ(0, thrown);
          EXPECT_EQ(1, result);
          if (load) {
            EXPECT_EQ(24, back.GetWidth());
          }
        } else {
          EXPECT_EQ(4, thrown);
        }
      }
    }
    lib.remove(w);
  }
}

TEST(WriterLibraries, AGroup4BatchWrittenPageByPageIsReadByTheHostsTools) {
  Writers lib(kt_test::BinPath(L"QelOwIFile.dll"));
  ASSERT_TRUE(lib.Bound());
  const std::wstring dir = kt_test::MakeTempDir(L"owg4");
  const std::string folder = kt_test::Narrow(dir);
  CImageFile* tiff = lib.create(1);
  ASSERT_NE(nullptr, tiff);
  tiff->SetProperty(IMAGEFILE_PROP_COMPRESSION, 3);
  for (int page = 0; page < 2; ++page) {
    CImage im;
    ASSERT_TRUE(image_test::Make(im, 120 + page * 8, 40, 1, 0, 7u + page));
    im.SetResolution(200, 200);
    image_test::ImageView view(im);
    ASSERT_TRUE(tiff->Create((folder + "\\img%04d.tif").c_str(), im.GetWidth(), im.GetHeight(), 1, 1, 200, 200));
    tiff->WriteImage(&view);
    ASSERT_TRUE(tiff->Close());
  }
  lib.remove(tiff);
  std::string out;
  const std::string unix = kt_test::UnixPath(dir);
  ASSERT_EQ(0, kt_test::RunHost("tiffinfo '" + unix + "/img0000.tif' '" + unix + "/img0001.tif'", &out)) << out;
  EXPECT_NE(std::string::npos, out.find("Image Width: 120 Image Length: 40")) << out;
  EXPECT_NE(std::string::npos, out.find("Image Width: 128 Image Length: 40")) << out;
  EXPECT_NE(std::string::npos, out.find("CCITT Group 4")) << out;
}

// A copy of the file-type library in a folder of its own, with what should stand beside it.
std::wstring CopyAlone(const wchar_t* tag, const wchar_t* copyName) {
  const std::wstring dir = kt_test::MakeTempDir(tag);
  if (dir.empty()) return L"";
  const std::wstring target = dir + L"\\" + copyName;
  if (!CopyFileW(kt_test::BinPath(L"QelOwIFile.dll").c_str(), target.c_str(), FALSE)) return L"";
  return target;
}

TEST(WriterLibraries, TheTiffLibraryIsLookedForBesideThenByItsBareName) {
  // Nothing beside: the one on the search path (the program's folder) serves.
  const std::wstring alone = CopyAlone(L"owalone", L"OwAlone.dll");
  ASSERT_FALSE(alone.empty());
  {
    Writers lib(alone);
    ASSERT_TRUE(lib.Bound());
    CImageFile* w = lib.create(1);
    EXPECT_EQ("1 TIF", Describe(w));
    lib.remove(w);
  }
  // Beside it, a TIFF library without its delete export: freed again, and TIFF requests fail
  // (the one on the search path is not tried once one beside was loaded).
  const std::wstring broken = CopyAlone(L"owbroken", L"OwBroken.dll");
  ASSERT_FALSE(broken.empty());
  const std::wstring folder = broken.substr(0, broken.rfind(L'\\'));
  ASSERT_TRUE(CopyFileW(kt_test::BinPath(L"broken\\QelOwTiff.dll").c_str(), (folder + L"\\QelOwTiff.dll").c_str(),
                        FALSE));
  Writers lib(broken);
  ASSERT_TRUE(lib.Bound());
  EXPECT_EQ(nullptr, lib.create(1));
  EXPECT_EQ(nullptr, lib.createComp(0, 3));
  CImageFile* bmp = lib.create(8);
  EXPECT_EQ("8 BMP", Describe(bmp));
  lib.remove(bmp);
}

}  // namespace
