// Raster storages: byte vector, list of blocks and temporary file, and the changes between them.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "qel_file_buffer.h"
#include "qel_image_raster.h"
#include "qel_raster.h"

using namespace vsl;
using namespace vsl::rst;
using Bytes = std::vector<uint8_t>;

namespace {

CQelVectorBuffer* Vec(Bytes b) {
  auto* v = new CQelVectorBuffer;
  v->SetData(b.data(), b.size());
  return v;
}

Bytes Range(uint8_t from, size_t n) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), from);
  return b;
}

// A list of blocks with the given contents.
void Build(CQelListBuffer& list, std::initializer_list<Bytes> blocks) {
  for (const Bytes& b : blocks) {
    CQelBufferBase* v = Vec(b);
    ASSERT_TRUE(list.Append(v));
  }
}

Bytes ReadAll(CQelBufferBase& s) {
  Bytes out(s.GetSize());
  s.Seek(0, 0);
  out.resize(s.Read(out.data(), out.size()));
  return out;
}

// The RX*.tmp files in the temporary folder.
std::vector<std::string> TempRasterFiles() {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA((std::string(folder) + "RX*.tmp").c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) return names;
  do names.push_back(data.cFileName);
  while (FindNextFileA(h, &data));
  FindClose(h);
  return names;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

TEST(ListBuffer, AppendLinksAndGetPtrMerges) {
  CQelRaster raster;
  CQelBufferBase* ten = Vec(Range(0, 10));
  uint8_t* block = ten->GetPtr();
  ASSERT_TRUE(raster.Append(ten));
  EXPECT_EQ(nullptr, ten);
  EXPECT_EQ(kStorageList, raster.GetType());
  EXPECT_EQ(block, raster.GetPtr());  // one vector block: no merge

  CQelListBuffer list;
  Build(list, {Range(0, 4), Range(4, 5), Range(9, 6)});
  EXPECT_EQ(3u, list.BlockCount());
  uint8_t* merged = list.GetPtr();
  ASSERT_NE(nullptr, merged);
  EXPECT_EQ(Range(0, 15), Bytes(merged, merged + 15));
  EXPECT_EQ(1u, list.BlockCount());
  EXPECT_EQ(15u, list.GetSize());

  CQelBufferBase* empty = new CQelVectorBuffer;
  EXPECT_TRUE(list.Append(empty));  // deleted, nothing linked
  EXPECT_EQ(nullptr, empty);
  EXPECT_EQ(1u, list.BlockCount());
}

TEST(ListBuffer, SizeWriteReadAndRelease) {
  CQelListBuffer shrink;
  Build(shrink, {Range(0, 4), Range(4, 5)});
  ASSERT_TRUE(shrink.SetSize(3));
  EXPECT_EQ(1u, shrink.BlockCount());
  EXPECT_EQ(Range(0, 3), ReadAll(shrink));
  // The new end right at the end of a block: that block is whole, the ones after it go.
  CQelListBuffer boundary;
  Build(boundary, {Range(0, 4), Range(4, 5), Range(9, 2)});
  ASSERT_TRUE(boundary.SetSize(4));
  EXPECT_EQ(1u, boundary.BlockCount());
  EXPECT_EQ(Range(0, 4), ReadAll(boundary));

  CQelListBuffer grow;
  Build(grow, {Range(0, 4), Range(4, 5)});
  ASSERT_TRUE(grow.SetSize(12));
  EXPECT_EQ(3u, grow.BlockCount());
  EXPECT_EQ(3u, grow.Block(2)->GetSize());
  Bytes expected = Range(0, 9);
  expected.insert(expected.end(), 3, 0);
  EXPECT_EQ(expected, ReadAll(grow));

  CQelListBuffer write;
  Build(write, {Bytes(4, 0), Bytes(5, 0)});
  write.Seek(0, 0);
  Bytes eight = Range(1, 8);
  EXPECT_EQ(8u, write.Write(eight.data(), 8));
  EXPECT_EQ((Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0}), ReadAll(write));

  CQelListBuffer release;
  Build(release, {Range(0, 4), Range(4, 5)});
  Bytes six(6);
  EXPECT_EQ(6u, release.ReadAndRelease(six.data(), 6));
  EXPECT_EQ(Range(0, 6), six);
  EXPECT_EQ(1u, release.BlockCount());
  EXPECT_EQ(3u, release.GetRemaining());
  EXPECT_EQ(3u, release.GetSize());
  Bytes rest(8);
  EXPECT_EQ(3u, release.ReadAndRelease(rest.data(), 8));
  EXPECT_EQ(0u, release.BlockCount());

  // What was handed out is gone for every later view of the list, whole or streamed.
  struct After {
    const char* what;
    std::function<Bytes(CQelListBuffer&)> view;
  } views[] = {
      {"GetPtr", [](CQelListBuffer& l) { uint8_t* p = l.GetPtr(); return Bytes(p, p + l.GetSize()); }},
      {"rewind and read", [](CQelListBuffer& l) { return ReadAll(l); }},
      {"SetSize", [](CQelListBuffer& l) { l.SetSize(5); return ReadAll(l); }},
      {"first block", [](CQelListBuffer& l) {
         CQelBufferBase* b = l.DetachFirstBlock();
         Bytes out = ReadAll(*b);
         delete b;
         return out;
       }},
  };
  for (const After& a : views) {
    for (bool fileBlock : {false, true}) {
      CQelListBuffer l;
      Build(l, {Range(0, 8)});
      if (fileBlock) {
        CQelBufferBase* f = new CQelFileBuffer;
        f->SetSize(3);
        f->Write(Range(8, 3).data(), 3);
        ASSERT_TRUE(l.Append(f));
        CQelBufferBase* first = l.DetachFirstBlock();  // now the file block is first
        delete first;
      }
      Bytes two(2);
      ASSERT_EQ(2u, l.ReadAndRelease(two.data(), 2)) << a.what;
      Bytes expected = fileBlock ? Range(10, 1) : Range(2, 6);
      if (std::string(a.what) == "SetSize") expected.resize(5, 0);
      EXPECT_EQ(expected, a.view(l)) << a.what << (fileBlock ? " (file block)" : "");
    }
  }

  // Only from the first block.
  CQelListBuffer notFirst;
  Build(notFirst, {Range(0, 4), Range(4, 5)});
  notFirst.Seek(6, 0);
  EXPECT_EQ(1u, notFirst.CurrentIndex());
  EXPECT_EQ(0u, notFirst.ReadAndRelease(six.data(), 6));
}

TEST(ListBuffer, SeekAcrossBlocks) {
  struct Case {
    int64_t offset;
    int origin;
    int64_t startAt;  // position before the seek (origin 0)
    size_t moved;
    size_t block;
    uint8_t next;  // the byte read next
  } cases[] = {
      {6, 0, 0, 6, 1, 6},  {13, 0, 0, 12, 2, 255},  // 12 bytes: 4 + 5 + 3, clamped at the end
      {-2, 2, 0, 2, 2, 10}, {-5, 2, 0, 5, 1, 7},     // back across the block edge
      {-20, 2, 0, 12, 0, 0}, {2, 1, 5, 2, 1, 7},     // never before the first block's start
  };
  for (const Case& c : cases) {
    CQelListBuffer list;
    Build(list, {Range(0, 4), Range(4, 5), Range(9, 3)});
    if (c.startAt) list.Seek(c.startAt, 0);
    size_t moved = 99;
    ASSERT_TRUE(list.Seek(c.offset, c.origin, &moved)) << c.offset;
    EXPECT_EQ(c.moved, moved) << c.offset << "/" << c.origin;
    EXPECT_EQ(c.block, list.CurrentIndex()) << c.offset << "/" << c.origin;
    uint8_t next = 255;
    list.Read(&next, 1);
    EXPECT_EQ(c.next, next) << c.offset << "/" << c.origin;
  }
  CQelListBuffer empty;
  EXPECT_FALSE(empty.Seek(0, 0));
}

TEST(RasterStorage, ChangesKindAndKeepsTheBytes) {
  std::vector<std::string> before = TempRasterFiles();
  CQelRaster raster;
  ASSERT_TRUE(raster.SetSize(100));
  EXPECT_EQ(kStorageVector, raster.GetType());
  Bytes data = Range(0, 100);
  ASSERT_EQ(100u, raster.Write(data.data(), 100));

  ASSERT_TRUE(raster.SetType(kStorageFile));
  std::string path = static_cast<CQelFileBuffer*>(raster.Storage())->Path();
  EXPECT_NE(std::string::npos, path.find("RX"));
  EXPECT_TRUE(Exists(path));
  EXPECT_EQ(data, ReadAll(*raster.Storage()));

  ASSERT_TRUE(raster.SetType(kStorageVector));
  EXPECT_FALSE(Exists(path));
  EXPECT_EQ(data, Bytes(raster.GetPtr(), raster.GetPtr() + 100));

  ASSERT_TRUE(raster.SetType(kStorageList));
  ASSERT_TRUE(raster.SetType(kStorageFile));
  path = static_cast<CQelFileBuffer*>(raster.Storage())->Path();
  uint8_t* p = raster.GetPtr();  // a file becomes a vector
  ASSERT_NE(nullptr, p);
  EXPECT_EQ(kStorageVector, raster.GetType());
  EXPECT_EQ(data, Bytes(p, p + 100));
  EXPECT_FALSE(Exists(path));

  EXPECT_FALSE(raster.SetType(0));
  EXPECT_FALSE(raster.SetType(7));
  raster.SetTypeFixed(true);
  EXPECT_FALSE(raster.SetType(kStorageList));
  EXPECT_EQ(kStorageVector, raster.GetType());
  CQelRaster list;
  CQelBufferBase* block = Vec(Range(0, 3));
  ASSERT_TRUE(list.Append(block));
  EXPECT_FALSE(raster.AttachFrom(list));  // another kind: not taken, and not lost
  EXPECT_EQ(kStorageList, list.GetType());
  EXPECT_EQ(100u, raster.GetSize());
  EXPECT_EQ(before, TempRasterFiles());
}

TEST(RasterStorage, FileStorageReadsUnwrittenBytesAsZeros) {
  CQelFileBuffer file;
  ASSERT_TRUE(file.SetSize(16));  // the file itself is not extended
  Bytes out(16, 0xEE);
  EXPECT_EQ(16u, file.Read(out.data(), 16));
  EXPECT_EQ(Bytes(16, 0), out);
  Bytes four = {9, 9, 9, 9};
  ASSERT_TRUE(file.Seek(8, 0));
  EXPECT_EQ(4u, file.Write(four.data(), 4));
  file.Seek(0, 0);
  EXPECT_EQ(16u, file.Read(out.data(), 16));
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 0, 9, 9, 9, 9, 0, 0, 0, 0}), out);
  size_t moved = 0;
  EXPECT_TRUE(file.Seek(-40, 1, &moved));
  EXPECT_EQ(16u, moved);  // from 16 back to 0
  // Shrunk and grown again: the dropped bytes read as zeros, not as what was there before.
  ASSERT_TRUE(file.SetSize(9));
  ASSERT_TRUE(file.SetSize(16));
  EXPECT_EQ(16u, file.Read(out.data(), 16));
  EXPECT_EQ((Bytes{0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0}), out);
  EXPECT_FALSE(CQelFileBuffer().Seek(0, 0));
}

TEST(RasterStorage, AppendRasterAndMoveFirstBlock) {
  CQelRaster a;
  CQelRaster* b = new CQelRaster;
  ASSERT_TRUE(b->SetSize(5));
  ASSERT_TRUE(a.AppendRaster(b));  // takes b's storage as it is
  EXPECT_EQ(nullptr, b);
  EXPECT_EQ(kStorageVector, a.GetType());
  CQelRaster* empty = new CQelRaster;
  EXPECT_FALSE(a.AppendRaster(empty));  // no storage to take
  delete empty;

  CQelRaster list;
  CQelBufferBase* one = Vec(Range(0, 4));
  CQelBufferBase* two = Vec(Range(4, 4));
  ASSERT_TRUE(list.Append(one));
  ASSERT_TRUE(list.Append(two));
  CQelRaster piece;
  ASSERT_TRUE(list.MoveFirstBlock(piece));
  EXPECT_EQ(4u, piece.GetSize());
  EXPECT_EQ(4u, list.GetSize());
  EXPECT_FALSE(list.MoveFirstBlock(piece));  // the piece is not empty

  CQelRaster copy;
  ASSERT_TRUE(copy.CopyContent(list));
  EXPECT_EQ(Range(4, 4), Bytes(copy.GetPtr(), copy.GetPtr() + 4));
}

// An image built from pieces crosses its memory limit: the pieces go to temporary files, read
// back whole, and every file is gone afterwards.
TEST(ImageRaster, PiecesPastTheMemoryLimitSpillToTemporaryFiles) {
  std::vector<std::string> before = TempRasterFiles();
  {
    CQelImageRaster image;
    image.SetMemoryLimit(4096);
    image.SetType(kStorageList);
    Bytes expected;
    for (int i = 0; i < 4; ++i) {
      CQelImageRaster piece;
      ASSERT_TRUE(piece.Create(100, 30, 8, 0));  // 3000 bytes each
      Bytes lines = Range(static_cast<uint8_t>(i * 7), 3000);
      piece.Write(lines.data(), lines.size());
      expected.insert(expected.end(), lines.begin(), lines.end());
      ASSERT_TRUE(image.Append(piece));
      EXPECT_EQ(0u, piece.GetSize());
    }
    EXPECT_EQ(120, image.Info().lHeight);
    EXPECT_EQ(12000u, image.Info().tImageSize);
    auto* list = static_cast<CQelListBuffer*>(image.Storage());
    ASSERT_EQ(4u, list->BlockCount());
    EXPECT_EQ(kStorageVector, list->Block(0)->GetType());  // image and piece were both small
    EXPECT_EQ(kStorageVector, list->Block(1)->GetType());
    EXPECT_EQ(kStorageFile, list->Block(2)->GetType());    // past the limit
    EXPECT_EQ(kStorageFile, list->Block(3)->GetType());
    EXPECT_EQ(before.size() + 2, TempRasterFiles().size());

    Bytes streamed(12000);
    image.Seek(0, 0);
    EXPECT_EQ(12000u, image.Read(streamed.data(), streamed.size()));
    EXPECT_EQ(expected, streamed);
    uint8_t* whole = image.GetPtr();  // merged back into memory
    ASSERT_NE(nullptr, whole);
    EXPECT_EQ(expected, Bytes(whole, whole + 12000));
    EXPECT_EQ(before, TempRasterFiles());
  }
  EXPECT_EQ(before, TempRasterFiles());
}

TEST(ImageRaster, CreateGeometry) {
  struct Case {
    int32_t width, height, bpp;
    uint32_t order;
    bool ok;
    int32_t sync, bps, spp;
    uint32_t size;
  } cases[] = {
      {100, 10, 24, 0, true, 300, 8, 3, 3000},  {100, 10, 24, 1, true, 100, 8, 3, 3000},
      {10, 1, 1, 0, true, 4, 1, 1, 4},          {17, 2, 12, 0, true, 28, 12, 1, 56},
      {5, 5, 48, 0, true, 32, 16, 3, 160},      {5, 5, 4, 0, false, 0, 0, 0, 0},
      {0, 5, 8, 0, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CQelImageRaster r;
    EXPECT_EQ(c.ok, r.Create(c.width, c.height, c.bpp, c.order)) << c.width << "x" << c.bpp;
    if (!c.ok) continue;
    EXPECT_EQ(c.sync, r.Info().lSync) << c.width << "x" << c.bpp;
    EXPECT_EQ(c.bps, r.Info().lBps);
    EXPECT_EQ(c.spp, r.Info().lSpp);
    EXPECT_EQ(c.size, r.GetSize());
    EXPECT_EQ(c.size, r.GetInfo().tImageSize);
    // Sized without the fill from the same record: the same record and size.
    CQelImageRaster u;
    QELIMAGEINFO record = r.Info();
    record.lpImage = nullptr;
    ASSERT_TRUE(u.CreateUnfilled(record));
    EXPECT_EQ(0, std::memcmp(&record, &u.Info(), sizeof record));
    EXPECT_EQ(c.size, u.GetSize());
  }
  CQelImageRaster r;
  ASSERT_TRUE(r.Create(8, 2, 8, 0));
  ASSERT_TRUE(r.SetSize(0));
  QELIMAGEINFO cleared = {};
  cleared.cbSize = QELIMAGEINFO_SIZE;
  EXPECT_EQ(0, std::memcmp(&cleared, &r.Info(), sizeof cleared));

  QELIMAGEINFO compressed = {};
  compressed.cbSize = QELIMAGEINFO_SIZE;
  compressed.tImageSize = 777;
  EXPECT_TRUE(r.Create(compressed));
  EXPECT_EQ(777u, r.GetSize());
  EXPECT_TRUE(r.CreateUnfilled(compressed));
  EXPECT_EQ(777u, r.GetSize());
  EXPECT_EQ(777u, r.Info().tImageSize);
  compressed.cbSize = 68;
  EXPECT_FALSE(r.Create(compressed));
  EXPECT_FALSE(r.CreateUnfilled(compressed));
  EXPECT_EQ(777u, r.Info().tImageSize);  // a refused record leaves the raster as it was
  CQelImageRaster piece;
  EXPECT_FALSE(r.TakeBlock(piece));  // no bytes per line to count lines with
}

// A record with no bytes per line: a raw buffer of the record's data size in the KT-S1 layer's
// edition; in the older one (the KT-40/KT-70 layer) the geometry's lines padded to 4 bytes in
// pixel order, and no empty geometry.
TEST(ImageRaster, CreateFromARecordByEdition) {
  struct Restore {
    ~Restore() { CQelImageRaster::UseOlderEdition(false); }
  } restore;
  QELIMAGEINFO info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = QELIMAGEINFO_SIZE;
  info.lWidth = 10;
  info.lHeight = 2;
  info.lBps = 8;
  info.lSpp = 3;
  info.dwRGBOrder = LINE_ORDER;
  info.tImageSize = 4096;
  CQelImageRaster raw;
  ASSERT_TRUE(raw.Create(info));
  EXPECT_EQ(4096u, raw.GetSize());
  EXPECT_EQ(0, raw.Info().lSync);

  CQelImageRaster::UseOlderEdition(true);
  CQelImageRaster r;
  ASSERT_TRUE(r.Create(info));
  EXPECT_EQ(32, r.Info().lSync);
  EXPECT_EQ(0u, r.Info().dwRGBOrder);
  EXPECT_EQ(64u, r.GetSize());
  // An empty geometry is refused and the raster stays as it was.
  for (int32_t QELIMAGEINFO::*field : {&QELIMAGEINFO::lWidth, &QELIMAGEINFO::lHeight}) {
    QELIMAGEINFO empty = info;
    empty.*field = 0;
    EXPECT_FALSE(r.Create(empty));
    EXPECT_EQ(64u, r.GetSize());
    EXPECT_EQ(10, r.Info().lWidth);
  }
  // 1 bit: 10 pixels in 4 bytes; a line length given stays with its order.
  QELIMAGEINFO bits = info;
  bits.lBps = 1;
  bits.lSpp = 1;
  ASSERT_TRUE(r.Create(bits));
  EXPECT_EQ(4, r.Info().lSync);
  EXPECT_EQ(8u, r.GetSize());
  QELIMAGEINFO given = info;
  given.lSync = 40;
  ASSERT_TRUE(r.Create(given));
  EXPECT_EQ(40, r.Info().lSync);
  EXPECT_EQ(uint32_t(LINE_ORDER), r.Info().dwRGBOrder);
  EXPECT_EQ(240u, r.GetSize());
  // Bits that give no line at all.
  QELIMAGEINFO none = info;
  none.lBps = 0;
  EXPECT_FALSE(r.Create(none));
}

TEST(ImageRaster, CutsPacksMirrorInvert) {
  CQelImageRaster grey;
  ASSERT_TRUE(grey.Create(7, 2, 8, 0));  // 8 bytes per line
  Bytes lines = {0, 1, 2, 3, 4, 5, 6, 99, 10, 11, 12, 13, 14, 15, 16, 99};
  grey.Write(lines.data(), lines.size());
  ASSERT_TRUE(grey.CutColumns(2, 3));
  EXPECT_EQ(3, grey.Info().lSync);
  EXPECT_EQ(3, grey.Info().lWidth);
  EXPECT_EQ((Bytes{2, 3, 4, 12, 13, 14}), Bytes(grey.GetPtr(), grey.GetPtr() + grey.GetSize()));
  EXPECT_FALSE(grey.CutColumns(2, 3));  // past the width

  CQelImageRaster colour;  // pixel order, 2 pixels kept from 4
  ASSERT_TRUE(colour.Create(4, 2, 24, 0));
  Bytes rgb(24);
  std::iota(rgb.begin(), rgb.end(), 0);
  colour.Write(rgb.data(), rgb.size());
  ASSERT_TRUE(colour.CutRect(1, 1, 2, 1));
  EXPECT_EQ(6, colour.Info().lSync);
  EXPECT_EQ(1, colour.Info().lHeight);
  EXPECT_EQ((Bytes{15, 16, 17, 18, 19, 20}), Bytes(colour.GetPtr(), colour.GetPtr() + 6));

  CQelImageRaster planes;  // line order: the three plane segments packed in turn
  ASSERT_TRUE(planes.Create(4, 1, 24, 1));
  Bytes line = {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23};
  planes.Write(line.data(), line.size());
  ASSERT_TRUE(planes.CutColumns(1, 2));
  EXPECT_EQ((Bytes{1, 2, 11, 12, 21, 22}), Bytes(planes.GetPtr(), planes.GetPtr() + planes.GetSize()));
  ASSERT_TRUE(planes.Mirror());
  EXPECT_EQ((Bytes{2, 1, 12, 11, 22, 21}), Bytes(planes.GetPtr(), planes.GetPtr() + planes.GetSize()));
  ASSERT_TRUE(planes.Invert());
  EXPECT_EQ(0xFD, planes.GetPtr()[0]);

  EXPECT_FALSE(planes.CutLines(0, 2));  // more lines than it has
}

// The lines cut to their used bytes go out at the driver's line rule again: each sample plane's
// share padded to 32 bits, the padding zero.
TEST(ImageRaster, PadLinesToTheDriversLineRule) {
  struct Case {
    const char* what;
    int32_t width, bpp;
    uint32_t order;
    int32_t keep;  // columns kept by CutColumns first (0: none cut)
    Bytes lines, want;
    int32_t sync;
  } cases[] = {
      {"grey", 7, 8, 0, 3, {0, 1, 2, 3, 4, 5, 6, 99, 10, 11, 12, 13, 14, 15, 16, 99}, {1, 2, 3, 0, 11, 12, 13, 0}, 4},
      {"pixel order", 4, 24, 0, 2, Bytes(24, 7), {7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0, 7, 7, 7, 7, 7, 7, 0, 0, 0, 0, 0, 0},
       12},
      {"line order", 4, 24, 1, 2, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33, 40, 41, 42, 43, 50, 51, 52, 53},
       {1, 2, 0, 0, 11, 12, 0, 0, 21, 22, 0, 0, 31, 32, 0, 0, 41, 42, 0, 0, 51, 52, 0, 0}, 4},
      {"already padded", 8, 8, 0, 0, Bytes(16, 5), Bytes(16, 5), 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CQelImageRaster r;
    ASSERT_TRUE(r.Create(c.width, 2, c.bpp, c.order));
    r.Write(c.lines.data(), c.lines.size());
    if (c.keep) {
      ASSERT_TRUE(r.CutColumns(1, c.keep));
    }
    ASSERT_TRUE(r.PadLines());
    EXPECT_EQ(c.sync, r.Info().lSync);
    EXPECT_EQ(c.want, Bytes(r.GetPtr(), r.GetPtr() + r.GetSize()));
  }
  CQelImageRaster wide;  // lines longer than the rule: 3 grey pixels in 8 bytes a line
  ASSERT_TRUE(wide.Create(3, 2, 8, 0));
  ASSERT_TRUE(wide.SetBytesPerLine(8));
  Bytes wideLines = {1, 2, 3, 9, 9, 9, 9, 9, 4, 5, 6, 9, 9, 9, 9, 9};
  wide.Write(wideLines.data(), wideLines.size());
  ASSERT_TRUE(wide.PadLines());
  EXPECT_EQ(4, wide.Info().lSync);
  EXPECT_EQ(Bytes({1, 2, 3, 0, 4, 5, 6, 0}), Bytes(wide.GetPtr(), wide.GetPtr() + wide.GetSize()));
  CQelImageRaster bits;  // 10 pixels of 1 bit kept in 2 bytes a line
  ASSERT_TRUE(bits.Create(10, 2, 1, 0));
  ASSERT_TRUE(bits.PackLines());
  EXPECT_EQ(2, bits.Info().lSync);
  ASSERT_TRUE(bits.PadLines());
  EXPECT_EQ(4, bits.Info().lSync);
  EXPECT_EQ(8u, bits.GetSize());
}

// Records whose lengths do not agree with the bytes held are refused, not read past.
TEST(ImageRaster, InconsistentRecordsAreRefused) {
  struct Case {
    const char* what;
    int32_t width, height, sync, bps, spp;
    uint32_t order, size;
    bool created;
  } cases[] = {
      {"no line length, no size", 8, 4, 0, 8, 1, 0, 0, false},
      {"negative height", 8, -4, 8, 8, 1, 0, 0, false},
      {"negative line length", 8, 4, -8, 8, 1, 0, 0, false},
      {"lines past 4 GiB", 8, 0x7FFFFFFF, 0x7FFFFFFF, 8, 1, 0, 0, false},
      {"compressed block", 0, 0, 0, 0, 0, 0, 4000, true},
  };
  for (const Case& c : cases) {
    QELIMAGEINFO info = {};
    info.cbSize = QELIMAGEINFO_SIZE;
    info.lWidth = c.width;
    info.lHeight = c.height;
    info.lSync = c.sync;
    info.lBps = c.bps;
    info.lSpp = c.spp;
    info.dwRGBOrder = c.order;
    info.tImageSize = c.size;
    CQelImageRaster r;
    EXPECT_EQ(c.created, r.Create(info)) << c.what;
    if (!c.created) {
      EXPECT_EQ(0u, r.GetSize()) << c.what;
    }
  }
  // A raster whose storage holds fewer bytes than its lines need.
  CQelImageRaster r;
  ASSERT_TRUE(r.Create(8, 4, 8, 0));
  ASSERT_TRUE(r.CQelRaster::SetSize(10));
  EXPECT_FALSE(r.CutLines(1, 2));
  EXPECT_FALSE(r.CutColumns(0, 4));
  EXPECT_FALSE(r.SaveBmp("vscan_short.bmp"));
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  DeleteFileA((std::string(folder) + "vscan_short.bmp").c_str());
  EXPECT_FALSE(r.CutRect(0, 1, 8, 2));
  r.SetOrder(LINE_ORDER);
  EXPECT_FALSE(r.Mirror());
}
