// The edit stage of the KT-40/KT-70 layer, run on the layer's edit thread between the scan thread
// and the driver process: it filters each image piece with the batch's filter and fills in the
// size, slant and outline results. The complexed process takes device pieces that carry both sides
// interleaved: it passes the front on as scanned and the back as one image after the front.
#pragma once
#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

#include "qel_image_raster.h"
#include "qel_msg.h"
#include "qel_older_filter.h"
#include "qel_process.h"
#include "registry_key.h"

namespace vsl {
namespace osp {

class CQelEditImageProcess : public CQelProcess {
 public:
  CQelEditImageProcess(CQelQueue* inQueue, CQelQueue* outQueue, const char* moduleTitle = kModuleTitle);
  ~CQelEditImageProcess() override;
  CQelEditImageProcess(const CQelEditImageProcess&) = delete;
  CQelEditImageProcess& operator=(const CQelEditImageProcess&) = delete;

  void OnImageStart(CQelMsg* m) override;
  void OnImageData(CQelMsg* m) override;
  void OnImageDone(CQelMsg* m) override;
  void OnNextInformation(CQelMsg* m) override;
  void OnPointer(CQelMsg* m) override;
  void OnTagLong(CQelMsg* m) override;
  virtual bool EditImage(CQelImageRaster& piece);
  virtual void OnScanSide(CQelMsg* m);

  void OnAutoSizeResult(CQelMsg* m);
  void OnDetectSlantResult(CQelMsg* m);
  void SetSize(CQelMsg* m);

  CQelAutoPtr<CQelFilter> m_Filter;

 protected:
  // Pushes a new image message holding `lines`' data; false (message deleted) when it fails.
  bool PushImage(CQelImageRaster& lines);
  // A switch of the general key (0 when missing): each value is read once and kept until the
  // key changes, so that the switches of every piece cost no registry reads. A change is seen at
  // the next image, or at the next read after SetGeneral.
  DWORD General(const char* name);
  void SetGeneral(const char* name, DWORD value) {
    if (m_key.GetHandle()) m_key.SetDwordValue(value, name);
    m_generalLooked = false;
  }
  // Writes the collected raster as a BMP (inverted first when it is 1-bit) and empties it.
  static void WriteDebug(CQelImageRaster& raster, const char* pattern, DWORD n);
  static void AppendCopy(CQelImageRaster& to, CQelImageRaster& piece);

  CRegistryKey m_key;
  std::map<std::string, DWORD> m_general;  // the switches read since the key last changed
  HANDLE m_generalChanged = nullptr;       // set when the key changes after the values were read
  bool m_generalLooked = false;            // the change was looked for in this image
  CQelImageRaster m_debugFront, m_debugBack, m_debugImage;
};

class CQelEditComplexedImageProcess : public CQelEditImageProcess {
 public:
  CQelEditComplexedImageProcess(CQelQueue* inQueue, CQelQueue* outQueue, const char* moduleTitle = kModuleTitle);

  void OnImageDone(CQelMsg* m) override;
  bool EditImage(CQelImageRaster& piece) override;
  void OnScanSide(CQelMsg* m) override;

  void WaitForNextInformation();
  void PushBackImageAndInformation();

  CQelImageRaster m_back;
};

}  // namespace osp
}  // namespace vsl
