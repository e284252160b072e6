/* The conversions poppler's C++ interface asks of iconv (UTF-8 and UTF-16),
   for a Windows build that has no iconv. Errors as the C library's: stop at
   the first bad sequence with EILSEQ, at a cut one at the end with EINVAL,
   and at a full output with E2BIG, the counts and pointers left past what
   was converted. */
#ifndef ZELVO_MINI_ICONV_H
#define ZELVO_MINI_ICONV_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void* iconv_t;

iconv_t iconv_open(const char* tocode, const char* fromcode);
size_t iconv(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft);
int iconv_close(iconv_t cd);

#ifdef __cplusplus
}
#endif

#endif
