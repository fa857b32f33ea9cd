/*
 * Drives the test program's main window around the scanning control, mostly from the control's
 * events. OnInitDialog starts the transport and shows a startup band until the options event
 * leaves that mode. OnBeginBatch stores the batch settings and enables options; the ready event
 * then sends the endorsement settings and starts feeding. Item events fill the item data window,
 * and a finished item's images are saved, decoded into m_images and drawn by OnPaint. When a run
 * ends, the same ready event reports problems and returns to changing options.
 */
#include "brenvik_flex_dlg.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "flex_resource.h"
#include "log_enums.h"
#include "settings_dlg.h"
#include "transport_state.h"
#include "varrow_dispatch.h"

KT_BEGIN_MESSAGES(CBrenvikFlexDlg, CDialog)
  KT_ON_PAINT(OnPaint)
  KT_ON_SIZE(OnSize)
  KT_ON_COMMAND_RANGE(ID_WINDOWS_1, ID_WINDOWS_4, OnWindows)
  KT_ON_COMMAND_RANGE(ID_WINDOWS_6, ID_WINDOWS_6, OnWindows)
  KT_ON_COMMAND(ID_OPTIONS_SETTINGS, OnSettings)
  KT_ON_COMMAND(ID_SCAN_BEGINBATCH, OnBeginBatch)
  KT_ON_COMMAND(ID_SCAN_STOPSCANNING, OnStopScanning)
  KT_ON_COMMAND(ID_VIEW_ITEMDATAWINDOW, OnItemDataWindow)
  KT_ON_EVENT(IDC_VARROW, varrow_event::kTransportStateChanged, OnTransportStateChanged)
  KT_ON_EVENT(IDC_VARROW, varrow_event::kTransportDead, OnTransportDead)
  KT_ON_EVENT(IDC_VARROW, varrow_event::kChangeOptionsState, OnChangeOptionsState)
  KT_ON_EVENT(IDC_VARROW, varrow_event::kEnablingOptions, OnEnablingOptions)
  KT_ON_EVENT(IDC_VARROW, varrow_event::kReadyToFeed, OnReadyToFeed)
  KT_ON_EVENT(IDC_VARROW, varrow_event::kEvent7, OnEvent7)
  KT_ON_EVENT(IDC_VARROW, varrow_event::kFeedingStarted, OnFeedingStarted)
  KT_ON_EVENT(IDC_VARROW, varrow_event::kNewItem, OnNewItem)
  KT_ON_EVENT(IDC_VARROW, varrow_event::kItemUpstreamData, OnItemUpstreamData)
  KT_ON_EVENT(IDC_VARROW, varrow_event::kItemFinished, OnItemFinished)
KT_END_MESSAGES()

CBrenvikFlexDlg::CBrenvikFlexDlg() : CDialog(IDD_BRENVIKFLEX_DIALOG) {}

CBrenvikFlexDlg::~CBrenvikFlexDlg() = default;

void CBrenvikFlexDlg::ExchangeData(DataExchange& dx) { ExchangeControl(dx, IDC_VARROW, m_varrow); }

BOOL CBrenvikFlexDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_icon = LoadIconA(FrameResourceModule(), MAKEINTRESOURCEA(IDR_MAINFRAME));
  Send(WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_icon));
  Send(WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(m_icon));
  // Opens the way for OnSize, which ignores size messages that arrive while the dialog is still
  // being built.
  m_initialised = true;
  m_windowCount = WindowCountFromOption(m_varrow.GetDriverOption("VarrowZiveDod", "LastNumWindows"));
  // Kept before any state is added, because each state change builds the title from this text
  // again.
  m_caption = GetText();
  // PostQuitMessage only queues the end of the program, so the rest of the set-up still runs after
  // a failure.
  if (!m_varrow.InitializeTransport()) {
    FrameMessageBox("Couldn't initialize Varrow.");
    PostQuitMessage(0);
  }
  EnterStartupMode("Waiting for the transport to initialize.");
  m_itemData.CreateHidden(this);
  return TRUE;
}

// ---- start-up mode and menus ----

void CBrenvikFlexDlg::EnableAllMenuItems(bool enable) {
  HMENU menu = GetMenu(m_hWnd);
  if (!menu) return;
  // Walks nested menus with an explicit stack. Only entries inside the drop-down menus change; the
  // titles on the menu bar itself are left as they are.
  std::vector<HMENU> stack;
  for (int i = 0; i < GetMenuItemCount(menu); ++i)
    if (HMENU sub = GetSubMenu(menu, i)) stack.push_back(sub);
  while (!stack.empty()) {
    HMENU sub = stack.back();
    stack.pop_back();
    for (int i = 0; i < GetMenuItemCount(sub); ++i) {
      EnableMenuItem(sub, UINT(i), MF_BYPOSITION | (enable ? MF_ENABLED : MF_GRAYED));
      if (HMENU deeper = GetSubMenu(sub, i)) stack.push_back(deeper);
    }
  }
}

void CBrenvikFlexDlg::EnableCommand(UINT id, bool enable) {
  if (HMENU menu = GetMenu(m_hWnd)) EnableMenuItem(menu, id, MF_BYCOMMAND | (enable ? MF_ENABLED : MF_GRAYED));
}

// Mode 1 makes OnSize place the band instead of the image frames. All menu entries are greyed
// until LeaveStartupMode.
void CBrenvikFlexDlg::EnterStartupMode(const char* text) {
  m_layoutMode = 1;
  m_varrow.Show(SW_SHOW);
  m_varrow.SetText(text);
  EnableAllMenuItems(false);
  // The frames serve as placeholders: OnPaint needs only their rectangles, which a hidden window
  // still has.
  for (int i = 0; i < 6; ++i) ShowWindow(Item(IDC_FRAME1 + i), SW_HIDE);
  PlaceStartupBand();
}

void CBrenvikFlexDlg::PlaceStartupBand() {
  RECT outer;
  GetWindowRect(m_hWnd, &outer);
  const int w = outer.right - outer.left, h = outer.bottom - outer.top;
  // A band 36 high, a little above the middle: with an outer height of 500 it runs from 222 to
  // 258.
  m_varrow.Move(0, h / 2 - 28, w, 36);
  m_varrow.Invalidate();
  UpdateWindow(m_varrow.m_hWnd);
}

// The mode changes before SetWindowCount lays out the frames. Stop is greyed after everything else
// is enabled, since nothing is feeding yet.
void CBrenvikFlexDlg::LeaveStartupMode() {
  m_layoutMode = 0;
  m_varrow.Show(SW_HIDE);
  EnableAllMenuItems(true);
  EnableCommand(ID_SCAN_STOPSCANNING, false);
  SetWindowCount(m_windowCount);
  SetText(m_caption);
}

// ---- layout and drawing ----

std::vector<RECT> CBrenvikFlexDlg::FrameLayout(int count, int W, int outerHeight) {
  // The rectangles hold x, y, width and height, so right and bottom are sizes, not edges. The last
  // row and column take the rounding remainder: an outer height of 541 leaves 501, split into 250
  // and 251 for two windows. Counts other than 1, 2 and 4 give six rectangles in three rows.
  const int C = outerHeight - 40;
  auto r = [](int x, int y, int w, int h) { return RECT{x, y, w, h}; };
  switch (count) {
    case 1: return {r(0, 0, W, C)};
    case 2: return {r(0, 0, W, C / 2), r(0, C / 2, W, C - C / 2)};
    case 4:
      return {r(0, 0, W / 2, C / 2), r(W / 2, 0, W - W / 2, C / 2), r(0, C / 2, W / 2, C - C / 2),
              r(W / 2, C / 2, W - W / 2, C - C / 2)};
    default: {
      const int T = C / 3;
      return {r(0, 0, W / 2, T),     r(W / 2, 0, W - W / 2, T),     r(0, T, W / 2, T),
              r(W / 2, T, W - W / 2, T), r(0, 2 * T, W / 2, C - 2 * T), r(W / 2, 2 * T, W - W / 2, C - 2 * T)};
    }
  }
}

// Moves only as many frames as the layout has, without repainting each one, then redraws the whole
// window once.
void CBrenvikFlexDlg::LayoutImageWindows() {
  RECT outer;
  GetWindowRect(m_hWnd, &outer);
  const std::vector<RECT> frames = FrameLayout(m_windowCount, outer.right - outer.left, outer.bottom - outer.top);
  for (size_t i = 0; i < frames.size(); ++i)
    MoveWindow(Item(IDC_FRAME1 + int(i)), frames[i].left, frames[i].top, frames[i].right, frames[i].bottom, FALSE);
  RedrawWindow(m_hWnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
}

// Also stores the count in the driver option that OnInitDialog reads at the next start.
void CBrenvikFlexDlg::SetWindowCount(int count) {
  m_windowCount = count;
  AString text;
  text.Format("%d", count);
  m_varrow.SetDriverOption("VarrowZiveDod", "LastNumWindows", text);
  LayoutImageWindows();
}

void CBrenvikFlexDlg::OnWindows(UINT id) {
  SetWindowCount(id == ID_WINDOWS_1 ? 1 : id == ID_WINDOWS_2 ? 2 : id == ID_WINDOWS_4 ? 4 : 6);
}

void CBrenvikFlexDlg::OnSize(UINT, int, int) {
  if (!m_initialised) return;
  if (m_layoutMode == 1)
    PlaceStartupBand();
  else
    LayoutImageWindows();
}

// Keeps the proportions. 1000 x 500 in a 400 x 300 frame gives a height of trunc(199.5) = 199 at
// full width. 500 x 1000 would need a height of 799, so it takes the full height of 300 and a
// width of 149. w and h must not be 0.
SIZE CBrenvikFlexDlg::FitImage(int w, int h, int rw, int rh) {
  const double x = double(h) / double(w);
  const int e = int(std::trunc(rw * x - 0.5));
  if (e <= rh) return SIZE{rw, e};
  return SIZE{int(std::trunc(rh / x - 0.5)), rh};
}

void CBrenvikFlexDlg::OnPaint() {
  if (PaintMinimizedIcon(m_hWnd, m_icon)) return;
  // The default painting comes first, so that the images drawn afterwards end up on top.
  Default();
  HDC dc = GetDC(m_hWnd);
  for (int i = 0; i < m_windowCount && i < 6; ++i) {
    if (!m_images[i].IsValid()) continue;
    RECT r;
    GetWindowRect(Item(IDC_FRAME1 + i), &r);
    // GetWindowRect answers screen coordinates; both corners are converted to this window's client
    // area for drawing.
    MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(&r), 2);
    const SIZE size = FitImage(m_images[i].Width(), m_images[i].Height(), r.right - r.left, r.bottom - r.top);
    m_images[i].Draw(dc, r.left, r.top, size.cx, size.cy);
  }
  ReleaseDC(m_hWnd, dc);
}

// ---- events ----

int CBrenvikFlexDlg::WindowCountFromOption(const char* stored) {
  const int count = atoi(stored);
  return count < 1 || count > 6 ? 6 : count;
}

// Skips leading characters as long as they belong to the letters of "Transport", so
// "TransportFeeding" leaves "Feeding". The test of *p is needed because strchr also finds the
// terminating zero and the loop would run past the end.
AString CBrenvikFlexDlg::TrimStateText(const char* text) {
  const char* p = text;
  while (*p && strchr("Transport", *p)) ++p;
  return AString(p);
}

void CBrenvikFlexDlg::OnTransportStateChanged(DISPPARAMS*) {
  SetText(m_caption + " :: " + TrimStateText(m_varrow.GetTransportStateText()));
}

// Closes with IDABORT and, unlike CloseProgram, does not ask the dead transport to shut down.
void CBrenvikFlexDlg::OnTransportDead(DISPPARAMS*) {
  FrameMessageBox("The transport is dead.");
  EndDialog(IDABORT);
}

void CBrenvikFlexDlg::OnChangeOptionsState(DISPPARAMS* params) {
  // Coming out of start-up ends the startup mode; coming from another state just makes a new batch
  // possible again.
  if (EventLong(params, 0) == TransportStartingUp) {
    LeaveStartupMode();
  } else {
    EnableCommand(ID_SCAN_BEGINBATCH, true);
    EnableCommand(ID_SCAN_STOPSCANNING, false);
  }
}

// Keeps a second batch from being started while this one is being set up; OnChangeOptionsState
// enables the command again.
void CBrenvikFlexDlg::OnEnablingOptions(DISPPARAMS*) { EnableCommand(ID_SCAN_BEGINBATCH, false); }

void CBrenvikFlexDlg::OnReadyToFeed(DISPPARAMS* params) {
  const long previous = EventLong(params, 0);
  // The event comes both before a run and after one, and the previous state tells which. After
  // feeding or an exception the run is over, so the handler must return before
  // PrepareAndStartFeeding, or a new run would begin at once.
  if (previous == TransportFeeding || previous == TransportExceptionInProgress) {
    const AString notice = RunEndNotice(previous == TransportExceptionInProgress, m_itemsThisRun, m_varrow.GetLastExceptionText());
    if (!notice.IsEmpty()) {
      // On the screen, in the host's log and in the program's output.
      m_itemData.SetStatusText(notice);
      m_itemData.ShowItemWindow();
      m_varrow.ReportError(notice);
      printf("%s\n", notice.c_str());
      fflush(stdout);
    }
    m_varrow.ReturnToChangeOptions();
    return;
  }
  PrepareAndStartFeeding();
}

// Answers an empty text for a run that delivered items and had no exception, which tells the
// caller to report nothing. With both problems the two sentences are joined by a space.
AString CBrenvikFlexDlg::RunEndNotice(bool exception, int items, const char* exceptionText) {
  AString notice;
  if (exception)
    notice = AString("The batch ended in an exception: ") + (*exceptionText ? exceptionText : "the scanning control gave no text.");
  if (items == 0) notice += AString(notice.IsEmpty() ? "" : " ") + "The batch delivered no item.";
  return notice;
}

// Anything but "true" in any case counts as false, including a missing option.
bool CBrenvikFlexDlg::GenericTrue(const char* section, const char* key) {
  return m_varrow.GetGenericOption(section, key).CompareNoCase("true") == 0;
}

// Sends the endorsement settings before feeding starts. A refused command brings up a message, but
// feeding still goes ahead.
void CBrenvikFlexDlg::PrepareAndStartFeeding() {
  const AString rearEndorser = m_varrow.GetGenericOption("OptionalDevices", "NeedRearEndorser");
  const AString fixed = m_varrow.GetDriverOption("VarrowZiveDod", "FixedEndorseString");
  if (rearEndorser.CompareNoCase("true") == 0) {
    m_varrow.SetEndorsementText(1, 1, fixed);
    // -1 means the user set no counter. A value of 25 is sent as "SetPageCount(25)", and only if
    // the rear endorser is switched on.
    if (m_itemCounter != -1) {
      AString command;
      command.Format("SetPageCount(%d)", m_itemCounter);
      if (m_varrow.SendPassThrough(command) != "VDX_OK")
        FrameMessageBox("Unable to set the page count.", nullptr, MB_OK | MB_ICONINFORMATION);
    }
  }
  if (m_varrow.GetDriverOption("VirtualEndorsement", "Mode").CompareNoCase("On") == 0) {
    if (m_varrow.SendPassThrough("SetVirtualEndorse(\"ITEM COUNT <C>\")") != "VDX_OK")
      FrameMessageBox("Unable to set the virtual endorsement.", nullptr, MB_OK | MB_ICONINFORMATION);
    if (m_varrow.SendPassThrough("vSetPageCount(100)") != "VDX_OK")
      FrameMessageBox("Unable to set the virtual page count.", nullptr, MB_OK | MB_ICONINFORMATION);
  }
  // The needs are read once per run and kept, so the item handlers need not ask the control again
  // for each item. Option names count from 1 and the arrays from 0: NeedFrontImage1 goes to
  // m_needFront[0].
  m_needOcr = GenericTrue("OptionalDevices", "NeedOcr");
  for (int i = 0; i < 3; ++i) {
    AString front, rear;
    front.Format("NeedFrontImage%d", i + 1);
    rear.Format("NeedRearImage%d", i + 1);
    m_needFront[i] = GenericTrue("OptionalDevices", front);
    m_needRear[i] = GenericTrue("OptionalDevices", rear);
  }
  m_varrow.StartFeeding(m_feedSource.CompareNoCase("ManualDrop") == 0 ? FeedSourceManualDrop : FeedSourceMainHopper,
                       m_oneItem);
}

void CBrenvikFlexDlg::OnEvent7(DISPPARAMS*) {
  m_varrow.RunEvent63();
  m_varrow.RunEvent62();
}

void CBrenvikFlexDlg::OnFeedingStarted(DISPPARAMS*) {
  // The count starts over here and grows in OnNewItem; RunEndNotice uses it to spot a run without
  // items.
  m_itemsThisRun = 0;
  EnableCommand(ID_SCAN_STOPSCANNING, true);
  m_itemData.ClearItemData();
  m_itemData.EnableOcr(m_needOcr);
  m_itemData.ShowItemWindow();
}

void CBrenvikFlexDlg::OnNewItem(DISPPARAMS*) {
  ++m_itemsThisRun;
  m_itemData.ClearItemData();
  m_itemData.SetItemNumber(m_varrow.GetItemNumber());
}

void CBrenvikFlexDlg::OnItemUpstreamData(DISPPARAMS*) {
  m_itemData.SetMicrText(m_varrow.GetMicrText(1));
  m_varrow.OpenItemData(1);
  const AString avg = m_varrow.SendPassThrough("GetLastDocumentThickness()");
  const AString max = m_varrow.SendPassThrough("GetLastDocumentThicknessMax()");
  const AString min = m_varrow.SendPassThrough("GetLastDocumentThicknessMin()");
  AString thickness;
  thickness.Format("Avg: %s, Max: %s, Min: %s", avg.c_str(), max.c_str(), min.c_str());
  m_itemData.SetThickness(thickness);
  // Both options must be on. Without a defect the status text is emptied, and ReportDefects writes
  // the details to the host's log.
  if (GenericTrue("OptionalDevices", "NeedIQA") && GenericTrue("OptionalDevices", "NeedIQAUpstream")) {
    m_itemData.SetStatusText(m_varrow.HasIqaDefect() ? "IQA Defect Present (see log for details)" : "");
    ReportDefects();
  }
}

void CBrenvikFlexDlg::OnItemFinished(DISPPARAMS*) {
  // Only state 2, which the message calls VarrowItemInPocket, goes on; for other states no images
  // are fetched and no fields are filled.
  if (m_varrow.GetItemState() != 2) {
    m_varrow.ReportInfo("Item state != \"VarrowItemInPocket\"; ignoring item.");
    return;
  }
  ProcessItemImages();
  if (m_needOcr) m_itemData.SetOcrText(m_varrow.GetOcrText(1));
  if (!GenericTrue("OptionalDevices", "NeedRearEndorser")) {
    m_itemData.SetLastEndorseText("Rear endorser is not enabled . . .");
  } else {
    m_itemData.SetLastEndorseText(m_varrow.SendPassThrough("GetLastEndorseText()"));
    m_varrow.SendPassThrough("GetLastImprintedCounter()");
    m_varrow.SendPassThrough("GetImprinterCounter()");
  }
  m_varrow.GetMicrText(1);
  if (GenericTrue("OptionalDevices", "NeedIQA")) {
    m_varrow.SendPassThrough("GetQelIQABrightnessResult()");
    m_varrow.SendPassThrough("GetQelIQABrightnessValue()");
    m_varrow.SendPassThrough("GetQelIQAFileSizeResult()");
    m_varrow.SendPassThrough("GetQelIQAFileSizeValue()");
    if (GenericTrue("OptionalDevices", "NeedIQADownstream")) {
      m_itemData.SetStatusText(m_varrow.HasIqaDefect() ? "IQA Defect Present (see log for details)" : "");
      ReportDefects();
    }
  }
}

// Prefix "C:\scan\a", item 12 and image 3 give "C:\scan\a_00012_03.tif".
bool CBrenvikFlexDlg::ImageFileName(const char* prefix, long item, int k, AString* name) {
  char buffer[MAX_PATH];
  const int n = snprintf(buffer, sizeof buffer, "%s_%05ld_%02d.tif", prefix, item, k);
  *name = n < 0 ? AString(prefix) : AString(buffer);
  // snprintf answers the length it needed, so a name of 260 characters or more does not fit the
  // buffer and gives false. The shortened text still goes to name for the error message.
  return n >= 0 && n < int(sizeof buffer);
}

// Works in two passes: first it collects address and length of each wanted image, then it saves
// and shows them. The bytes are neither copied nor freed here.
void CBrenvikFlexDlg::ProcessItemImages() {
  struct Found {
    const uint8_t* bytes;
    long length;
  };
  std::vector<Found> images;
  // Front and rear alternate for each image number, and this order decides the file numbers and
  // windows.
  const struct {
    int side, image;
    bool need;
  } slots[] = {{0, 0, m_needFront[0]}, {1, 0, m_needRear[0]}, {0, 1, m_needFront[1]},
               {1, 1, m_needRear[1]},  {0, 2, m_needFront[2]}, {1, 2, m_needRear[2]}};
  for (const auto& slot : slots) {
    if (!slot.need) continue;
    const long n = m_varrow.GetImageByteCount(slot.side, slot.image);
    // A missing image is reported and takes no number. If front 1, rear 1 and front 2 are wanted
    // and rear 1 is missing, front 2 becomes image 2.
    if (n <= 0) {
      m_varrow.ReportError("Couldn't get image info that was requested.");
      continue;
    }
    images.push_back({m_varrow.GetImageAddress(slot.side, slot.image), n});
  }
  for (size_t i = 0; i < images.size(); ++i) {
    const int k = int(i) + 1;
    // A null address is skipped here, after numbering, so later images keep their numbers.
    if (!images[i].bytes) continue;
    if (!m_pathPrefix.IsEmpty()) {
      AString name;
      const bool fits = ImageFileName(m_pathPrefix, m_varrow.GetItemNumber(), k, &name);
      BinaryFile file;
      if (fits && file.Open(name, BinaryFile::Create | BinaryFile::WriteOnly)) {
        file.Write(images[i].bytes, UINT(images[i].length));
        file.Close();
      } else {
        m_varrow.ReportError(AString("Couldn't open file for writing: ") + name);
      }
    }
    // Images beyond the window count are still saved but not shown: with two windows, image 3 goes
    // to disk only. Windows count from 0, images from 1.
    if (k <= m_windowCount) ShowImage(k - 1, images[i].bytes, size_t(images[i].length));
  }
}

void CBrenvikFlexDlg::ShowImage(int window, const uint8_t* bytes, size_t length) {
  FlexImage& image = m_images[window];
  // Emptied first, so that the previous item's picture does not stay if decoding fails.
  image.Clear();
  // A separate variable, because GetJpegData overwrites it while the fallback below still needs
  // the original length.
  size_t jpegLength = length;
  const uint8_t* jpeg = m_tiff.GetJpegData(bytes, &jpegLength, 0);
  if (jpeg && jpegLength) {
    image.Decode(jpeg, jpegLength, FlexImage::Jpeg);
  } else {
    // When no JPEG block could be assembled, the format is taken from the bytes themselves.
    const int format = m_sniffer.GetFormat(bytes, length);
    image.Decode(bytes, length, format);
  }
  RedrawWindow(m_hWnd, nullptr, nullptr, RDW_ERASE | RDW_INVALIDATE | RDW_UPDATENOW);
}

// Asks for 14 tests on 2 sides and 3 images, 84 calls in all, and logs a line for each result of
// 1.
void CBrenvikFlexDlg::ReportDefects() {
  for (long test = 1; test <= 14; ++test)
    for (long side = 0; side <= 1; ++side)
      for (long image = 0; image <= 2; ++image)
        if (m_varrow.GetDefectResult(side, image, test, 1) == 1) {
          AString text;
          text.Format("%s %s defect present.", side == 0 ? "Front" : "Rear",
                      m_varrow.GetDefectText(side, image, test, 1).c_str());
          m_varrow.ReportInfo(text);
        }
}

// Closes the program only from the change-options or shut-down state. While feeding, or in another
// state, it explains why not and leaves the window open.
void CBrenvikFlexDlg::CloseProgram() {
  const long state = m_varrow.GetTransportState();
  if (state == TransportFeeding) {
    FrameMessageBox("Please stop feeding before exiting the application.");
  } else if (state == TransportChangeOptions || state == TransportShutDown) {
    m_varrow.ShutDownTransport();
    EndDialog(IDOK);
  } else {
    FrameMessageBox("Varrow is not in the correct state to shutdown.");
  }
}

// ---- menu commands ----

void CBrenvikFlexDlg::OnSettings() {
  CSettingsDlg sheet(&m_varrow, this);
  sheet.DoModal();
}

// Only the path prefix is carried into the next dialog; the other settings start from its
// defaults. Cancelling keeps the earlier values and starts nothing. EnableOptions merely begins
// the sequence: StartFeeding is called later, from OnReadyToFeed.
void CBrenvikFlexDlg::OnBeginBatch() {
  CStartBatchDlg dialog(&m_varrow, this);
  dialog.m_pathPrefix = m_pathPrefix;
  if (dialog.DoModal() != IDOK) return;
  m_pathPrefix = dialog.m_pathPrefix;
  m_oneItem = dialog.m_oneItem;
  m_itemCounter = dialog.m_itemCounter;
  m_feedSource = dialog.m_feedSource;
  m_varrow.EnableOptions();
}

void CBrenvikFlexDlg::OnStopScanning() { m_varrow.StopFeeding(); }

void CBrenvikFlexDlg::OnItemDataWindow() {
  // The menu mark is set from the state after the switch.
  const bool shown = m_itemData.ToggleItemWindow();
  if (HMENU menu = GetMenu(m_hWnd))
    CheckMenuItem(menu, ID_VIEW_ITEMDATAWINDOW, MF_BYCOMMAND | (shown ? MF_CHECKED : MF_UNCHECKED));
}
