// The line graph window that the sensor dialogs draw sensor lines into, and its zoom window.
#pragma once
#include <windows.h>

#include <cstdint>

#include "appframe.h"
#include "line_profile.h"

class CGraphZoomDlg;

// A plot of one line (yellow) or three (red, green, blue) over a black background with a white
// frame and red grid lines. Owners attach it to a static control, call CreateBuffer once, set the
// full scale and draw, also from their worker threads: the picture is made off-screen and the
// window only copies it when it paints.
class CGraphWnd : public CWnd {
 public:
  CGraphWnd();
  ~CGraphWnd() override;

  CLineProfile m_Profile;             // the last line drawn (the red one of three)
  uint32_t m_nGridDivisions = 100;
  uint32_t m_nFullScale = 0;          // 0: only the background is drawn
  // A double-click opens the zoom window on this graph's line.
  bool m_bZoom = true;

  void CreateBuffer();
  void SetProfile(const CLineProfile& profile, int method, int scale);
  void SetProfiles(const CLineProfile& red, const CLineProfile& green, const CLineProfile& blue, int method);
  // Copies the off-screen picture to `dc` at 0,0 (what the window paints); false without one.
  bool CopyPicture(HDC dc);
  // A copy of the last line drawn.
  CLineProfile CurrentLine();

  // The zoom window's own graph: a double-click closes its window, a click starts dragging it.
  void MakeZoomGraph(CGraphZoomDlg* owner) { m_zoomOwner = owner; }

  void OnPaint();
  void OnSize(UINT type, int width, int height);
  void OnDestroyWindow();
  void OnDoubleClick(UINT flags, POINT point);
  void OnButtonDown(UINT flags, POINT point);
  void OnTimer(UINT_PTR id);
  KT_DECLARE_MESSAGES()

 private:
  void Lock();
  void Unlock();
  void DrawBackground();
  // The values as drawn: resampled to the width and scaled to the height.
  CLineProfile Scaled(const CLineProfile& profile, int method, int width, int height) const;
  void DrawLine(const CLineProfile& scaled, COLORREF colour, int height);
  void MakeBitmap();

  HDC m_memory = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_oldBitmap = nullptr;
  RECT m_rcClient = {};
  volatile LONG m_lBusy = 0;
  CGraphZoomDlg* m_zoomOwner = nullptr;  // set on the zoom window's graph
  CGraphZoomDlg* m_zoom = nullptr;       // the open zoom window of this graph
};

// A static control showing a picture of its own size, filled with the button-face colour.
class CCanvasStatic : public CWnd {
 public:
  ~CCanvasStatic() override;
  void Prepare();
  void OnPaint();
  void OnDestroyWindow();
  KT_DECLARE_MESSAGES()

 private:
  HDC m_memory = nullptr;
  HBITMAP m_bitmap = nullptr;
  HGDIOBJ m_oldBitmap = nullptr;
};

// The pop-up that shows a graph's line enlarged; the opening graph keeps feeding it its newest
// line. The left button drags it; a double-click on its graph closes it.
class CGraphZoomDlg : public CDialog {
 public:
  CGraphZoomDlg();
  BOOL OnInitDialog() override;
  void OnTimer(UINT_PTR id);
  void OnMouseMove(UINT flags, POINT point);
  void OnButtonDown(UINT flags, POINT point);
  void OnButtonUp(UINT flags, POINT point);
  void OnDestroyWindow();
  KT_DECLARE_MESSAGES()

  // Called by the opening graph (same thread).
  void Feed(const CLineProfile& line);
  bool RedrawPending() const { return m_pending != 0; }
  void StartDrag();

  CGraphWnd m_graph;
  CCanvasStatic m_canvas;

 private:
  CLineProfile m_line;
  bool m_hasLine = false;
  volatile LONG m_pending = 0;
  bool m_dragging = false;
  POINT m_dragStart = {};
  RECT m_dragWindow = {};
};
