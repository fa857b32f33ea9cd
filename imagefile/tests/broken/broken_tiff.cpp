// A TIFF writer library that lacks its delete export, for the binding tests.
#include <cstdint>

class CImageFile;

extern "C" CImageFile* __stdcall CreateImageFileClassObject(int32_t) { return nullptr; }
