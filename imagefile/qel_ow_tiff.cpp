// The TIFF writer library: TIFF writers and in-memory Group 4 coders.
#include <windows.h>

#include <new>

#include "writer_objects.h"

using imagefile::CTiffCompWriter;
using imagefile::CTiffWriter;

extern "C" {

// The file type is ignored, so 2 or 8 also yields a TIFF writer; null means memory ran out.
CImageFile* __stdcall CreateImageFileClassObject(int32_t) {
  return new (std::nothrow) CTiffWriter;
}

void __stdcall DeleteImageFileClassObject(CImageFile* object) { delete object; }

// Only kind chooses: 1 gives a file writer, 0 an in-memory coder, anything else null.
CImageFile* __stdcall CreateCompImageFileClassObject(int32_t kind, int32_t) {
  if (kind == 1) return CreateImageFileClassObject(1);
  if (kind == 0) return new (std::nothrow) CTiffCompWriter(0);
  return nullptr;
}

void __stdcall DeleteCompImageFileClassObject(CImageFile* object) {
  DeleteImageFileClassObject(object);
}

}  // extern "C"
