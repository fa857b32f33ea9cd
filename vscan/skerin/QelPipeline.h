// The worker stages of the panel layer's scan: the extract stage (the device's compressed
// pieces to image rasters), the edit stage and the driver process that answers the driver's
// READ, RESCAN, DISCARD and OBJECT POSITION commands from the finished images.
#pragma once
#include <cstdint>
#include <deque>

#include "QelCdbData.h"
#include "QelImageRaster.h"
#include "QelProcess.h"
#include "QelSetting.h"
#include "QelStoreImage.h"

namespace vsl {

// Decodes one JPEG image held in memory into an 8-bit raster in line order (a three-component
// image as three plane lines per line). Null when the header or a line cannot be decoded; a
// header larger than `maxPixels` is refused.
CQelImageRaster* DecodeJpegImage(const uint8_t* data, size_t size, uint64_t maxPixels = 200000000u);

class CQelExtractImageProcess : public CQelProcess {
 public:
  using CQelProcess::CQelProcess;
  ~CQelExtractImageProcess() override;

  void OnImageStart(CQelMsg* m) override;
  void OnImageData(CQelMsg* m) override;
  void OnImageDone(CQelMsg* m) override { delete m; }
  void OnNextInformation(CQelMsg* m) override { delete m; }
  void OnDocDone(CQelMsg* m) override;
  void OnPointer(CQelMsg* m) override;
  void OnTagLong(CQelMsg* m) override;

 private:
  void DropLists();

  std::vector<uint8_t> m_bytes[3];
  std::deque<CQelMsg*> m_lists[3];
  int32_t m_xResolution = 0, m_yResolution = 0;
  int m_current = 0;
};

// The edit stage until the image filters come: every image of a document's three-image message
// goes on as the sequence the driver process reads (side, start, the image, done), front, UV,
// then back; everything else is forwarded.
class CQelEditImageProcess : public CQelProcess {
 public:
  using CQelProcess::CQelProcess;
  void OnImages(CQelMsg* m) override;
};


class CQelVSBase;

// The last stage; it has no thread: the layer pumps it on the driver's calling thread until the
// data a command needs has come or the batch has ended. Whatever it passes on is deleted, which
// releases each page's semaphore.
class CQelDriverProcess : public CQelProcess {
 public:
  CQelDriverProcess(CQelQueue* in, CQelSetting& setting, CQelRequestSenseData& sense, CQelVSBase* layer);

  void OnImageStart(CQelMsg* m) override;
  void OnImageData(CQelMsg* m) override;
  void OnImageDone(CQelMsg* m) override;
  void OnBatchDone(CQelMsg* m) override;
  void OnError(CQelMsg* m) override;
  void OnNextInformation(CQelMsg* m) override { delete m; }
  void OnPointer(CQelMsg* m) override;
  void OnTagLong(CQelMsg* m) override;

  int ReadImage(void* buffer, uint32_t length);
  int ReadAutoSize(void* buffer, uint32_t length);
  int ReadMargin(void* buffer, uint32_t length);
  int Rescan(const void* data, uint32_t length);
  int Discard(const void* data, uint32_t length);
  int WaitForNextDocument();
  bool IsSideImageComplete();
  // Drops what the batch left: skips to the end of a running batch, forgets the results and
  // empties the store.
  void Abort();

 private:
  int Notify(int code);
  bool SetSense(uint8_t key, uint8_t asc, uint8_t ascq);

  CQelSetting& m_setting;
  CQelRequestSenseData& m_sense;
  CQelVSBase* m_layer;
  CQelMsgNullQueue m_null;
  CQelStoreImage m_store;
  CQelAutoPtr<CQelReadData> m_autoSize, m_margin;
};

}  // namespace vsl
