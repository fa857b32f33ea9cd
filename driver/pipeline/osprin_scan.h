// The model's scan steps for the KT-40, KT-70 and KT-S1: the batch start (windows, scan-mode
// pages, imprinter, gamma and the other batch data), and per window the host rescan, the window's
// values for the pipeline, the result reads and DISCARD after a document's last window.
#pragma once
#include <cstdint>

#include "scan_thread.h"
#include "geometry.h"

class VdxOsprinScanThread : public VdxScanThread {
 public:
  explicit VdxOsprinScanThread(VdxDriver* driver);

  int ScanProcessStart() override;
  void ScanBatchStartCmd() override;
  int ScanPageStart() override;
  void ScanForwardParam() override;
  int ScanPageFinish() override;
  void ScanDocumentsLoaded() override;

  // The device window of window w in 1/1200 inch: with `unionArea`, the union of all windows
  // of w's side (both sides have the same); margins added for deskew and around unions.
  VdxRect GetSetWindowArea(int32_t window, bool unionArea);
  // The same in pixels at the window's resolution (window 0 the union).
  VdxRect GetImageArea(int32_t window);
  // SET WINDOW and the rescan filter page of the current window; `retrieveUv` 1 asks for the
  // window's normal picture before its UV picture.
  void RescanPageCmd(int retrieveUv);

 private:
  long WindowLong(const char* member, int32_t window);
  bool OnInAnyWindow(const char* member, int32_t side);
  void ImprinterStep();
  void SendGammaTables();
  // The result reads after a window with image data; a device error stops them.
  void ReadResults();
  void Discard(uint8_t which);
  void PutText(int32_t id, const char* text);
  void PutBuffer(int32_t id, const uint8_t* bytes, uint32_t length);
};
