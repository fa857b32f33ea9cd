/*
 * Drives the device through a batch on the scanning thread and puts what it learns into the
 * message stream. ScanBatchStartCmd sends the set-up: one device window per side that covers the
 * windows of that side, then modes, imprinter and tables. For each window, ScanPageStart asks the
 * device for a picture with that window's own settings, ScanForwardParam announces its geometry,
 * and ScanPageFinish reads the results and, after the last window, discards the stored pictures.
 * Device failures arrive as CVdxError pointers or int codes; the two page methods turn both into
 * messages, while the batch start lets them pass to its caller.
 */
#include "osprin_scan.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "call_back_handler.h"
#include "command_blocks.h"
#include "device_pages.h"
#include "image.h"
#include "scan_pages.h"
#include "vdx_driver.h"
#include "vdx_error.h"
#include "vdx_log.h"
#include "vdx_status_codes.h"
#include "imprint_text.h"
#include "tag_rules.h"

using namespace devcmd;

namespace {

typedef void(__stdcall* VDXSCANCALLBACK)(uint32_t reason, int32_t value, int32_t status);
const uint32_t kImprinterWarning = 10;  // CBR_IMP_WARNING

// The gamma tables of the batch start in the order sent: the parameter that selects the table,
// and the SEND qualifier.
const struct {
  int32_t id;
  uint16_t qualifier;
} kGammaTables[] = {
    {238, 0x8200}, {242, 0xC200}, {239, 0x9000}, {243, 0xD000}, {240, 0x8800},
    {244, 0xC800}, {241, 0x8400}, {245, 0xC400}, {448, 0xD100},
};

// The vertical and horizontal margin of a resolution: about 50/254 inch in 1/1200 inch.
int32_t Margin(int32_t resolution) { return resolution > 0 ? ((resolution * 50) / 254) * 1200 / resolution : 0; }

// The 22-byte header of the imprinter's bitmap layer ("off": all zero).
std::vector<uint8_t> BitmapLayerHeader(bool on, uint16_t yOffset, uint16_t width, uint16_t height) {
  // Every field not written below stays zero, and with the layer off that is the whole block. The
  // rows of the bitmap follow directly after these 22 bytes.
  std::vector<uint8_t> block(22, 0);
  if (!on) return block;
  // The device takes the high byte first: a height of 384 (0x0180) is stored as 0x01, 0x80.
  auto put16 = [&](unsigned at, uint16_t v) {
    block[at] = uint8_t(v >> 8);
    block[at + 1] = uint8_t(v);
  };
  block[0] = 1;
  put16(1, 96);
  put16(3, 96);
  put16(7, yOffset);
  put16(9, width);
  put16(11, height);
  put16(17, width);
  put16(19, height);
  return block;
}

}  // namespace

VdxOsprinScanThread::VdxOsprinScanThread(VdxDriver* driver) : VdxScanThread(driver) {}

// A missing member and a failing read both give 0, so callers cannot tell either from a setting
// that is off.
long VdxOsprinScanThread::WindowLong(const char* member, int32_t window) {
  VdxTagBaseC* tag = m_driver->FindTagByMemberName(member);
  if (!tag) return 0;
  try {
    return tag->WindowGetLong(window, 0);
  } catch (...) {
    return 0;
  }
}

bool VdxOsprinScanThread::OnInAnyWindow(const char* member, int32_t side) {
  // The sign of side picks the windows: positive looks at 1 up to the front count, negative at the
  // back windows, and 0 at both. With two front windows and one back window, side 0 asks 1, 2 and
  // then -1. A side without windows gives an empty loop and so false.
  const int32_t front = int32_t(Member("lWindowCountFront")), back = int32_t(Member("lWindowCountBack"));
  for (int32_t w = side < 0 ? -back : 1; w <= (side < 0 ? -1 : front); ++w)
    if (w != 0 && WindowLong(member, w)) return true;
  if (side == 0)
    for (int32_t w = -back; w <= -1; ++w)
      if (WindowLong(member, w)) return true;
  return false;
}

void VdxOsprinScanThread::PutText(int32_t id, const char* text) { Put(new (std::nothrow) CVdxMessageStr(id, text)); }

void VdxOsprinScanThread::PutBuffer(int32_t id, const uint8_t* bytes, uint32_t length) {
  // The bytes are copied into the message, so the caller's buffer may go out of scope after the
  // call. The message is freed here if it cannot get its size; a length of 0 still sends an empty
  // one.
  std::unique_ptr<CVdxMessageBuffer> message(new (std::nothrow) CVdxMessageBuffer(id));
  if (!message || !message->SetSize(length)) throw int(VDX_NOMEM);
  if (length) std::memcpy(message->GetData(), bytes, length);
  Put(message.release());
}

// ---- areas

VdxRect VdxOsprinScanThread::GetSetWindowArea(int32_t window, bool unionArea) {
  VdxTagBaseC* anchor = m_driver->FindTagByMemberName("lSetWindowXPos");
  const int32_t maxWidth = int32_t(Member("lSetWindowMaxWidth"));
  // Automatic size comes before everything else: the length is not known yet, so the largest area
  // is asked for. For a union area a single window with it is enough.
  const bool autoSize = unionArea ? VdxIsOnInAnyWindow(*anchor, "bAutoSize", 0) : WindowLong("bAutoSize", window) != 0;
  VdxRect front{0, 0, 0, 0}, back{0, 0, 0, 0};
  if (autoSize) {
    front = back = VdxRect{0, 0, maxWidth, int32_t(Member("lSetWindowMaxLength"))};
  } else if (unionArea) {
    front = back = VdxRect{0, VdxGetMinOverWindowsY(*m_driver, 0), maxWidth, VdxGetUnionLength(*m_driver, 0)};
  } else {
    // Only the rectangle of the window's own side is filled. The other stays at zero, which does
    // no harm because the return picks by the same sign.
    VdxRect& own = window >= 0 ? front : back;
    own = VdxRect{int32_t(WindowLong("lSetWindowXPos", window)), int32_t(WindowLong("lSetWindowYPos", window)),
                  int32_t(WindowLong("lSetWindowWidth", window)), int32_t(WindowLong("lSetWindowLength", window))};
  }
  const bool deskew =
      unionArea ? VdxIsOnInAnyWindow(*anchor, "bDeskewByImage", 0) : WindowLong("bDeskewByImage", window) != 0;
  if (unionArea || deskew) {
    // Room above and below in 1/1200 inch. At 200 dpi the margin is 200 * 50 / 254 = 39 lines, or
    // 39 * 1200 / 200 = 234 units, so a y of 600 becomes 366 and the length grows by 468.
    const int32_t dy = Margin(int32_t(Member("wScannerYResolution")));
    for (VdxRect* r : {&front, &back}) {
      r->y -= dy;
      r->length += 2 * dy;
    }
  }
  if (deskew) {
    // Sideways only the left edge moves: at 300 dpi the margin is 236, and a window at x 1000 with
    // width 5000 becomes x 764 with width 5236, its right edge still at 6000. The left edge stops
    // at 0 and the width at the widest the device takes.
    const int32_t dx = Margin(int32_t(Member("wScannerXResolution")));
    auto widen = [&](VdxRect& r) {
      r.x = std::max(r.x - dx, 0);
      r.width = std::min(r.width + dx, maxWidth);
    };
    if (unionArea || window > 0) widen(front);
    if (unionArea || window < 0) widen(back);
  }
  return window >= 0 ? front : back;
}

// Turns the area from device units into pixels, wMud being the units per inch. With 1200 units, a
// width of 10200 at 300 dpi gives 2550 pixels; fractions are dropped.
VdxRect VdxOsprinScanThread::GetImageArea(int32_t window) {
  VdxRect a = GetSetWindowArea(window, window == 0);
  const int32_t resolution = int32_t(WindowLong("wXResolution", window));
  int32_t mud = int32_t(Member("wMud"));
  if (mud <= 0) mud = 1200;
  // The product needs 64 bits: a length of 4,000,000 at 600 dpi is 2,400,000,000 before the
  // division, more than an int32_t holds.
  auto scale = [&](int32_t v) { return int32_t(int64_t(v) * resolution / mud); };
  return VdxRect{scale(a.x), scale(a.y), scale(a.width), scale(a.length)};
}

// ---- process and batch start

int VdxOsprinScanThread::ScanProcessStart() {
  if (!VdxScanThread::ScanProcessStart()) return 0;
  if (!Member("bImprint")) return 1;
  // The ink warning of the imprinter's cartridge goes to the application; nothing here may stop the scan.
  try {
    VdxOsprin* model = dynamic_cast<VdxOsprin*>(m_driver);
    int ink = 0, warning = 0;
    if (model) model->GetCartridgeStatus(&ink, &warning);
    if (warning) {
      // The member is read as a 32-bit number, which cannot carry a 64-bit address, so
      // ScanCallbackPointer supplies the pointer-sized value.
      const intptr_t whole = m_driver->ScanCallbackPointer(int32_t(Member("fnScanCallBack")));
      if (VDXSCANCALLBACK callback = reinterpret_cast<VDXSCANCALLBACK>(whole)) {
        VdxEnterCallbackLock();
        callback(kImprinterWarning, ink, warning);
        VdxLeaveCallbackLock();
      }
    }
  } catch (CVdxError* error) {
    // These errors are thrown as pointers, so whoever catches one and does not pass it on has to
    // delete it.
    delete error;
  } catch (...) {
  }
  return 1;
}

void VdxOsprinScanThread::ScanDocumentsLoaded() {
  VdxLogLine("VdxOsprin::ScanDocumentsLoaded\n");
  VdxScanThread::ScanDocumentsLoaded();
  VdxLogLine("VdxDriver::ScanDocumentsLoaded() returned\n");
  if (Member("nFeedingOption") == 0) VdxLogLine("nFeedingOption REMOTE\n");
  VdxLogLine("VdxOsprin::ScanDocumentsLoaded end\n");
}

void VdxOsprinScanThread::ScanBatchStartCmd() {
  VdxLogLine("VdxOsprin::ScanBatchStartCmd() start\n");
  VdxTagBaseC* anchor = m_driver->FindTagByMemberName("lSetWindowXPos");
  // The anchor is only a tag to reach the window functions through, but they take it by reference,
  // so the batch cannot start without it.
  if (!anchor) throw int(VDX_UNKNOWN);
  const bool duplex = Member("bDuplex") != 0, gamma = Member("bGamma") != 0, imprint = Member("bImprint") != 0;
  const bool uvFront = OnInAnyWindow("bUV", 1);
  // 1. The union areas of both sides (the device-window values are computed on every read).
  const VdxRect frontArea = GetSetWindowArea(1, true), backArea = GetSetWindowArea(-1, true);
  // 2.-5. The windows of the batch, the selected window put back afterwards.
  {
    VdxTagBaseC* selector = m_driver->GetWindowSelector();
    // The walk lives in this block alone, so the selection is back in place before the scan mode
    // and the later steps read their members.
    std::unique_ptr<CVdxWindowWalk> walk(selector ? new CVdxWindowWalk(selector) : nullptr);
    if (walk) walk->Select(1);
    WindowDescriptorValues w;
    w.id = 0;
    w.xResolution = uint16_t(Member("wScannerXResolution"));
    w.yResolution = uint16_t(Member("wScannerYResolution"));
    w.x = frontArea.x;
    w.y = frontArea.y;
    w.width = frontArea.width;
    w.length = frontArea.length;
    w.composition = uint8_t(VdxGetImageComposition(*anchor, 0));
    w.bitsPerPixel = uint8_t(Member("wScannerBps"));
    w.gamma = gamma;
    SetWindowData front(w);
    m_driver->CmdWritePage(SetWindowCDB(SetWindowData::kSize), front);
    if (duplex) {
      if (walk) walk->Select(-1);
      // The same record is used again for the back, so resolution, composition, bits and gamma
      // carry over from the front. Select(-1) has to come before the reads of nBrightness and
      // nThreshold, because these name no window themselves.
      w.id = 1;
      w.x = backArea.x;
      w.y = backArea.y;
      w.width = backArea.width;
      w.length = backArea.length;
      w.brightness = uint8_t(Member("nBrightness"));
      w.threshold = uint8_t(Member("nThreshold"));
      w.contrast = uint8_t(VdxGetDeviceContrast(*anchor, -1));
      SetWindowData back(w);
      m_driver->CmdWritePage(SetWindowCDB(SetWindowData::kSize), back);
    }
  }
  // 6. Scan mode: MaxDoc is the documents the batch may still take (0: no limit).
  const bool readAhead = Member("bScanReadAhead") != 0;
  // The budget counts pictures and the device counts documents, each giving one picture per
  // window. With a budget of 10 and one window on each side the device is told 5. At least one
  // window is assumed, which keeps the division from failing.
  const int32_t windows = m_windowsFront + m_windowsBack > 0 ? m_windowsFront + m_windowsBack : 1;
  DefineScanModePage mode(duplex, readAhead, Member("bAutoSize") != 0,
                          uint16_t((m_unlimited ? 0 : (m_pageBudget & 0xFFFF)) / windows));
  m_driver->CmdWritePage(DefineScanModeCDB(uint8_t(mode.GetSize())), mode);
  // 7. Filters.
  auto filterMode = [](long m) -> uint8_t { return m == 1 ? 1 : m == 2 ? 2 : 0; };
  // Here one page carries the filter of both sides, each from the windows of its side;
  // RescanPageCmd later sends one for a single window. Modes other than 1 and 2 mean no filter.
  FilterPage filter(false, uint8_t(Member("nEdgeEmphasis")), filterMode(VdxMaxMode(*anchor, 1)),
                    filterMode(VdxMaxMode(*anchor, -1)));
  m_driver->CmdWritePage(DefineScanModeCDB(uint8_t(filter.GetSize())), filter);
  // 8. The time the imprinter prints.
  if (imprint) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    CurrentTimePage time(now.wYear, uint8_t(now.wMonth), uint8_t(now.wDay), uint8_t(now.wHour),
                         uint8_t(now.wMinute), uint8_t(now.wSecond));
    m_driver->CmdWritePage(DefineScanModeCDB(uint8_t(time.GetSize())), time);
  }
  // 9. Code line reading.
  if (Member("bDecodeMicr")) {
    MICRPage micr(Member("bMicrRemoveSpace") != 0, Member("lMocrOcrWeight"), Member("nMicrDataType"),
                  Member("lMICRSensitivityLevel"), Member("lMICRPluralityLevel"));
    m_driver->CmdWritePage(DefineScanModeCDB(uint8_t(micr.GetSize())), micr);
  }
  // 10. Options.
  AdditionalOptions o;
  o.imprint = imprint;
  // Infrared detection counts as detection by thickness in this page; its reference values follow
  // in a page of their own in step 12.
  o.dfdThickness = Member("bDblFeedThick") || Member("bDblFeedInfraredLED");
  o.dfdLength = Member("bDblFeedLength") != 0;
  o.uvFront = uvFront;
  o.decodeMicr = Member("bDecodeMicr") != 0;
  AdditionalOptionData options(o);
  m_driver->CmdWritePage(DefineScanModeCDB(uint8_t(options.GetSize())), options);
  // 11. Imprinter.
  ImprinterStep();
  // 12. Double feed by infrared.
  if (Member("bDblFeedInfraredLED")) {
    DfdConfigurationPage dfd(uint16_t(Member("nDfdReferenceMin")), uint16_t(Member("nDfdReference")));
    m_driver->CmdWritePage(DefineScanModeCDB(uint8_t(dfd.GetSize())), dfd);
  }
  // 13. Gamma.
  if (gamma) SendGammaTables();
  // 14. Light source adjustment.
  if (Member("bImageProcesVer")) {
    const std::vector<uint8_t> block = AdjustDataBlock(uint32_t(Member("dwLightSourceAdjust_FrontUv")));
    m_driver->CmdWriteCdb(SetAdjustDataCDB(), block.data(), unsigned(block.size()));
  }
  // 15. Long documents.
  if (Member("bSupportLongDocumentTag")) {
    const std::vector<uint8_t> block = LongDocumentBlock(uint32_t(Member("lCurrentLongPaperLength")));
    m_driver->CmdWriteCdb(SetLongDocumentCDB(), block.data(), unsigned(block.size()));
  }
  // With read-ahead set up, one SCAN serves the batch.
  m_readAheadConfigured = true;
  // 16. The feeder mode for the later stages: 1 (the back pages dropped) unless both sides are
  // asked for (scanning side 1, "Duplex").
  PutLong(VDXP_FEEDER_MODE, Member("lFeederDisp") != 1 ? 1 : 0);
  VdxLogLine("VdxOsprin::ScanBatchStartCmd() end\n");
}

void VdxOsprinScanThread::SendGammaTables() {
  VdxTagBaseC* index = m_driver->FindTagByMemberName("nGammaIndex");
  VdxTagBaseC* table = m_driver->FindTagByMemberName("nGammaTable");
  if (!index || !table) return;
  // Choosing a table means writing nGammaIndex, which is a setting of the driver, so its value is
  // kept and put back at the end.
  const long saved = index->GetLong(0);
  auto send = [&](VdxTagBaseC* source, uint16_t qualifier) {
    // The generic view hands out the 256 entries of the table that nGammaIndex selects.
    VdxLongC values[256] = {};
    source->GetArray(values);
    long entries[256];
    // GammaBlock takes plain long values, so the driver's own number type is converted entry by
    // entry.
    for (int i = 0; i < 256; ++i) entries[i] = values[i];
    const std::vector<uint8_t> block = GammaBlock(entries, 256);
    m_driver->CmdWriteCdb(SendGammaCDB(qualifier), block.data(), 256);
  };
  // A destructor does this so that the index is restored even when a command throws halfway. It
  // swallows its own errors, because an exception leaving a destructor would end the program.
  struct Restore {
    VdxTagBaseC* index;
    long value;
    ~Restore() {
      try {
        index->SetLong(VdxLongC(value), 0);
      } catch (...) {
      }
    }
  } restore{index, saved};
  for (const auto& g : kGammaTables) {
    index->SetLong(g.id, 0);
    send(table, g.qualifier);
  }
  // The ultraviolet table has a tag of its own and needs no index. It uses the qualifier of the
  // loop's last entry, so it must come after the loop to be the last table sent for it.
  if (OnInAnyWindow("bUV", 1))
    if (VdxTagBaseC* uv = m_driver->FindTagByMemberName("nGammaTableUVFront")) send(uv, 0xD100);
}

// The imprinter has two layers, a bitmap and a text line. Without imprinting both are switched
// off. With it, each layer in use is written, and an unused one is switched off only on devices
// with the image processing version.
void VdxOsprinScanThread::ImprinterStep() {
  const bool processVersion = Member("bImageProcesVer") != 0;
  const uint16_t yOffset = uint16_t(Member("nImpYPos"));
  auto sendBitmap = [&](const std::vector<uint8_t>& block) {
    m_driver->CmdWriteCdb(SetImprinterCDB(uint32_t(block.size())), block.data(), unsigned(block.size()));
  };
  if (!Member("bImprint")) {
    sendBitmap(BitmapLayerHeader(false, 0, 0, 0));
    ImprinterPageLayer off;
    m_driver->CmdWritePage(SetImprinterCDB(), off);
    return;
  }
  if (Member("bImpBmp")) {
    const std::string path = m_driver->GetMemberText("strImpBmpFile");
    CImage bitmap;
    if (!bitmap.LoadBmp(path.c_str())) {
      VdxLogLine("%s file cannot open\n", path.c_str());
      throw int(VDX_BADFILE);
    }
    // The block below has room for exactly one form: one bit per pixel, 12 pixels wide and at most
    // 384 rows. Anything else is refused before a command is sent.
    if (bitmap.GetBitsPerSample() * bitmap.GetSamplesPerPixel() != 1) {
      VdxLogLine("%s bmp file is not correct.(BPS * SPP)\n", path.c_str());
      throw int(VDX_BADFILE);
    }
    if (bitmap.GetWidth() != 12 || bitmap.GetHeight() > 384) throw int(VDX_BADPARM);
    if (!bitmap.GetMinIsWhite()) bitmap.Invert();  // a black pixel is a 1 bit
    const uint16_t height = uint16_t(bitmap.GetHeight());
    std::vector<uint8_t> block = BitmapLayerHeader(true, yOffset, 12, height);
    // Each row takes two bytes after the header, so the largest bitmap makes a block of 22 + 2 *
    // 384 = 790 bytes.
    block.resize(22 + 2u * height, 0);
    const uint8_t* image = static_cast<const uint8_t*>(bitmap.GetImage());
    const int32_t stride = bitmap.GetLineStride();
    for (uint16_t y = 0; y < height && image; ++y) {
      block[22 + 2 * y] = image[int64_t(y) * stride];
      // Twelve pixels fill the first byte and the upper half of the second. The lower half is only
      // row padding in the bitmap and is cleared so that it cannot print.
      block[22 + 2 * y + 1] = uint8_t(image[int64_t(y) * stride + 1] & 0xF0);
    }
    sendBitmap(block);
  } else if (processVersion) {
    sendBitmap(BitmapLayerHeader(false, 0, 0, 0));
  }
  if (Member("bImpStr")) {
    VdxImprintTextC* text = dynamic_cast<VdxImprintTextC*>(m_driver->FindTagByMemberName("strImprint"));
    std::string start = m_driver->GetMemberText("strImpCounterStart");
    if (text) {
      int32_t error = 0;
      // The text is made once with a counter of 0 just to see whether it holds a counter field.
      // Only then is the device asked for its current text; if that has no counter either, the
      // configured start value stays.
      CStr probe = text->MakeScannerAscii("0", "", &error, false);
      if (VdxFindImprintCounterField(probe, nullptr, 0, nullptr, 0)) {
        // The counter goes on from the value the imprinter holds.
        ImprinterPageLayer current;
        m_driver->CmdReadPage(GetImprinterCDB(), current);
        char digits[33] = {0};
        if (VdxFindImprintCounterField(current.String().c_str(), digits, sizeof digits, nullptr, 0)) start = digits;
      }
    }
    ImprinterPageLayer layer;
    layer[ImprinterPageLayer::kLayerEnable] = 1;
    // The offset goes out high byte first, as in the bitmap header.
    layer[7] = uint8_t(yOffset >> 8);
    layer[8] = uint8_t(yOffset);
    // The rotation uses the two lowest bits and the edge the position is measured from uses bit
    // 0x40. A rotation of 1 with nImpYPosFrom set gives 0x41.
    layer[9] = uint8_t((Member("nImpCharRot") & 3) | (Member("nImpYPosFrom") ? 0x40 : 0));
    layer[ImprinterPageLayer::kFontSize] = Member("bImpSmallFont") ? 1 : 0;
    const std::string step = m_driver->GetMemberText("strImpCounterStep");
    // The step is copied without a terminator, and no more than 32 bytes of it, so a longer text
    // cannot run into the fields behind it.
    std::memcpy(layer.GetData() + 13, step.data(), std::min<size_t>(step.size(), 32));
    if (text) {
      int32_t error = 0;
      // This second pass makes the real text, now with the counter value found above; what goes
      // beyond 96 characters is cut off.
      CStr device = text->MakeScannerAscii(start.c_str(), "", &error, false);
      layer.SetString(std::string(static_cast<const char*>(device)).substr(0, 96));
    }
    m_driver->CmdWritePage(SetImprinterCDB(), layer);
    ImprinterPageLayer readBack;
    m_driver->CmdReadPage(GetImprinterCDB(), readBack);
  } else if (processVersion) {
    ImprinterPageLayer off;
    m_driver->CmdWritePage(SetImprinterCDB(), off);
  }
}

// ---- per window

void VdxOsprinScanThread::RescanPageCmd(int retrieveUv) {
  const int32_t w = WindowNumber();
  VdxLogLine("RescanPageCmd(%d)\n", int(w));
  VdxTagBaseC* anchor = m_driver->FindTagByMemberName("lSetWindowXPos");
  if (!anchor) throw int(VDX_UNKNOWN);
  const VdxRect area = GetSetWindowArea(w, false);
  WindowDescriptorValues d;
  // The id names the picture wanted: 2 front, 3 back, 4 ultraviolet. A nonzero retrieveUv keeps 2
  // or 3 even when bUV is on, and ScanPageStart uses that for the normal picture it reads first.
  d.id = uint8_t(w >= 0 ? 2 : 3);
  if (!retrieveUv && WindowLong("bUV", w)) d.id = 4;
  d.xResolution = uint16_t(WindowLong("wXResolution", w));
  d.yResolution = uint16_t(WindowLong("wYResolution", w));
  d.x = area.x;
  d.y = area.y;
  d.width = area.width;
  d.length = area.length;
  d.bitsPerPixel = uint8_t(Member("wScannerBps"));
  d.composition = uint8_t(VdxGetImageComposition(*anchor, w));
  // One-bit windows send a brightness of 0. When such a picture is scanned at 8 bits,
  // VdxOsprinFixForwardParm turns the manual brightness into a threshold for the later stages.
  d.brightness = WindowLong("wBps", w) == 1 ? 0 : uint8_t(WindowLong("nBrightness", w));
  d.threshold = uint8_t(WindowLong("nThreshold", w));
  d.contrast = uint8_t(VdxGetDeviceContrast(*anchor, w));
  d.gamma = Member("bGamma") != 0;
  SetWindowData window(d);
  m_driver->CmdWritePage(SetWindowCDB(SetWindowData::kSize), window);
  const long mode = WindowLong("lMode", w);
  // The page speaks for this one window, so the mode goes into the first place and the second
  // stays 0.
  FilterPage filter(true, uint8_t(Member("nEdgeEmphasis")), uint8_t(mode == 1 ? 1 : mode == 2 ? 2 : 0), 0);
  m_driver->CmdWritePage(DefineScanModeCDB(uint8_t(filter.GetSize())), filter);
}

int VdxOsprinScanThread::ScanPageStart() {
  if (!VdxScanThread::ScanPageStart()) return 0;
  const int32_t w = WindowNumber();
  const bool uv = w > 0 && WindowLong("bUV", w) != 0;
  // The byte tells the device which stored picture to deliver: 0 front, 1 back, 2 ultraviolet.
  // Discard uses the same numbers. RescanPageCmd has to come first each time, as it sets the
  // window the picture is made with.
  auto rescan = [&](uint8_t which) {
    uint8_t data[1] = {which};
    m_driver->CmdWriteCdb(ReScanCDB(), data, 1);
  };
  try {
    // Only the first front window goes through this extra reading; later ultraviolet windows go
    // straight to their own picture.
    if (w == 1 && uv) {
      RescanPageCmd(1);
      rescan(0);
      // The window's normal picture is read and dropped; the device ends it with an error.
      VdxLogLine("Normal image dummy read start.\n");
      std::vector<uint8_t> scratch(1u << 20);
      const ReadImageCDB cdb(uint32_t(scratch.size()));
      const int kMaxDummyReads = 4096;  // a device that never ends the picture still ends the loop
      try {
        // The loop has no test for the end of the picture, it is left by the exception of the read
        // that finds no more data. Either kind of exception is taken as that end.
        for (int n = 0; n < kMaxDummyReads; ++n) m_driver->CmdReadCdb(cdb, scratch.data(), unsigned(scratch.size()));
      } catch (CVdxError* error) {
        delete error;
      } catch (int) {
      }
      VdxLogLine("Normal image dummy read end.\n");
      VdxLogLine("Normal image dummy read cycle finished.\n");
    }
    RescanPageCmd(0);
    rescan(uv ? 2 : w < 0 ? 1 : 0);
  } catch (CVdxError* error) {
    // With bContinueWithNoPaper an empty feeder is no error: the flag records it, no message is
    // sent and the page does not start. The same rule stands in both handlers, since no paper can
    // arrive as an error object or as a code.
    if (error && error->IsNoPaper() && Member("bContinueWithNoPaper")) {
      delete error;
      m_noPaperAtScan = true;
      return 0;
    }
    PutError(error);
    return 0;
  } catch (int code) {
    if (code == VDX_NOPAPER && Member("bContinueWithNoPaper")) {
      m_noPaperAtScan = true;
      return 0;
    }
    Put(new (std::nothrow) CVdxMessageError(code));
    return 0;
  }
  return 1;
}

void VdxOsprinScanThread::ScanForwardParam() {
  const int32_t w = WindowNumber();
  m_front = w > 0 ? 1 : 0;
  // The window number goes first because the receiver derives the side from it.
  PutLong(VDXP_WINDOW, w);
  PutLong(m_front ? VDXP_WINDOWCOUNT_FRONT : VDXP_WINDOWCOUNT_BACK, m_front ? m_windowsFront : m_windowsBack);
  const VdxRect a = GetImageArea(w);
  const int32_t bps = int32_t(Member("wScannerBps")), spp = int32_t(WindowLong("wSpp", w));
  m_width = a.width;
  m_length = a.length;
  // Line bytes follow from the device's bits per sample and not from those of the finished
  // picture, because page assembly uses this number to cut the raw data into lines.
  m_sync = m_driver->GetLineBytes(a.width, bps, spp);
  PutLong(VDXP_WINDOW, w);
  PutLong(VDXP_IMAGEWIDTH, a.width);
  PutLong(VDXP_IMAGELENGTH, a.length);
  PutLong(VDXP_SYNC, m_sync);
  PutLong(VDXP_BITPERPIXEL, bps);
  PutLong(VDXP_SAMPLESPERPIXEL, spp);
  PutLong(VDXP_XRESOLUTION, int32_t(WindowLong("wXResolution", w)));
  PutLong(VDXP_YRESOLUTION, int32_t(WindowLong("wYResolution", w)));
  PutLong(VDXP_SIDE, 0);
  const VdxRect again = GetImageArea(w);
  // The id states the side, and these are the two ids page assembly accepts as its scan area; it
  // takes the image width from the rectangle.
  Put(new (std::nothrow) CVdxMessageValRect(w >= 0 ? VDXP_SCANAREA_FRONT : VDXP_SCANAREA_BACK,
                                            CRectangle(again.x, again.y, again.width, again.length)));
  PutLong(VDXP_DESKEW, int32_t(WindowLong("bDeskewByImage", w)));
  PutLong(VDXP_BACKGROUNDERASE, int32_t(WindowLong("bBackgroundErase", w)));
  // The default of -500 passes through an unsigned type and comes back unchanged in the cast to
  // int32_t.
  PutLong(VDXP_ERASEBACKGROUNDINNERMARGIN, int32_t(m_driver->GetGeneralValue("EraseBorderMargin", DWORD(-500))));
  PutText(VDXP_IMPSTRING, m_driver->GetMemberText("strImprintApi").c_str());
}

// Results are read in a fixed order, and each part is put as soon as it is decoded. When one
// fails, the throw skips the parts after it, while those already put stay in the stream.
void VdxOsprinScanThread::ReadResults() {
  // 1. The code line and its waveform.
  if (Member("bDecodeMicr")) {
    MicrDataStructEx micr;
    const unsigned got = m_driver->CmdReadResult(ReadMicrCDB(kMicrResult, MicrDataStructEx::kSize), micr);
    MicrResult result;
    if (micr.Read(got, &result) != VDX_OK) throw int(VDX_UNKNOWN);
    PutText(VDXP_MICRDATA, result.text.c_str());
    PutBuffer(VDXP_MICR_CONFIG, result.bytes.data(), uint32_t(result.bytes.size()));
    std::vector<uint8_t> wave(65536);
    const ReadMicrCDB cdb(kMicrWaveform, uint32_t(wave.size()));
    // The size of the waveform is not known beforehand, so the largest is asked for, and a shorter
    // answer is reported as an incorrect length together with the bytes not delivered. A residue
    // of 61440 leaves 65536 - 61440 = 4096 bytes.
    uint32_t length = uint32_t(wave.size());
    try {
      m_driver->CmdReadCdb(cdb, wave.data(), length);
    } catch (CVdxError* error) {
      // Any other error goes on to ScanPageFinish undeleted, since the bare throw passes on the
      // same pointer.
      if (!error || !error->IsIncorrectLength()) throw;
      const uint32_t residue = error->GetSenseInformation();
      // The residue has to be read before this, as the error object is gone afterwards.
      delete error;
      length = residue < length ? length - residue : 0;
    }
    if (length) {
      PutLong(VDXP_MICR_WAVEFORM_LENGTH, int32_t(length));
      PutBuffer(VDXP_MICR_WAVEFORM, wave.data(), length);
    }
  }
  // 2. The imprinted string.
  if (Member("bImprint") && Member("bImpStr")) {
    ReadImprintedStringData imprinted;
    const unsigned got = m_driver->CmdReadResult(ReadImprintedStringCDB(), imprinted);
    std::string text;
    if (imprinted.Read(got, &text) != VDX_OK) throw int(VDX_UNKNOWN);
    PutText(VDXP_IMPRINTED_STRING, text.c_str());
  }
  // 3. The thickness.
  {
    ReadDocumentThicknessData thickness;
    const unsigned got = m_driver->CmdReadResult(ReadDocumentThicknessCDB(), thickness);
    Thickness t;
    if (thickness.Read(got, &t) != VDX_OK) throw int(VDX_UNKNOWN);
    PutLong(VDXP_LAST_DOCUMENT_THICKNESS, t.value);
    PutLong(VDXP_LAST_DOCUMENT_THICKNESS_MAX, t.maximum);
    PutLong(VDXP_LAST_DOCUMENT_THICKNESS_MIN, t.minimum);
  }
  VdxTagBaseC* anchor = m_driver->FindTagByMemberName("lSetWindowXPos");
  // 4. The slant of the document.
  if (anchor && VdxIsOnInAnyWindow(*anchor, "bDeskewByImage", 0)) {
    ReadSlantSizeData slant;
    const unsigned got =
        m_driver->CmdReadResult(ReadSlantSizeCDB(), slant);
    SlantSize s;
    if (slant.Read(got, &s) != VDX_OK) throw int(VDX_UNKNOWN);
    if (VdxIsOnInAnyWindow(*anchor, "bDeskewByImage", 0)) {
      const SkewRecord record = MakeSkewRecord(s);
      std::unique_ptr<CVdxSkewResult> message(new (std::nothrow) CVdxSkewResult);
      if (!message || !message->SetSize(24)) throw int(VDX_NOMEM);
      // The fields are copied one by one to set offsets, 8 bytes for the angle and 4 for each of
      // the others, so the 24 bytes do not depend on how the compiler lays out SkewRecord.
      std::memcpy(message->GetData(), &record.angle, 8);
      std::memcpy(message->GetData() + 8, &record.x0, 4);
      std::memcpy(message->GetData() + 12, &record.y0, 4);
      std::memcpy(message->GetData() + 16, &record.top, 4);
      std::memcpy(message->GetData() + 20, &record.left, 4);
      Put(message.release());
    }
  }
  // 5. The outline of the document.
  if (anchor && (WindowLong("bAutoSize", 0) || VdxIsOnInAnyWindow(*anchor, "bBackgroundErase", 0))) {
    uint8_t countBytes[4] = {0};
    // The outline takes two reads: four bytes for the number of points, then a block sized by it.
    // A count of 0 sends no outline message.
    m_driver->CmdReadCdb(ReadOutlineCDB(0, 4), countBytes, 4);
    uint32_t n = 0;
    if (ReadOutlineCount(countBytes, 4, &n) != VDX_OK) throw int(VDX_UNKNOWN);
    if (n) {
      std::vector<uint8_t> data(OutlineDataLength(n));
      const ReadOutlineCDB cdb(0, OutlineTransferLength(n));
      unsigned got = unsigned(data.size());
      try {
        m_driver->CmdReadCdb(cdb, data.data(), unsigned(data.size()));
      } catch (CVdxError* error) {
        if (!error || !error->IsIncorrectLength()) throw;
        const uint32_t residue = error->GetSenseInformation();
        delete error;
        // The block states four bytes more than its data phase holds.
        const uint32_t stated = OutlineTransferLength(n);
        // The residue counts from the stated length, not from the buffer. If 804 bytes are stated
        // for a buffer of 800, a residue of 4 means all 800 arrived; the minimum keeps the length
        // within the buffer.
        got = residue < stated ? std::min<uint32_t>(stated - residue, unsigned(data.size())) : 0;
      }
      std::vector<uint8_t> points;
      if (ReadOutlinePoints(data.data(), got, n, &points) != VDX_OK) throw int(VDX_UNKNOWN);
      std::unique_ptr<CVdxOutlineResult> message(new (std::nothrow) CVdxOutlineResult);
      if (!message || !message->SetSize(CVdxOutlineResult::kHeaderSize + uint32_t(points.size()))) throw int(VDX_NOMEM);
      std::memset(message->GetData(), 0, CVdxOutlineResult::kHeaderSize);
      VDXOUTLINEHEADER header{};
      // The points form two lists of equal length, one behind the other, so each gets half the
      // count.
      header.firstCount = int32_t(n / 2);
      header.secondCount = int32_t(n / 2);
      std::memcpy(message->GetData(), &header, sizeof header);
      if (!points.empty()) std::memcpy(message->GetData() + CVdxOutlineResult::kHeaderSize, points.data(), points.size());
      // This comes after header and points have been copied, as a later copy of the header would
      // overwrite what it sets there.
      message->PointIntoSelf();
      Put(message.release());
    }
  }
}

void VdxOsprinScanThread::Discard(uint8_t which) {
  uint8_t data[1] = {which};
  m_driver->CmdWriteCdb(DiscardCDB(), data, 1);
}

int VdxOsprinScanThread::ScanPageFinish() {
  VdxLogLine("VdxOsprin::ScanPageFinish start\n");
  // Without picture data there are no results to fetch: the page is only closed, and the window
  // index stays where it is.
  if (!m_dataReceived) {
    Put(new (std::nothrow) CVdxMessagePageEnd);
    VdxLogLine("VdxDriver::ScanPageFinish end\n");
    return 1;
  }
  try {
    ReadResults();
  } catch (CVdxError* error) {
    // A failed result is reported, but the page still ends in the normal way: the window index has
    // to advance, or the next picture would be asked for with the wrong window.
    PutError(error);
  } catch (int code) {
    Put(new (std::nothrow) CVdxMessageError(code));
  }
  // Counts through the windows of one document. With one front and one back window it goes from 0
  // to 1 and then back to 0, which marks the document as finished.
  if (++m_windowIndex >= m_windowsFront + m_windowsBack) m_windowIndex = 0;
  if (m_windowIndex == 0) {
    try {
      // The device keeps its pictures until they are discarded, and each window of the document
      // asks for one of them again, so this waits for the last window. The back and ultraviolet
      // pictures are discarded only if the settings call for them; a failure skips the rest and is
      // reported.
      Discard(0);
      if (Member("bDuplex")) Discard(1);
      if (OnInAnyWindow("bUV", 1)) Discard(2);
    } catch (CVdxError* error) {
      PutError(error);
    } catch (int code) {
      Put(new (std::nothrow) CVdxMessageError(code));
    }
  }
  FinishPageValues();
  return 1;
}
