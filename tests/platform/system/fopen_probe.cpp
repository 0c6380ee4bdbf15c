// A program like the installers: opens "<system dir>\\PROBE.DAT" with
// fopen, prints its first line and exits with WinMain's result (3 when the
// file opened, 4 when not).
#include "win32.h"

#include <cstdio>
#include <cstring>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPSTR lpCmdLine, int nCmdShow) {
  (void)hPrevInstance;
  if (hInstance == nullptr || lpCmdLine == nullptr || lpCmdLine[0] != '\0' ||
      nCmdShow != SW_SHOWNORMAL) {
    return 5;
  }
  char path[140];
  if (GetSystemDirectoryA(path, 128) == 0) {
    return 6;
  }
  std::strcat(path, "\\PROBE.DAT");
  FILE *f = std::fopen(path, "r");
  if (f == nullptr) {
    return 4;
  }
  char line[64] = "";
  if (std::fgets(line, sizeof line, f) != nullptr) {
    std::fputs(line, stdout);
  }
  std::fclose(f);
  return 3;
}
