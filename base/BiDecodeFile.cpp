// The decoder's file access. (Bound to the library's file class once it is in the tree.)
#include "BiDecode.h"

long CBiDecode::Read(void*, long) { return 0; }
long CBiDecode::Seek(long, int) { return -1; }
