// A value the hive targets set, and whether a key holds it as set.
#ifndef FUZZ_HIVE_VALUES_H
#define FUZZ_HIVE_VALUES_H

#include "hive_store.h"

#include <string>
#include <vector>

namespace fuzz {

struct Set {
  const char *name;
  DWORD type;
  std::string bytes;
};

inline bool Holds(W32Hive *hive, const std::string &key, const Set &v) {
  DWORD got_type = 0;
  std::vector<BYTE> got;
  return w32_hive_query_value(hive, key, v.name, &got_type, &got) == ERROR_SUCCESS &&
         got_type == v.type && std::string(got.begin(), got.end()) == v.bytes;
}

} // namespace fuzz

#endif
