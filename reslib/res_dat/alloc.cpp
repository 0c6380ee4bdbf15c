// Allocation for the whole library, with the counters and the planned
// failure that the tests use, and the library's error variable.
#include "ascii.h"
#include "res_dat.h"
#include "res_dat_internal.h"
#include "res_dat_test.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

int res_dat_err_flag = 0;
long res_dat_err_line = 0;
const char *res_dat_err_what = nullptr;

namespace {

// Each block carries its size in front of it so that res_dat_free can keep
// the byte count right; the header keeps the user part fully aligned.
union BlockHeader {
  std::size_t size;
  std::max_align_t align;
};

long fail_at = 0;     // allocation number that fails; 0: none
long alloc_count = 0; // allocations since the last res_dat_fail_alloc
long live_allocs = 0;
long live_bytes = 0;

} // namespace

void *res_dat_malloc(std::size_t size) {
  ++alloc_count;
  if (fail_at != 0 && alloc_count == fail_at) {
    return nullptr;
  }
  if (size > static_cast<std::size_t>(-1) - sizeof(BlockHeader)) {
    return nullptr;
  }
  auto *h = static_cast<BlockHeader *>(std::malloc(sizeof(BlockHeader) + size));
  if (h == nullptr) {
    return nullptr;
  }
  h->size = size;
  ++live_allocs;
  live_bytes += static_cast<long>(size);
  return h + 1;
}

void res_dat_free(void *p) {
  if (p == nullptr) {
    return;
  }
  BlockHeader *h = static_cast<BlockHeader *>(p) - 1;
  --live_allocs;
  live_bytes -= static_cast<long>(h->size);
  std::free(h);
}

char *res_dat_strndup(const char *s, std::size_t n) {
  const void *nul = std::memchr(s, '\0', n);
  std::size_t len =
      nul != nullptr ? static_cast<std::size_t>(static_cast<const char *>(nul) - s) : n;
  char *copy = static_cast<char *>(res_dat_malloc(len + 1));
  if (copy == nullptr) {
    return nullptr;
  }
  std::memcpy(copy, s, len);
  copy[len] = '\0';
  return copy;
}

char *res_dat_strdup(const char *s) {
  std::size_t len = std::strlen(s);
  char *copy = static_cast<char *>(res_dat_malloc(len + 1));
  if (copy != nullptr) {
    std::memcpy(copy, s, len + 1);
  }
  return copy;
}

// Identifiers differ in the letters A to Z only by case; no locale.
static int fold(unsigned char c) {
  return static_cast<unsigned char>(ascii_upper(static_cast<char>(c)));
}

bool res_dat_id_equal(const char *a, const char *b) {
  const auto *pa = reinterpret_cast<const unsigned char *>(a);
  const auto *pb = reinterpret_cast<const unsigned char *>(b);
  while (*pa != '\0' && fold(*pa) == fold(*pb)) {
    ++pa;
    ++pb;
  }
  return fold(*pa) == fold(*pb);
}

bool res_dat_id_prefix(const char *text, const char *prefix) {
  const auto *pt = reinterpret_cast<const unsigned char *>(text);
  const auto *pp = reinterpret_cast<const unsigned char *>(prefix);
  for (; *pp != '\0'; ++pt, ++pp) {
    if (fold(*pt) != fold(*pp)) {
      return false; // also where text ends first
    }
  }
  return true;
}

void res_dat_fail_alloc(long n) {
  fail_at = n;
  alloc_count = 0;
}

long res_dat_alloc_count() {
  return alloc_count;
}
long res_dat_live_allocs() {
  return live_allocs;
}
long res_dat_live_bytes() {
  return live_bytes;
}
