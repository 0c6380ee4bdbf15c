// The programs open "<system dir>\\NAME" as on Windows. Programs linked
// with our layer have their fopen calls routed here (-Wl,--wrap=fopen),
// where a backslash becomes the '/' separator, and a file below the
// Windows folder of an offline installation (W32_WINDOWS_DIR) is found
// without regard to case, as Windows would find it.
#include "winpath.h"

#include <cstdio>
#include <string>

extern "C" {
FILE *__real_fopen(const char *path, const char *mode);
FILE *__wrap_fopen(const char *path, const char *mode);
}

FILE *__wrap_fopen(const char *path, const char *mode) {
  if (path == nullptr)
    return __real_fopen(path, mode);
  std::string p(path);
  for (char &c : p) {
    if (c == '\\')
      c = '/';
  }
  p = w32_windows_resolve(p);
  return __real_fopen(p.c_str(), mode);
}
