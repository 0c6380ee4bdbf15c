// The registry room linked alone: a value set through the calls is saved to
// the registry file named on the command line and read back from it.
#include "w32_layer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
  if (argc != 2) {
    return 2;
  }
  std::remove(argv[1]);
  setenv("W32_REGISTRY", argv[1], 1);
  HKEY key;
  const char *subkey = "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    return 1;
  }
  const char text[] = "Generic";
  if (RegSetValueExA(key, "MonitorType", 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                     sizeof text) != ERROR_SUCCESS ||
      RegCloseKey(key) != ERROR_SUCCESS) {
    return 1;
  }

  char head[9] = {};
  FILE *f = std::fopen(argv[1], "rb");
  if (f == nullptr || std::fread(head, 1, 8, f) != 8 || std::strcmp(head, "REGEDIT4") != 0) {
    return 1;
  }
  std::fclose(f);

  char data[16] = {};
  DWORD type = 0, size = sizeof data;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subkey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS ||
      RegQueryValueExA(key, "MonitorType", nullptr, &type, reinterpret_cast<BYTE *>(data), &size) !=
          ERROR_SUCCESS) {
    return 1;
  }
  RegCloseKey(key);
  return type == REG_SZ && size == sizeof text && std::strcmp(data, text) == 0 ? 0 : 1;
}
