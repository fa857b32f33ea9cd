// Runs one filter on a small synthetic page and prints "status=N changed=0|1". The filters load
// their engines from this program's folder (then the shared files), so the tests start it from
// folders that hold some engines, broken ones or none.
#include <cstdio>
#include <cstring>
#include <string>

#include "Binarizers.h"
#include "BasicFilters.h"
#include "GeometrySteps.h"
#include "OcrRecognition.h"

namespace {

void Page(CImage& image, int bits) {
  image.CreateEx(64, bits == 1 ? 8 : 64, 48, bits, 1, LINE_ORDER);
  image.SetResolution(200);
  uint8_t* p = static_cast<uint8_t*>(image.GetImage());
  for (uint32_t i = 0; i < image.GetImageSize(); ++i) p[i] = uint8_t(i * 7);
  if (bits == 1) image.SetMinIsWhite(1);
}

// A light document at (10, 6), 30 x 20, on the dark backdrop.
void Document(CImage& image) {
  std::memset(image.GetImage(), 16, image.GetImageSize());
  for (int32_t y = 6; y < 26; ++y) std::memset(image.GetLinePointer(y) + 10, 200, 30);
}

int Run(const std::string& name, CImage& image) {
  if (name == "simple") return CBinalizeSimple().IpFunc(image);
  if (name == "ed") {
    CBinalizeED f;
    f.SetThreshold(100);
    return f.IpFunc(image);
  }
  if (name == "nit") return CBinalizeNIT().IpFunc(image);
  if (name == "tkbkg") return CBinalizeTkBkg().IpFunc(image);
  if (name == "sobel") return CBinalizeSobelEdge().IpFunc(image);
  if (name == "ate") return CBinalizeATE().IpFunc(image);
  if (name == "cc") return CBinalizeCC().IpFunc(image);
  if (name == "binfilter") {
    CBinFilter f;
    f.SetDotErase(true);
    return f.IpFunc(image);
  }
  if (name == "clip") {
    CClipImage f;
    f.SetRect(4, 4, 16, 16);
    return f.IpFunc(image);
  }
  if (name == "detect") return CDetectPageSize().IpFunc(image);
  if (name == "detect-side") {
    CDetectPageSize detect;
    detect.SetSearchRect(CRectangle(1, 2, 60, 40));
    detect.SetSideEdgeDetection(true);
    int status = detect.IpFunc(image);
    std::printf("rect=%d,%d,%d,%d ", detect.x, detect.y, detect.width, detect.height);
    return status;
  }
  if (name == "erase") return CEraseBackground().IpFunc(image);
  try {
    if (name == "ocr0" || name == "ocr1") {
      COcrFilterImage recognizer;
      FILTERPARAM params;
      params.decode.enable = 1;
      params.decode.librarySelect = name == "ocr1" ? 1 : 0;
      recognizer.Load(params);
      CVdxMessageQueue results;
      results.Create(16);
      DecodeRecognition(recognizer, image, results);
      return 0;
    }
    if (name == "lock") {
      CQelOcrLock lock;
      lock.Load();
      lock.Enter();
      return 0;
    }
    if (name == "deskew") {
      DeskewByImage(image, DeskewOptions());
      return 0;
    }
    if (name == "freerotate") {
      SKEW_INFO info = {0.05, 0, 0, 64, 48};
      RotateByDetectedSkew(image, &info, sizeof info, ANCHOR_LEFT | ANCHOR_TOP, true);
      return 0;
    }
    if (name == "fourpoint") {
      uint8_t result[FOURPOINT_RESULT_SIZE] = {};
      RotateByFourPoints(image, result, sizeof result, 1);
      return 0;
    }
  } catch (int code) {
    return code;
  }
  return -1;
}

}  // namespace

// Holds the recognition lock: enters it, signals the event HELD, then leaves when the event
// RELEASE is signalled, or ends the process at once still holding it ("die").
int HoldLock(const char* held, const char* release) {
  CQelOcrLock lock;
  try {
    lock.Load();
  } catch (int code) {
    return code;
  }
  lock.Enter();
  HANDLE heldEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, held);
  if (heldEvent) SetEvent(heldEvent);
  if (std::strcmp(release, "die") == 0) ExitProcess(3);
  HANDLE releaseEvent = OpenEventA(SYNCHRONIZE, FALSE, release);
  if (releaseEvent) WaitForSingleObject(releaseEvent, 30000);
  lock.Leave();
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: kt_filter_probe FILTER\n");
    return 2;
  }
  const std::string name = argv[1];
  if (name == "hold-lock" && argc == 4) return HoldLock(argv[2], argv[3]);
  CImage image, before;
  Page(image, name == "binfilter" ? 1 : 8);
  if (name == "detect-side") Document(image);
  before.CopyFrom(image);
  const int status = Run(name, image);
  const bool changed = !image.IsEqual(before);
  std::printf("status=%d changed=%d\n", status, changed ? 1 : 0);
  return 0;
}
