// A small program that changes the registry file through our Win32 layer,
// for the crash and concurrency tests. It writes one byte to its standard
// output after each step has returned, so that the test knows which steps
// were done when it killed the program.
//
//   reg_writer counter KEY N       for i = 1..N: "Counter" = i, then "Blob"
//                                  = 4096 bytes that encode i, then
//                                  RegFlushKey (one step: both or neither)
//   reg_writer values KEY PREFIX N for i = 0..N-1: PREFIX<i> = i (a step
//                                  each), saved together when the key is
//                                  closed
//
// KEY is below HKEY_LOCAL_MACHINE and is created when missing. Exit 0 when
// every change succeeded, 2 on a failed change, 3 on bad arguments.
#include "w32_layer.h"

#include "stress_blob.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void Progress() {
  const char c = '.';
  while (write(1, &c, 1) < 0) {
  }
}

// A failed call, told on standard error with its code, so that a test
// that sees exit 2 can say which.
bool Told(const char *call, LONG rc) {
  if (rc != ERROR_SUCCESS) {
    std::fprintf(stderr, "reg_writer: %s = %ld\n", call, static_cast<long>(rc));
  }
  return rc == ERROR_SUCCESS;
}

bool SetDword(HKEY key, const std::string &name, DWORD v) {
  BYTE data[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                  static_cast<BYTE>(v >> 24)};
  return Told("RegSetValueExA", RegSetValueExA(key, name.c_str(), 0, REG_DWORD, data, 4));
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    return 3;
  }
  std::string mode = argv[1];
  HKEY key = nullptr;
  if (!Told("RegCreateKeyExA",
            RegCreateKeyExA(HKEY_LOCAL_MACHINE, argv[2], 0, nullptr, 0,
                            KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr))) {
    return 2;
  }
  if (mode == "counter" && argc == 4) {
    long n = std::strtol(argv[3], nullptr, 10);
    for (long i = 1; i <= n; ++i) {
      if (!SetDword(key, "Counter", static_cast<DWORD>(i))) {
        return 2;
      }
      std::vector<BYTE> blob = stress::Blob(static_cast<DWORD>(i));
      if (!Told("RegSetValueExA", RegSetValueExA(key, "Blob", 0, REG_BINARY, blob.data(),
                                                 static_cast<DWORD>(blob.size()))) ||
          !Told("RegFlushKey", RegFlushKey(key))) {
        return 2;
      }
      Progress();
    }
  } else if (mode == "values" && argc == 5) {
    std::string prefix = argv[3];
    long n = std::strtol(argv[4], nullptr, 10);
    for (long i = 0; i < n; ++i) {
      if (!SetDword(key, prefix + std::to_string(i), static_cast<DWORD>(i))) {
        return 2;
      }
      Progress();
    }
  } else {
    return 3;
  }
  return Told("RegCloseKey", RegCloseKey(key)) ? 0 : 2;
}
