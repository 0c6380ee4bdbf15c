// Small pieces of the regf layout that the hive reader and our own hive
// writer both need: the fields are little-endian whatever the machine.
#ifndef W32_REGF_LAYOUT_H
#define W32_REGF_LAYOUT_H

#include <cstddef>
#include <cstdint>

namespace regf {

// The first bin starts here; offsets in records count from it.
const size_t kBins = 0x1000;
// In a value's data length: the data lies in the vk record itself.
const uint32_t kInline = 0x80000000u;
// Longer data lies in big-data segments of at most this much each.
const uint32_t kMaxCellData = 16344;

inline uint16_t le16(const unsigned char *p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline uint32_t le32(const unsigned char *p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline void put_le32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}

// The checksum the base block keeps at 0x1fc: its first 127 words XORed,
// except that Windows never stores 0 or 0xffffffff there (it takes either
// as a base block that is not valid): an XOR of 0 is stored as 1, one of
// 0xffffffff as 0xfffffffe.
inline uint32_t base_block_checksum(const unsigned char *block) {
  uint32_t sum = 0;
  for (size_t i = 0; i < 0x1fc; i += 4) {
    sum ^= le32(block + i);
  }
  if (sum == 0) {
    return 1;
  }
  return sum == 0xffffffffu ? 0xfffffffeu : sum;
}

// The format's minor version (1.3, 1.5...) and what it brought.
const size_t kMinorAt = 0x18;
// From 1.4 on, data over kMaxCellData lies in a db record's segments.
const uint32_t kMinorBigData = 4;
// From 1.5 on, subkey lists may be lh lists (a hash of each name).
const uint32_t kMinorHashLeaf = 5;

} // namespace regf

#endif
