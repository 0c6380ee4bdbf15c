// Reading a regf file in place, through a read-only mapping. The layout:
// a 4 KB base block, then bins of cells; a cell is a 32-bit size (negative
// while in use) and its content. Offsets in records count from the first
// bin; the offsets given out here count from the start of the file.
#include "hive_read.h"
#include "regf_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

struct HiveFile {
  const unsigned char *map = nullptr;
  size_t size = 0;
  std::string image; // what map points into when the hive is held in memory
  bool in_memory = false;
  bool view = false; // map is the caller's
  size_t end = 0;    // of the bins: no cell reaches past it
  size_t root = 0;
  uint32_t minor = 0; // of the format: 1.3, 1.5...
};

namespace {

using regf::kBins;
using regf::kInline;
using regf::kMaxCellData;
using regf::le16;
using regf::le32;

// The content of the cell in use at file offset AT, when it holds at
// least NEED bytes; *len is all it holds.
const unsigned char *cell(const HiveFile *h, size_t at, size_t need, size_t *len) {
  if (at < kBins || at >= h->end || h->end - at < 4) {
    return nullptr;
  }
  int64_t size = static_cast<int32_t>(le32(h->map + at));
  if (size >= 0) {
    return nullptr; // free
  }
  size = -size;
  if (static_cast<uint64_t>(size) < 4 + static_cast<uint64_t>(need) ||
      static_cast<uint64_t>(size) > h->end - at) {
    return nullptr;
  }
  *len = static_cast<size_t>(size) - 4;
  return h->map + at + 4;
}

// The file offset a record's field points at; 0 for none.
size_t target(uint32_t field) {
  return field == 0xffffffffu ? 0 : kBins + field;
}

// A record of NEED bytes at AT whose content starts with SIG.
const unsigned char *record(const HiveFile *h, size_t at, const char *sig, size_t need,
                            size_t *len) {
  const unsigned char *c = cell(h, at, need, len);
  return c != nullptr && c[0] == sig[0] && c[1] == sig[1] ? c : nullptr;
}

void put_utf8(uint32_t cp, std::string *out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xc0 | cp >> 6));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xe0 | cp >> 12));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out->push_back(static_cast<char>(0xf0 | cp >> 18));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

// A name as stored: 8-bit (Latin-1) when compressed, else UTF-16LE, which
// must be whole (no odd byte, no lone surrogate).
bool name_of(const unsigned char *p, size_t len, bool compressed, std::string *out) {
  out->clear();
  if (compressed) {
    for (size_t i = 0; i < len; ++i) {
      put_utf8(p[i], out);
    }
    return true;
  }
  if (len % 2 != 0) {
    return false;
  }
  for (size_t i = 0; i < len; i += 2) {
    uint32_t u = le16(p + i);
    if (u >= 0xdc00 && u < 0xe000) {
      return false;
    }
    if (u >= 0xd800 && u < 0xdc00) {
      if (i + 4 > len) {
        return false;
      }
      uint32_t lo = le16(p + i + 2);
      if (lo < 0xdc00 || lo >= 0xe000) {
        return false;
      }
      u = 0x10000 + ((u - 0xd800) << 10) + (lo - 0xdc00);
      i += 2;
    }
    put_utf8(u, out);
  }
  return true;
}

// The entries of one lf, lh or li list (RI false) or of an ri list.
bool list_entries(const HiveFile *h, size_t at, bool ri, std::vector<size_t> *out) {
  size_t len;
  const unsigned char *c = cell(h, at, 4, &len);
  if (c == nullptr) {
    return false;
  }
  size_t count = le16(c + 2);
  size_t step;
  if (ri && c[0] == 'r' && c[1] == 'i') {
    step = 4;
  } else if (!ri && c[0] == 'l' && (c[1] == 'f' || c[1] == 'h')) {
    step = 8; // an offset and a hash of the name
  } else if (!ri && c[0] == 'l' && c[1] == 'i') {
    step = 4;
  } else {
    return false;
  }
  if (count > (len - 4) / step) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    out->push_back(target(le32(c + 4 + i * step)));
  }
  return true;
}

// H as opened, when its base block and root key can be read; else closed,
// with *why.
HiveFile *checked(HiveFile *h, std::string *why) {
  size_t size = h->size;
  const unsigned char *base = h->map;
  size_t bins = le32(base + 0x28);
  h->end = bins <= size - kBins ? kBins + bins : size;
  h->root = target(le32(base + 0x24));
  h->minor = le32(base + regf::kMinorAt);
  size_t len;
  if (std::memcmp(base, "regf", 4) != 0) {
    *why = "it does not start with \"regf\"";
  } else if (regf::base_block_checksum(base) != le32(base + 0x1fc)) {
    *why = "the checksum of its base block is wrong";
  } else if (le32(base + 0x14) != 1) {
    *why = "its format is not version 1";
  } else if (std::memcmp(base + kBins, "hbin", 4) != 0) {
    *why = "its first bin does not start with \"hbin\"";
  } else if (record(h, h->root, "nk", 0x4c, &len) == nullptr) {
    *why = "its root key is not a key record";
  } else {
    return h;
  }
  hive_file_close(h);
  return nullptr;
}

} // namespace

HiveFile *hive_file_open(const std::string &path, std::string *why, int *err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *err = errno;
    *why = std::strerror(*err);
    return nullptr;
  }
  HiveFile *h = hive_file_open_fd(fd, why, err);
  ::close(fd);
  return h;
}

HiveFile *hive_file_open_fd(int fd, std::string *why, int *err) {
  *err = 0;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    *err = errno;
    *why = std::strerror(*err);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kBins + 0x20)) {
    *why = "it is too short";
    return nullptr;
  }
  size_t size = static_cast<size_t>(st.st_size);
  void *map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  *err = map == MAP_FAILED ? errno : 0;
  if (map == MAP_FAILED) {
    *why = std::strerror(*err);
    return nullptr;
  }
  HiveFile *h = new HiveFile;
  h->map = static_cast<const unsigned char *>(map);
  h->size = size;
  return checked(h, why);
}

HiveFile *hive_file_open_image(std::string image, std::string *why) {
  if (image.size() < kBins + 0x20) {
    *why = "it is too short";
    return nullptr;
  }
  HiveFile *h = new HiveFile;
  h->image = std::move(image);
  h->in_memory = true;
  h->map = reinterpret_cast<const unsigned char *>(h->image.data());
  h->size = h->image.size();
  return checked(h, why);
}

HiveFile *hive_file_open_view(const unsigned char *bytes, size_t size, std::string *why) {
  if (size < kBins + 0x20) {
    *why = "it is too short";
    return nullptr;
  }
  HiveFile *h = new HiveFile;
  h->view = true;
  h->map = bytes;
  h->size = size;
  return checked(h, why);
}

void hive_file_close(HiveFile *hive) {
  if (hive == nullptr) {
    return;
  }
  if (!hive->in_memory && !hive->view) {
    ::munmap(const_cast<unsigned char *>(hive->map), hive->size);
  }
  delete hive;
}

bool hive_file_in_memory(const HiveFile *hive) {
  return hive->in_memory;
}

size_t hive_file_root(const HiveFile *hive) {
  return hive->root;
}

const unsigned char *hive_file_map(const HiveFile *hive, size_t *size) {
  *size = hive->size;
  return hive->map;
}

uint32_t hive_file_minor(const HiveFile *hive) {
  return hive->minor;
}

bool hive_file_children(const HiveFile *hive, size_t node, std::vector<size_t> *out) {
  out->clear();
  size_t len;
  const unsigned char *nk = record(hive, node, "nk", 0x4c, &len);
  if (nk == nullptr) {
    return false;
  }
  if (le32(nk + 0x14) == 0) {
    return true;
  }
  size_t list = target(le32(nk + 0x1c));
  const unsigned char *c = cell(hive, list, 2, &len);
  if (c == nullptr) {
    return false;
  }
  if (c[0] != 'r' || c[1] != 'i') {
    return list_entries(hive, list, false, out);
  }
  std::vector<size_t> lists;
  if (!list_entries(hive, list, true, &lists)) {
    return false;
  }
  for (size_t sub : lists) {
    if (!list_entries(hive, sub, false, out)) {
      return false;
    }
  }
  return true;
}

bool hive_file_node_name(const HiveFile *hive, size_t node, std::string *name) {
  size_t len;
  const unsigned char *nk = record(hive, node, "nk", 0x4c, &len);
  if (nk == nullptr) {
    return false;
  }
  size_t n = le16(nk + 0x48);
  return n <= len - 0x4c && name_of(nk + 0x4c, n, (le16(nk + 2) & 0x20) != 0, name);
}

bool hive_file_values(const HiveFile *hive, size_t node, std::vector<size_t> *out) {
  out->clear();
  size_t len;
  const unsigned char *nk = record(hive, node, "nk", 0x4c, &len);
  if (nk == nullptr) {
    return false;
  }
  size_t count = le32(nk + 0x24);
  if (count == 0) {
    return true;
  }
  if (count > (hive->end - kBins) / 4) {
    return false;
  }
  const unsigned char *list = cell(hive, target(le32(nk + 0x28)), 4 * count, &len);
  if (list == nullptr) {
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    out->push_back(target(le32(list + 4 * i)));
  }
  return true;
}

bool hive_file_value_name(const HiveFile *hive, size_t value, std::string *name) {
  size_t len;
  const unsigned char *vk = record(hive, value, "vk", 0x14, &len);
  if (vk == nullptr) {
    return false;
  }
  size_t n = le16(vk + 2);
  return n <= len - 0x14 && name_of(vk + 0x14, n, (le16(vk + 0x10) & 1) != 0, name);
}

bool hive_file_value_data(const HiveFile *hive, size_t value, uint32_t *type, std::string *data) {
  size_t len;
  const unsigned char *vk = record(hive, value, "vk", 0x14, &len);
  if (vk == nullptr) {
    return false;
  }
  uint32_t size = le32(vk + 4);
  *type = le32(vk + 0x0c);
  data->clear();
  if ((size & kInline) != 0) {
    size &= ~kInline;
    if (size > 4) {
      return false;
    }
    data->assign(reinterpret_cast<const char *>(vk + 8), size);
    return true;
  }
  if (size == 0) {
    return true;
  }
  // Each byte of data lies in the bins once: more is a damaged length (big-
  // data segments listed again and again could otherwise add up to 1 GB).
  if (size > hive->end - kBins) {
    return false;
  }
  size_t at = target(le32(vk + 8));
  const unsigned char *c = cell(hive, at, 2, &len);
  if (c == nullptr) {
    return false;
  }
  // From 1.4 on, Windows reads data over kMaxCellData through a db record
  // only; before, data of any size lies in one cell, whatever it starts with.
  bool big = size > kMaxCellData && hive->minor >= regf::kMinorBigData;
  if (big && (c[0] != 'd' || c[1] != 'b' || len < 8)) {
    return false;
  }
  if (big) {
    // Big data: a list of segments, each holding up to kMaxCellData bytes.
    size_t count = le16(c + 2);
    size_t list_len;
    const unsigned char *list = cell(hive, target(le32(c + 4)), 4 * count, &list_len);
    if (list == nullptr) {
      return false;
    }
    for (size_t i = 0; i < count && data->size() < size; ++i) {
      size_t seg_len;
      const unsigned char *seg = cell(hive, target(le32(list + 4 * i)), 0, &seg_len);
      if (seg == nullptr) {
        return false;
      }
      size_t take = std::min<size_t>({seg_len, kMaxCellData, size - data->size()});
      data->append(reinterpret_cast<const char *>(seg), take);
    }
    return data->size() == size;
  }
  if (len < size) {
    return false;
  }
  data->assign(reinterpret_cast<const char *>(c), size);
  return true;
}
