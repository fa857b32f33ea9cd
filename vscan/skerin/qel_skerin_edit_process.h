// The KT-S1 layer's edit stage, run on the layer's edit thread between the extract stage and the
// driver process. It runs the batch's filter chain over every image and keeps the per-document
// results that arrive as tag messages; the complexed process takes each document as its front,
// back and UV images in one message and, at the end of the document, hands the driver process
// each side in turn: scan side, image start, margin, image, image done, the filter's size,
// slant and outline results, the front's per-document results, and a next-page marker.
#pragma once
#include <windows.h>

#include <cstdint>

#include "qel_filter.h"
#include "qel_image_raster.h"
#include "qel_msg.h"
#include "qel_process.h"
#include "registry_key.h"

namespace vsl {

class CQelEditImageProcess : public CQelProcess {
 public:
  CQelEditImageProcess(CQelQueue* inQueue, CQelQueue* outQueue, const char* moduleTitle);

  void OnImageStart(CQelMsg* m) override;
  void OnImageData(CQelMsg* m) override;
  void OnImageDone(CQelMsg* m) override;
  void OnNextInformation(CQelMsg* m) override;
  void OnPointer(CQelMsg* m) override;
  void OnTagLong(CQelMsg* m) override;
  virtual bool EditImage(CQelImageRaster& front, CQelImageRaster& back, CQelImageRaster& uv);
  virtual bool EditImage(CQelImageRaster& image, CQelImageRaster& second);
  virtual void OnScanSide(CQelMsg* m);
  virtual bool EditOneImage(CQelMsg* m);
  virtual bool EditImages(CQelMsg* m);

  // The result messages built from the filter for a side; null when there is none to send.
  CQelMsg* OnAutoSizeResult(int side);
  CQelMsg* SlantResult(int side);
  CQelMsg* OutlineResult(int side);

  CQelAutoPtr<CQelFilter> m_Filter;
  CQelAutoPtr<CQelReadData> m_MarginResult;
  // The per-document results, each as it arrived.
  CQelAutoPtr<CQelMsg> m_MicrResult, m_DocumentThickness, m_ImprintedString;

 protected:
  DWORD General(const char* name);
  void SetGeneral(const char* name, DWORD value);
  // Writes the collected edited images as "DebugImage%03d.bmp" (n) and empties them.
  void WriteDebugImage(DWORD n);

  CRegistryKey m_key;
  CQelImageRaster m_debugDuplex[2];
  CQelImageRaster m_DebugImage;
};

class CQelEditComplexedImageProcess : public CQelEditImageProcess {
 public:
  using CQelEditImageProcess::CQelEditImageProcess;

  void OnImages(CQelMsg* m) override;
  void OnDocDone(CQelMsg* m) override;
  bool EditImage(CQelImageRaster& front, CQelImageRaster& back, CQelImageRaster& uv) override;
  bool EditImage(CQelImageRaster& image, CQelImageRaster& second) override;
  void OnScanSide(CQelMsg* m) override;
  void SendDocumentError();

  // The edited images of the current document.
  CQelAutoPtr<CQelImageRaster> m_front, m_back, m_uv;
  // The sides handed on (bit 0 front, 1 back, 2 UV): the driver reads only the sides its scan
  // mode names, so a side it did not ask for must not take the place of its next page.
  unsigned sideMask = 7;

 private:
  bool EmitSide(CQelAutoPtr<CQelImageRaster>& image, int32_t sideCode, int filterSide, bool front);
};

}  // namespace vsl
