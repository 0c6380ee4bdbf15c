// Marvin32 over whole 32-bit little-endian words: each word mixed into a
// two-word state started from the seed, then the end marker 0x80 and a 0.
#include "marvin32.h"
#include "regf_layout.h"

namespace {

inline uint32_t rotl(uint32_t v, int n) {
  return (v << n) | (v >> (32 - n));
}

struct State {
  uint32_t lo, hi;
  void mix(uint32_t v) {
    lo += v;
    hi ^= lo;
    lo = rotl(lo, 20) + hi;
    hi = rotl(hi, 9) ^ lo;
    lo = rotl(lo, 27) + hi;
    hi = rotl(hi, 19);
  }
};

} // namespace

uint64_t marvin32(const unsigned char *data, size_t len, uint64_t seed) {
  State s{static_cast<uint32_t>(seed), static_cast<uint32_t>(seed >> 32)};
  for (size_t i = 0; i + 4 <= len; i += 4) {
    s.mix(regf::le32(data + i));
  }
  s.mix(0x80);
  s.mix(0);
  return static_cast<uint64_t>(s.hi) << 32 | s.lo;
}
