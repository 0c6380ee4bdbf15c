// Fuzz target of the registry file format of our Win32 layer: bytes in,
// parse; a file that parses must serialize, parse again to the same keys,
// values and types, and serialize again to the same bytes. Keys and values
// that repeat must have merged.
#include "fuzz_util.h"

#include "w32_regfile.h"

#include <string>

namespace {

bool SameModel(const W32RegFile &a, const W32RegFile &b) {
  if (a.header != b.header || a.keys.size() != b.keys.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.keys.size(); ++i) {
    const W32RegKey &ka = a.keys[i];
    const W32RegKey &kb = b.keys[i];
    if (ka.path != kb.path || ka.values.size() != kb.values.size()) {
      return false;
    }
    for (std::size_t k = 0; k < ka.values.size(); ++k) {
      const W32RegValue &va = ka.values[k];
      const W32RegValue &vb = kb.values[k];
      if (va.name != vb.name || va.type != vb.type || va.data != vb.data) {
        return false;
      }
    }
  }
  return true;
}

bool NoRepeats(const W32RegFile &f) {
  for (std::size_t i = 0; i < f.keys.size(); ++i) {
    for (std::size_t j = i + 1; j < f.keys.size(); ++j) {
      if (w32_regfile_same_name(f.keys[i].path, f.keys[j].path)) {
        return false;
      }
    }
    const auto &values = f.keys[i].values;
    for (std::size_t a = 0; a < values.size(); ++a) {
      for (std::size_t b = a + 1; b < values.size(); ++b) {
        if (w32_regfile_same_name(values[a].name, values[b].name)) {
          return false;
        }
      }
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::SetInput(data, size);
  W32RegFile first;
  W32RegParseError error{0, {}};
  if (!w32_regfile_parse(reinterpret_cast<const char *>(data), size, &first, &error)) {
    FUZZ_CHECK(error.line >= 1 && !error.message.empty());
    return 0;
  }
  FUZZ_CHECK(NoRepeats(first));
  std::string bytes = w32_regfile_serialize(first);
  W32RegFile second;
  W32RegParseError error2{0, {}};
  bool reparsed = w32_regfile_parse(bytes.data(), bytes.size(), &second, &error2);
  if (!reparsed) {
    std::fprintf(stderr, "written file fails at line %zu: %s\n", error2.line,
                 error2.message.c_str());
  }
  FUZZ_CHECK(reparsed);
  FUZZ_CHECK(SameModel(first, second));
  FUZZ_CHECK(w32_regfile_serialize(second) == bytes);
  return 0;
}
