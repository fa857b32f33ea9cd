// The test program's main dialog: the host's control, the batch run from the menu, up to six item
// images shown and saved, the item data window, the settings sheet.
#pragma once
#include <string>
#include <vector>

#include "batch_dialogs.h"
#include "flex_image.h"
#include "qv_image_format.h"
#include "varrow.h"
#include "appframe.h"

class CBrenvikFlexDlg : public CDialog {
 public:
  CBrenvikFlexDlg();
  ~CBrenvikFlexDlg() override;

  BOOL OnInitDialog() override;
  void ExchangeData(DataExchange& dx) override;
  void OnOK() override { CloseProgram(); }
  void OnCancel() override { CloseProgram(); }

  // Event handlers of control 1060.
  void OnTransportStateChanged(DISPPARAMS* params);
  void OnTransportDead(DISPPARAMS* params);
  void OnChangeOptionsState(DISPPARAMS* params);
  void OnEnablingOptions(DISPPARAMS* params);
  void OnReadyToFeed(DISPPARAMS* params);
  void OnEvent7(DISPPARAMS* params);
  void OnFeedingStarted(DISPPARAMS* params);
  void OnNewItem(DISPPARAMS* params);
  void OnItemUpstreamData(DISPPARAMS* params);
  void OnItemFinished(DISPPARAMS* params);

  void SetWindowCount(int count);
  void LayoutImageWindows();
  void ProcessItemImages();
  void ShowImage(int window, const uint8_t* bytes, size_t length);
  void ReportDefects();
  void CloseProgram();

  // The drawn size of a w by h image in an rw by rh frame (the fit rule).
  static SIZE FitImage(int imageWidth, int imageHeight, int frameWidth, int frameHeight);
  // The frame rectangles (x, y, width, height) for a window count in an outer size.
  static std::vector<RECT> FrameLayout(int count, int outerWidth, int outerHeight);
  // The state text without its leading letters of "Transport".
  static AString TrimStateText(const char* text);
  // The window count of a stored "LastNumWindows": 1 to 6, else 6.
  static int WindowCountFromOption(const char* stored);
  // What the user is told when a run has ended: the exception with its text and the driver's
  // status, or that no item came ("" when neither).
  static AString RunEndNotice(bool exception, int items, const char* exceptionText);
  // The image file name, or false when it does not fit.
  static bool ImageFileName(const char* prefix, long item, int k, AString* name);

  CVarrow m_varrow;
  FlexImage m_images[6];
  bool m_needFront[3] = {}, m_needRear[3] = {}, m_needOcr = false;
  CItemDataDlg m_itemData;
  AString m_pathPrefix;
  int m_oneItem = 0;
  int m_itemCounter = -1;
  int m_itemsThisRun = 0;
  AString m_feedSource = "MainHopper";
  AString m_caption;
  int m_layoutMode = 0;
  HICON m_icon = nullptr;
  bool m_initialised = false;
  int m_windowCount = 6;
  QvTiffImage m_tiff;
  CQvImageFileFormatReader m_sniffer;

 private:
  void OnPaint();
  void OnSize(UINT type, int width, int height);
  void OnWindows(UINT id);
  void OnSettings();
  void OnBeginBatch();
  void OnStopScanning();
  void OnItemDataWindow();
  void EnterStartupMode(const char* text);
  void LeaveStartupMode();
  void PlaceStartupBand();
  void EnableAllMenuItems(bool enable);
  void EnableCommand(UINT id, bool enable);
  bool GenericTrue(const char* section, const char* key);
  void PrepareAndStartFeeding();

  KT_DECLARE_MESSAGES()
};
