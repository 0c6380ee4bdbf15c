// Small pieces of our own hive writer shared by its files: the bytes of
// record fields, names as records keep them, and the check that a cell is
// one the hive's layout leads to.
#ifndef W32_HIVE_CELLS_H
#define W32_HIVE_CELLS_H

#include "regf_layout.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace hive_cells {

const uint32_t kNone = 0xffffffffu;

inline std::string le(uint32_t v) {
  unsigned char b[4];
  regf::put_le32(b, v);
  return std::string(reinterpret_cast<char *>(b), 4);
}
inline std::string le16s(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}
inline std::string le64(uint64_t v) {
  return le(static_cast<uint32_t>(v)) + le(static_cast<uint32_t>(v >> 32));
}
// A record offset of a cell at file offset AT.
inline uint32_t rel(off_t at) {
  return static_cast<uint32_t>(at - 0x1000);
}

// A name as a record keeps it: Latin-1 ("compressed") when every unit
// fits in a byte, as Windows stores it, else UTF-16LE.
inline std::string stored_name(const std::u16string &units, bool *compressed) {
  *compressed = std::all_of(units.begin(), units.end(), [](char16_t u) { return u <= 0xff; });
  std::string out;
  for (char16_t u : units) {
    out.push_back(static_cast<char>(u & 0xff));
    if (!*compressed) {
      out.push_back(static_cast<char>(u >> 8));
    }
  }
  return out;
}

// Whether a used cell of at least NEED bytes starts at AT: walked to from
// the start of its bin, so it is a cell the hive's own layout leads to,
// whole inside that bin. MAP holds the file's SIZE bytes.
bool is_cell(const unsigned char *map, size_t size, off_t at, off_t end, uint32_t need);

} // namespace hive_cells

#endif
