// Fuzz target: whatever parses must write a canonical file that parses to
// the same keys and values and writes the same bytes again.
#include "w32_regfile.h"

#include <cstdint>
#include <cstdlib>

static void same_or_abort(const W32RegFile &a, const W32RegFile &b) {
  if (a.header != b.header || a.keys.size() != b.keys.size())
    std::abort();
  for (size_t i = 0; i < a.keys.size(); ++i) {
    const W32RegKey &x = a.keys[i];
    const W32RegKey &y = b.keys[i];
    if (x.path != y.path || x.values.size() != y.values.size())
      std::abort();
    for (size_t j = 0; j < x.values.size(); ++j) {
      const W32RegValue &v = x.values[j];
      const W32RegValue &w = y.values[j];
      if (v.name != w.name || v.type != w.type || v.data != w.data)
        std::abort();
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  W32RegFile first;
  if (!w32_regfile_parse(reinterpret_cast<const char *>(data), size, &first))
    return 0;
  std::string text = w32_regfile_serialize(first);
  W32RegFile second;
  if (!w32_regfile_parse(text.data(), text.size(), &second))
    std::abort();
  same_or_abort(first, second);
  if (w32_regfile_serialize(second) != text)
    std::abort();
  return 0;
}
