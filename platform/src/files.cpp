// The programs open "<system dir>\\NAME" as on Windows. Programs linked
// with our layer have their fopen calls routed here (-Wl,--wrap=fopen),
// where a backslash becomes the '/' separator.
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
  if (p.find('\\') == std::string::npos)
    return __real_fopen(path, mode);
  for (char &c : p) {
    if (c == '\\')
      c = '/';
  }
  return __real_fopen(p.c_str(), mode);
}
