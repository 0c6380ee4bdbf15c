// The system room linked alone: the system directory comes from
// W32_SYSTEM_DIR, and a path with backslashes opens through the layer's fopen.
#include "w32_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) {
    return 2;
  }
  setenv("W32_SYSTEM_DIR", argv[1], 1);
  char dir[512];
  UINT len = GetSystemDirectoryA(dir, sizeof dir);
  if (len != std::strlen(argv[1]) || std::strcmp(dir, argv[1]) != 0) {
    return 1;
  }

  char name[600];
  if (wsprintfA(name, "%s\\%s", dir, "ALONE.TXT") != lstrlenA(name)) {
    return 1;
  }
  FILE *out = std::fopen((std::string(argv[1]) + "/ALONE.TXT").c_str(), "wb");
  if (out == nullptr || std::fputs("alone", out) < 0 || std::fclose(out) != 0) {
    return 1;
  }
  char text[8] = {};
  FILE *in = std::fopen(name, "rb");
  if (in == nullptr || std::fread(text, 1, sizeof text - 1, in) != 5) {
    return 1;
  }
  std::fclose(in);
  return std::strcmp(text, "alone") == 0 ? 0 : 1;
}
