/*
 * qzfp.h: the C interface of the fiscal processor driver QZFP_VELMO_10.so.
 *
 * A host does not link the library: it loads it with dlopen (its full path is the pkg-config variable
 * "library" of qzfp) and finds each function below with dlsym under its plain name. The pointer types
 * (the ..._Proc names) are the types to cast the dlsym results to.
 *
 * Every export answers 0 (success, the error text is null) or -1 (failure, the error text says why); a
 * null out-pointer is answered with -1 and nothing written.
 *
 * Texts are OLE strings (BSTR): a pointer to UTF-16LE code units, preceded by a 32-bit byte length and
 * followed by a 0 unit; a null BSTR is the empty text. Make every request with SysAllocStringLen (or
 * SysAllocString) and free it after the call; every out text is the host's to free with SysFreeString.
 * On entry the library sets the out texts to null without freeing what they held. QZFP_BstrFromUtf8 and
 * QZFP_Utf8FromBstr (at the end) convert between UTF-8 and BSTR.
 *
 * Usable from C (C11 or later) and C++.
 */
#ifndef QZFP_QZFP_H
#define QZFP_QZFP_H

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

typedef char16_t* BSTR;

/* The five exports. OPEN answers the handle that later requests carry in their Handle element. */
int32_t OPEN(BSTR aRequest, int32_t* aHandle, BSTR* aErrorText);
int32_t PROCESSRECEIPT(BSTR aRequest, BSTR* aOutput, BSTR* aErrorText);
int32_t PROCESSZREPORT(BSTR aRequest, BSTR* aOutput, BSTR* aErrorText);
int32_t PROCESSXREPORT(BSTR aRequest, BSTR* aOutput, BSTR* aErrorText);
int32_t PROCESSGETSTATUS(BSTR aRequest, BSTR* aOutput, BSTR* aErrorText);

typedef int32_t (*QZFP_OpenProc)(BSTR aRequest, int32_t* aHandle, BSTR* aErrorText);
/* PROCESSRECEIPT, PROCESSZREPORT, PROCESSXREPORT and PROCESSGETSTATUS. */
typedef int32_t (*QZFP_ProcessProc)(BSTR aRequest, BSTR* aOutput, BSTR* aErrorText);

/* The OLE string functions: the only allocator for texts that cross the boundary. */
BSTR SysAllocStringLen(const char16_t* aText, uint32_t aLength); /* aLength units copied from aText */
BSTR SysAllocString(const char16_t* aText);                      /* a copy of a 0-terminated text */
void SysFreeString(BSTR aText);                                  /* null is ignored */
uint32_t SysStringLen(BSTR aText);                               /* length in UTF-16 units */
uint32_t SysStringByteLen(BSTR aText);                           /* length in bytes */

typedef BSTR (*QZFP_SysAllocStringLenProc)(const char16_t* aText, uint32_t aLength);
typedef BSTR (*QZFP_SysAllocStringProc)(const char16_t* aText);
typedef void (*QZFP_SysFreeStringProc)(BSTR aText);
typedef uint32_t (*QZFP_SysStringLenProc)(BSTR aText);
typedef uint32_t (*QZFP_SysStringByteLenProc)(BSTR aText);

/* The answers of a question (the callback's result, and the window helper's exit status). Any other
   answer counts as Cancel. */
#define QZFP_CONFIRM_YES 0
#define QZFP_CONFIRM_NO 1
#define QZFP_CONFIRM_CANCEL 2
/* The buttons a question offers: bits of the callback's aOptions. The SMAC question offers Yes and No. */
#define QZFP_CONFIRM_OPTION_YES (1u << QZFP_CONFIRM_YES)
#define QZFP_CONFIRM_OPTION_NO (1u << QZFP_CONFIRM_NO)
#define QZFP_CONFIRM_OPTION_CANCEL (1u << QZFP_CONFIRM_CANCEL)

/* The host's answerer of the library's questions (the SMAC question of every receipt that goes to the
   VELMO Proxy), shown in the host's own windows. Called on the thread that made the library call; blocks
   until the cashier answers. aTitle and aMessage are UTF-8 and valid during the call only; aColorRgb is
   the body colour as 0xRRGGBB. Answers one of the QZFP_CONFIRM_ values. */
typedef int (*QZFP_ConfirmCallback)(void* aUserData, const char* aTitle, const char* aMessage,
                                    unsigned aOptions, unsigned aColorRgb);
/* Registers the answerer; a null aCallback removes it (the window helper qzfp-confirm then asks). */
void QZFP_SetConfirmCallback(QZFP_ConfirmCallback aCallback, void* aUserData);
typedef void (*QZFP_SetConfirmCallbackProc)(QZFP_ConfirmCallback aCallback, void* aUserData);

/* ------------------------------------------------------------------------------------------------------
   Text helpers for hosts whose texts are UTF-8. The library is loaded with dlopen, so each helper takes
   the library's own OLE string function it needs (found with dlsym): a BSTR the library reads or frees
   must come from its allocator.
   ------------------------------------------------------------------------------------------------------ */

/* A new BSTR of aLength bytes of UTF-8 at aText, made with the library's SysAllocStringLen (aAlloc); the
   host frees it with SysFreeString after the call. A byte sequence that is not UTF-8 becomes U+FFFD.
   Answers NULL only when memory runs out (the empty text gives an empty BSTR). */
static inline BSTR QZFP_BstrFromUtf8N(QZFP_SysAllocStringLenProc aAlloc, const char* aText, size_t aLength) {
  const unsigned char* in = (const unsigned char*)aText;
  char16_t* units = (char16_t*)malloc((aLength + 1) * sizeof(char16_t));
  size_t count = 0, i = 0;
  BSTR result;
  if (units == NULL) return NULL;
  while (i < aLength) {
    unsigned char lead = in[i];
    uint32_t point = 0xFFFD, least = 0;
    size_t extra = 0, k;
    if (lead < 0x80) {
      point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      extra = 1, point = lead & 0x1Fu, least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      extra = 2, point = lead & 0x0Fu, least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      extra = 3, point = lead & 0x07u, least = 0x10000;
    }
    for (k = 1; k <= extra; ++k) {
      if (i + k >= aLength || (in[i + k] & 0xC0u) != 0x80u) break;
      point = (point << 6) | (in[i + k] & 0x3Fu);
    }
    if (k <= extra || point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
      point = 0xFFFD; /* a broken sequence costs its first byte only; the rest is read again */
      extra = 0;
    }
    i += extra + 1;
    if (point >= 0x10000) {
      units[count++] = (char16_t)(0xD800 + ((point - 0x10000) >> 10));
      units[count++] = (char16_t)(0xDC00 + ((point - 0x10000) & 0x3FF));
    } else {
      units[count++] = (char16_t)point;
    }
  }
  result = aAlloc(units, (uint32_t)count);
  free(units);
  return result;
}

/* The same for a 0-terminated text. */
static inline BSTR QZFP_BstrFromUtf8(QZFP_SysAllocStringLenProc aAlloc, const char* aText) {
  return QZFP_BstrFromUtf8N(aAlloc, aText != NULL ? aText : "", aText != NULL ? strlen(aText) : 0);
}

/* The text of aText as new 0-terminated UTF-8 (the host frees it with free()); aLength is the library's
   SysStringLen. A null BSTR is the empty text; a lone surrogate becomes U+FFFD. aText itself is not freed:
   a text the library handed out is the host's to free with SysFreeString. Answers NULL only when memory
   runs out. */
static inline char* QZFP_Utf8FromBstr(QZFP_SysStringLenProc aLength, BSTR aText) {
  uint32_t units = aText != NULL ? aLength(aText) : 0, i;
  char* out = (char*)malloc((size_t)units * 3 + 1);
  size_t n = 0;
  if (out == NULL) return NULL;
  for (i = 0; i < units; ++i) {
    uint32_t point = aText[i];
    if (point >= 0xD800 && point <= 0xDBFF && i + 1 < units && aText[i + 1] >= 0xDC00 &&
        aText[i + 1] <= 0xDFFF) {
      point = 0x10000 + ((point - 0xD800) << 10) + (uint32_t)(aText[++i] - 0xDC00);
    } else if (point >= 0xD800 && point <= 0xDFFF) {
      point = 0xFFFD;
    }
    if (point < 0x80) {
      out[n++] = (char)point;
    } else if (point < 0x800) {
      out[n++] = (char)(0xC0 | (point >> 6));
      out[n++] = (char)(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
      out[n++] = (char)(0xE0 | (point >> 12));
      out[n++] = (char)(0x80 | ((point >> 6) & 0x3F));
      out[n++] = (char)(0x80 | (point & 0x3F));
    } else {
      out[n++] = (char)(0xF0 | (point >> 18));
      out[n++] = (char)(0x80 | ((point >> 12) & 0x3F));
      out[n++] = (char)(0x80 | ((point >> 6) & 0x3F));
      out[n++] = (char)(0x80 | (point & 0x3F));
    }
  }
  out[n] = '\0';
  return out;
}

#ifdef __cplusplus
}
#endif

#endif /* QZFP_QZFP_H */
