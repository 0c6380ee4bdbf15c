// The REGEDIT4 reader and writer inside the registry room: what the parser,
// the name index, the plain model and the store's view share. Not part of
// w32_regfile.h, which is the format's interface.
#ifndef W32_REGFILE_INTERNAL_H
#define W32_REGFILE_INTERNAL_H

#include "reg_names.h"
#include "w32_regfile.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace w32_regfile_internal {

// Keys with few values are searched in order; the index pays off above.
const size_t kValueIndexFrom = 16;

inline bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

inline std::string_view trim_right(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_blank(s[n - 1])) {
    --n;
  }
  return s.substr(0, n);
}

// Reads the bytes line by line (LF or CR LF) in one pass, without copying
// them. What it reads goes to a sink: section(path, at, exact) for a key
// line at offset at (exact: the line is "[path]" CR LF and nothing else),
// value(v, at, after) for a value whose lines run from at to after.
class Parser {
public:
  Parser(const char *bytes, size_t size, W32RegParseError *error)
      : bytes_(bytes), size_(size), error_(error) {}

  // The header line, then the body; header is left as read.
  template <typename Sink> bool run(std::string *header, Sink &sink) {
    if (size_ > W32_REGFILE_MAX_FILE) {
      return fail(0, "file larger than 256 MiB");
    }
    // Room for every section up front: growing the lists moves them all.
    size_t count = 0;
    for (const char *p = bytes_; (p = static_cast<const char *>(std::memchr(
                                      p, '[', size_ - static_cast<size_t>(p - bytes_)))) != nullptr;
         ++p) {
      ++count;
    }
    sink.reserve(count);
    std::string_view raw;
    if (!next_line(&raw)) {
      if (error_line_ != 0) {
        return false;
      }
      *header = W32_REGEDIT4_HEADER;
      return true;
    }
    if (!is_header(raw)) {
      return fail(1, "unknown header");
    }
    *header = std::string(raw);
    return body(sink);
  }

  // Every line from here to the end: sections and values.
  template <typename Sink> bool body(Sink &sink) {
    bool in_key = false;
    std::string_view raw;
    while (next_line(&raw)) {
      size_t at = static_cast<size_t>(raw.data() - bytes_);
      size_t pos = 0;
      while (pos < raw.size() && is_blank(raw[pos])) {
        ++pos;
      }
      if (pos == raw.size() || raw[pos] == ';') {
        continue;
      }
      if (raw[pos] == '[') {
        std::string_view text = trim_right(raw);
        if (text.back() != ']' || text.size() - pos < 3) {
          return fail(line_, "bad key line");
        }
        std::string_view path = text.substr(pos + 1, text.size() - pos - 2);
        if (path[0] == '-') {
          return fail(line_, "key deletion is not supported");
        }
        bool exact = pos == 0 && text.size() == raw.size() && at + raw.size() + 2 == next_ &&
                     next_ <= size_ && bytes_[next_ - 2] == '\r';
        sink.section(path, at, exact);
        in_key = true;
        continue;
      }
      if (raw[pos] != '"' && raw[pos] != '@') {
        return fail(line_, "unexpected line");
      }
      if (!in_key) {
        return fail(line_, "value outside a key");
      }
      if (!value(raw, pos, value_)) {
        return false;
      }
      sink.value(value_, at, next_ < size_ ? next_ : size_);
    }
    return error_line_ == 0;
  }

private:
  // The next line without its line end; false at the end of the input or
  // at a line over the limit (then the error is set).
  bool next_line(std::string_view *line) {
    if (next_ >= size_) {
      return false;
    }
    const char *start = bytes_ + next_;
    const void *lf = std::memchr(start, '\n', size_ - next_);
    size_t end =
        lf == nullptr ? size_ : static_cast<size_t>(static_cast<const char *>(lf) - bytes_);
    size_t stop = end;
    if (end < size_ && stop > next_ && bytes_[stop - 1] == '\r') {
      --stop;
    }
    ++line_;
    if (stop - next_ > W32_REGFILE_MAX_LINE) {
      fail(line_, "line longer than 64 MiB");
      return false;
    }
    *line = std::string_view(start, stop - next_);
    next_ = end + 1;
    return true;
  }

  static bool is_header(std::string_view h);

  bool fail(size_t line, const char *message);

  // quoted, only_blanks_after and hex_bytes serve value() alone and are
  // defined beside it in regfile_parse.cpp; inline, so they are compiled
  // into it as before.

  // A quoted string starting at s[pos] == '"'; pos ends after the quote.
  inline bool quoted(std::string_view s, size_t &pos, std::string &text);

  static inline bool only_blanks_after(std::string_view s, size_t pos);

  // One value line (and its continuation lines) into v.
  bool value(std::string_view s, size_t pos, W32RegValue &v);

  // Comma-separated hex bytes; a trailing backslash continues the list on
  // the next line.
  inline bool hex_bytes(std::string_view rest, std::vector<BYTE> &data);

  const char *bytes_;
  size_t size_;
  W32RegParseError *error_;
  W32RegValue value_{{}, REG_NONE, {}}; // the value last read
  std::string text_;                    // a quoted string being read
  size_t next_ = 0;                     // offset of the next line
  size_t line_ = 0;                     // 1-based number of the line last read
  size_t error_line_ = 0;               // set once a fault was found
};

// The model's text of a value and of a key with its values, CR LF ended.
void append_value(std::string &out, const W32RegValue &v);
void append_key(std::string &out, const W32RegKey &key);

const uint64_t kOnes = 0x0101010101010101ull;

// Eight bytes folded as Windows compares names: A to Z to a to z at once;
// the other letters of Windows-1252 (bytes from 0x80) through the Unicode
// upper case, a byte at a time, since names are mostly ASCII.
inline uint64_t fold_word(uint64_t x) {
  uint64_t low7 = x & (0x7f * kOnes);
  uint64_t from_a = low7 + (0x80 - 'A') * kOnes;     // bit 7: byte >= 'A'
  uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kOnes; // bit 7: byte > 'Z'
  uint64_t upper = from_a & ~past_z & ~x & (0x80 * kOnes);
  uint64_t folded = x | (upper >> 2);
  if ((x & (0x80 * kOnes)) != 0) {
    for (int i = 0; i < 64; i += 8) {
      unsigned char c = static_cast<unsigned char>(x >> i);
      if (c >= 0x80) {
        folded = (folded & ~(0xffull << i)) | static_cast<uint64_t>(w32_cp1252_fold(c)) << i;
      }
    }
  }
  return folded;
}

// The last n (< 8) bytes of s as a word, zero above them.
inline uint64_t tail_word(const char *s, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, s, n);
  return w;
}

// Hash of the bytes with A to Z folded, as names compare; eight bytes a
// step, since a path is hashed once per section of a file.
inline uint64_t fold_hash(const char *s, size_t n) {
  uint64_t h = n * 0x9e3779b97f4a7c15ull;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, s + i, 8);
    h = (h ^ fold_word(w)) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  }
  if (i < n) {
    h = (h ^ fold_word(tail_word(s + i, n - i))) * 0xbf58476d1ce4e5b9ull;
    h ^= h >> 31;
  }
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  return h ^ (h >> 33);
}

inline bool same_text(const char *a, const char *b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y && fold_word(x) != fold_word(y)) {
      return false;
    }
  }
  return i == n || fold_word(tail_word(a + i, n - i)) == fold_word(tail_word(b + i, n - i));
}

// Open addressing over a power-of-two table, at most half full. NameOf(i)
// gives the string of list item i; a slot's name is its first length bytes.
template <typename NameOf>
long index_find(const W32RegNameIndex &ix, const char *name, size_t n, uint64_t hash,
                NameOf name_of) {
  if (ix.slots.empty()) {
    return -1;
  }
  size_t mask = ix.slots.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const W32RegNameIndex::Slot &slot = ix.slots[at];
    if (slot.item == 0) {
      return -1;
    }
    if (slot.hash == hash && slot.length == n &&
        same_text(name_of(slot.item - 1).data(), name, n)) {
      return static_cast<long>(slot.item - 1);
    }
  }
}

void index_put(W32RegNameIndex &ix, uint64_t hash, size_t item, size_t length);

// Room for n names without growing.
void index_reserve(W32RegNameIndex &ix, size_t n);

void index_clear(W32RegNameIndex &ix);

// Adds the section of item i, with the given path and hash: its path to
// the sections, and every path above it (each prefix ending before a
// backslash) to the implied keys. A prefix already there has had its own
// prefixes added too.
template <typename NameOf>
void index_path(W32RegNameIndex &keys, W32RegNameIndex &implied, size_t i, std::string_view path,
                uint64_t hash, NameOf name_of, uint64_t parent_hash = 0) {
  index_put(keys, hash, i, path.size());
  bool parent = parent_hash != 0; // known for the first prefix, when given
  for (size_t cut = path.size(); cut-- > 0;) {
    if (path[cut] != '\\') {
      continue;
    }
    uint64_t h = parent ? parent_hash : fold_hash(path.data(), cut);
    parent = false;
    if (index_find(implied, path.data(), cut, h, name_of) >= 0) {
      break;
    }
    index_put(implied, h, i, cut);
  }
}

// Whether a path has a section of its own or one below it; hashed once
// for both lookups.
template <typename NameOf>
bool path_known(const W32RegNameIndex &keys, const W32RegNameIndex &implied,
                const std::string &path, NameOf name_of) {
  uint64_t h = fold_hash(path.data(), path.size());
  return index_find(keys, path.data(), path.size(), h, name_of) >= 0 ||
         index_find(implied, path.data(), path.size(), h, name_of) >= 0;
}

// The plain model's own indexes: key i added to them; brought up to date
// with the keys; the key or value at a path or name, -1 when there is none.
void index_key(const W32RegFile &file, size_t i);
void ensure_key_index(const W32RegFile &file);
long find_key_at(const W32RegFile &file, const std::string &path);
long find_value_at(const W32RegKey &key, const std::string &name);

inline bool same_path(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_text(a.data(), b.data(), a.size());
}

inline bool path_starts_with(std::string_view path, std::string_view prefix) {
  return path.size() > prefix.size() && path[prefix.size()] == '\\' &&
         same_text(path.data(), prefix.data(), prefix.size());
}

// Where a new section for path goes among count sections (PathAt(i) is the
// path of the i-th): a key known only through its subkeys goes before the
// first of them; another after the last section of its parent's subtree;
// otherwise at the end.
template <typename PathAt>
size_t insert_position(size_t count, PathAt path_at, const std::string &path, bool existed,
                       const std::string &parent) {
  if (existed) {
    for (size_t i = 0; i < count; ++i) {
      if (path_starts_with(path_at(i), path)) {
        return i;
      }
    }
    return count;
  }
  size_t at = count;
  if (!parent.empty()) {
    for (size_t i = 0; i < count; ++i) {
      std::string_view p = path_at(i);
      if (same_path(p, parent) || path_starts_with(p, parent)) {
        at = i + 1;
      }
    }
  }
  return at;
}

// The parent of a path, empty for a root; whether that parent is a root.
std::string parent_of(const std::string &path, bool *is_root);

// Adding a key, as both models do it: an existing section is returned;
// otherwise the parents below the root that do not exist get a section
// first, and place(existed, parent) makes the new one.
template <typename File, typename Place>
W32RegKey &add_key_to(File &file, const std::string &path, bool *created, Place place) {
  if (W32RegKey *key = w32_regfile_find_key(file, path)) {
    if (created != nullptr) {
      *created = false;
    }
    return *key;
  }
  bool existed = w32_regfile_key_exists(file, path);
  if (created != nullptr) {
    *created = !existed;
  }
  bool parent_is_root = false;
  std::string parent = parent_of(path, &parent_is_root);
  if (!existed && !parent.empty() && !parent_is_root && !w32_regfile_key_exists(file, parent)) {
    w32_regfile_add_key(file, parent, nullptr);
  }
  return place(existed, parent);
}

// Values into a key, as a file holds them: a repeated name takes the later
// type and data and keeps its first spelling and place.
void store_value(W32RegKey &key, W32RegValue &v);

} // namespace w32_regfile_internal

#endif
