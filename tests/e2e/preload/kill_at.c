/* Loaded into a real host with LD_PRELOAD: the host kills itself with SIGKILL when it is about to rename
 * a file onto a path ending in $QZ_KILL_AT_RENAME, or put one in place without replacing (a link, or a
 * rename that refuses an existing target) at a path ending in $QZ_KILL_AT_LINK. A till's counters are
 * saved by renaming a finished temporary file onto "counters.actual.fprc", and a journal is put in place
 * without replacing, so this stops a host exactly between the proxy's reply and the counting, or between
 * the counting and the journal, which no timing could hit every time. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static void KillIfTarget(const char* variable, const char* path) {
  const char* suffix = getenv(variable);
  if (suffix == NULL || *suffix == '\0') return;
  const size_t length = strlen(path), wanted = strlen(suffix);
  if (length >= wanted && strcmp(path + length - wanted, suffix) == 0) raise(SIGKILL);
}

__attribute__((visibility("default"))) int rename(const char* from, const char* to) {
  KillIfTarget("QZ_KILL_AT_RENAME", to);
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(from, to);
}

__attribute__((visibility("default"))) int link(const char* from, const char* to) {
  KillIfTarget("QZ_KILL_AT_LINK", to);
  int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
  return real(from, to);
}

__attribute__((visibility("default"))) int renameat2(int fromFolder, const char* from, int toFolder,
                                                     const char* to, unsigned int flags) {
  KillIfTarget((flags & RENAME_NOREPLACE) ? "QZ_KILL_AT_LINK" : "QZ_KILL_AT_RENAME", to);
  int (*real)(int, const char*, int, const char*, unsigned int) =
      (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
  return real(fromFolder, from, toFolder, to, flags);
}
