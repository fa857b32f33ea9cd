/*
 * Three stdcall functions with C linkage whose results are easily predicted.
 */
#include <windows.h>

extern "C" {
int __stdcall SampleAdd(int a, int b) { return a + b; }
int __stdcall SampleNeg(int a) { return -a; }
int __stdcall SampleHidden(void) { return 42; }
}
