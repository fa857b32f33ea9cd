// The resolution step of the filter chain, on the layer's resolution converter: from the device
// window's resolutions to the driver's (or, when resampling, from the driver's to the resampled
// window's).
#include <algorithm>
#include <new>

#include "qel_older_filter.h"
#include "qel_trace.h"

namespace vsl {
namespace osp {

namespace {
const char* SideName(int side) { return side == 0 ? "Front" : "Back"; }
}  // namespace

// Sets up a new converter for one side, replacing the one in its slot. When a dimension is outside
// 1 .. INT32_MAX or the converter refuses a setting, the slot is emptied again, so that
// ResolutionConvert finds no half-configured converter there.
bool CQelFilter::MakeConverter(int side, const QELIMAGEINFO& piece, int64_t sourceWidth, int64_t targetWidth,
                               int64_t sourceLines, int64_t targetLines) {
  if (!ValidSide(side)) return false;
  CQelResCon* c = new (std::nothrow) CQelResCon;
  if (!c) return false;
  m_resCon[side].Reset(c);
  // Tested before the ratios are set: the || chain stops at the first failure, so the casts to
  // int32_t cannot truncate.
  auto fits = [](int64_t v) { return v >= 1 && v <= INT32_MAX; };
  if (!c->SetFormat(piece.lBps, piece.lSpp) || !fits(sourceWidth) || !fits(targetWidth) || !fits(sourceLines) ||
      !fits(targetLines) || !c->SetXRatio(int32_t(sourceWidth), int32_t(targetWidth)) ||
      !c->SetYRatio(int32_t(sourceLines), int32_t(targetLines))) {
    m_resCon[side].Reset(nullptr);
    return false;
  }
  c->Reset();
  return true;
}

// Converts one piece of a page and replaces the image with the result. The converter stays in
// m_resCon between calls, so the pieces of a side must arrive in order. An empty piece, or one
// already at the target resolution, succeeds unchanged.
bool CQelFilter::ResolutionConvert(CQelImageRaster& image, int status, int source, int target, int side) {
  QelTrace("CQelFilter::ResolutionConvert Start");
  if (image.GetSize() == 0 || image.Info().lHeight <= 0) return true;
  if (!ValidSide(side)) return false;
  const unsigned s = unsigned(side);
  const uint32_t tx = m_setting.GetXResolution(unsigned(target), s), ty = m_setting.GetYResolution(unsigned(target), s);
  if (m_setting.GetXResolution(unsigned(source), s) == tx && m_setting.GetYResolution(unsigned(source), s) == ty)
    return true;
  const QELIMAGEINFO in = image.Info();
  if (uint32_t(in.lXResolution) == tx && uint32_t(in.lYResolution) == ty) return true;
  // With source 0 or target 2 no converter is made here; one must already be in the slot, or the
  // call fails below.
  if (source != 0 && target != 2 && !m_resCon[side].Ptr()) {
    // The normal chain: a converter per page, made on its first piece. The source width is the
    // piece's: the driver's window at the device's X resolution.
    const int64_t unit = m_setting.GetMeasurementUnit();
    const uint32_t sx = m_setting.GetXResolution(unsigned(source), s), sy = m_setting.GetYResolution(unsigned(source), s);
    int64_t sourceWidth = in.lWidth, targetWidth = m_setting.GetPixelsPerLine(unsigned(target), s);
    int64_t sourceLines = m_setting.GetLines(unsigned(source), s), targetLines = m_setting.GetLines(unsigned(target), s);
    if (m_setting.IsLengthDetection(0)) {
      if (status == COMPLETE_IMAGE) {
        targetLines = in.lYResolution ? int64_t(in.lHeight) * ty / in.lYResolution : 0;
      } else if (unit != 0) {
        sourceWidth = m_setting.ScaleWidth(unsigned(target), s, sx);
        // The length is in measurement units, with the margin counted twice. Dividing by the units
        // per inch gives lines: 13200 units at 1200 per inch and 200 dpi are 2200 lines.
        const int64_t length = m_setting.GetMaxLength(1) + 2 * int64_t(m_setting.extraTopMargin);
        targetLines = length * ty / unit;
        sourceLines = length * sy / unit;
      }
    } else if (m_setting.IsMaxLength() && sourceLines * ty != targetLines * sy && unit != 0) {
      // Reached only when the two line counts do not match the resolutions. 600 lines at 200 dpi
      // against 450 at 150 do match (600 * 150 = 450 * 200) and are kept; otherwise both counts
      // are taken from the maximum length.
      targetLines = m_setting.GetMaxLength(1) * ty / unit;
      sourceLines = m_setting.GetMaxLength(1) * sy / unit;
    }
    if (!MakeConverter(side, in, sourceWidth, targetWidth, sourceLines, targetLines)) return false;
  }
  CQelResCon* c = m_resCon[side].Ptr();
  if (!c || c->sourceWidth == 0 || c->sourceLines == 0) {
    QelTrace("CQelFilter::ResolutionConvert no converter");
    return false;
  }
  if (in.lWidth < c->sourceWidth) return false;
  // Output: the target width, unpadded lines, room for every line this piece can yield.
  const int64_t lineBytes = c->OutputLineBytes();
  // An upper bound that also counts the lines converted before this piece: 100 earlier and 50 new
  // lines at a ratio of 300 to 200 give 150 * 300 / 200 + 1 = 226. The height is cut to the real
  // count afterwards.
  const int64_t lines = (int64_t(c->linesConverted) + in.lHeight) * c->targetLines / c->sourceLines + 1;
  if (lineBytes <= 0 || lineBytes > INT32_MAX || lines > INT32_MAX) return false;
  QELIMAGEINFO outInfo = in;
  outInfo.lpImage = nullptr;
  outInfo.lWidth = c->targetWidth;
  outInfo.lSync = int32_t(lineBytes);
  outInfo.lHeight = int32_t(lines);
  outInfo.lXResolution = int32_t(tx);
  outInfo.lYResolution = int32_t(ty);
  QelTrace("CQelFilter::ResolutionConvert :%ssrcImage width=%d,length=%d", SideName(side), in.lWidth, in.lHeight);
  QelTrace("CQelFilter::ResolutionConvert :%sdstImage width=%d,length=%d", SideName(side), outInfo.lWidth,
           outInfo.lHeight);
  CQelImageRaster out;
  if (!out.Create(outInfo)) return false;
  const uint8_t* src = image.GetPtr();
  uint8_t* dst = out.GetPtr();
  if (!src || !dst) return false;
  c->SetOutput(dst, lines);
  c->SetStride(lineBytes);
  int64_t written = 0;
  for (int32_t y = 0; y < in.lHeight; ++y) {
    // Steps through the source by its own line length, which may include padding; the output lines
    // are unpadded. A source line may add any number of output lines, so the returned counts are
    // summed.
    const int n = c->ConvertLine(src + int64_t(y) * in.lSync, in.lWidth);
    if (n < 0) return false;
    written += n;
  }
  QelTrace("CQelFilter::ResolutionConvert : while loop end");
  // The converter outlives this call but the output raster does not, so its pointer must be taken
  // back.
  c->SetOutput(nullptr);
  // A piece too small to complete an output line is no error: the image becomes empty and the call
  // succeeds.
  if (written == 0) return image.SetSize(0);
  if (!out.SetHeight(int32_t(written))) return false;
  out.SetXResolution(int32_t(tx));
  out.SetYResolution(int32_t(ty));
  QelTrace("CQelFilter::ResolutionConvert : resize end");
  // The caller's pixels are replaced only here, so a failure further up leaves the image as it
  // was, although the converter may already have taken in some lines.
  image.MoveFrom(out);
  QelTrace("CQelFilter::ResolutionConvert End");
  return true;
}

}  // namespace osp
}  // namespace vsl
