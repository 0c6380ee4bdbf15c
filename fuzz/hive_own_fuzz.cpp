// Fuzz target of the hive reader and the store's own writer, in process:
// the input is a hive file, changed as the installers and the layer's
// calls change one (values small and big, names in other cases and outside
// ASCII, new keys) and committed with hivex out of the way (what our
// writer cannot vouch for is refused), so it runs thousands of inputs a
// second. What was set must read back after a commit, and a hive that was
// sound before the commit (hive_check.h) must be sound after it. The hive
// target (hive_fuzz.cpp) keeps the hivex child.
#include "fuzz_util.h"
#include "hive_check.h"

#include "hive_store.h"
#include "hive_values.h"
#include "store_errors.h"
#include "w32_regfile.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using fuzz::Holds;
using fuzz::Set;

std::string ReadWhole(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::SetInput(data, size);
  w32_store_take_errors();
  static const std::string path = fuzz::ScratchDir::File("SYSTEM");
  FUZZ_CHECK(fuzz::WriteWholeFile(path, data, size));
  W32Hive *hive = nullptr;
  LONG rc =
      w32_hive_open(path, W32_HIVE_WRITE | W32_HIVE_CONTROL_SETS | W32_HIVE_OWN_WRITER, &hive);
  FUZZ_CHECK((rc == ERROR_SUCCESS) == (hive != nullptr));
  if (hive == nullptr) {
    return 0;
  }
  std::string key = "CurrentControlSet\\Services\\krand\\Device0";
  if (w32_hive_key_exists(hive, key) != ERROR_SUCCESS) {
    key = "ControlSet001\\Services\\krand\\Device0";
    if (w32_hive_key_exists(hive, key) != ERROR_SUCCESS) {
      key = "";
    }
  }
  // Just over one cell's 16,344 bytes: a db record from format 1.4 on.
  static const std::string big = [] {
    std::string b(16400, '\0');
    for (size_t i = 0; i < b.size(); ++i) {
      b[i] = static_cast<char>(i * 7 + (i >> 9));
    }
    return b;
  }();
  static const Set sets[] = {
      {"MemSize", REG_DWORD, std::string("\2\0\0\0", 4)},
      {"MonitorType", REG_SZ, std::string("G\xe9n\x81ric", 8)},
      {"CrtTiming", REG_BINARY, std::string(56, '\x5a')},
      {"DefaultSettings.XResolution", REG_DWORD, std::string("\x20\3\0\0", 4)},
      {"Gr\xf6\xdf"
       "e",
       REG_BINARY, std::string("\1\2\3\4\5", 5)},
      {"Big", REG_BINARY, big},
  };
  std::vector<const Set *> made;
  for (const Set &v : sets) {
    if (w32_hive_set_value(hive, key, v.name, v.type,
                           reinterpret_cast<const BYTE *>(v.bytes.data()),
                           v.bytes.size()) == ERROR_SUCCESS) {
      made.push_back(&v);
    }
  }
  // Each query copies the key's values: the last one set, under another
  // case (the same value), stands for the others before the commit.
  if (!made.empty()) {
    Set other = *made.back();
    other.name = "BIG";
    FUZZ_CHECK(made.back()->name != sets[5].name || Holds(hive, key, other));
    FUZZ_CHECK(Holds(hive, key, *made.back()));
  }
  w32_hive_delete_value(hive, key, "DefaultSettings.Flags");
  std::vector<std::string> keys;
  for (const char *sub : {"Sub\\Deeper", "\xc4rger", "aaa"}) {
    std::string k = key.empty() ? sub : key + "\\" + sub;
    if (w32_hive_create_key(hive, k, nullptr) == ERROR_SUCCESS) {
      FUZZ_CHECK(w32_hive_key_exists(hive, k) == ERROR_SUCCESS);
      keys.push_back(k);
    }
  }
  // The keys made are listed below the key, before the commit, whatever
  // the hive's own list holds.
  if (!keys.empty()) {
    std::vector<std::string> names;
    FUZZ_CHECK(w32_hive_subkeys(hive, key, &names) == ERROR_SUCCESS);
    for (const char *sub : {"Sub", "\xc4rger", "aaa"}) {
      std::string k = key.empty() ? sub : key + "\\" + sub;
      if (w32_hive_key_exists(hive, k) != ERROR_SUCCESS) {
        continue;
      }
      bool listed = false;
      for (const std::string &n : names) {
        listed = listed || w32_regfile_same_name(n, sub);
      }
      FUZZ_CHECK(listed);
    }
  }
  bool saved = w32_hive_commit(hive) == ERROR_SUCCESS;
  w32_hive_close(hive);
  if (saved) {
    // A sound hive stays sound.
    bool sound = fuzz::HiveFault(std::string(reinterpret_cast<const char *>(data), size)).empty();
    std::string fault = sound ? fuzz::HiveFault(ReadWhole(path)) : std::string();
    FUZZ_CHECK(fault.empty());
    W32Hive *again = nullptr;
    FUZZ_CHECK(w32_hive_open(path, W32_HIVE_READ | W32_HIVE_CONTROL_SETS, &again) == ERROR_SUCCESS);
    for (const Set *v : made) {
      FUZZ_CHECK(Holds(again, key, *v));
    }
    for (const std::string &k : keys) {
      FUZZ_CHECK(w32_hive_key_exists(again, k) == ERROR_SUCCESS);
    }
    for (const std::string &k : keys) {
      if (k.size() >= 6 && k.compare(k.size() - 6, 6, "\xc4rger") == 0) {
        std::string other = k.substr(0, k.size() - 6) + "\xe4RGER";
        FUZZ_CHECK(w32_hive_key_exists(again, other) == ERROR_SUCCESS);
      }
    }
    w32_hive_close(again);
  }
  return 0;
}
