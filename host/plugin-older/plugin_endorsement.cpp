// The host's endorsement text turned into the imprinter's settings: a plain line or a batch
// counter between two texts, at most 48 characters, and its position on the document.
#include <cstdlib>

#include "plugin_main.h"
#include "VdxParamIds.h"
#include "vdx_status_codes.h"

namespace {

// Counted in characters of the finished line, including the counter field as it is written: "<C6>"
// uses up four of them.
const int kMaxEndorseCharacters = 48;

}  // namespace

// Builds the line from the document first, then applies the refusals for a running feed and a
// missing cartridge, and only then sets position and text. Imprinter number 1 is the only one
// accepted. The result is true only when the driver takes the final string with status 0.
bool PluginMain::SetEndorseText(AString device, int32_t number, AString text) {
  KT_MODULE_SWITCH();
  PluginCallLogger scope("PluginMain::SetEndorseText(...)");
  if (number != 1) return false;
  NoDeviceCheck();
  if (!m_wrapper) return false;
  BrenvikApiWrapper& w = *m_wrapper;
  XmlFileInfo document;
  document.ParseString(text);
  AString line;
  // Any mode other than "OEM_Batch", in whatever case, takes Line1 as the plain text.
  if (document.GetValue("/EndorseText/Mode").CompareNoCase("OEM_Batch") != 0) {
    line = document.GetValue("/EndorseText/Line1");
  } else {
    const AString pre = document.GetValue("/OEM_Batch_Detail/Detail1/PreString");
    const AString post = document.GetValue("/OEM_Batch_Detail/Detail1/PostString");
    // The driver keeps the texts it is given: they live in members until the next request.
    m_endorseCounter = document.GetValue("/OEM_Batch_Detail/Detail1/CurrentNumber");
    m_endorseIncrement = document.GetValue("/OEM_Batch_Detail/Detail1/Increment");
    // A set answered with VDX_NODEVICE is tried once more; any other status is neither retried nor
    // reported. The counter reset below follows the same pattern.
    if (w.VdxParSet(VDXP_IMPCRVS1, reinterpret_cast<intptr_t>(m_endorseCounter.c_str())) == VDX_NODEVICE) {
      w.VdxParSet(VDXP_IMPCRVS1, reinterpret_cast<intptr_t>(m_endorseCounter.c_str()));
    }
    if (w.VdxParSet(VDXP_IMPRESETCOUNTER, 0) == VDX_NODEVICE) w.VdxParSet(VDXP_IMPRESETCOUNTER, 0);
    w.VdxParSet(VDXP_IMPCUPAS1, reinterpret_cast<intptr_t>(m_endorseIncrement.c_str()));
    const int padding = atoi(document.GetValue("/OEM_Batch_Detail/Detail1/Padding").c_str());
    // With PreString "A", PostString "B" and Padding 6 the line is "A<C6>B". A Padding of 0, or
    // one that is not a number, gives "A<C>B", because atoi returns 0 for it.
    const AString field = padding != 0 ? FormatText("<C%d>", padding) : AString("<C>");
    line = FormatText("%s%s%s", pre.c_str(), field.c_str(), post.c_str());
  }
  if (line.GetLength() > kMaxEndorseCharacters) {
    line = line.Left(kMaxEndorseCharacters);
    MessageLog(FormatText("Warning: Endorse string was truncated to %d characters.", kMaxEndorseCharacters));
  }
  if (m_transportState == TransportFeeding) {
    if (m_host) m_host->ErrorLog("%s: %s", "SetEndorseText", "SetEndorseText() is not supported while feeding on this transport");
    return false;
  }
  // The flag is set by a VDX_NOCARTRIDGE report and cleared when a feed stop is handled, so
  // endorsing is refused in between.
  if (m_missingInkCartridge) {
    if (m_host) m_host->ErrorLog("%s: %s", "SetEndorseText", "No ink cartridge present.");
    return false;
  }
  // Without a Position element the driver keeps the position it was given earlier.
  if (document.PathExists("/EndorseText/Position")) {
    SetEndorsementPosition(1, atol(document.GetValue("/EndorseText/Position").c_str()));
  }
  // Stored after the refusals above, so a refused request leaves m_endorseText, whose characters
  // the driver was handed, as it was.
  m_endorseText = line;
  return w.VdxParSet(VDXP_IMPSTRING, reinterpret_cast<intptr_t>(m_endorseText.c_str())) == 0;
}

// Both limits are allowed: -80 and 280 pass, -81 and 281 are refused before the driver is touched.
// The number is only logged.
bool PluginMain::SetEndorsementPosition(int32_t number, long position) {
  PluginCallLogger scope("PluginMain::SetEndorsementPosition(%d, Pos: %ld)", int(number), position);
  if (position < -80 || position > 280) {
    ErrorLog(FormatText("SetEndorsementPosition() Invalid position specified: %ld. Valid range is -80 to 280 (mm).",
                        position));
    return false;
  }
  CalculateEndorsementOffset(position);
  return true;
}

// The driver takes the sign and the distance as two parameters: -30 is sent as VDXP_IMPYPOSFROM 1
// with VDXP_IMPYPOS 30, and 30 as VDXP_IMPYPOSFROM 0 with the same 30.
void PluginMain::CalculateEndorsementOffset(long position) {
  PluginCallLogger scope("PluginMain::CalculateEndorsementOffset()");
  if (!m_wrapper) return;
  if (position < 0) {
    m_wrapper->VdxParSet(VDXP_IMPYPOSFROM, 1);
    position = -position;
  } else {
    m_wrapper->VdxParSet(VDXP_IMPYPOSFROM, 0);
  }
  m_wrapper->VdxParSet(VDXP_IMPYPOS, position);
}
