/* UTF-8 <-> UTF-16LE/BE and UTF-8 -> UTF-8, nothing else (see iconv.h). */
#include "iconv.h"

#include <errno.h>
#include <stdint.h>
#include <string.h>

/* Under other names beside the C library's, to be compared with it. */
#ifdef ZELVO_ICONV_COMPARED
#define ZELVO_ICONV_NAME(n) mini_##n
#else
#define ZELVO_ICONV_NAME(n) n
#endif

enum { U8 = 1, U16LE = 2, U16BE = 3 };
enum { PAST_UNICODE = -1 };

static int encoding(const char* name) {
  if (!name) return 0;
  /* names are matched without case, the way the C library matches them */
  char lower[16];
  size_t n = strlen(name);
  if (n >= sizeof lower) return 0;
  for (size_t i = 0; i <= n; ++i) lower[i] = (char)(name[i] >= 'A' && name[i] <= 'Z' ? name[i] + 32 : name[i]);
  if (!strcmp(lower, "utf-8") || !strcmp(lower, "utf8")) return U8;
  if (!strcmp(lower, "utf-16le")) return U16LE;
  if (!strcmp(lower, "utf-16be")) return U16BE;
  return 0;
}

iconv_t ZELVO_ICONV_NAME(iconv_open)(const char* tocode, const char* fromcode) {
  int to = encoding(tocode), from = encoding(fromcode);
  if (!to || !from || (to != U8 && from != U8)) {
    errno = EINVAL;
    return (iconv_t)-1;
  }
  return (iconv_t)(intptr_t)(from * 4 + to);
}

int ZELVO_ICONV_NAME(iconv_close)(iconv_t cd) {
  (void)cd;
  return 0;
}

/* One code point read from in; 0 with *cp set and *used its length, or an
   errno value. */
static int decode(int from, const unsigned char* in, size_t left, uint32_t* cp, size_t* used) {
  if (from == U8) {
    unsigned c = in[0];
    size_t n;
    uint32_t v, min;
    if (c < 0x80) {
      *cp = c;
      *used = 1;
      return 0;
    }
    if (c >= 0xC2 && c <= 0xDF) n = 2, v = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, v = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, v = c & 0x07, min = 0x10000;
    else return EILSEQ;
    for (size_t i = 1; i < n; ++i) {
      if (i >= left) return EINVAL;
      if ((in[i] & 0xC0) != 0x80) return EILSEQ;
      v = (v << 6) | (in[i] & 0x3F);
      /* an overlong form or a surrogate shows by the second byte */
      if (i == 1 && ((n == 3 && (v < (min >> 6) || (v >= 0x360 && v <= 0x37F))) || (n == 4 && v < 0x10)))
        return EILSEQ;
    }
    /* Past U+10FFFF: refused once it would be written, as the C library does. */
    if (v > 0x10FFFF) return PAST_UNICODE;
    *cp = v;
    *used = n;
    return 0;
  }
  if (left < 2) return EINVAL;
  uint32_t u = from == U16LE ? (uint32_t)in[0] | (uint32_t)in[1] << 8 : (uint32_t)in[0] << 8 | in[1];
  if (u >= 0xDC00 && u <= 0xDFFF) return EILSEQ;
  if (u >= 0xD800 && u <= 0xDBFF) {
    if (left < 4) return EINVAL;
    uint32_t w = from == U16LE ? (uint32_t)in[2] | (uint32_t)in[3] << 8 : (uint32_t)in[2] << 8 | in[3];
    if (w < 0xDC00 || w > 0xDFFF) return EILSEQ;
    *cp = 0x10000 + ((u - 0xD800) << 10) + (w - 0xDC00);
    *used = 4;
    return 0;
  }
  *cp = u;
  *used = 2;
  return 0;
}

/* cp written to out in to's form; its length, or 0 when it does not fit. */
static size_t encode(int to, uint32_t cp, unsigned char* out, size_t room) {
  unsigned char b[4];
  size_t n;
  if (to == U8) {
    if (cp < 0x80) b[0] = (unsigned char)cp, n = 1;
    else if (cp < 0x800) b[0] = (unsigned char)(0xC0 | cp >> 6), b[1] = (unsigned char)(0x80 | (cp & 0x3F)), n = 2;
    else if (cp < 0x10000)
      b[0] = (unsigned char)(0xE0 | cp >> 12), b[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F)),
      b[2] = (unsigned char)(0x80 | (cp & 0x3F)), n = 3;
    else
      b[0] = (unsigned char)(0xF0 | cp >> 18), b[1] = (unsigned char)(0x80 | ((cp >> 12) & 0x3F)),
      b[2] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F)), b[3] = (unsigned char)(0x80 | (cp & 0x3F)), n = 4;
  } else {
    uint32_t units[2];
    size_t k = 0;
    if (cp >= 0x10000) units[k++] = 0xD800 + ((cp - 0x10000) >> 10), units[k++] = 0xDC00 + ((cp - 0x10000) & 0x3FF);
    else units[k++] = cp;
    n = 0;
    for (size_t i = 0; i < k; ++i) {
      b[n++] = (unsigned char)(to == U16LE ? units[i] & 0xFF : units[i] >> 8);
      b[n++] = (unsigned char)(to == U16LE ? units[i] >> 8 : units[i] & 0xFF);
    }
  }
  if (n > room) return 0;
  memcpy(out, b, n);
  return n;
}

size_t ZELVO_ICONV_NAME(iconv)(iconv_t cd, char** inbuf, size_t* inbytesleft, char** outbuf, size_t* outbytesleft) {
  const int from = (int)(intptr_t)cd / 4, to = (int)(intptr_t)cd % 4;
  if (!inbuf || !*inbuf) return 0; /* no shift state to reset */
  while (*inbytesleft > 0) {
    uint32_t cp;
    size_t used, wrote;
    int err = decode(from, (const unsigned char*)*inbuf, *inbytesleft, &cp, &used);
    if (err == PAST_UNICODE) err = *outbytesleft < 4 ? E2BIG : EILSEQ;
    if (err) {
      errno = err;
      return (size_t)-1;
    }
    wrote = encode(to, cp, (unsigned char*)*outbuf, *outbytesleft);
    if (!wrote) {
      errno = E2BIG;
      return (size_t)-1;
    }
    *inbuf += used;
    *inbytesleft -= used;
    *outbuf += wrote;
    *outbytesleft -= wrote;
  }
  return 0;
}
