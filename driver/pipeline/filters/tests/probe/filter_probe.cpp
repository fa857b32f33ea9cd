// Runs one filter on a small synthetic page and prints "status=N changed=0|1". The filters load
// their engines from this program's folder (then the shared files), so the tests start it from
// folders that hold some engines, broken ones or none.
#include <cstdio>
#include <cstring>
#include <string>

#include "binarizers.h"
#include "filter_image_proc.h"
#include "basic_filters.h"
#include "geometry_steps.h"
#include "ocr_recognition.h"
#include "hang_guard.h"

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

// The filter stage on one window of the page, set up as the scan chain sets it (no output
// geometry record): "stage" with no filter, "stage-binarize", "stage-turn" (a quarter turn, page
// mode), "stage-autosize", "stage-ocr" (recognition of a turned page). The status is the code of
// an error the stage put out; the image is the last one it put out.
int RunStage(const std::string& name, CImage& image) {
  CVdxMessageQueue in, out;
  in.Create(64);
  out.Create(64);
  in.Put(new CVdxMessagePageStart, 0);
  auto put = [&](int32_t id, int32_t v) { in.Put(new CVdxMessageValLong(id, v), 0); };
  if (name == "stage-binarize") put(1004, 1);
  if (name == "stage-turn" || name == "stage-ocr") put(1011, 90);
  if (name == "stage-autosize") put(12, 1);
  if (name == "stage-ocr") put(188, 1);
  const int32_t values[][2] = {{183, 0}, {6, 200}, {7, 200}, {20, 8}, {169, 1}, {180, image.GetWidth()},
                               {181, image.GetHeight()}, {1001, image.GetSync()}};
  for (const auto& v : values) put(v[0], v[1]);
  in.Put(new CVdxMessageWindowStart, 0);
  CVdxMessageImage* block = new CVdxMessageImage;
  block->CopyFrom(image);
  in.Put(block, 0);
  in.Put(new CVdxMessageWindowEnd, 0);
  in.Put(new CVdxMessagePageEnd, 0);
  in.Put(new CVdxMessageEnd, 0);
  CFilterImageProc stage(nullptr, &in, &out);
  stage.ProcLoop();
  int status = 0;
  while (out.GetCount() > 0) {
    CVdxMessage* m = out.Get(0);
    if (m->GetType() == MSG_ERROR && !status) status = static_cast<CVdxMessageError*>(m)->GetCode();
    if (m->GetType() == MSG_VAL_IMAGE) image.CopyFrom(*static_cast<CVdxMessageImage*>(m));
    delete m;
  }
  return status;
}

int Run(const std::string& name, CImage& image) {
  if (name.compare(0, 5, "stage") == 0) return RunStage(name, image);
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
  if (releaseEvent) WaitForSingleObject(releaseEvent, kt_test::HangGuardMs());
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
