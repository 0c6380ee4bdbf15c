// Fuzz target of the hive store: the input is a hive file. Open it for
// writing with CurrentControlSet resolved, read the driver key, change it
// as the installers do and commit to the scratch file. Whatever a hostile
// hive makes hivex return, the store must not crash, what it accepted to
// write must read back the same before the commit, and after a commit that
// succeeded the file must open again and hold it.
#include "fuzz_util.h"

#include "hive_store.h"
#include "hive_values.h"
#include "store_errors.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using fuzz::Holds;
using fuzz::Set;

const char kDevice0[] = "CurrentControlSet\\Services\\krand\\Device0";

bool SetAndCheck(W32Hive *hive, const std::string &key, const Set &v) {
  bool was = Holds(hive, key, v);
  if (w32_hive_set_value(hive, key, v.name, v.type, reinterpret_cast<const BYTE *>(v.bytes.data()),
                         v.bytes.size()) != ERROR_SUCCESS) {
    return false;
  }
  FUZZ_CHECK(Holds(hive, key, v));
  // A value set to what it held is no change; anything else is one.
  FUZZ_CHECK(was || w32_hive_changed(hive));
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::SetInput(data, size);
  w32_store_take_errors(); // the last input's, which no registry call printed
  static const std::string path = fuzz::ScratchDir::File("SYSTEM");
  FUZZ_CHECK(fuzz::WriteWholeFile(path, data, size));
  W32Hive *hive = nullptr;
  LONG rc = w32_hive_open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS, &hive);
  FUZZ_CHECK((rc == ERROR_SUCCESS) == (hive != nullptr));
  if (hive == nullptr) {
    return 0;
  }
  std::string key = kDevice0;
  if (w32_hive_key_exists(hive, key) != ERROR_SUCCESS) {
    key = "ControlSet001\\Services\\krand\\Device0";
    if (w32_hive_key_exists(hive, key) != ERROR_SUCCESS) {
      key = "";
    }
  }
  DWORD type = 0;
  std::vector<BYTE> value;
  for (const char *name : {"DefaultSettings.XResolution", "DefaultSettings.VRefresh",
                           "Device Description", "InstalledDisplayDrivers", ""}) {
    w32_hive_query_value(hive, key, name, &type, &value);
  }
  // Enumerating by index walks the list again each time: a few suffice.
  for (DWORD i = 0; i < 32; ++i) {
    std::string name;
    if (w32_hive_enum_value(hive, key, i, &name, &type, &value) == ERROR_NO_MORE_ITEMS) {
      break;
    }
  }
  const Set sets[] = {
      {"MemSize", REG_DWORD, std::string("\2\0\0\0", 4)},
      {"MonitorType", REG_SZ, std::string("G\xe9n\x81ric", 8)},
      {"CrtTiming", REG_BINARY, std::string(56, '\x5a')},
      // The input's own first value given other data of its size: written
      // in place when its cell allows.
      {"DefaultSettings.XResolution", REG_DWORD, std::string("\x20\3\0\0", 4)},
  };
  std::vector<const Set *> made;
  for (const Set &v : sets) {
    if (SetAndCheck(hive, key, v)) {
      made.push_back(&v);
    }
  }
  if (w32_hive_delete_value(hive, key, "DefaultSettings.Flags") == ERROR_SUCCESS) {
    FUZZ_CHECK(w32_hive_query_value(hive, key, "DefaultSettings.Flags", &type, &value) ==
               ERROR_FILE_NOT_FOUND);
  }
  bool created = false;
  if (w32_hive_create_key(hive, key.empty() ? "Sub" : key + "\\Sub", &created) == ERROR_SUCCESS) {
    FUZZ_CHECK(w32_hive_key_exists(hive, key.empty() ? "Sub" : key + "\\Sub") == ERROR_SUCCESS);
  }
  bool saved = w32_hive_commit(hive) == ERROR_SUCCESS;
  w32_hive_close(hive);
  if (saved) {
    W32Hive *again = nullptr;
    FUZZ_CHECK(w32_hive_open(path, W32_HIVE_READ | W32_HIVE_CONTROL_SETS, &again) == ERROR_SUCCESS);
    for (const Set *v : made) {
      FUZZ_CHECK(Holds(again, key, *v));
    }
    w32_hive_close(again);
  }
  return 0;
}
