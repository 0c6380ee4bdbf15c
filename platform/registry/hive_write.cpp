// The hive store's own writer. New cells go into one bin added at the end
// of the hive; cells given up are marked free; everything written over is
// first reached through the hive's own layout. Lists and records are
// written as the hive's format version has them: lh lists from 1.5 on (lf
// before), data over 16,344 bytes in db records from 1.4 on (one cell
// before), names hashed and sorted as Windows hashes and sorts them.
#include "hive_write.h"
#include "hive_read.h"
#include "reg_names.h"
#include "regf_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace {

using regf::kInline;
using regf::kMaxCellData;
using regf::le16;
using regf::le32;
using regf::put_le32;

// All SIZE bytes at AT through IO (pread or pwrite), going on after short
// transfers and signals.
template <class Byte, class Io> bool all_at(int fd, Byte *p, size_t size, off_t at, Io io) {
  while (size > 0) {
    ssize_t n = io(fd, p, size, at);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
    at += n;
  }
  return true;
}
} // namespace

bool hive_pread_all(int fd, void *buf, size_t size, off_t at) {
  return all_at(fd, static_cast<char *>(buf), size, at, ::pread);
}
bool hive_pwrite_all(int fd, const void *buf, size_t size, off_t at) {
  return all_at(fd, static_cast<const char *>(buf), size, at, ::pwrite);
}

// Copies the whole of from into to (both at offset 0), in the kernel where
// it can.
bool hive_copy_file(int from, int to, off_t size) {
  off_t done = 0;
  while (done < size) {
    ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, static_cast<size_t>(size - done), 0);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += n;
  }
  if (done == size) {
    return true;
  }
  // Not supported here (or cut short): the plain way, from where it stopped.
  std::vector<char> buf(1 << 20);
  while (done < size) {
    size_t want = static_cast<size_t>(size - done) < buf.size() ? static_cast<size_t>(size - done)
                                                                : buf.size();
    if (!hive_pread_all(from, buf.data(), want, done) || !hive_pwrite_all(to, buf.data(), want, done)) {
      return false;
    }
    done += static_cast<off_t>(want);
  }
  return true;
}

namespace {

// Whether a used cell of at least NEED bytes starts at AT: walked to from
// the start of its bin, so it is a cell the hive's own layout leads to,
// whole inside that bin.
bool is_cell(int fd, off_t at, off_t end, uint32_t need) {
  const off_t page = 0x1000;
  if (at < page + 0x20) {
    return false;
  }
  off_t bin = (at - page) / page * page + page;
  for (int back = 0; back < 4096 && bin >= page; ++back, bin -= page) {
    unsigned char head[12];
    if (!hive_pread_all(fd, head, sizeof head, bin)) {
      return false;
    }
    if (std::memcmp(head, "hbin", 4) != 0) {
      continue;
    }
    off_t size = static_cast<off_t>(le32(head + 8));
    if (static_cast<off_t>(le32(head + 4)) != bin - page || bin + size > end || bin + size <= at) {
      return false;
    }
    std::vector<unsigned char> cells(static_cast<size_t>(at - bin) + 4);
    if (!hive_pread_all(fd, cells.data(), cells.size(), bin)) {
      return false;
    }
    off_t pos = 0x20;
    while (pos < at - bin) {
      int64_t cell = static_cast<int32_t>(le32(&cells[static_cast<size_t>(pos)]));
      cell = cell < 0 ? -cell : cell;
      if (cell < 8 || cell % 8 != 0) {
        return false;
      }
      pos += cell;
    }
    int32_t cell = static_cast<int32_t>(le32(&cells[static_cast<size_t>(at - bin)]));
    return pos == at - bin && cell < 0 && -static_cast<int64_t>(cell) >= need &&
           at + -static_cast<int64_t>(cell) <= bin + size;
  }
  return false;
}


const uint32_t kNone = 0xffffffffu;

std::string le(uint32_t v) {
  unsigned char b[4];
  put_le32(b, v);
  return std::string(reinterpret_cast<char *>(b), 4);
}
std::string le16s(uint32_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>((v >> 8) & 0xff)};
}
std::string le64(uint64_t v) {
  return le(static_cast<uint32_t>(v)) + le(static_cast<uint32_t>(v >> 32));
}
// A record offset of a cell at file offset AT.
uint32_t rel(off_t at) {
  return static_cast<uint32_t>(at - 0x1000);
}

// A name as a record keeps it: Latin-1 ("compressed") when every unit
// fits in a byte, as Windows stores it, else UTF-16LE.
std::string stored_name(const std::u16string &units, bool *compressed) {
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

// The second half of an lf or lh entry: the name's hash (lh), or its first
// four characters (lf), as Windows writes them: a character beyond one
// byte leaves the hint empty from there.
std::string entry_tail(bool lh, const std::u16string &name) {
  if (lh) {
    return le(w32_lh_hash(name));
  }
  std::string hint(4, '\0');
  for (size_t i = 0; i < 4 && i < name.size() && name[i] <= 0xff; ++i) {
    hint[i] = static_cast<char>(name[i]);
  }
  return hint;
}

// One subkey in a list being written.
struct Entry {
  off_t nk;
  std::u16string name;
  size_t leaf; // which leaf of the list holds it
};

// A leaf (lf, lh or li) of ENTRIES, of kind KIND.
std::string leaf_of(const char *kind, const std::vector<const Entry *> &entries) {
  bool li = kind[1] == 'i', lh = kind[1] == 'h';
  std::string out = std::string(kind, 2) + le16s(static_cast<uint32_t>(entries.size()));
  for (const Entry *e : entries) {
    out += le(rel(e->nk));
    if (!li) {
      out += entry_tail(lh, e->name);
    }
  }
  return out;
}

} // namespace

uint64_t hive_time_now() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return (static_cast<uint64_t>(now.tv_sec) + 11644473600ull) * 10000000ull +
         static_cast<uint64_t>(now.tv_nsec) / 100;
}

void hive_stamp_base_block(unsigned char *block, uint64_t now) {
  uint32_t seq = le32(block + 4) + 1;
  put_le32(block + 4, seq);
  put_le32(block + 8, seq);
  put_le32(block + 12, static_cast<uint32_t>(now));
  put_le32(block + 16, static_cast<uint32_t>(now >> 32));
  put_le32(block + 0x1fc, regf::base_block_checksum(block));
}

bool Writer::start() {
  unsigned char base[0x30];
  if (size_ < 0x2000 || !hive_pread_all(fd_, base, sizeof base, 0)) {
    return false;
  }
  end_ = 0x1000 + static_cast<off_t>(le32(base + 0x28));
  minor_ = le32(base + regf::kMinorAt);
  // The new bin goes where the bins end; bytes after them (which Windows
  // does not read) are cut off when it is written.
  return end_ > 0x1000 && end_ <= size_ && end_ % 0x1000 == 0;
}

bool Writer::once(off_t at) {
  if (std::find(touched_.begin(), touched_.end(), at) != touched_.end()) {
    return false;
  }
  touched_.push_back(at);
  return true;
}

// A used cell given back: its size made positive.
bool Writer::free_cell(off_t at) {
  unsigned char head[4];
  if (!hive_pread_all(fd_, head, 4, at)) {
    return false;
  }
  patch(at, le(static_cast<uint32_t>(-static_cast<int32_t>(le32(head)))));
  return true;
}

// A new cell in the new bin; its offset in the file.
off_t Writer::add_cell(const std::string &content) {
  size_t size = (4 + content.size() + 7) & ~static_cast<size_t>(7);
  off_t at = end_ + 0x20 + static_cast<off_t>(cells_.size());
  cells_ += le(static_cast<uint32_t>(-static_cast<int32_t>(size))) + content;
  cells_.resize(cells_.size() + size - 4 - content.size(), '\0');
  return at;
}

// Bytes written into a new cell after it was added (FIELD counts from the
// cell's start).
void Writer::set_new(off_t at, size_t field, const std::string &bytes) {
  cells_.replace(static_cast<size_t>(at - end_ - 0x20) + field, bytes.size(), bytes);
}

// The vk record at VK, checked; *cells the cells its data lies in (a db
// record, its segment list and its segments for big data), *capacity what
// the one cell of data holds.
bool Writer::read_vk(off_t vk, unsigned char *rec, std::vector<off_t> *cells, uint32_t *capacity) {
  cells->clear();
  *capacity = 0;
  if (!is_cell(fd_, vk, end_, 24) || !once(vk) || !hive_pread_all(fd_, rec, 24, vk) ||
      rec[4] != 'v' || rec[5] != 'k') {
    return false;
  }
  uint32_t len = le32(rec + 8);
  if ((len & kInline) != 0 || len == 0) {
    return true;
  }
  off_t data = 0x1000 + static_cast<off_t>(le32(rec + 12));
  if (len > kMaxCellData && minor_ >= regf::kMinorBigData) {
    unsigned char db[12];
    if (!is_cell(fd_, data, end_, 8) || !once(data) || !hive_pread_all(fd_, db, 12, data) ||
        db[4] != 'd' || db[5] != 'b') {
      return false;
    }
    uint32_t count = le16(db + 6);
    off_t list = 0x1000 + static_cast<off_t>(le32(db + 8));
    if (count == 0 || !is_cell(fd_, list, end_, 4 * count) || !once(list)) {
      return false;
    }
    std::vector<unsigned char> entries(4 * count);
    if (!hive_pread_all(fd_, entries.data(), entries.size(), list + 4)) {
      return false;
    }
    cells->push_back(data);
    cells->push_back(list);
    for (uint32_t i = 0; i < count; ++i) {
      off_t seg = 0x1000 + static_cast<off_t>(le32(&entries[4 * i]));
      if (!is_cell(fd_, seg, end_, 4) || !once(seg)) {
        return false;
      }
      cells->push_back(seg);
    }
    return true;
  }
  unsigned char head[4];
  if (!is_cell(fd_, data, end_, 4 + len) || !once(data) || !hive_pread_all(fd_, head, 4, data)) {
    return false;
  }
  cells->push_back(data);
  *capacity = static_cast<uint32_t>(-static_cast<int32_t>(le32(head))) - 4;
  return true;
}

// Length, data (inline) or its cell, and type for V. The one old cell of
// data is used again when the data fits; other old cells are given back.
bool Writer::data_fields(const RawValue &v, const std::vector<off_t> &old, uint32_t capacity,
                         std::string *fields) {
  if (v.unread || v.data.size() >= 0x7fffffffu) {
    return false;
  }
  uint32_t n = static_cast<uint32_t>(v.data.size());
  bool big = n > kMaxCellData && minor_ >= regf::kMinorBigData;
  bool reuse = false;
  if (n <= 4) {
    std::string in = v.data;
    in.resize(4, '\0');
    *fields = le(n | kInline) + in;
  } else if (!big && old.size() == 1 && capacity >= n) {
    std::string bytes = v.data;
    bytes.resize(capacity, '\0');
    patch(old[0] + 4, bytes);
    *fields = le(n) + le(rel(old[0]));
    reuse = true;
  } else if (big) {
    // Segments of 16,344 bytes (the last one too, as Windows makes
    // them), the list of them, the db record.
    std::string list;
    for (uint32_t at = 0; at < n; at += kMaxCellData) {
      std::string segment = v.data.substr(at, kMaxCellData);
      segment.resize(kMaxCellData, '\0');
      list += le(rel(add_cell(segment)));
    }
    uint32_t count = static_cast<uint32_t>(list.size() / 4);
    if (count > 0xffff) {
      return false;
    }
    off_t list_at = add_cell(list);
    *fields = le(n) + le(rel(add_cell("db" + le16s(count) + le(rel(list_at)))));
  } else {
    *fields = le(n) + le(rel(add_cell(v.data)));
  }
  for (off_t c : old) {
    if (!reuse && !free_cell(c)) {
      return false;
    }
  }
  *fields += le(v.type);
  return true;
}

bool Writer::change_data(off_t vk, const RawValue &v) {
  unsigned char rec[24];
  std::vector<off_t> cells;
  uint32_t capacity;
  std::string fields;
  if (!read_vk(vk, rec, &cells, &capacity) || !data_fields(v, cells, capacity, &fields)) {
    return false;
  }
  patch(vk + 8, fields);
  return true;
}

bool Writer::new_value(const RawValue &v, off_t *vk) {
  bool compressed;
  std::string name = stored_name(w32_name_units(v.name), &compressed);
  std::string fields;
  if (name.size() > 0xffff || !data_fields(v, {}, 0, &fields)) {
    return false;
  }
  // Signature, name length, data, flags (1: an 8-bit name), spare, name.
  *vk = add_cell("vk" + le16s(static_cast<uint32_t>(name.size())) + fields +
                 le16s(compressed ? 1 : 0) + le16s(0) + name);
  return true;
}

bool Writer::free_value(off_t vk) {
  unsigned char rec[24];
  std::vector<off_t> cells;
  uint32_t capacity;
  if (!read_vk(vk, rec, &cells, &capacity)) {
    return false;
  }
  for (off_t c : cells) {
    if (!free_cell(c)) {
      return false;
    }
  }
  return free_cell(vk);
}

bool Writer::key(const KeyPlan &k) {
  off_t nk = static_cast<off_t>(k.nk);
  unsigned char rec[0x50];
  if (!is_cell(fd_, nk, end_, sizeof rec) || !once(nk) ||
      !hive_pread_all(fd_, rec, sizeof rec, nk) || rec[4] != 'n' || rec[5] != 'k') {
    return false;
  }
  uint32_t count = le32(rec + 0x28);
  uint32_t list_off = le32(rec + 0x2c);
  off_t list = 0;
  uint32_t capacity = 0;
  if (count != k.handles.size()) {
    return false;
  }
  if (count > 0) {
    list = 0x1000 + static_cast<off_t>(list_off);
    unsigned char head[4];
    if (!is_cell(fd_, list, end_, 4 + 4 * count) || !once(list) ||
        !hive_pread_all(fd_, head, 4, list)) {
      return false;
    }
    capacity = (static_cast<uint32_t>(-static_cast<int32_t>(le32(head))) - 4) / 4;
    std::vector<unsigned char> entries(4 * count);
    if (!hive_pread_all(fd_, entries.data(), entries.size(), list + 4)) {
      return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
      if (0x1000 + static_cast<off_t>(le32(&entries[4 * i])) != static_cast<off_t>(k.handles[i])) {
        return false; // not the list that was read
      }
    }
  }
  const std::vector<RawValue> &now = k.edit->values;
  std::vector<bool> kept(k.before.size(), false);
  std::vector<uint32_t> offsets;
  uint32_t max_name = le32(rec + 0x40), max_data = le32(rec + 0x44);
  for (const RawValue &v : now) {
    // A value deleted and set again under another spelling is a new one.
    size_t match = k.before.size();
    for (size_t i = 0; i < k.before.size() && match == k.before.size(); ++i) {
      match = !kept[i] && k.before[i].name == v.name ? i : match;
    }
    off_t vk;
    if (match < k.before.size()) {
      kept[match] = true;
      vk = static_cast<off_t>(k.handles[match]);
      if (!same_value(v, k.before[match]) && !change_data(vk, v)) {
        return false;
      }
    } else if (!new_value(v, &vk)) {
      return false;
    }
    offsets.push_back(rel(vk));
    max_name = std::max<uint32_t>(max_name, static_cast<uint32_t>(2 * w32_name_units(v.name).size()));
    max_data = std::max<uint32_t>(max_data, static_cast<uint32_t>(v.data.size()));
  }
  bool same_list = offsets.size() == count;
  for (size_t i = 0; i < k.before.size(); ++i) {
    same_list = same_list && offsets[i] == rel(static_cast<off_t>(k.handles[i]));
    if (!kept[i] && !free_value(static_cast<off_t>(k.handles[i]))) {
      return false;
    }
  }
  if (!same_list) {
    std::string entries;
    for (uint32_t o : offsets) {
      entries += le(o);
    }
    if (offsets.empty()) {
      list_off = kNone;
    } else if (list != 0 && capacity >= offsets.size()) {
      entries.resize(4 * capacity, '\0');
      patch(list + 4, entries);
    } else {
      list_off = rel(add_cell(entries));
    }
    if (list != 0 && list_off != rel(list) && !free_cell(list)) {
      return false;
    }
  }
  // The key's last write: now, as Windows sets it when its values change.
  patch(nk + 8, le64(now_));
  patch(nk + 0x28, le(static_cast<uint32_t>(offsets.size())) + le(list_off));
  patch(nk + 0x40, le(max_name) + le(max_data));
  return true;
}

// The values of a new key at NK: their records and list.
bool Writer::values_of_new(const std::vector<RawValue> &values, off_t nk) {
  if (values.empty()) {
    return true;
  }
  std::string list;
  uint32_t max_name = 0, max_data = 0;
  for (const RawValue &v : values) {
    off_t vk;
    if (!new_value(v, &vk)) {
      return false;
    }
    list += le(rel(vk));
    max_name = std::max<uint32_t>(max_name, static_cast<uint32_t>(2 * w32_name_units(v.name).size()));
    max_data = std::max<uint32_t>(max_data, static_cast<uint32_t>(v.data.size()));
  }
  off_t at = add_cell(list);
  set_new(nk, 0x28, le(static_cast<uint32_t>(values.size())) + le(rel(at)));
  set_new(nk, 0x40, le(max_name) + le(max_data));
  return true;
}

// A new key below PARENT, with its values and subkeys; *count grows by the
// keys made (each a reference to the security record they share).
bool Writer::new_key(const NewKey &k, off_t parent, uint32_t security, off_t *nk, size_t *count) {
  std::u16string units = w32_name_units(k.name);
  bool compressed;
  std::string name = stored_name(units, &compressed);
  if (units.empty() || units.size() > 255) {
    return false;
  }
  // Signature, flags (0x20: an 8-bit name), last write, spare, parent,
  // subkeys (and volatile ones) and their lists, values and their list,
  // security, class, the largest subkey name, class, value name and data,
  // spare, the lengths of name and class, the name.
  std::string rec = "nk" + le16s(compressed ? 0x20 : 0) + le64(now_) + le(0) + le(rel(parent)) +
                    le(0) + le(0) + le(kNone) + le(kNone) + le(0) + le(kNone) + le(security) +
                    le(kNone) + le(0) + le(0) + le(0) + le(0) + le(0) +
                    le16s(static_cast<uint32_t>(name.size())) + le16s(0) + name;
  *nk = add_cell(rec);
  ++*count;
  if (k.values != nullptr && !values_of_new(*k.values, *nk)) {
    return false;
  }
  if (k.subkeys.empty()) {
    return true;
  }
  std::vector<Entry> subs;
  uint32_t max_sub = 0;
  for (const NewKey &s : k.subkeys) {
    Entry e;
    e.name = w32_name_units(s.name);
    e.leaf = 0;
    if (!new_key(s, *nk, security, &e.nk, count)) {
      return false;
    }
    max_sub = std::max<uint32_t>(max_sub, static_cast<uint32_t>(2 * e.name.size()));
    subs.push_back(std::move(e));
  }
  std::sort(subs.begin(), subs.end(),
            [](const Entry &a, const Entry &b) { return w32_compare_names(a.name, b.name) < 0; });
  std::vector<const Entry *> all;
  for (const Entry &e : subs) {
    all.push_back(&e);
  }
  off_t list = add_cell(leaf_of(minor_ >= regf::kMinorHashLeaf ? "lh" : "lf", all));
  set_new(*nk, 0x18, le(static_cast<uint32_t>(subs.size())));
  set_new(*nk, 0x20, le(rel(list)));
  set_new(*nk, 0x38, le(max_sub));
  return true;
}

bool Writer::add(const NewKeys &n) {
  off_t p = static_cast<off_t>(n.parent);
  unsigned char rec[0x50];
  // The parent's record may also have its values written (other fields).
  if (!is_cell(fd_, p, end_, sizeof rec) || !hive_pread_all(fd_, rec, sizeof rec, p) ||
      rec[4] != 'n' || rec[5] != 'k') {
    return false;
  }
  uint32_t count = le32(rec + 0x18);
  uint32_t list_off = le32(rec + 0x20);
  uint32_t security = le32(rec + 0x30);
  off_t sk = 0x1000 + static_cast<off_t>(security);
  unsigned char skrec[0x14];
  auto known = std::find_if(sk_refs_.begin(), sk_refs_.end(),
                            [&](const std::pair<off_t, uint32_t> &r) { return r.first == sk; });
  if (known == sk_refs_.end()) {
    if (!is_cell(fd_, sk, end_, sizeof skrec) || !once(sk) ||
        !hive_pread_all(fd_, skrec, sizeof skrec, sk) || skrec[4] != 's' || skrec[5] != 'k') {
      return false;
    }
    sk_refs_.emplace_back(sk, 0);
    known = sk_refs_.end() - 1;
  }

  // The subkeys there are, leaf by leaf (an ri list holds leaves).
  std::vector<Entry> entries;
  std::vector<off_t> leaves;
  std::vector<std::string> kinds;
  off_t ri = 0;
  if (count > 0) {
    off_t list = 0x1000 + static_cast<off_t>(list_off);
    unsigned char head[8];
    if (!is_cell(fd_, list, end_, 4) || !once(list) || !hive_pread_all(fd_, head, 8, list)) {
      return false;
    }
    if (head[4] == 'r' && head[5] == 'i') {
      uint32_t n_leaves = le16(head + 6);
      std::vector<unsigned char> offs(4 * n_leaves);
      if (n_leaves == 0 || !is_cell(fd_, list, end_, 4 + offs.size()) ||
          !hive_pread_all(fd_, offs.data(), offs.size(), list + 8)) {
        return false;
      }
      ri = list;
      for (uint32_t i = 0; i < n_leaves; ++i) {
        off_t leaf = 0x1000 + static_cast<off_t>(le32(&offs[4 * i]));
        if (!is_cell(fd_, leaf, end_, 4) || !once(leaf)) {
          return false;
        }
        leaves.push_back(leaf);
      }
    } else {
      leaves.push_back(list);
    }
    for (size_t l = 0; l < leaves.size(); ++l) {
      unsigned char lh[8];
      if (!hive_pread_all(fd_, lh, 8, leaves[l]) || lh[4] != 'l' ||
          (lh[5] != 'f' && lh[5] != 'h' && lh[5] != 'i')) {
        return false;
      }
      size_t step = lh[5] == 'i' ? 4 : 8;
      uint32_t n_entries = le16(lh + 6);
      std::vector<unsigned char> raw(step * n_entries);
      if (!is_cell(fd_, leaves[l], end_, static_cast<uint32_t>(4 + raw.size())) ||
          !hive_pread_all(fd_, raw.data(), raw.size(), leaves[l] + 8)) {
        return false;
      }
      kinds.push_back(std::string(reinterpret_cast<char *>(lh + 4), 2));
      for (uint32_t i = 0; i < n_entries; ++i) {
        Entry e;
        e.nk = 0x1000 + static_cast<off_t>(le32(&raw[step * i]));
        e.leaf = l;
        std::string name;
        if (!hive_file_node_name(h_, static_cast<size_t>(e.nk), &name)) {
          return false;
        }
        e.name = w32_name_units(name);
        entries.push_back(std::move(e));
      }
    }
    if (entries.size() != count) {
      return false;
    }
  } else {
    leaves.push_back(0);
    kinds.push_back(minor_ >= regf::kMinorHashLeaf ? "lh" : "lf");
  }

  // Each new key where it sorts, in the leaf of the key before it.
  uint32_t max_sub = le32(rec + 0x38);
  size_t made = 0;
  std::vector<bool> changed(leaves.size(), false);
  for (const NewKey &k : n.keys) {
    Entry e;
    e.name = w32_name_units(k.name);
    size_t at = 0;
    while (at < entries.size() && w32_compare_names(entries[at].name, e.name) < 0) {
      ++at;
    }
    if (at < entries.size() && w32_compare_names(entries[at].name, e.name) == 0) {
      return false; // there already
    }
    e.leaf = at > 0 ? entries[at - 1].leaf : entries.empty() ? 0 : entries[0].leaf;
    if (!new_key(k, p, security, &e.nk, &made)) {
      return false;
    }
    changed[e.leaf] = true;
    uint32_t len = static_cast<uint32_t>(2 * e.name.size());
    if (len > (max_sub & 0xffff)) {
      max_sub = (max_sub & 0xffff0000u) | len;
    }
    entries.insert(entries.begin() + static_cast<std::ptrdiff_t>(at), std::move(e));
  }
  known->second += static_cast<uint32_t>(made);

  // The leaves that changed, written anew in their kind (lf where an lh
  // would be in a hive older than 1.5); the old ones given back.
  for (size_t l = 0; l < leaves.size(); ++l) {
    if (!changed[l]) {
      continue;
    }
    std::vector<const Entry *> in;
    for (const Entry &e : entries) {
      if (e.leaf == l) {
        in.push_back(&e);
      }
    }
    if (in.size() > 0xffff) {
      return false;
    }
    std::string kind = kinds[l] == "lh" && minor_ < regf::kMinorHashLeaf ? "lf" : kinds[l];
    off_t leaf = add_cell(leaf_of(kind.c_str(), in));
    if (leaves[l] != 0 && !free_cell(leaves[l])) {
      return false;
    }
    if (ri != 0) {
      patch(ri + 8 + 4 * static_cast<off_t>(l), le(rel(leaf)));
    } else {
      list_off = rel(leaf);
    }
  }
  patch(p + 8, le64(now_));
  patch(p + 0x18, le(static_cast<uint32_t>(count + n.keys.size())));
  patch(p + 0x20, le(list_off));
  patch(p + 0x38, le(max_sub));
  return true;
}

bool Writer::write(int to, unsigned char *block) {
  if (!hive_copy_file(fd_, to, size_)) {
    return false;
  }
  // The security records the new keys share, one reference each.
  for (const auto &r : sk_refs_) {
    unsigned char refs[4];
    if (r.second != 0) {
      if (!hive_pread_all(fd_, refs, 4, r.first + 0x10)) {
        return false;
      }
      patch(r.first + 0x10, le(le32(refs) + r.second));
    }
  }
  for (const Patch &p : patches_) {
    if (!hive_pwrite_all(to, p.bytes.data(), p.bytes.size(), p.at)) {
      return false;
    }
  }
  if (!cells_.empty()) {
    size_t used = 0x20 + cells_.size();
    size_t size = (used + 0xfff) & ~static_cast<size_t>(0xfff);
    std::string bin = "hbin" + le(rel(end_)) + le(static_cast<uint32_t>(size)) +
                      std::string(0x14, '\0') + cells_;
    if (size > used) { // the rest of the bin is one free cell
      bin += le(static_cast<uint32_t>(size - used)) + std::string(size - used - 4, '\0');
    }
    if (!hive_pwrite_all(to, bin.data(), bin.size(), end_) ||
        ::ftruncate(to, end_ + static_cast<off_t>(size)) != 0) {
      return false;
    }
    put_le32(block + 0x28, rel(end_ + static_cast<off_t>(size)));
  }
  return true;
}
