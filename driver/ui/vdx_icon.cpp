// The "VdxIcon" picture controls of the brightness and contrast rows, and the use count that
// keeps their window class registered while a dialog entry point runs.
#include <windows.h>

#include <cstring>

#include "driver_module.h"
#include "vdx_dialog.h"

namespace {

// Captions, not control ids, choose the picture. The name must match the class that the dialog
// templates ask for, and registering and unregistering both use this one string.
const char kIconClass[] = "VdxIcon";

// The lock is built on first use, and the static initialiser makes a second thread wait until it
// is ready. Both use-count functions take it around the count and the registration together.
CRITICAL_SECTION& UseLock() {
  static CRITICAL_SECTION lock;
  static bool made = [] {
    InitializeCriticalSection(&lock);
    return true;
  }();
  (void)made;
  return lock;
}
// Goes from 0 to 1 when the class is registered and back to 0 when it is removed; changed under
// UseLock.
int g_uses = 0;
bool g_registered = false;

void Line(HDC dc, int x1, int y1, int x2, int y2) {
  MoveToEx(dc, x1, y1, nullptr);
  LineTo(dc, x2, y2);
}

// A sun: eight rays around a disc (light: white disc of radius d/4; dark: grey of d/6).
void DrawBrightness(HDC dc, int S, bool light) {
  // The last bit is forced on so that the diameter is odd and the sun has a middle pixel. For S =
  // 33 the light sun gets 34 * 15 / 16 = 31 and the dark one 34 * 14 / 16 = 29.
  int d = ((S + 1) * (light ? 15 : 14) / 16) | 1;
  int margin = (S - d) / 2;
  // Rounds d / 32 up, so the pen is 1 wide up to d = 32 and 2 wide from 33.
  int penWidth = (d + 31) / 32;
  HPEN pen = CreatePen(PS_SOLID, penWidth, RGB(0, 0, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  const int left = margin, top = margin, right = margin + d, bottom = margin + d;
  const int cx = margin + d / 2, cy = margin + d / 2;
  const int ray = d / 5;
  Line(dc, cx, top, cx, top + ray);
  Line(dc, cx, bottom, cx, bottom - ray);
  Line(dc, left, cy, left + ray, cy);
  Line(dc, right, cy, right - ray, cy);
  // Diagonal rays run from one sixth to two sixths of the way in from each corner: for d = 31,
  // from 5 to 10 pixels.
  const int k = d / 6;
  Line(dc, left + k, top + k, left + 2 * k, top + 2 * k);
  Line(dc, right - k, top + k, right - 2 * k, top + 2 * k);
  Line(dc, left + k, bottom - k, left + 2 * k, bottom - 2 * k);
  Line(dc, right - k, bottom - k, right - 2 * k, bottom - 2 * k);
  const int r = light ? d / 4 : d / 6;
  HBRUSH brush = CreateSolidBrush(light ? RGB(255, 255, 255) : RGB(0x80, 0x80, 0x80));
  HGDIOBJ oldBrush = SelectObject(dc, brush);
  // Ellipse leaves out the right and bottom edge of its box, so the extra 1 centres the disc on
  // (cx, cy).
  Ellipse(dc, cx - r, cy - r, cx + r + 1, cy + r + 1);
  // The old object goes back first, because GDI does not delete a brush or pen that is still
  // selected.
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

// A circle, its left half `left`, its right half `right`, with a black outline.
void DrawContrast(HDC dc, const RECT& client, bool high) {
  int s = client.right < client.bottom ? client.right : client.bottom;
  int a = s * 12 / 16;
  int x = (client.right - a) / 2, y = (client.bottom - a) / 2;
  int penWidth = (a + 31) / 32;
  HPEN pen = CreatePen(PS_SOLID, penWidth, RGB(0, 0, 0));
  HGDIOBJ oldPen = SelectObject(dc, pen);
  HBRUSH left = CreateSolidBrush(high ? RGB(255, 255, 255) : RGB(0xC0, 0xC0, 0xC0));
  HBRUSH right = CreateSolidBrush(high ? RGB(0, 0, 0) : RGB(0x80, 0x80, 0x80));
  HGDIOBJ oldBrush = SelectObject(dc, left);
  Ellipse(dc, x, y, x + a, y + a);
  SelectObject(dc, right);
  SetArcDirection(dc, AD_COUNTERCLOCKWISE);
  // Counterclockwise from bottom centre to top centre passes the right side, so the chord covers
  // the right half of the circle already filled with the left colour.
  Chord(dc, x, y, x + a, y + a, x + a / 2, y + a, x + a / 2, y);
  SelectObject(dc, oldBrush);
  DeleteObject(left);
  DeleteObject(right);
  SelectObject(dc, oldPen);
  DeleteObject(pen);
}

// The kind is fixed at creation from the caption and kept in the window's extra bytes. An unknown
// caption gives kind 0, which paints nothing.
LRESULT CALLBACK IconProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE: {
      const CREATESTRUCTA* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
      // A window name can be a resource ordinal instead of a pointer, and strcmp must not follow
      // that.
      const char* text = create && create->lpszName && !IS_INTRESOURCE(create->lpszName) ? create->lpszName : "";
      LONG kind = 0;
      if (std::strcmp(text, "BrightnessLight") == 0) kind = 1;
      else if (std::strcmp(text, "BrightnessDark") == 0) kind = 2;
      else if (std::strcmp(text, "ContrastHigh") == 0) kind = 3;
      else if (std::strcmp(text, "ContrastLow") == 0) kind = 4;
      SetWindowLongA(window, 0, kind);
      return 0;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC dc = BeginPaint(window, &paint);
      RECT client;
      GetClientRect(window, &client);
      const int S = (client.right + 1 < client.bottom + 1 ? client.right : client.bottom) + 1;
      switch (GetWindowLongA(window, 0)) {
        case 1: DrawBrightness(dc, S, true); break;
        case 2: DrawBrightness(dc, S, false); break;
        case 3: DrawContrast(dc, client, true); break;
        case 4: DrawContrast(dc, client, false); break;
        default: break;
      }
      // Runs for kind 0 too: the BeginPaint and EndPaint pair marks the area as painted, without
      // which WM_PAINT would keep coming.
      EndPaint(window, &paint);
      return 0;
    }
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

void AddIconClassUse() {
  EnterCriticalSection(&UseLock());
  if (g_uses++ == 0) {
    WNDCLASSEXA wc = {sizeof wc};
    wc.lpfnWndProc = &IconProc;
    // Room for the kind that IconProc stores at offset 0.
    wc.cbWndExtra = sizeof(LONG);
    wc.hInstance = GetDriverModule();
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.lpszClassName = kIconClass;
    // A class that is already there counts as registered. After any other failure the use still
    // counts, so the next attempt comes when the count has returned to 0.
    g_registered = RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }
  LeaveCriticalSection(&UseLock());
}

void ReleaseIconClassUse() {
  EnterCriticalSection(&UseLock());
  // A release without a matching use changes nothing. Windows of the class must be destroyed
  // before the last release, since Windows refuses to unregister a class in use.
  if (g_uses > 0 && --g_uses == 0 && g_registered) {
    UnregisterClassA(kIconClass, GetDriverModule());
    g_registered = false;
  }
  LeaveCriticalSection(&UseLock());
}

int GetIconClassUses() { return g_uses; }

bool IsIconClassRegistered() { return g_registered; }
