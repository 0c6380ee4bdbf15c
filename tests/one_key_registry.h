// A registry stand-in for programs that link the installers' record
// encoder (install_common) without our Win32 layer: one key, which keeps
// what is written to it in memory, so that a run costs no file access.
// Include it in one source file of the program: it defines the Reg* calls.
#ifndef KRAND_TESTS_ONE_KEY_REGISTRY_H
#define KRAND_TESTS_ONE_KEY_REGISTRY_H

#include "win32.h"

#include <string>
#include <vector>

namespace one_key {

// What was written since the last Clear().
struct Writes {
  int count = 0;
  bool other_key = false; // a write went to a key other than Key()
  std::string name;       // of the last write
  DWORD type = 0;
  std::vector<BYTE> data;
};
inline Writes writes;

inline HKEY Key() {
  static int key;
  return reinterpret_cast<HKEY>(&key);
}

inline void Clear() {
  writes = Writes();
}

} // namespace one_key

LONG WINAPI RegOpenKeyExA(HKEY, LPCSTR, DWORD, REGSAM, PHKEY phkResult) {
  *phkResult = one_key::Key();
  return ERROR_SUCCESS;
}
LONG WINAPI RegQueryValueExA(HKEY, LPCSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD) {
  return ERROR_FILE_NOT_FOUND;
}
LONG WINAPI RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE *lpData,
                           DWORD cbData) {
  one_key::Writes &w = one_key::writes;
  ++w.count;
  w.other_key = w.other_key || hKey != one_key::Key();
  w.name = lpValueName;
  w.type = dwType;
  w.data.assign(lpData, lpData + cbData);
  return ERROR_SUCCESS;
}
LONG WINAPI RegDeleteValueA(HKEY, LPCSTR) {
  return ERROR_SUCCESS;
}
LONG WINAPI RegCloseKey(HKEY) {
  return ERROR_SUCCESS;
}

#endif
