// A structural check of a whole hive for the fuzz targets, with its own
// parsing (none of the store's reader or writer): the base block, every
// bin and cell, and the tree from the root with each record in a used cell
// reached once, subkey lists of the kinds the format version knows, their
// counts, lh hashes and lf hints, their order, parents, value lists, data
// inline, in one cell or (from 1.4 on) in db records, security records
// counting their keys. Bounded by the file's size however hostile it is.
#ifndef FUZZ_HIVE_CHECK_H
#define FUZZ_HIVE_CHECK_H

#include "reg_names.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fuzz {

// Run walks the file in a fixed order, and later steps use what earlier ones left: the base block
// checks set minor_ and end_, the bin pass fills cells_, the key walk from the root uses cells_
// and fills seen_ and sk_refs_, and the security pass then reads sk_refs_; the first fault found
// is kept in fault_.
class HiveCheck {
public:
  explicit HiveCheck(const std::string &bytes) : d_(bytes) {}

  // Empty when sound, else the first fault found.
  std::string Run() {
    // A hive needs a base block of 0x1000 and at least one bin of 0x1000 (end_ must exceed 0x1000
    // and be a multiple of it), so anything shorter is refused.
    if (d_.size() < 0x2000 || d_.compare(0, 4, "regf") != 0) {
      return "not a hive";
    }
    if (U32(4) != U32(8)) {
      return "sequence numbers differ";
    }
    uint32_t x = 0;
    for (size_t i = 0; i < 0x1fc; i += 4) {
      x ^= U32(i);
    }
    // The checksum is the XOR of the first 0x1fc bytes as little-endian words, with 0 stored as 1
    // and 0xffffffff as 0xfffffffe; for example an all-zero block must hold 1 at 0x1fc.
    x = x == 0 ? 1 : x == 0xffffffffu ? 0xfffffffeu : x;
    if (x != U32(0x1fc)) {
      return "base block checksum";
    }
    minor_ = U32(0x18);
    // The field at 0x28 counts bin bytes after the base block, so with 0x1000 there end_ is
    // 0x2000; the 64-bit sum cannot wrap.
    end_ = 0x1000 + static_cast<uint64_t>(U32(0x28));
    if (U32(0x14) != 1 || end_ > d_.size() || end_ % 0x1000 != 0 || end_ == 0x1000) {
      return "base block fields";
    }
    for (uint64_t at = 0x1000; at < end_;) {
      uint64_t size = U32(at + 8);
      if (d_.compare(at, 4, "hbin") != 0 || U32(at + 4) != at - 0x1000 || size < 0x1000 ||
          size % 0x1000 != 0 || at + size > end_) {
        return "bin at " + std::to_string(at);
      }
      for (uint64_t pos = at + 0x20; pos < at + size;) {
        // A negative size marks a used cell: raw -0x20 gives a used cell of 32 bytes, raw 0x20 a
        // free one of the same length.
        int32_t raw = static_cast<int32_t>(U32(pos));
        uint64_t len = raw < 0 ? -static_cast<int64_t>(raw) : raw;
        if (len < 8 || len % 8 != 0 || pos + len > at + size) {
          return "cell at " + std::to_string(pos);
        }
        cells_[pos] = Cell{len, raw < 0};
        pos += len;
      }
      at += size;
    }
    Key(U32(0x24), 0xffffffffu, 0);
    for (const auto &sk : sk_refs_) {
      // Several keys may share one security record, so it is looked up with once off, and the
      // count at +0x10 must equal the number of keys counted in sk_refs_.
      if (fault_.empty() && (Record(sk.first, "sk", 0x14, false) == 0 ||
                             U32(0x1000 + static_cast<uint64_t>(sk.first) + 0x10) != sk.second)) {
        fault_ = "security record " + std::to_string(sk.first);
      }
    }
    return fault_;
  }

private:
  struct Cell {
    uint64_t len;
    bool used;
  };

  // Reads past the end give 0 instead of failing, which keeps every lookup inside the file and
  // lets a bad offset fail the later cell lookup.
  uint32_t U32(uint64_t at) const {
    if (at + 4 > d_.size()) {
      return 0;
    }
    const unsigned char *p = reinterpret_cast<const unsigned char *>(d_.data() + at);
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  }
  uint32_t U16(uint64_t at) const { return U32(at) & 0xffff; }

  // The file offset of a used cell at record offset REL holding NEED bytes
  // (starting with SIG when given), reached once; 0 and a fault if not.
  uint64_t Record(uint32_t rel, const char *sig, uint64_t need, bool once = true) {
    // Record offsets count from the end of the base block: rel 0x20 is file offset 0x1020, and
    // only offsets where a cell starts are found in cells_.
    uint64_t at = 0x1000 + static_cast<uint64_t>(rel);
    auto c = cells_.find(at);
    // Every cell is at least 8 bytes long, so len - 4 cannot wrap; seen_ makes a second visit a
    // fault, which also stops cycles between keys.
    if (c == cells_.end() || !c->second.used || c->second.len - 4 < need ||
        (sig != nullptr && d_.compare(at + 4, 2, sig) != 0) || (once && !seen_.insert(at).second)) {
      if (fault_.empty()) {
        fault_ = std::string(sig != nullptr ? sig : "data") + " at " + std::to_string(rel);
      }
      return 0;
    }
    return at;
  }

  std::u16string Name(uint64_t at, size_t len, bool compressed) const {
    std::u16string out;
    // Compressed names take one byte per unit, others two bytes little-endian; NkName and Values
    // make sure the cell holds all len bytes first.
    for (size_t i = 0; i < len; i += compressed ? 1 : 2) {
      unsigned char lo = static_cast<unsigned char>(d_[at + i]);
      out.push_back(
          compressed ? lo
                     : static_cast<char16_t>(lo | static_cast<unsigned char>(d_[at + i + 1]) << 8));
    }
    return out;
  }
  bool NkName(uint64_t nk, std::u16string *name) const {
    auto c = cells_.find(nk);
    size_t len = U16(nk + 0x4c);
    if (c == cells_.end() || c->second.len < 0x50 + static_cast<uint64_t>(len) ||
        d_.compare(nk + 4, 2, "nk") != 0 || ((U16(nk + 6) & 0x20) == 0 && len % 2 != 0)) {
      return false;
    }
    *name = Name(nk + 0x50, len, (U16(nk + 6) & 0x20) != 0);
    return true;
  }

  // Windows nests keys 512 deep at most; deeper is a fault here, which
  // also bounds the recursion.
  void Key(uint32_t rel, uint32_t parent, int depth) {
    bool root = depth == 0;
    if (depth > 512) {
      fault_ = fault_.empty() ? "keys nested too deep" : fault_;
      return;
    }
    uint64_t nk = Record(rel, "nk", 0x4c);
    std::u16string name;
    if (nk == 0 || !NkName(nk, &name)) {
      fault_ = fault_.empty() ? "key record " + std::to_string(rel) : fault_;
      return;
    }
    // The root's parent field is not checked, since it is called with no parent.
    if (!root && U32(nk + 0x14) != parent) {
      fault_ = fault_.empty() ? "parent of " + std::to_string(rel) : fault_;
    }
    ++sk_refs_[U32(nk + 0x30)];
    Values(U32(nk + 0x28), U32(nk + 0x2c));
    std::vector<uint32_t> subs;
    if (U32(nk + 0x18) != 0) {
      Leaf(U32(nk + 0x20), false, &subs);
      if (subs.size() != U32(nk + 0x18) && fault_.empty()) {
        fault_ = "subkey count of " + std::to_string(rel);
      }
    }
    std::u16string last;
    for (size_t i = 0; i < subs.size() && fault_.empty(); ++i) {
      std::u16string n;
      if (!NkName(0x1000 + static_cast<uint64_t>(subs[i]), &n)) {
        fault_ = "subkey of " + std::to_string(rel);
      } else if (i > 0 && w32_compare_names(last, n) >= 0) {
        fault_ = "subkeys out of order below " + std::to_string(rel);
      }
      last = n;
    }
    // Subkeys are walked only while no fault is held, so the first fault stays the one reported.
    for (uint32_t s : subs) {
      if (fault_.empty()) {
        Key(s, rel, depth + 1);
      }
    }
  }

  void Leaf(uint32_t rel, bool within_ri, std::vector<uint32_t> *out) {
    uint64_t at = Record(rel, nullptr, 4);
    if (at == 0) {
      return;
    }
    uint64_t room = cells_[at].len - 4;
    uint32_t count = U16(at + 6);
    std::string kind = d_.substr(at + 4, 2);
    // An ri list may hold only other lists, one level deep: an ri inside an ri falls through to
    // the kind check below and faults.
    if (kind == "ri" && !within_ri && 4 + 4 * static_cast<uint64_t>(count) <= room) {
      for (uint32_t i = 0; i < count && fault_.empty(); ++i) {
        Leaf(U32(at + 8 + 4 * i), true, out);
      }
      return;
    }
    // li entries are bare 4-byte offsets; lf and lh entries add a 4-byte hint or hash after each
    // offset.
    uint64_t step = kind == "li" ? 4 : 8;
    if ((kind != "li" && kind != "lf" && kind != "lh") || (kind == "lh" && minor_ < 5) ||
        4 + step * count > room) {
      fault_ = "subkey list " + kind + " at " + std::to_string(rel);
      return;
    }
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t nk = U32(at + 8 + step * i);
      out->push_back(nk);
      std::u16string n;
      if (kind == "li" || !NkName(0x1000 + static_cast<uint64_t>(nk), &n)) {
        continue;
      }
      uint32_t tail = U32(at + 12 + step * i), want = 0;
      if (kind == "lh") {
        want = w32_lh_hash(n);
      } else {
        // The lf hint packs the first four name units into a little-endian word and stops at any
        // unit above 0xff: "Ab" gives 0x00006241.
        for (size_t k = 0; k < 4 && k < n.size() && n[k] <= 0xff; ++k) {
          want |= static_cast<uint32_t>(n[k]) << (8 * k);
        }
      }
      if (tail != want && fault_.empty()) {
        fault_ = "hash or hint in " + kind + " at " + std::to_string(rel);
      }
    }
  }

  void Values(uint32_t count, uint32_t rel) {
    if (count == 0) {
      return;
    }
    // The list cell must hold count 4-byte offsets, which are read from list + 4.
    uint64_t list = Record(rel, nullptr, 4 * static_cast<uint64_t>(count));
    std::set<std::u16string> names;
    for (uint32_t i = 0; list != 0 && i < count && fault_.empty(); ++i) {
      uint64_t vk = Record(U32(list + 4 + 4 * i), "vk", 0x14);
      if (vk == 0) {
        return;
      }
      size_t len = U16(vk + 6);
      bool compressed = (U16(vk + 0x14) & 1) != 0;
      if (cells_[vk].len < 0x18 + static_cast<uint64_t>(len) || (!compressed && len % 2 != 0)) {
        fault_ = "value name at " + std::to_string(vk);
        return;
      }
      std::u16string up;
      for (char16_t u : Name(vk + 0x18, len, compressed)) {
        // Names are upcased before going into the set, so two values whose names differ only in
        // case are a fault.
        up.push_back(w32_upcase_unit(u));
      }
      if (!names.insert(up).second) {
        fault_ = "value twice at " + std::to_string(vk);
      }
      Data(U32(vk + 8), U32(vk + 12));
    }
  }

  void Data(uint32_t size, uint32_t rel) {
    // With the high bit set the data sits in the offset field itself, so it can be at most 4 bytes
    // long.
    if ((size & 0x80000000u) != 0) {
      if ((size & 0x7fffffffu) > 4) {
        fault_ = "inline data of " + std::to_string(size & 0x7fffffffu) + " bytes";
      }
      return;
    }
    if (size == 0) {
      return;
    }
    if (size > 16344 && minor_ >= 4) {
      uint64_t db = Record(rel, "db", 8);
      uint32_t count = db == 0 ? 0 : U16(db + 6);
      // Big data is cut into segments of at most 16344 bytes: 40000 bytes needs (40000 + 16343) /
      // 16344 = 3 segments, the last holding 40000 - 32688 = 7312.
      if (db != 0 && count != (size + 16343) / 16344) {
        fault_ = "segments of big data";
        return;
      }
      uint64_t segs = db == 0 ? 0 : Record(U32(db + 8), nullptr, 4 * static_cast<uint64_t>(count));
      for (uint32_t i = 0; segs != 0 && i < count; ++i) {
        Record(U32(segs + 4 + 4 * i), nullptr, std::min<uint32_t>(16344, size - 16344 * i));
      }
      return;
    }
    Record(rel, nullptr, size);
  }

  // Only a reference is kept, so the string must outlive the checker.
  const std::string &d_;
  uint32_t minor_ = 0;
  uint64_t end_ = 0;
  std::map<uint64_t, Cell> cells_;
  std::set<uint64_t> seen_;
  std::map<uint32_t, uint32_t> sk_refs_;
  std::string fault_;
};

// Empty when the hive in BYTES is sound, else its first fault.
inline std::string HiveFault(const std::string &bytes) {
  // A fresh checker per call, so no state is carried from one hive to the next.
  return HiveCheck(bytes).Run();
}

} // namespace fuzz

#endif
