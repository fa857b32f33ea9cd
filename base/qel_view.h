// The image view of QelOwView.dll as the driver drives it: a child window in a window of the
// application into which page images are drawn scaled to fit. Shared by the library and the
// driver's view binding.
#pragma once
#include <windows.h>

#include "qel_image_info.h"

class CImage;

// Slot order is the library's contract: 0 delete, 1 Create, 2 Close, 3 DisplayImage, 4 Display,
// 5 Refresh. Codes the view raises (1000 an image it cannot draw, 26 no memory) are thrown as int.
class CQelView {
 public:
  // Deletes the view with its window and off-screen bitmap.
  virtual void Delete() = 0;
  // Creates the view window as a child covering `parent`: 0, or 27 when it cannot be created.
  virtual int Create(HWND parent) = 0;
  // Destroys the window and the off-screen bitmap: 0.
  virtual int Close() = 0;
  // Display with the 52-byte record of an image object.
  virtual int DisplayImage(CImage* image);
  // Draws the image scaled to fit and repaints the window: 0, or 26 (memory); raises 1000 for an
  // image it cannot draw.
  virtual int Display(const QELIMAGEINFO* image) = 0;
  // Closes the window and creates it again on the same parent: 0.
  virtual int Refresh() = 0;

 protected:
  ~CQelView() {}
};

typedef CQelView*(__stdcall* PFN_VdxCreateViewClassObject)();
typedef void(__stdcall* PFN_VdxReleaseViewClassObject)(CQelView* view);
