// The worker stages of the panel layer's scan: the extract stage (the device's compressed
// pieces to image rasters), the edit stage and the driver process that answers the driver's
// READ, RESCAN, DISCARD and OBJECT POSITION commands from the finished images.
#pragma once
#include <cstdint>
#include <deque>

#include "qel_cdb_data.h"
#include "qel_image_raster.h"
#include "qel_process.h"
#include "qel_driver_process.h"
#include "qel_setting.h"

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

// The panel layer's edit stage, which edits nothing: every image of a document's three-image
// message goes on as the sequence the driver process reads (side, start, the image, done), front,
// UV, then back; everything else is forwarded. A model with filters runs its own edit stage.
class CQelRelayImagesProcess : public CQelProcess {
 public:
  using CQelProcess::CQelProcess;
  void OnImages(CQelMsg* m) override;
};

}  // namespace vsl
