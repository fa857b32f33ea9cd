// A driver module for the tracer's type lookup: VdxParGetType answers the types of a few ids.
#include <windows.h>

extern "C" int __stdcall VdxParGetType(int id, int* type) {
  switch (id) {
    case 6: *type = 4; return 0;    // a number
    case 15: *type = 2; return 0;   // a text
    case 9: *type = 5; return 0;    // a rational
    case 100: *type = 3; return 0;  // another type
    default: return 27;
  }
}
