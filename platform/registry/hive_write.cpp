// The hive store's own writer. New cells go into one bin added at the end
// of the hive; cells given up are marked free; everything written over is
// first reached through the hive's own layout. Lists and records are
// written as the hive's format version has them: lh lists from 1.5 on (lf
// before), data over 16,344 bytes in db records from 1.4 on (one cell
// before), names hashed and sorted as Windows hashes and sorts them.
#include "hive_write.h"
#include "hive_cells.h"
#include "hive_read.h"
#include "reg_names.h"
#include "regf_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <unistd.h>

using namespace hive_cells;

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
    if (!hive_pread_all(from, buf.data(), want, done) ||
        !hive_pwrite_all(to, buf.data(), want, done)) {
      return false;
    }
    done += static_cast<off_t>(want);
  }
  return true;
}

namespace hive_cells {

// Whether a used cell of at least NEED bytes starts at AT: one of the cells
// of its bin walked from the start of the bin to its end, each of a size
// cells have (a multiple of 8), so it is a cell the hive's own layout
// leads to, whole inside that bin.
bool is_cell(const unsigned char *map, size_t size_of_map, off_t at, off_t end, uint32_t need) {
  auto copy_out = [&](void *buf, size_t n, off_t from) {
    if (from < 0 || static_cast<size_t>(from) > size_of_map ||
        size_of_map - static_cast<size_t>(from) < n) {
      return false;
    }
    std::memcpy(buf, map + from, n);
    return true;
  };
  const off_t page = 0x1000;
  if (at < page + 0x20) {
    return false;
  }
  off_t bin = (at - page) / page * page + page;
  for (int back = 0; back < 4096 && bin >= page; ++back, bin -= page) {
    unsigned char head[12];
    if (!copy_out(head, sizeof head, bin)) {
      return false;
    }
    if (std::memcmp(head, "hbin", 4) != 0) {
      continue;
    }
    off_t size = static_cast<off_t>(le32(head + 8));
    if (static_cast<off_t>(le32(head + 4)) != bin - page || bin + size > end || bin + size <= at) {
      return false;
    }
    // Every cell of the bin, to its end: a cell grown over its neighbours
    // leaves the cells after it out of step.
    if (size < 0x20 || static_cast<size_t>(bin + size) > size_of_map) {
      return false;
    }
    const unsigned char *cells = map + bin;
    bool found = false;
    off_t pos = 0x20;
    while (pos < size) {
      if (size - pos < 4) {
        return false;
      }
      int64_t cell = static_cast<int32_t>(le32(cells + pos));
      if (pos == at - bin) {
        found = cell < 0 && -cell >= static_cast<int64_t>(need);
      }
      cell = cell < 0 ? -cell : cell;
      if (cell < 8 || cell % 8 != 0 || cell > size - pos) {
        return false;
      }
      pos += cell;
    }
    return found;
  }
  return false;
}

} // namespace hive_cells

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

Writer::Writer(int fd, off_t size, const HiveFile *h, uint64_t now)
    : fd_(fd), size_(size), h_(h), map_(nullptr), now_(now) {
  size_t mapped = 0;
  map_ = hive_file_map(h, &mapped);
  // Reads go no further than the file as it is now.
  map_size_ = std::min(mapped, static_cast<size_t>(size));
}

bool Writer::start() {
  unsigned char base[0x30];
  if (size_ < 0x2000 || !get(base, sizeof base, 0)) {
    return false;
  }
  end_ = 0x1000 + static_cast<off_t>(le32(base + 0x28));
  minor_ = le32(base + regf::kMinorAt);
  // The new bin goes where the bins end; bytes after them (which Windows
  // does not read) are not copied.
  return end_ > 0x1000 && end_ <= size_ && end_ % 0x1000 == 0;
}

bool Writer::get(void *buf, size_t n, off_t at) const {
  if (at < 0 || static_cast<size_t>(at) > map_size_ || map_size_ - static_cast<size_t>(at) < n) {
    return false;
  }
  if (n == 0) {
    return true; // nothing to copy, and buf may be null
  }
  std::memcpy(buf, map_ + at, n);
  return true;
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
  if (!get(head, 4, at)) {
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
  if (!is_cell(map_, map_size_, vk, end_, 24) || !once(vk) || !get(rec, 24, vk) || rec[4] != 'v' ||
      rec[5] != 'k') {
    return false;
  }
  uint32_t len = le32(rec + 8);
  if ((len & kInline) != 0 || len == 0) {
    return true;
  }
  off_t data = 0x1000 + static_cast<off_t>(le32(rec + 12));
  if (len > kMaxCellData && minor_ >= regf::kMinorBigData) {
    unsigned char db[12];
    if (!is_cell(map_, map_size_, data, end_, 8) || !once(data) || !get(db, 12, data) ||
        db[4] != 'd' || db[5] != 'b') {
      return false;
    }
    uint32_t count = le16(db + 6);
    off_t list = 0x1000 + static_cast<off_t>(le32(db + 8));
    if (count == 0 || !is_cell(map_, map_size_, list, end_, 4 * count) || !once(list)) {
      return false;
    }
    std::vector<unsigned char> entries(4 * count);
    if (!get(entries.data(), entries.size(), list + 4)) {
      return false;
    }
    cells->push_back(data);
    cells->push_back(list);
    for (uint32_t i = 0; i < count; ++i) {
      off_t seg = 0x1000 + static_cast<off_t>(le32(&entries[4 * i]));
      if (!is_cell(map_, map_size_, seg, end_, 4) || !once(seg)) {
        return false;
      }
      cells->push_back(seg);
    }
    return true;
  }
  unsigned char head[4];
  if (!is_cell(map_, map_size_, data, end_, 4 + len) || !once(data) || !get(head, 4, data)) {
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
  if (!is_cell(map_, map_size_, nk, end_, sizeof rec) || !once(nk) || !get(rec, sizeof rec, nk) ||
      rec[4] != 'n' || rec[5] != 'k') {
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
    if (!is_cell(map_, map_size_, list, end_, 4 + 4 * count) || !once(list) ||
        !get(head, 4, list)) {
      return false;
    }
    capacity = (static_cast<uint32_t>(-static_cast<int32_t>(le32(head))) - 4) / 4;
    std::vector<unsigned char> entries(4 * count);
    if (!get(entries.data(), entries.size(), list + 4)) {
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
    max_name =
        std::max<uint32_t>(max_name, static_cast<uint32_t>(2 * w32_name_units(v.name).size()));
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

bool Writer::apply(const Put &put, unsigned char *block) {
  // The security records the new keys share, one reference each.
  for (const auto &r : sk_refs_) {
    unsigned char refs[4];
    if (r.second != 0) {
      if (!get(refs, 4, r.first + 0x10)) {
        return false;
      }
      patch(r.first + 0x10, le(le32(refs) + r.second));
    }
  }
  sk_refs_.clear();
  for (const Patch &p : patches_) {
    if (!put(p.at, p.bytes.data(), p.bytes.size())) {
      return false;
    }
  }
  if (!cells_.empty()) {
    std::string bin = new_bin();
    if (!put(end_, bin.data(), bin.size())) {
      return false;
    }
    put_le32(block + 0x28, rel(end_ + static_cast<off_t>(bin.size())));
  }
  return true;
}

// The bin of the new cells: its header, the cells, and the rest of its
// pages one free cell.
std::string Writer::new_bin() const {
  size_t used = 0x20 + cells_.size();
  size_t size = (used + 0xfff) & ~static_cast<size_t>(0xfff);
  std::string bin =
      "hbin" + le(rel(end_)) + le(static_cast<uint32_t>(size)) + std::string(0x14, '\0') + cells_;
  if (size > used) {
    bin += le(static_cast<uint32_t>(size - used)) + std::string(size - used - 4, '\0');
  }
  return bin;
}

size_t Writer::written_size() const {
  size_t bin = cells_.empty() ? 0 : (0x20 + cells_.size() + 0xfff) & ~static_cast<size_t>(0xfff);
  return static_cast<size_t>(end_) + bin;
}

bool Writer::write(int to, unsigned char *block) {
  // The bins only: bytes after them (which Windows does not read) are not
  // carried over, so a hole there is not made real. A hive held in memory
  // (recovered from its logs) is written out from there.
  if (fd_ >= 0 ? !hive_copy_file(fd_, to, end_)
               : !hive_pwrite_all(to, map_, static_cast<size_t>(end_), 0)) {
    return false;
  }
  bool grown = !cells_.empty();
  if (!apply([&](off_t at, const void *p, size_t n) { return hive_pwrite_all(to, p, n, at); },
             block)) {
    return false;
  }
  return !grown || ::ftruncate(to, static_cast<off_t>(written_size())) == 0;
}

bool Writer::write_image(unsigned char *image, size_t size, unsigned char *block) {
  return apply(
      [&](off_t at, const void *p, size_t n) {
        if (at < 0 || static_cast<size_t>(at) > size || size - static_cast<size_t>(at) < n) {
          return false;
        }
        std::memcpy(image + at, p, n);
        return true;
      },
      block);
}

void Writer::pages(std::vector<uint32_t> *out) const {
  out->clear();
  const off_t page = 0x1000;
  for (const Patch &p : patches_) {
    for (off_t at = p.at / page * page; at < p.at + static_cast<off_t>(p.bytes.size());
         at += page) {
      if (at >= page) {
        out->push_back(static_cast<uint32_t>(at - page));
      }
    }
  }
  for (off_t at = end_; at < static_cast<off_t>(written_size()); at += page) {
    out->push_back(static_cast<uint32_t>(at - page));
  }
  std::sort(out->begin(), out->end());
  out->erase(std::unique(out->begin(), out->end()), out->end());
}
