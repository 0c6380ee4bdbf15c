// Tables of records by identifier, for the reader: with them each
// duplicate check and each link costs one probe instead of a walk of the
// list. The lists stay what they are; the tables only point into them.
#include "res_dat.h"
#include "res_dat_internal.h"

#include <cstdint>
#include <cstring>

namespace {

const std::size_t kFirstCapacity = 64; // a power of two

std::size_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h);
}

} // namespace

// Identifiers that res_dat_id_equal finds equal differ at most in bit 0x20
// of some letters, so a hash of the bytes with that bit set is the same
// for them. Eight bytes at a time (the last word padded with zeros),
// mixed at the end with the length.
std::size_t IndexHash(const char *id) {
  const std::size_t len = std::strlen(id);
  const std::uint64_t case_bits = 0x2020202020202020ULL;
  std::uint64_t h = len;
  std::size_t i = 0;
  for (; i + 8 <= len; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, id + i, 8);
    h = (h ^ (w | case_bits)) * 0x9e3779b97f4a7c15ULL;
    h = (h << 29) | (h >> 35);
  }
  if (i < len) {
    std::uint64_t w = 0;
    std::memcpy(&w, id + i, len - i);
    h = (h ^ (w | case_bits)) * 0x9e3779b97f4a7c15ULL;
  }
  return Mix(h);
}

namespace {

// As res_dat_id_equal, here where the compiler can inline it: most keys
// that meet are equal byte for byte.
bool SameId(const char *a, const char *b) {
  const auto *pa = reinterpret_cast<const unsigned char *>(a);
  const auto *pb = reinterpret_cast<const unsigned char *>(b);
  for (;; ++pa, ++pb) {
    if (*pa == *pb) {
      if (*pa == '\0') {
        return true;
      }
      continue;
    }
    unsigned char fa = (*pa >= 'a' && *pa <= 'z') ? static_cast<unsigned char>(*pa - 32) : *pa;
    unsigned char fb = (*pb >= 'a' && *pb <= 'z') ? static_cast<unsigned char>(*pb - 32) : *pb;
    if (fa != fb) {
      return false;
    }
  }
}

// A slot that holds an entry of the current owner; any other is free.
bool Live(const ResDatIndex *index, const ResDatIndex::Slot &s) {
  return s.record != nullptr && s.owner == index->owner;
}

} // namespace

void IndexInit(ResDatIndex *index) {
  *index = ResDatIndex{};
}

void IndexRestart(ResDatIndex *index, const void *owner) {
  index->owner = owner;
  index->used = 0;
}

void IndexFree(ResDatIndex *index) {
  res_dat_free(index->slots);
  IndexInit(index);
}

// Keeps the table at most half full with room for `more` entries; the
// entries move by their stored hashes.
bool IndexReserve(ResDatIndex *index, std::size_t more) {
  std::size_t need = index->used + more;
  if (need * 2 <= index->capacity) {
    return true;
  }
  std::size_t capacity = index->capacity != 0 ? index->capacity : kFirstCapacity;
  while (need * 2 > capacity) {
    if (capacity > static_cast<std::size_t>(-1) / 2 / sizeof(ResDatIndex::Slot)) {
      return false;
    }
    capacity *= 2;
  }
  auto *slots =
      static_cast<ResDatIndex::Slot *>(res_dat_malloc(capacity * sizeof(ResDatIndex::Slot)));
  if (slots == nullptr) {
    return false;
  }
  for (std::size_t i = 0; i < capacity; ++i) {
    slots[i] = ResDatIndex::Slot{};
  }
  for (std::size_t i = 0; i < index->capacity; ++i) {
    const ResDatIndex::Slot &s = index->slots[i];
    if (!Live(index, s)) {
      continue;
    }
    std::size_t j = s.hash & (capacity - 1);
    while (slots[j].record != nullptr) {
      j = (j + 1) & (capacity - 1);
    }
    slots[j] = s;
  }
  res_dat_free(index->slots);
  index->slots = slots;
  index->capacity = capacity;
  return true;
}

void *IndexFind(const ResDatIndex *index, const char *id, std::size_t hash) {
  if (index->used == 0) {
    return nullptr;
  }
  for (std::size_t j = hash & (index->capacity - 1);; j = (j + 1) & (index->capacity - 1)) {
    const ResDatIndex::Slot &s = index->slots[j];
    if (!Live(index, s)) {
      return nullptr;
    }
    if (s.hash == hash && SameId(s.key, id)) {
      return s.record;
    }
  }
}

void IndexPrefetch(const ResDatIndex *index, std::size_t hash) {
  if (index->used == 0) {
    return;
  }
  const ResDatIndex::Slot &s = index->slots[hash & (index->capacity - 1)];
#if defined(__GNUC__)
  if (s.hash == hash && Live(index, s)) {
    __builtin_prefetch(s.key);
  }
#else
  (void)s;
#endif
}

void IndexInsert(ResDatIndex *index, void *record, const char *key, std::size_t hash) {
  std::size_t j = hash & (index->capacity - 1);
  while (Live(index, index->slots[j])) {
    j = (j + 1) & (index->capacity - 1);
  }
  index->slots[j] = ResDatIndex::Slot{hash, index->owner, record, key};
  ++index->used;
}
