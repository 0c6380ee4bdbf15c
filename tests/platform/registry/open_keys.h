// The driver key and the handles a registry test opens, closed at its end.
#ifndef W32_TESTS_OPEN_KEYS_H
#define W32_TESTS_OPEN_KEYS_H

#include "w32_layer.h"

#include <gtest/gtest.h>
#include <vector>

inline constexpr char kDevice[] = "SYSTEM\\CurrentControlSet\\Services\\krand\\Device0";

class OpenKeys {
protected:
  HKEY open(const char *sub, REGSAM access) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, sub, 0, access, &k), ERROR_SUCCESS) << sub;
    if (k != nullptr) {
      open_.push_back(k);
    }
    return k;
  }
  HKEY device() { return open(kDevice, KEY_QUERY_VALUE | KEY_SET_VALUE); }

  // Saves this process's changes, as closing the last handle would.
  void flush() { EXPECT_EQ(RegFlushKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); }

  void close_all() {
    for (HKEY k : open_) {
      RegCloseKey(k);
    }
    open_.clear();
  }

  std::vector<HKEY> open_;
};

#endif
