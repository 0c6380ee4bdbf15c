// Recovery of a hive from its transaction logs, in memory. Which log
// Windows uses, and when a log applies, follow what Windows 8 and later do
// at boot (older kernels use the second old-format log in fewer cases):
//
// - old format, one log (SYSTEM.LOG): it applies when its base block is
//   whole and its time is the hive's (the first bin's copy of the time when
//   the hive's own base block is broken);
// - old format, two logs: the first, unless it does not apply and the
//   second is whole and newer than the first (or the first is not whole):
//   Windows switches to the second only after a write to the hive failed,
//   so the second then holds everything that did not reach the hive;
// - new format: with a whole base block in the hive, the entries of both
//   logs in sequence, the log with the earlier entries first, starting at
//   an entry no older than the hive's last whole write; with a broken one,
//   the base block and the entries of the log with the latest entries.
//
// Where Windows would go on after something it cannot use (a bin that is
// not one after its pages are applied: Windows puts an empty bin in its
// place), this refuses instead: the hive is then not Windows' either.
#include "hive_log.h"
#include "marvin32.h"
#include "regf_layout.h"

#include <algorithm>
#include <cstring>

namespace hive_log {

namespace {

using regf::kBins;
using regf::le32;
using regf::put_le32;

uint64_t le64(const unsigned char *p) {
  return le32(p) | static_cast<uint64_t>(le32(p + 4)) << 32;
}

void put_le64(unsigned char *p, uint64_t v) {
  put_le32(p, static_cast<uint32_t>(v));
  put_le32(p + 4, static_cast<uint32_t>(v >> 32));
}

const unsigned char *bytes_of(const std::string &s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

std::string number(uint64_t n) {
  return std::to_string(n);
}

// Bytes of a log that a recovery wrote into the image, for the check of
// the bins they fall in.
struct Written {
  size_t from, to;
  const LogFile *log;
};

// What a recovery has made so far.
struct Work {
  std::string image;
  std::vector<Written> written;
  uint32_t top = 0; // the highest sequence number met
  std::string summary;
  void seen(uint32_t seq) { top = std::max(top, seq); }
};

// Each log's reason, "NAME: why", joined.
void add_reason(std::string *why, const LogFile &f, const std::string &reason) {
  if (reason.empty()) {
    return;
  }
  *why += (why->empty() ? "" : "; ") + f.name + ": " + reason;
}

// Why a log's base block cannot be used (of the old format, or the new),
// or empty.
std::string base_block_fault(const std::string &bytes, const BaseBlock &b, bool new_format) {
  if (bytes.size() < kSector) {
    return "it is shorter than a base block (" + number(bytes.size()) + " bytes)";
  }
  if (std::memcmp(bytes.data(), "regf", 4) != 0) {
    return "its base block does not start with \"regf\"";
  }
  if (!b.whole) {
    return "the checksum of its base block is wrong";
  }
  if (new_format ? b.type != kTypeLogNew : (b.type != kTypeLog && b.type != kTypeLogNt)) {
    return "its file type is " + number(b.type) + ", not that of " +
           (new_format ? "a new-format log (6)" : "an old-format log (1 or 2)");
  }
  if (b.major != 1) {
    return "its format is not version 1";
  }
  return std::string();
}

// The most a recovered image may hold: the hive and every byte of its
// logs (a hive grows only by pages its logs carry).
size_t image_cap(size_t primary, const Logs &logs) {
  return primary + kBins + logs.log.bytes.size() + logs.log1.bytes.size() + logs.log2.bytes.size();
}

// The old format.

const char kNotTheHivesTime[] =
    "its time is not the hive's: it is the log of another hive or of another write";

struct OldLog {
  const LogFile *file = nullptr;
  BaseBlock base;
  std::string fault; // why it cannot be used; empty when it can
  size_t sector = kSector, pages_at = 0, count = 0;
  bool ok() const { return fault.empty(); }
};

OldLog read_old(const LogFile &f, size_t cap) {
  OldLog o;
  o.file = &f;
  const std::string &b = f.bytes;
  o.base = base_block(bytes_of(b), b.size());
  o.fault = base_block_fault(b, o.base, false);
  if (!o.ok()) {
    return o;
  }
  const BaseBlock &h = o.base;
  if (h.seq1 != h.seq2) {
    o.fault = "its two sequence numbers differ (" + number(h.seq1) + " and " + number(h.seq2) +
              "): it was cut short while written";
  } else if (h.bins == 0 || h.bins % 0x1000 != 0) {
    o.fault = "its hive bins data size " + number(h.bins) + " is not a multiple of 4,096";
  } else if (h.bins > cap - kBins) {
    o.fault = "its hive bins data size " + number(h.bins) + " is more than the hive and its " +
              "logs hold";
  } else if (h.cluster != 1 && h.cluster != 2 && h.cluster != 4 && h.cluster != 8) {
    o.fault = "its clustering factor " + number(h.cluster) + " is not 1, 2, 4 or 8";
  }
  if (!o.ok()) {
    return o;
  }
  o.sector = kSector * h.cluster;
  size_t vector = dirty_vector_size(h.bins);
  if (b.size() < o.sector || b.size() - o.sector < vector) {
    o.fault = "it ends before its dirty vector";
    return o;
  }
  const unsigned char *dirt = bytes_of(b) + o.sector;
  if (std::memcmp(dirt, "DIRT", 4) != 0) {
    o.fault = "its dirty vector does not start with \"DIRT\"";
    return o;
  }
  for (size_t i = 4; i < vector; ++i) {
    o.count += static_cast<size_t>(__builtin_popcount(dirt[i]));
  }
  o.pages_at = old_pages_at(h.bins, o.sector);
  if (b.size() < o.pages_at || (b.size() - o.pages_at) / kSector < o.count) {
    o.fault = "it ends before its " + number(o.count) + " dirty pages";
  }
  return o;
}

// The base block's first 512 bytes taken from a log, as a primary's.
void base_from_log(Work *w, const LogFile &f) {
  std::memcpy(&w->image[0], f.bytes.data(), kSector);
  put_le32(reinterpret_cast<unsigned char *>(&w->image[0]) + kTypeAt, kTypePrimary);
}

void apply_old(Work *w, const OldLog &o) {
  const unsigned char *log = bytes_of(o.file->bytes);
  w->image.resize(kBins + o.base.bins, '\0');
  base_from_log(w, *o.file);
  const unsigned char *bitmap = log + o.sector + 4;
  size_t next = 0;
  for (size_t page = 0; page < o.base.bins / kSector; ++page) {
    if (!page_is_dirty(bitmap, page)) {
      continue;
    }
    size_t at = kBins + page * kSector;
    std::memcpy(&w->image[at], log + o.pages_at + next * kSector, kSector);
    ++next;
    if (!w->written.empty() && w->written.back().to == at && w->written.back().log == o.file) {
      w->written.back().to = at + kSector;
    } else {
      w->written.push_back(Written{at, at + kSector, o.file});
    }
  }
  w->seen(o.base.seq1);
  w->summary = o.file->name + " (old format, " + number(o.count) + " dirty page" +
               (o.count == 1 ? "" : "s") + " of 512 bytes)";
}

// The time the hive's base block says it was written; with a broken base
// block, the copy in the first bin's header. False when there is neither.
bool hive_time(const unsigned char *p, size_t size, const BaseBlock &hb, uint64_t *time) {
  if (hb.whole) {
    *time = hb.time;
    return true;
  }
  if (size < kBins + 0x20 || std::memcmp(p + kBins, "hbin", 4) != 0) {
    return false;
  }
  *time = le64(p + kBins + kBinTimeAt);
  return true;
}

bool same_name(const unsigned char *a, const unsigned char *b) {
  const unsigned char none[kNameLen] = {0};
  return std::memcmp(a, none, kNameLen) == 0 || std::memcmp(b, none, kNameLen) == 0 ||
         std::memcmp(a, b, kNameLen) == 0;
}

// Why a log that is missing or empty cannot be used; empty when it has
// bytes.
std::string absent(const LogFile &f) {
  return !f.found ? "it is missing" : f.bytes.empty() ? "it is empty" : std::string();
}

OldLog old_or_absent(const LogFile &f, size_t cap) {
  if (!absent(f).empty()) {
    OldLog o;
    o.file = &f;
    o.fault = absent(f);
    return o;
  }
  return read_old(f, cap);
}

Result recover_old(const unsigned char *p, size_t size, const Logs &logs, bool dual, Work *w,
                   std::string *why) {
  size_t cap = image_cap(size, logs);
  BaseBlock hb = base_block(p, size);
  uint64_t ref = 0;
  bool has_ref = hive_time(p, size, hb, &ref);
  if (!dual) {
    OldLog l = read_old(logs.log, cap);
    if (!l.ok()) {
      add_reason(why, logs.log, l.fault);
      return Result::kRefused;
    }
    if (!has_ref || l.base.time != ref) {
      add_reason(why, logs.log, kNotTheHivesTime);
      return Result::kRefused;
    }
    apply_old(w, l);
    return Result::kRecovered;
  }
  OldLog l1 = old_or_absent(logs.log1, cap), l2 = old_or_absent(logs.log2, cap);
  if (l1.ok()) {
    w->seen(l1.base.seq1);
  }
  if (l2.ok()) {
    w->seen(l2.base.seq1);
  }
  bool applies1 = l1.ok() && has_ref && l1.base.time == ref;
  bool use2 = !applies1 && l2.ok() && (!l1.ok() || l2.base.time > l1.base.time);
  if (!use2) {
    std::string reason = l1.ok() ? (applies1 ? std::string() : kNotTheHivesTime) : l1.fault;
    if (!reason.empty()) {
      add_reason(why, logs.log1, reason);
      add_reason(why, logs.log2, l2.ok() ? "it is not newer than " + logs.log1.name : l2.fault);
      return Result::kRefused;
    }
    apply_old(w, l1);
    return Result::kRecovered;
  }
  // The second log with a time that is not the hive's: Windows 8 uses it
  // all the same, as the newer record of what did not reach the hive, so
  // long as it is no older than the hive and names the same file.
  if (!has_ref || l2.base.time != ref) {
    std::string reason;
    if (has_ref && l2.base.time < ref) {
      reason = "its time is older than the hive's: it is the log of another hive or of an "
               "earlier write";
    } else if (hb.whole && l2.base.seq1 < hb.seq2) {
      reason = "its sequence number " + number(l2.base.seq1) + " is older than the hive's (" +
               number(hb.seq2) + ")";
    } else if (hb.whole && !same_name(p + kNameAt, bytes_of(logs.log2.bytes) + kNameAt)) {
      reason = "it is the log of another hive (its base block names another file)";
    }
    if (!reason.empty()) {
      add_reason(why, logs.log2, reason);
      add_reason(why, logs.log1, l1.ok() ? kNotTheHivesTime : l1.fault);
      return Result::kRefused;
    }
  }
  apply_old(w, l2);
  return Result::kRecovered;
}

// The new format.

struct NewLog {
  const LogFile *file = nullptr;
  BaseBlock base;
  std::string fault;      // its base block cannot be used
  std::vector<size_t> at; // the entries in sequence, from the first
  std::vector<EntryHead> heads;
  std::string end;     // why the entries stop there
  std::string unsound; // an entry whose hashes hold but whose pages do not fit
  size_t pages = 0;
};

// Why the entry at AT (its header H, hashes right) cannot be applied, or
// empty: its page references and pages inside it, each page inside the
// bins it declares.
std::string entry_fault(const std::string &b, size_t at, const EntryHead &h, size_t cap) {
  if (h.bins > cap - kBins) {
    return "its hive bins data size " + number(h.bins) + " is more than the hive and its logs hold";
  }
  if (h.count > (h.size - kEntryHead) / 8) {
    return "its " + number(h.count) + " page references do not fit in it";
  }
  const unsigned char *refs = bytes_of(b) + at + kEntryHead;
  uint64_t data = 0;
  for (uint32_t i = 0; i < h.count; ++i) {
    uint64_t off = le32(refs + 8 * i), len = le32(refs + 8 * i + 4);
    if (off + len > h.bins) {
      return "its page at offset " + number(off) + " (" + number(len) +
             " bytes) lies past its hive bins data size " + number(h.bins);
    }
    data += len;
  }
  if (data > h.size - kEntryHead - 8 * static_cast<uint64_t>(h.count)) {
    return "its pages run past its end";
  }
  return std::string();
}

NewLog read_new(const LogFile &f, size_t cap) {
  NewLog l;
  l.file = &f;
  const std::string &b = f.bytes;
  l.fault = absent(f);
  if (!l.fault.empty()) {
    return l;
  }
  l.base = base_block(bytes_of(b), b.size());
  l.fault = base_block_fault(b, l.base, true);
  if (!l.fault.empty()) {
    return l;
  }
  for (size_t at = kSector;;) {
    std::string where = "the entry at offset " + number(at);
    if (b.size() - at < kEntryHead || std::memcmp(b.data() + at, kEntrySignature, 4) != 0) {
      l.end = l.at.empty() ? "it holds no entry" : std::string();
      break;
    }
    const unsigned char *e = bytes_of(b) + at;
    EntryHead h = entry_head(e);
    if (h.size < kSector || h.size % kSector != 0 || h.size > b.size() - at) {
      l.end = where + " has a size (" + number(h.size) + ") that is not whole sectors in the file";
      break;
    }
    if (entry_hash1(e, h.size) != h.hash1 || entry_hash2(e) != h.hash2) {
      l.end = where + " does not match its hash: it was cut short or is left from before";
      break;
    }
    if (h.bins == 0 || h.bins % 0x1000 != 0) {
      l.end = where + " has a hive bins data size (" + number(h.bins) +
              ") that is not a multiple of 4,096";
      break;
    }
    uint32_t want = l.heads.empty() ? l.base.seq1 : l.heads.back().seq + 1;
    if (h.seq != want) {
      l.end = where + " has the sequence number " + number(h.seq) + " where " + number(want) +
              " would follow";
      break;
    }
    l.unsound = entry_fault(b, at, h, cap);
    if (!l.unsound.empty()) {
      l.unsound = l.end = where + ": " + l.unsound;
      break;
    }
    l.at.push_back(at);
    l.heads.push_back(h);
    l.pages += h.count;
    at += h.size;
  }
  return l;
}

// The entries of L applied in order: the image grown or cut to each one's
// bins, its pages written, the hive's flag of pending transactions taken.
// What was applied, for the summary.
std::string apply_new(Work *w, const NewLog &l) {
  const unsigned char *log = bytes_of(l.file->bytes);
  for (size_t i = 0; i < l.at.size(); ++i) {
    const EntryHead &h = l.heads[i];
    const unsigned char *e = log + l.at[i];
    w->image.resize(kBins + h.bins, '\0');
    size_t data = kEntryHead + 8 * static_cast<size_t>(h.count);
    for (uint32_t p = 0; p < h.count; ++p) {
      size_t off = le32(e + kEntryHead + 8 * p), len = le32(e + kEntryHead + 8 * p + 4);
      std::memcpy(&w->image[kBins + off], e + data, len);
      w->written.push_back(Written{kBins + off, kBins + off + len, l.file});
      data += len;
    }
    unsigned char *base = reinterpret_cast<unsigned char *>(&w->image[0]);
    put_le32(base + kFlagsAt, (le32(base + kFlagsAt) & ~1u) | (h.flags & 1u));
    w->seen(h.seq);
  }
  size_t n = l.at.size();
  return number(n) + (n == 1 ? " entry, " : " entries, ") + number(l.pages) +
         (l.pages == 1 ? " page" : " pages");
}

Result recover_new(const unsigned char *p, size_t size, const Logs &logs, bool dual, Work *w,
                   std::string *why) {
  size_t cap = image_cap(size, logs);
  std::vector<NewLog> all;
  if (dual) {
    all.push_back(read_new(logs.log1, cap));
    all.push_back(read_new(logs.log2, cap));
  } else {
    all.push_back(read_new(logs.log, cap));
  }
  for (const NewLog &l : all) {
    if (l.fault.empty()) {
      w->seen(l.base.seq1);
      w->seen(l.base.seq2);
    }
  }
  BaseBlock hb = base_block(p, size);
  std::vector<const NewLog *> used;
  std::string reasons;
  if (hb.whole) {
    // Both logs, the one with the earlier entries first; the first entry
    // applied no older than the hive's last whole write, each next one
    // following on.
    std::vector<const NewLog *> order;
    for (const NewLog &l : all) {
      if (!l.fault.empty() || l.at.empty()) {
        add_reason(&reasons, *l.file, !l.fault.empty() ? l.fault : l.end);
      } else {
        order.push_back(&l);
      }
    }
    std::stable_sort(order.begin(), order.end(), [](const NewLog *a, const NewLog *b) {
      return a->heads.front().seq < b->heads.front().seq;
    });
    for (const NewLog *l : order) {
      uint32_t first = l->heads.front().seq;
      if (used.empty() && first < hb.seq2) {
        add_reason(&reasons, *l->file,
                   "its entries (from sequence number " + number(first) +
                       ") are older than the hive's last write (" + number(hb.seq2) + ")");
        continue;
      }
      if (!used.empty() && first != used.back()->heads.back().seq + 1) {
        break; // recovery stops where the sequence does
      }
      used.push_back(l);
    }
  } else {
    // A broken base block: the log with the latest entries alone, its base
    // block and its entries.
    const NewLog *latest = nullptr;
    for (const NewLog &l : all) {
      if (!l.fault.empty()) {
        add_reason(&reasons, *l.file, l.fault);
      } else if (latest == nullptr || l.base.seq1 > latest->base.seq1) {
        latest = &l;
      }
    }
    if (latest != nullptr) {
      used.push_back(latest);
    }
  }
  // An entry whose hashes hold but whose pages do not fit, where recovery
  // would go on: not one Windows wrote. (In a log left from before, such an
  // entry is never reached.)
  for (const NewLog *l : used) {
    if (!l->unsound.empty()) {
      add_reason(why, *l->file, l->unsound);
      return Result::kRefused;
    }
  }
  // A log whose base block says its entries come first, from no older than
  // the hive's last write, but whose entries cannot be read: applying the
  // later ones without them would make a hive Windows never had.
  if (hb.whole && !used.empty() && used.front()->heads.front().seq > hb.seq2) {
    const NewLog *first = used.front();
    for (const NewLog &l : all) {
      if (l.fault.empty() && &l != first && l.base.seq1 >= hb.seq2 &&
          l.base.seq1 < first->heads.front().seq && l.heads.empty()) {
        add_reason(why, *l.file,
                   "its entries from sequence number " + number(l.base.seq1) + " come before " +
                       first->file->name + "'s (from " + number(first->heads.front().seq) +
                       ") and cannot be applied: " + l.end);
        return Result::kRefused;
      }
    }
  }
  if (used.empty()) {
    *why = reasons.empty() ? std::string("no entry of its logs applies") : reasons;
    return Result::kRefused;
  }
  if (!hb.whole) {
    // The bins as long as the base block taken says, until an entry says
    // otherwise.
    uint32_t bins = used.front()->base.bins;
    if (bins == 0 || bins % 0x1000 != 0 || bins > cap - kBins) {
      add_reason(why, *used.front()->file,
                 "its hive bins data size " + number(bins) +
                     " is not a multiple of 4,096 the hive and its logs can fill");
      return Result::kRefused;
    }
    w->image.resize(kBins + bins, '\0');
    base_from_log(w, *used.front()->file);
  }
  for (const NewLog *l : used) {
    std::string what = apply_new(w, *l);
    w->summary += (w->summary.empty() ? "" : " and ") + l->file->name + " (" +
                  (hb.whole ? "" : "its base block, ") + what + ")";
  }
  return Result::kRecovered;
}

// The first bin, from the first, that is not one: its offset and why,
// or the image's end when every bin chains to it.
size_t bins_break(const std::string &image, std::string *why) {
  const unsigned char *p = bytes_of(image);
  size_t end = image.size();
  for (size_t at = kBins; at < end;) {
    std::string where = "the bin at offset " + number(at);
    if (end - at < 0x20 || std::memcmp(p + at, "hbin", 4) != 0) {
      *why = where + " does not start with \"hbin\"";
      return at;
    }
    size_t size = le32(p + at + 8);
    if (le32(p + at + 4) != at - kBins) {
      *why = where + " gives another offset (" + number(le32(p + at + 4)) + ")";
      return at;
    }
    if (size < 0x1000 || size % 0x1000 != 0 || size > end - at) {
      *why = where + " has a size (" + number(size) +
             ") that is not a multiple of 4,096 within the hive";
      return at;
    }
    at += size;
  }
  return end;
}

} // namespace

BaseBlock base_block(const unsigned char *p, size_t size) {
  BaseBlock b;
  if (size < kSector) {
    return b;
  }
  b.whole = std::memcmp(p, "regf", 4) == 0 && regf::base_block_checksum(p) == le32(p + kChecksumAt);
  b.seq1 = le32(p + kSeq1At);
  b.seq2 = le32(p + kSeq2At);
  b.time = le64(p + kTimeAt);
  b.major = le32(p + kMajorAt);
  b.minor = le32(p + regf::kMinorAt);
  b.type = le32(p + kTypeAt);
  b.root = le32(p + 0x24);
  b.bins = le32(p + kBinsAt);
  b.cluster = le32(p + kClusterAt);
  b.flags = le32(p + kFlagsAt);
  return b;
}

bool needs_recovery(const unsigned char *base, size_t size) {
  if (size < kSeq2At + 4 || std::memcmp(base, "regf", 4) != 0) {
    return false;
  }
  if (le32(base + kSeq1At) != le32(base + kSeq2At)) {
    return true;
  }
  return size >= kSector && !base_block(base, size).whole;
}

void stamp_checksum(unsigned char *block) {
  put_le32(block + kChecksumAt, regf::base_block_checksum(block));
}

std::string log_base_block(const unsigned char *block, uint32_t type) {
  std::string out(reinterpret_cast<const char *>(block), kSector);
  unsigned char *b = reinterpret_cast<unsigned char *>(&out[0]);
  put_le32(b + kTypeAt, type);
  stamp_checksum(b);
  return out;
}

size_t dirty_vector_size(uint32_t bins) {
  return 4 + (static_cast<size_t>(bins) / kSector + 7) / 8;
}

size_t old_pages_at(uint32_t bins, size_t sector) {
  size_t end = sector + dirty_vector_size(bins);
  return (end + sector - 1) / sector * sector;
}

bool page_is_dirty(const unsigned char *bitmap, size_t page) {
  return (bitmap[page / 8] >> (page % 8) & 1) != 0;
}

std::string old_log(const unsigned char *block, uint32_t type, const unsigned char *bins,
                    uint32_t bins_size, const std::vector<bool> &dirty, size_t sector) {
  std::string out(reinterpret_cast<const char *>(block), sector);
  unsigned char *b = reinterpret_cast<unsigned char *>(&out[0]);
  put_le32(b + kBinsAt, bins_size);
  put_le32(b + kTypeAt, type);
  stamp_checksum(b);
  std::string vector(dirty_vector_size(bins_size), '\0');
  std::memcpy(&vector[0], "DIRT", 4);
  std::string pages;
  for (size_t page = 0; page < dirty.size() && page < bins_size / kSector; ++page) {
    if (dirty[page]) {
      vector[4 + page / 8] = static_cast<char>(vector[4 + page / 8] | 1 << (page % 8));
      pages.append(reinterpret_cast<const char *>(bins) + page * kSector, kSector);
    }
  }
  out += vector;
  out.resize(old_pages_at(bins_size, sector), '\0');
  return out + pages;
}

EntryHead entry_head(const unsigned char *p) {
  EntryHead h;
  h.size = le32(p + 4);
  h.flags = le32(p + 8);
  h.seq = le32(p + 12);
  h.bins = le32(p + 16);
  h.count = le32(p + 20);
  h.hash1 = le64(p + 24);
  h.hash2 = le64(p + 32);
  return h;
}

uint64_t entry_hash1(const unsigned char *entry, uint32_t size) {
  return marvin32(entry + kEntryHead, size - kEntryHead, kMarvin32LogSeed);
}

uint64_t entry_hash2(const unsigned char *entry) {
  return marvin32(entry, 32, kMarvin32LogSeed);
}

void stamp_entry(unsigned char *entry, uint32_t size) {
  put_le64(entry + 24, entry_hash1(entry, size));
  put_le64(entry + 32, entry_hash2(entry));
}

std::string log_entry(uint32_t seq, uint32_t flags, uint32_t bins,
                      const std::vector<EntryPage> &pages) {
  std::string out(kEntryHead, '\0');
  std::string data;
  for (const EntryPage &page : pages) {
    unsigned char ref[8];
    put_le32(ref, page.first);
    put_le32(ref + 4, static_cast<uint32_t>(page.second.size()));
    out.append(reinterpret_cast<const char *>(ref), 8);
    data += page.second;
  }
  out += data;
  out.resize((out.size() + kSector - 1) / kSector * kSector, '\0');
  unsigned char *e = reinterpret_cast<unsigned char *>(&out[0]);
  std::memcpy(e, kEntrySignature, 4);
  put_le32(e + 4, static_cast<uint32_t>(out.size()));
  put_le32(e + 8, flags);
  put_le32(e + 12, seq);
  put_le32(e + 16, bins);
  put_le32(e + 20, static_cast<uint32_t>(pages.size()));
  stamp_entry(e, static_cast<uint32_t>(out.size()));
  return out;
}

Result recover(const unsigned char *primary, size_t size, const Logs &logs, Recovery *out,
               std::string *why) {
  std::string hive(reinterpret_cast<const char *>(primary), size);
  return recover_in_place(&hive, logs, out, why);
}

Result recover_in_place(std::string *hive, const Logs &logs, Recovery *out, std::string *why) {
  why->clear();
  *out = Recovery();
  bool dual = !logs.log1.bytes.empty() || !logs.log2.bytes.empty();
  if (!dual && logs.log.bytes.empty()) {
    return Result::kNoLog;
  }
  // The format is the one the logs' base blocks say: new when one of them
  // is a whole new-format base block.
  bool new_format = false;
  for (const LogFile *f : dual ? std::vector<const LogFile *>{&logs.log1, &logs.log2}
                               : std::vector<const LogFile *>{&logs.log}) {
    BaseBlock b = base_block(bytes_of(f->bytes), f->bytes.size());
    new_format = new_format || (b.whole && b.type == kTypeLogNew);
  }
  // What is read of the hive as it was (its base block, the first bin's
  // header) is kept apart: the image is made in its place.
  size_t size = hive->size();
  std::string head = hive->substr(0, kBins + 0x20);
  const unsigned char *primary = bytes_of(head);
  Work w;
  w.image.swap(*hive);
  BaseBlock hb = base_block(primary, size);
  if (hb.whole) {
    w.seen(hb.seq1);
    w.seen(hb.seq2);
  }
  Result r = new_format ? recover_new(primary, size, logs, dual, &w, why)
                        : recover_old(primary, size, logs, dual, &w, why);
  if (r != Result::kRecovered) {
    return r;
  }
  if (w.image.size() < kBins) {
    *why = "the hive is shorter than its base block, and no log gives it";
    return Result::kRefused;
  }
  if (w.top == 0xffffffffu) {
    *why = "its sequence numbers are at the end of their range";
    return Result::kRefused;
  }
  std::string broken;
  size_t at = bins_break(w.image, &broken);
  for (const Written &part : w.written) {
    if (part.to > at) {
      add_reason(why, *part.log, broken + " once its pages are applied");
      return Result::kRefused;
    }
  }
  unsigned char *base = reinterpret_cast<unsigned char *>(&w.image[0]);
  put_le32(base + kSeq1At, w.top);
  put_le32(base + kSeq2At, w.top);
  put_le32(base + kTypeAt, kTypePrimary);
  put_le32(base + kBinsAt, static_cast<uint32_t>(w.image.size() - kBins));
  stamp_checksum(base);
  out->image = std::move(w.image);
  out->summary = std::move(w.summary);
  return Result::kRecovered;
}

// Saves that log first.

namespace {

// The highest sequence number of a log: its base block's, when it is
// whole, and every whole entry's (hashes right) at any sector, left from
// before or not; 0 when it has none.
uint32_t log_top(const LogFile &f, uint64_t *time) {
  const std::string &b = f.bytes;
  BaseBlock base = base_block(bytes_of(b), b.size());
  if (!base.whole) {
    return 0;
  }
  *time = std::max(*time, base.time);
  uint32_t top = std::max(base.seq1, base.seq2);
  if (base.type != kTypeLogNew) {
    return top;
  }
  for (size_t at = kSector; at <= b.size() && b.size() - at >= kEntryHead;) {
    const unsigned char *e = bytes_of(b) + at;
    EntryHead h = entry_head(e);
    if (std::memcmp(e, kEntrySignature, 4) == 0 && h.size >= kSector && h.size % kSector == 0 &&
        h.size <= b.size() - at && entry_hash1(e, h.size) == h.hash1 && entry_hash2(e) == h.hash2) {
      top = std::max(top, h.seq);
      at += h.size;
    } else {
      at += kSector;
    }
  }
  return top;
}

// The sequence number of a new-format log's last entry that follows on
// from its base block, or 0 when it has none: which of two logs holds the
// older entries.
uint32_t last_entry(const LogFile &f) {
  NewLog l = read_new(f, ~static_cast<size_t>(0) / 2);
  return l.fault.empty() && !l.heads.empty() ? l.heads.back().seq : 0;
}

} // namespace

const LogFile &log_at(const Logs &logs, int slot) {
  return slot == 0 ? logs.log : slot == 1 ? logs.log1 : logs.log2;
}

PlanResult plan_log(const unsigned char *base, const Logs &logs, uint64_t now, LogPlan *plan,
                    std::string *why) {
  *plan = LogPlan();
  bool there[3], full[3];
  for (int i = 0; i < 3; ++i) {
    there[i] = log_at(logs, i).found;
    full[i] = there[i] && !log_at(logs, i).bytes.empty();
  }
  if (!there[0] && !there[1] && !there[2]) {
    return PlanResult::kNoLog;
  }
  bool vista = std::memcmp(base + kVistaMarkAt, "rmtm", 4) == 0;
  bool dual = full[1] || full[2] || ((there[1] || there[2]) && (!full[0] || vista));
  std::vector<int> used = dual ? std::vector<int>{1, 2} : std::vector<int>{0};
  // The format and file type the logs in use have.
  uint32_t old_type = 0;
  for (int i : used) {
    const LogFile &f = log_at(logs, i);
    BaseBlock b = base_block(bytes_of(f.bytes), f.bytes.size());
    if (b.whole && b.type == kTypeLogNew) {
      plan->new_format = true;
    } else if (b.whole && (b.type == kTypeLog || b.type == kTypeLogNt) && old_type == 0) {
      old_type = b.type;
    }
  }
  BaseBlock hive = base_block(base, kSector);
  if (!plan->new_format && old_type == 0) {
    // Logs that hold nothing: what the hive's version says of its Windows.
    plan->new_format = hive.minor >= 6;
    old_type = !dual && hive.minor < regf::kMinorHashLeaf ? kTypeLogNt : kTypeLog;
  }
  plan->type = plan->new_format ? kTypeLogNew : old_type;
  if (!dual) {
    plan->slot = 0;
  } else if (!plan->new_format) {
    plan->slot = there[1] ? 1 : 2;
  } else if (!there[1] || !there[2]) {
    plan->slot = there[1] ? 1 : 2;
  } else {
    plan->slot = last_entry(logs.log2) < last_entry(logs.log1) ? 2 : 1;
  }
  if (!plan->new_format) {
    uint32_t cluster = hive.cluster;
    plan->sector = kSector * (cluster == 2 || cluster == 4 || cluster == 8 ? cluster : 1);
  }
  uint64_t time = hive.time;
  uint32_t top = std::max(hive.seq1, hive.seq2);
  for (int i = 0; i < 3; ++i) {
    top = std::max(top, log_top(log_at(logs, i), &time));
  }
  uint32_t step = plan->new_format ? 2 : 1;
  if (top > 0xffffffffu - step) {
    *why = "its sequence numbers are at the end of their range";
    return PlanResult::kRefused;
  }
  plan->seq = top + step;
  plan->time = std::max(now, time + 1);
  return PlanResult::kPlanned;
}

std::string save_log(const LogPlan &plan, const unsigned char *block, const unsigned char *bins,
                     uint32_t bins_size, const std::vector<uint32_t> &dirty) {
  if (!plan.new_format) {
    std::vector<bool> pages(bins_size / kSector, false);
    for (uint32_t at : dirty) {
      for (size_t p = at / kSector; p < (at + kPage) / kSector && p < pages.size(); ++p) {
        pages[p] = true;
      }
    }
    return old_log(block, plan.type, bins, bins_size, pages, plan.sector);
  }
  // Pages that follow one another go in one reference.
  std::vector<EntryPage> runs;
  for (uint32_t at : dirty) {
    if (!runs.empty() && runs.back().first + runs.back().second.size() == at) {
      runs.back().second.append(reinterpret_cast<const char *>(bins) + at, kPage);
    } else {
      runs.emplace_back(at, std::string(reinterpret_cast<const char *>(bins) + at, kPage));
    }
  }
  BaseBlock b = base_block(block, kSector);
  return log_base_block(block, kTypeLogNew) + log_entry(plan.seq, b.flags & 1u, bins_size, runs);
}

} // namespace hive_log
