// The layout check of a whole hive: one look at each bin's header, so it
// costs a few thousand page reads on a real SYSTEM hive.
#include "hive_layout.h"
#include "hive_write.h"
#include "regf_layout.h"

#include <algorithm>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace {

using regf::kBins;
using regf::le32;

const size_t kPage = 4096;

std::string at(size_t offset) {
  return "byte " + std::to_string(offset);
}

} // namespace

size_t hive_layout_end(const unsigned char *image) {
  return kBins + le32(image + 0x28);
}

bool hive_layout_declared(const unsigned char *image, size_t size) {
  if (size < kBins + 0x20) {
    return false;
  }
  uint64_t bins = le32(image + 0x28);
  return bins != 0 && bins % kPage == 0 && kBins + bins <= size;
}

namespace {

// The walk, over the base block BASE and the 12 bytes of a bin's header
// that HEADER(pos) gives (null when they cannot be read).
template <class Header>
bool walk_bins(const unsigned char *base, size_t size, Header header, std::string *why) {
  if (size < kBins + 0x20) {
    *why = "the file is cut short: it ends at " + at(size) + ", before its first bin";
    return false;
  }
  uint64_t bins = le32(base + 0x28);
  uint64_t end = kBins + bins;
  if (bins == 0 || bins % kPage != 0) {
    *why = "its base block gives the size of its bins as " + std::to_string(bins) +
           " bytes, not a multiple of 4096";
    return false;
  }
  // Walk the bins as far as the file holds them: a file that ends inside
  // a bin was cut short; one that ends after a whole bin, short of the end
  // its base block declares, was cut short or has a damaged base block.
  uint64_t pos = kBins;
  while (pos < end) {
    if (pos == size) {
      *why = "its base block declares bins up to " + at(end) + ", but the file ends at " +
             at(size) + ", after its last whole bin: it was cut short, or its base block is " +
             "damaged";
      return false;
    }
    if (pos > size || size - pos < 0x20) {
      *why = "the file is cut short: it ends at " + at(size) + ", inside the bin at " + at(pos) +
             " (its base block declares bins up to " + at(end) + ")";
      return false;
    }
    const unsigned char *bin = header(pos);
    if (bin == nullptr) {
      *why = "the bin at " + at(pos) + " cannot be read";
      return false;
    }
    if (bin[0] != 'h' || bin[1] != 'b' || bin[2] != 'i' || bin[3] != 'n') {
      *why =
          "its bins do not chain: no bin starts at " + at(pos) + ", where the bins before it end";
      return false;
    }
    uint64_t offset = le32(bin + 4);
    uint64_t length = le32(bin + 8);
    if (offset != pos - kBins) {
      *why = "its bins do not chain: the bin at " + at(pos) + " gives its offset as " +
             std::to_string(offset) + ", not " + std::to_string(pos - kBins);
      return false;
    }
    if (length == 0 || length % kPage != 0) {
      *why = "the bin at " + at(pos) + " gives its size as " + std::to_string(length) +
             " bytes, not a multiple of 4096";
      return false;
    }
    if (pos + length > end) {
      *why = "the bin at " + at(pos) + " runs to " + at(pos + length) +
             ", past the end of the bins its base block declares at " + at(end);
      return false;
    }
    if (pos + length > size) {
      *why = "the file is cut short: it ends at " + at(size) + ", inside the bin at " + at(pos) +
             " (its base block declares bins up to " + at(end) + ")";
      return false;
    }
    pos += length;
  }
  return true;
}

} // namespace

bool hive_layout_sound(const unsigned char *image, size_t size, std::string *why) {
  return walk_bins(
      image, size, [&](size_t pos) { return image + pos; }, why);
}

bool hive_layout_sound_fd(int fd, size_t size, std::string *why) {
  // Read in large pieces: a real hive has a bin on nearly every page, and
  // one read of 64 KiB costs less than one small read per bin or one page
  // fault per page of a mapping.
  std::vector<unsigned char> window(64 << 10);
  size_t from = 0, got = 0;
  unsigned char base[0x30] = {0};
  if (size >= kBins + 0x20 && !hive_pread_all(fd, base, sizeof base, 0)) {
    *why = "its base block cannot be read";
    return false;
  }
  auto header = [&](size_t pos) -> const unsigned char * {
    if (pos < from || pos + 12 > from + got) {
      from = pos;
      got = std::min(window.size(), size - pos);
      if (got < 12 || !hive_pread_all(fd, window.data(), got, static_cast<off_t>(pos))) {
        got = 0;
        return nullptr;
      }
    }
    return window.data() + (pos - from);
  };
  return walk_bins(base, size, header, why);
}
