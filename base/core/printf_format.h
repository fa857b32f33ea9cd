// The format check of our printf-like functions. Their texts are formatted by the C runtime's
// vsnprintf, which under mingw-w64 takes the C99 forms (%zu, %lld); the check must judge them
// by those forms, not by the older runtime's.
#pragma once
#include <cstdio>

#ifdef __MINGW_PRINTF_FORMAT
#define KT_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(__MINGW_PRINTF_FORMAT, format_index, first_arg)))
#else
#define KT_PRINTF_FORMAT(format_index, first_arg) __attribute__((format(printf, format_index, first_arg)))
#endif
