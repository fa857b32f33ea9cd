// The decoder's file access in the fuzzing tree: a harness subclasses CBiDecode over memory, so
// the base class's own read and seek (through CQelFile in the product) are never reached.
#include "bi_decode.h"

long CBiDecode::Read(void*, long) { return 0; }
long CBiDecode::Seek(long, int) { return -1; }
