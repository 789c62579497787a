/*
 * A point-of-sale host in C: loads the fiscal driver with dlopen, opens the till, sells one receipt
 * (answering the SMAC question through the confirm callback), and runs an X and a Z report. Exits 0 only
 * when every call answered as a working till expects.
 *
 *   cc -std=c11 -Wall $(pkg-config --cflags qzfp) \
 *      -DQZFP_LIBRARY="\"$(pkg-config --variable=library qzfp)\"" host.c -o host
 *   ./host [--data-root DIR] [REQUEST_FOLDER [LIBRARY]]
 *
 * REQUEST_FOLDER holds open.xml, sale.xml, xreport.xml and zreport.xml (default: the current folder);
 * every {HANDLE} in them becomes the handle OPEN answered. LIBRARY overrides the library pkg-config named.
 * The till lives in a scratch data root made for the run unless --data-root or QZFP_DATA_ROOT names one:
 * never point it at a live till's. The VELMO Proxy (or velmo-proxy-sim) must be listening on
 * localhost:5001.
 */
#define _POSIX_C_SOURCE 200809L /* mkdtemp, setenv */
#include <dlfcn.h>
#include <qzfp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifndef QZFP_LIBRARY
#error "define QZFP_LIBRARY as the library's path: pkg-config --variable=library qzfp"
#endif

static QZFP_SysAllocStringLenProc sysAllocStringLen;
static QZFP_SysFreeStringProc sysFreeString;
static QZFP_SysStringLenProc sysStringLen;

/* UTF-8 to a new BSTR made by the library's allocator, with the helper of qzfp.h. */
static BSTR NewBstr(const char* aText) { return QZFP_BstrFromUtf8(sysAllocStringLen, aText); }

/* A BSTR as a new UTF-8 text (the caller frees it with free); the BSTR itself is freed here, since every
   text the library hands out is the host's to free. */
static char* TakeBstr(BSTR aText) {
  char* result = QZFP_Utf8FromBstr(sysStringLen, aText);
  sysFreeString(aText);
  return result;
}

/* Until told otherwise (QZFP_DATA_ROOT, or --data-root), the example keeps its till in a scratch folder
   of its own: on a live till the default data root holds the real till's counters, and this example would
   sell a test receipt through the real proxy and close the real day. Must happen before the library is
   loaded. Answers the data root, or NULL when no scratch folder could be made. */
static const char* ChooseDataRoot(const char* aGiven) {
  static char scratch[4096];
  if (aGiven != NULL) {
    setenv("QZFP_DATA_ROOT", aGiven, 1);
  } else if (getenv("QZFP_DATA_ROOT") == NULL || getenv("QZFP_DATA_ROOT")[0] == '\0') {
    const char* temporary =
        getenv("TMPDIR") != NULL && getenv("TMPDIR")[0] == '/' ? getenv("TMPDIR") : "/tmp";
    snprintf(scratch, sizeof scratch - 1, "%s/qzfp-example-XXXXXX", temporary);
    if (mkdtemp(scratch) == NULL) {
      perror("a scratch data root");
      return NULL;
    }
    strcat(scratch, "/");
    setenv("QZFP_DATA_ROOT", scratch, 1);
    printf("data root: %s (a scratch folder; give --data-root DIR or QZFP_DATA_ROOT for another)\n", scratch);
    return scratch;
  }
  printf("data root: %s\n", getenv("QZFP_DATA_ROOT"));
  return getenv("QZFP_DATA_ROOT");
}

/* The request file with every {HANDLE} replaced by aHandle; NULL when it cannot be read. */
static char* ReadRequest(const char* aFolder, const char* aName, int32_t aHandle) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", aFolder, aName);
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    perror(path);
    return NULL;
  }
  char text[65536];
  size_t length = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[length] = '\0';
  char handle[16];
  snprintf(handle, sizeof handle, "%d", (int)aHandle);
  char* result = malloc(length * 2 + 1);
  size_t n = 0;
  for (const char* p = text; *p != '\0';) {
    if (strncmp(p, "{HANDLE}", 8) == 0) {
      n += (size_t)sprintf(result + n, "%s", handle);
      p += 8;
    } else {
      result[n++] = *p++;
    }
  }
  result[n] = '\0';
  return result;
}

/* The cashier's answer to the SMAC question: here always Yes, counted so the run can tell it was asked. */
static int AnswerSmac(void* aUserData, const char* aTitle, const char* aMessage, unsigned aOptions,
                      unsigned aColorRgb) {
  int* asked = aUserData;
  ++*asked;
  printf("question \"%s\" / \"%s\" (buttons %u, colour %06X): Yes\n", aTitle, aMessage, aOptions, aColorRgb);
  return (aOptions & QZFP_CONFIRM_OPTION_YES) ? QZFP_CONFIRM_YES : QZFP_CONFIRM_CANCEL;
}

/* Runs one PROCESS... export; answers whether it answered 0 with an output holding aExpected. */
static int Process(void* aLibrary, const char* aExport, const char* aFolder, const char* aFile,
                   int32_t aHandle, const char* aExpected) {
  QZFP_ProcessProc call = (QZFP_ProcessProc)dlsym(aLibrary, aExport);
  char* text = ReadRequest(aFolder, aFile, aHandle);
  if (call == NULL || text == NULL) {
    free(text);
    return 0;
  }
  BSTR request = NewBstr(text);
  free(text);
  BSTR output = NULL, error = NULL;
  int32_t result = call(request, &output, &error);
  sysFreeString(request); /* the request stays the host's: the library copied it */
  char* outputText = TakeBstr(output);
  char* errorText = TakeBstr(error);
  printf("%s answered %d\n", aExport, (int)result);
  if (errorText != NULL && errorText[0] != '\0') printf("  error: %s\n", errorText);
  int expected = result == 0 && outputText != NULL && strstr(outputText, aExpected) != NULL;
  if (!expected) printf("  unexpected; the output was: %s\n", outputText != NULL ? outputText : "");
  free(outputText);
  free(errorText);
  return expected;
}

int main(int argc, char** argv) {
  const char* dataRoot = NULL;
  if (argc > 2 && strcmp(argv[1], "--data-root") == 0) {
    dataRoot = argv[2];
    argc -= 2;
    argv += 2;
  }
  const char* folder = argc > 1 ? argv[1] : ".";
  const char* libraryPath = argc > 2 ? argv[2] : QZFP_LIBRARY;
  if (ChooseDataRoot(dataRoot) == NULL) return 1;

  void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  sysAllocStringLen = (QZFP_SysAllocStringLenProc)dlsym(library, "SysAllocStringLen");
  sysFreeString = (QZFP_SysFreeStringProc)dlsym(library, "SysFreeString");
  sysStringLen = (QZFP_SysStringLenProc)dlsym(library, "SysStringLen");
  QZFP_OpenProc open = (QZFP_OpenProc)dlsym(library, "OPEN");
  QZFP_SetConfirmCallbackProc setConfirmCallback =
      (QZFP_SetConfirmCallbackProc)dlsym(library, "QZFP_SetConfirmCallback");
  if (!sysAllocStringLen || !sysFreeString || !sysStringLen || !open || !setConfirmCallback) {
    fprintf(stderr, "%s lacks an export\n", libraryPath);
    return 1;
  }
  int asked = 0;
  setConfirmCallback(AnswerSmac, &asked);

  char* text = ReadRequest(folder, "open.xml", 0);
  if (text == NULL) return 1;
  BSTR request = NewBstr(text);
  free(text);
  int32_t handle = 0;
  BSTR error = NULL;
  int32_t result = open(request, &handle, &error);
  sysFreeString(request);
  char* errorText = TakeBstr(error);
  printf("OPEN answered %d, handle %d%s%s\n", (int)result, (int)handle, errorText[0] ? ": " : "", errorText);
  free(errorText);
  int ok = result == 0 && handle > 0;

  ok = ok && Process(library, "PROCESSRECEIPT", folder, "sale.xml", handle, "<Number>");
  if (ok && asked != 1) {
    printf("the SMAC question was asked %d times, expected once\n", asked);
    ok = 0;
  }
  ok = ok && Process(library, "PROCESSXREPORT", folder, "xreport.xml", handle, "<XReport>");
  ok = ok && Process(library, "PROCESSZREPORT", folder, "zreport.xml", handle, "<ZReport>");

  setConfirmCallback(NULL, NULL);
  dlclose(library);
  printf(ok ? "host.c: a till day as expected\n" : "host.c: FAILED\n");
  return ok ? 0 : 1;
}
