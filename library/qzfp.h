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
 * On entry the library sets the out texts to null without freeing what they held.
 *
 * Usable from C (C11 or later) and C++.
 */
#ifndef QZFP_QZFP_H
#define QZFP_QZFP_H

#include <stdint.h>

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

#ifdef __cplusplus
}
#endif

#endif /* QZFP_QZFP_H */
