// The name index: open addressing over names that compare without regard
// to case, for the sections of a file and the values of a key.
#include "regfile_internal.h"

namespace w32_regfile_internal {

// Items are stored as item + 1, so a slot whose item is 0 is empty. The table stays at most half
// full: with 64 slots and used at 32, 2 * 33 > 64, so it doubles to 128. Every old slot is then
// reinserted through this same function, which cannot grow again because the new table is twice
// the size.
void index_put(W32RegNameIndex &ix, uint64_t hash, size_t item, size_t length) {
  if (2 * (ix.used + 1) > ix.slots.size()) {
    std::vector<W32RegNameIndex::Slot> old;
    old.swap(ix.slots);
    ix.slots.assign(old.empty() ? 64 : 2 * old.size(), W32RegNameIndex::Slot{0, 0, 0});
    ix.used = 0;
    for (const W32RegNameIndex::Slot &s : old) {
      if (s.item != 0) {
        index_put(ix, s.hash, s.item - 1, s.length);
      }
    }
  }
  // Sizes are always 64 times a power of two, so the mask stands in for a modulo. Linear probing
  // always ends because the table is never full.
  size_t mask = ix.slots.size() - 1;
  size_t at = hash & mask;
  while (ix.slots[at].item != 0) {
    at = (at + 1) & mask;
  }
  ix.slots[at] =
      W32RegNameIndex::Slot{hash, static_cast<uint32_t>(item + 1), static_cast<uint32_t>(length)};
  ++ix.used;
}

// Room for n names without growing.
void index_reserve(W32RegNameIndex &ix, size_t n) {
  // This finds the smallest power of two from 64 with want >= 2n + 2. For example, n = 40 needs
  // 82, which gives 128; a table already that large is kept, never shrunk.
  size_t want = 64;
  while (want < 2 * n + 2) {
    want *= 2;
  }
  if (ix.slots.size() >= want) {
    return;
  }
  std::vector<W32RegNameIndex::Slot> old;
  old.swap(ix.slots);
  ix.slots.assign(want, W32RegNameIndex::Slot{0, 0, 0});
  ix.used = 0;
  for (const W32RegNameIndex::Slot &slot : old) {
    if (slot.item != 0) {
      index_put(ix, slot.hash, slot.item - 1, slot.length);
    }
  }
}

// Setting covered to zero makes the next catch-up index every item from the start.
void index_clear(W32RegNameIndex &ix) {
  ix.slots.clear();
  ix.used = 0;
  ix.covered = 0;
  ix.stale = false;
}

void index_key(const W32RegFile &file, size_t i) {
  const std::string &path = file.keys[i].path;
  index_path(file.key_index, file.implied_index, i, path, fold_hash(path.data(), path.size()),
             [&file](size_t k) -> const std::string & { return file.keys[k].path; });
  file.key_index.covered = file.implied_index.covered = i + 1;
}

// Only keys appended since the last call are added. A stale flag, set when an insert shifted
// positions, or a list shorter than covered forces a full rebuild of both indexes.
void ensure_key_index(const W32RegFile &file) {
  if (!file.key_index.stale && file.key_index.covered == file.keys.size()) {
    return;
  }
  if (file.key_index.stale || file.key_index.covered > file.keys.size()) {
    index_clear(file.key_index);
    index_clear(file.implied_index);
  }
  for (size_t i = file.key_index.covered; i < file.keys.size(); ++i) {
    index_key(file, i);
  }
}

long find_key_at(const W32RegFile &file, const std::string &path) {
  ensure_key_index(file);
  return index_find(file.key_index, path.data(), path.size(), fold_hash(path.data(), path.size()),
                    [&file](size_t k) -> const std::string & { return file.keys[k].path; });
}

long find_value_at(const W32RegKey &key, const std::string &name) {
  // Below kValueIndexFrom values, the index is neither built nor read.
  if (key.values.size() < kValueIndexFrom) {
    for (size_t i = 0; i < key.values.size(); ++i) {
      if (w32_regfile_same_name(key.values[i].name, name)) {
        return static_cast<long>(i);
      }
    }
    return -1;
  }
  W32RegNameIndex &ix = key.value_index;
  if (ix.stale || ix.covered > key.values.size()) {
    index_clear(ix);
  }
  for (size_t i = ix.covered; i < key.values.size(); ++i) {
    const std::string &n = key.values[i].name;
    index_put(ix, fold_hash(n.data(), n.size()), i, n.size());
    ix.covered = i + 1;
  }
  return index_find(ix, name.data(), name.size(), fold_hash(name.data(), name.size()),
                    [&key](size_t k) -> const std::string & { return key.values[k].name; });
}

} // namespace w32_regfile_internal
