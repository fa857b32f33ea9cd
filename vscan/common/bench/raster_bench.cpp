// The raster and buffer paths of the layer's image pipeline on one colour side of a 200 dpi
// cheque (1,700 x 750 pixels, 24 bits: 3.8 MB) arriving from the device in 32 pieces, each path
// timed against memcpy of the same bytes in the same run. The speed column is memcpy's time
// divided by the path's (1.0 = as fast as memcpy; the aim is 0.5 or more). The copies column
// counts how often each byte is copied by the path (for the append, found from the block
// addresses). A path that has to make a new block is also given against memcpy into fresh
// memory: first touches of fresh pages cost more than the copy on this machine.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "bench_timer.h"
#include "qel_image_raster.h"
#include "qel_raster.h"

using namespace vsl;
using namespace vsl::rst;

namespace {

const int32_t kWidth = 1700, kHeight = 750, kPieces = 32;
const int kRuns = 15;

double Best(const std::function<void()>& prepare, const std::function<void()>& work) {
  return kt_bench::Best(kRuns, prepare, work);
}

// The device's pieces of one side, made before each timed run (the device's own copy).
struct Pieces {
  std::vector<CQelImageRaster*> list;
  std::vector<const uint8_t*> blocks;
  void Make() {
    Clear();
    int32_t lines = kHeight / kPieces;
    for (int i = 0; i < kPieces; ++i) {
      auto* p = new CQelImageRaster;
      p->Create(kWidth, lines, 24, 1);
      std::memset(p->GetPtr(), i, p->GetSize());
      list.push_back(p);
      blocks.push_back(p->GetPtr());
    }
  }
  void Clear() {
    for (auto* p : list) delete p;
    list.clear();
    blocks.clear();
  }
  size_t Bytes() const {
    size_t n = 0;
    for (auto* p : list) n += p->GetSize();
    return n;
  }
  ~Pieces() { Clear(); }
};

void Row(const char* name, double memcpyTime, double time, const char* copies) {
  std::printf("%-44s %8.2f ms %8.2f   %s\n", name, time * 1e3, memcpyTime / time, copies);
}

}  // namespace

int main() {
  Pieces pieces;
  pieces.Make();
  const size_t bytes = pieces.Bytes();
  std::vector<uint8_t> from(bytes, 1), to(bytes, 2), driver(bytes, 3);
  double mem = Best([] {}, [&] { std::memcpy(to.data(), from.data(), bytes); });
  // The same copy into a newly allocated block: the reference for paths that must make one.
  std::vector<uint8_t>* fresh = nullptr;
  double memFresh = Best([&] { delete fresh; fresh = new std::vector<uint8_t>; },
                         [&] {
                           fresh->resize(bytes);
                           std::memcpy(fresh->data(), from.data(), bytes);
                         });
  delete fresh;
  std::printf("%zu bytes in %d pieces; memcpy %.2f ms, into fresh memory %.2f ms\n\n", bytes, kPieces, mem * 1e3,
              memFresh * 1e3);
  std::printf("%-44s %11s %8s   %s\n", "path", "time", "speed", "copies per byte");

  // Pieces appended to the page's image (list of blocks): links only.
  CQelImageRaster* image = nullptr;
  bool linked = true;
  double append = Best(
      [&] {
        pieces.Make();
        delete image;
        image = new CQelImageRaster;
      },
      [&] {
        for (auto*& p : pieces.list) image->AppendOwned(p);
      });
  auto* list = static_cast<CQelListBuffer*>(image->Storage());
  for (size_t i = 0; i < pieces.blocks.size(); ++i)
    linked = linked && list->Block(i)->GetPtr() == pieces.blocks[i];
  Row("append 32 pieces to the image", mem, append, linked ? "0 (blocks linked)" : "copied!");

  // A page's image made again from fresh pieces (untimed preparation of the paths below).
  auto rebuild = [&] {
    pieces.Make();
    delete image;
    image = new CQelImageRaster;
    for (auto*& p : pieces.list) image->AppendOwned(p);
  };

  // The driver's READs: the image streamed out of its blocks, which are freed as they empty.
  double stream = Best(
      rebuild,
      [&] {
        size_t at = 0, chunk = 65536;
        while (at < bytes) at += image->ReadAndRelease(driver.data() + at, std::min(chunk, bytes - at));
      });
  Row("append + READ in 64 KiB into the driver's buffer", mem, append + stream, "1");

  // The whole image as one block (a list merges into a new block).
  double merge = Best(
      rebuild,
      [&] { image->GetPtr(); });
  Row("merge the list into one block", mem, merge, "1");
  Row("  the same against memcpy into fresh memory", memFresh, merge, "1");

  // A filter's copy of a contiguous image into a raster it reuses.
  CQelImageRaster source, copy;
  source.Create(kWidth, kHeight / kPieces * kPieces, 24, 1);
  std::memset(source.GetPtr(), 5, source.GetSize());
  copy.Copy(source);
  double copyTime = Best([] {}, [&] { copy.Copy(source); });
  Row("image raster Copy into a reused raster", mem, copyTime, "1");

  // A byte vector given the same bytes again (command data and kept pages use this).
  CQelVectorBuffer vector;
  vector.SetData(from.data(), bytes);
  double setData = Best([] {}, [&] { vector.SetData(from.data(), bytes); });
  Row("vector SetData of the same size", mem, setData, "1");

  // Copy of a list-built image into a raster it reuses: read straight out of the blocks.
  double copyFrom = Best(
      rebuild,
      [&] { copy.CopyFrom(*image); });
  Row("CopyFrom of a list-built image", mem, copyFrom, "1");

  // Pieces past the memory limit go to temporary files (written and flushed), then are read out.
  double spill = Best(
      [&] {
        pieces.Make();
        delete image;
        image = new CQelImageRaster;
        image->SetMemoryLimit(0);
        image->SetType(kStorageList);
      },
      [&] {
        for (auto*& p : pieces.list) image->AppendOwned(p);
        image->Seek(0, 0);
        image->Read(driver.data(), bytes);
      });
  Row("pieces through temporary files and back", mem, spill, "2 (file write, read)");
  delete image;
  return 0;
}
