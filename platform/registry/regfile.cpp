// REGEDIT4 text <-> registry model. See w32_regfile.h.
#include "w32_regfile.h"

#include <cstdio>
#include <cstring>
#include <string_view>

const char W32_REGEDIT4_HEADER[] = "REGEDIT4";
const char W32_REGEDIT5_HEADER[] = "Windows Registry Editor Version 5.00";

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";

// Hex lines break before this column, leaving room for ",\" within 80.
const size_t kWrapColumn = 76;

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

bool starts_with_nocase(std::string_view s, size_t pos, const char *word) {
  for (size_t i = 0; word[i] != '\0'; ++i) {
    if (pos + i >= s.size() || lower(s[pos + i]) != lower(word[i]))
      return false;
  }
  return true;
}

std::string_view trim_right(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_blank(s[n - 1]))
    --n;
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
    if (size_ > W32_REGFILE_MAX_FILE)
      return fail(0, "file larger than 256 MiB");
    // Room for every section up front: growing the lists moves them all.
    size_t count = 0;
    for (const char *p = bytes_; (p = static_cast<const char *>(std::memchr(
                                      p, '[', size_ - static_cast<size_t>(p - bytes_)))) != nullptr;
         ++p)
      ++count;
    sink.reserve(count);
    std::string_view raw;
    if (!next_line(&raw)) {
      if (error_line_ != 0)
        return false;
      *header = W32_REGEDIT4_HEADER;
      return true;
    }
    if (!is_header(raw))
      return fail(1, "unknown header");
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
      while (pos < raw.size() && is_blank(raw[pos]))
        ++pos;
      if (pos == raw.size() || raw[pos] == ';')
        continue;
      if (raw[pos] == '[') {
        std::string_view text = trim_right(raw);
        if (text.back() != ']' || text.size() - pos < 3)
          return fail(line_, "bad key line");
        std::string_view path = text.substr(pos + 1, text.size() - pos - 2);
        if (path[0] == '-')
          return fail(line_, "key deletion is not supported");
        bool exact = pos == 0 && text.size() == raw.size() && at + raw.size() + 2 == next_ &&
                     next_ <= size_ && bytes_[next_ - 2] == '\r';
        sink.section(path, at, exact);
        in_key = true;
        continue;
      }
      if (raw[pos] != '"' && raw[pos] != '@')
        return fail(line_, "unexpected line");
      if (!in_key)
        return fail(line_, "value outside a key");
      if (!value(raw, pos, value_))
        return false;
      sink.value(value_, at, next_ < size_ ? next_ : size_);
    }
    return error_line_ == 0;
  }

private:
  // The next line without its line end; false at the end of the input or
  // at a line over the limit (then the error is set).
  bool next_line(std::string_view *line) {
    if (next_ >= size_)
      return false;
    const char *start = bytes_ + next_;
    const void *lf = std::memchr(start, '\n', size_ - next_);
    size_t end =
        lf == nullptr ? size_ : static_cast<size_t>(static_cast<const char *>(lf) - bytes_);
    size_t stop = end;
    if (end < size_ && stop > next_ && bytes_[stop - 1] == '\r')
      --stop;
    ++line_;
    if (stop - next_ > W32_REGFILE_MAX_LINE) {
      fail(line_, "line longer than 64 MiB");
      return false;
    }
    *line = std::string_view(start, stop - next_);
    next_ = end + 1;
    return true;
  }

  static bool is_header(std::string_view h) {
    if (h.substr(0, 3) == kUtf8Bom)
      h.remove_prefix(3);
    h = trim_right(h);
    return h == W32_REGEDIT4_HEADER || h == W32_REGEDIT5_HEADER;
  }

  bool fail(size_t line, const char *message) {
    error_line_ = line == 0 ? 1 : line;
    if (error_ != nullptr) {
      error_->line = line;
      error_->message = message;
    }
    return false;
  }

  // A quoted string starting at s[pos] == '"'; pos ends after the quote.
  bool quoted(std::string_view s, size_t &pos, std::string &text) {
    ++pos;
    text.clear();
    while (pos < s.size() && s[pos] != '"') {
      if (s[pos] == '\\') {
        if (pos + 1 >= s.size() || (s[pos + 1] != '\\' && s[pos + 1] != '"'))
          return fail(line_, "bad escape in string");
        ++pos;
      }
      text += s[pos++];
    }
    if (pos >= s.size())
      return fail(line_, "unterminated string");
    ++pos;
    return true;
  }

  static bool only_blanks_after(std::string_view s, size_t pos) {
    while (pos < s.size() && is_blank(s[pos]))
      ++pos;
    return pos == s.size();
  }

  // One value line (and its continuation lines) into v.
  bool value(std::string_view s, size_t pos, W32RegValue &v) {
    std::string &name = v.name;
    std::vector<BYTE> &data = v.data;
    name.clear();
    data.clear();
    if (s[pos] == '@') {
      ++pos;
    } else if (!quoted(s, pos, name)) {
      return false;
    }
    if (name.size() > W32_REGFILE_MAX_NAME)
      return fail(line_, "value name longer than 16383 characters");
    while (pos < s.size() && is_blank(s[pos]))
      ++pos;
    if (pos >= s.size() || s[pos] != '=')
      return fail(line_, "missing '='");
    ++pos;
    while (pos < s.size() && is_blank(s[pos]))
      ++pos;
    if (pos >= s.size())
      return fail(line_, "missing value");

    DWORD type = REG_SZ;
    if (s[pos] == '"') {
      if (!quoted(s, pos, text_))
        return false;
      if (!only_blanks_after(s, pos))
        return fail(line_, "text after string");
      data.assign(text_.begin(), text_.end());
      data.push_back(0);
    } else if (starts_with_nocase(s, pos, "dword:")) {
      pos += 6;
      unsigned long word = 0;
      size_t digits = 0;
      for (; pos < s.size() && hex_digit(s[pos]) >= 0; ++pos, ++digits)
        word = word * 16 + static_cast<unsigned long>(hex_digit(s[pos]));
      if (digits == 0 || digits > 8 || !only_blanks_after(s, pos))
        return fail(line_, "bad dword");
      type = REG_DWORD;
      data.resize(4); // one allocation, not one per byte
      for (size_t i = 0; i < 4; ++i)
        data[i] = static_cast<BYTE>(word >> (8 * i));
    } else if (starts_with_nocase(s, pos, "hex")) {
      pos += 3;
      type = REG_BINARY;
      if (pos < s.size() && s[pos] == '(') {
        ++pos;
        unsigned long long t = 0;
        size_t digits = 0;
        for (; pos < s.size() && hex_digit(s[pos]) >= 0; ++pos, ++digits)
          t = t * 16 + static_cast<unsigned>(hex_digit(s[pos]));
        if (digits == 0 || digits > 8 || pos >= s.size() || s[pos] != ')')
          return fail(line_, "bad hex type");
        ++pos;
        type = static_cast<DWORD>(t);
      }
      if (pos >= s.size() || s[pos] != ':')
        return fail(line_, "missing ':' after hex");
      ++pos;
      if (!hex_bytes(s.substr(pos), data))
        return false;
    } else if (s[pos] == '-') {
      return fail(line_, "value deletion is not supported");
    } else {
      return fail(line_, "unknown value form");
    }
    if (data.size() > W32_REGFILE_MAX_DATA)
      return fail(line_, "value data larger than 16 MiB");
    v.type = type;
    return true;
  }

  // Comma-separated hex bytes; a trailing backslash continues the list on
  // the next line.
  bool hex_bytes(std::string_view rest, std::vector<BYTE> &data) {
    bool need_byte = false; // after a comma
    size_t pos = 0;
    for (;;) {
      while (pos < rest.size() && is_blank(rest[pos]))
        ++pos;
      if (pos >= rest.size())
        break;
      if (rest[pos] == '\\') {
        if (!only_blanks_after(rest, pos + 1))
          return fail(line_, "text after '\\'");
        if (next_ >= size_)
          return fail(line_, "continuation at end of file");
        if (!next_line(&rest))
          return false;
        pos = 0;
        continue;
      }
      int hi = hex_digit(rest[pos]);
      if (hi < 0)
        return fail(line_, "bad hex byte");
      unsigned v = static_cast<unsigned>(hi);
      ++pos;
      if (pos < rest.size() && hex_digit(rest[pos]) >= 0)
        v = v * 16 + static_cast<unsigned>(hex_digit(rest[pos++]));
      if (pos < rest.size() && hex_digit(rest[pos]) >= 0)
        return fail(line_, "hex byte too long");
      if (data.size() == W32_REGFILE_MAX_DATA)
        return fail(line_, "value data larger than 16 MiB");
      data.push_back(static_cast<BYTE>(v));
      need_byte = false;
      while (pos < rest.size() && is_blank(rest[pos]))
        ++pos;
      if (pos < rest.size() && rest[pos] == ',') {
        ++pos;
        need_byte = true;
      } else if (pos < rest.size() && rest[pos] != '\\') {
        return fail(line_, "expected ',' between hex bytes");
      }
    }
    if (need_byte)
      return fail(line_, "hex list ends with ','");
    return true;
  }

  const char *bytes_;
  size_t size_;
  W32RegParseError *error_;
  W32RegValue value_{{}, REG_NONE, {}}; // the value last read
  std::string text_;                    // a quoted string being read
  size_t next_ = 0;                     // offset of the next line
  size_t line_ = 0;                     // 1-based number of the line last read
  size_t error_line_ = 0;               // set once a fault was found
};

void append_escaped(std::string &out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"')
      out += '\\';
    out += c;
  }
  out += '"';
}

// A REG_SZ can be written as "text" when it is exactly its characters and
// one terminating NUL, none of them a NUL, CR or LF.
bool text_form(const W32RegValue &v) {
  if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0)
    return false;
  for (size_t i = 0; i + 1 < v.data.size(); ++i) {
    BYTE c = v.data[i];
    if (c == 0 || c == '\r' || c == '\n')
      return false;
  }
  return true;
}

const char kHexDigits[] = "0123456789abcdef";

void append_hex_byte(std::string &out, BYTE b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

void append_value(std::string &out, const W32RegValue &v) {
  size_t line_start = out.size();
  if (v.name.empty())
    out += '@';
  else
    append_escaped(out, v.name);
  out += '=';
  if (text_form(v)) {
    append_escaped(
        out, std::string_view(reinterpret_cast<const char *>(v.data.data()), v.data.size() - 1));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    out += "dword:";
    for (int i = 3; i >= 0; --i)
      append_hex_byte(out, v.data[static_cast<size_t>(i)]);
  } else {
    if (v.type == REG_BINARY) {
      out += "hex:";
    } else {
      char buf[24];
      std::snprintf(buf, sizeof buf, "hex(%lx):", static_cast<unsigned long>(v.type));
      out += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
      append_hex_byte(out, v.data[i]);
      if (i + 1 < v.data.size()) {
        out += ',';
        if (out.size() - line_start >= kWrapColumn) {
          out += "\\\r\n  ";
          line_start = out.size() - 2;
        }
      }
    }
  }
  out += "\r\n";
}

void append_key(std::string &out, const W32RegKey &key) {
  out += '[';
  out += key.path;
  out += "]\r\n";
  for (const W32RegValue &v : key.values)
    append_value(out, v);
  out += "\r\n";
}

const uint64_t kOnes = 0x0101010101010101ull;

// Eight bytes with A to Z folded to a to z at once.
uint64_t fold_word(uint64_t x) {
  uint64_t low7 = x & (0x7f * kOnes);
  uint64_t from_a = low7 + (0x80 - 'A') * kOnes;     // bit 7: byte >= 'A'
  uint64_t past_z = low7 + (0x80 - 'Z' - 1) * kOnes; // bit 7: byte > 'Z'
  uint64_t upper = from_a & ~past_z & ~x & (0x80 * kOnes);
  return x | (upper >> 2);
}

// The last n (< 8) bytes of s as a word, zero above them.
uint64_t tail_word(const char *s, size_t n) {
  uint64_t w = 0;
  std::memcpy(&w, s, n);
  return w;
}

// Hash of the bytes with A to Z folded, as names compare; eight bytes a
// step, since a path is hashed once per section of a file.
uint64_t fold_hash(const char *s, size_t n) {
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

bool same_text(const char *a, const char *b, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y && fold_word(x) != fold_word(y))
      return false;
  }
  return i == n || fold_word(tail_word(a + i, n - i)) == fold_word(tail_word(b + i, n - i));
}

// Open addressing over a power-of-two table, at most half full. NameOf(i)
// gives the string of list item i; a slot's name is its first length bytes.
template <typename NameOf>
long index_find(const W32RegNameIndex &ix, const char *name, size_t n, uint64_t hash,
                NameOf name_of) {
  if (ix.slots.empty())
    return -1;
  size_t mask = ix.slots.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const W32RegNameIndex::Slot &slot = ix.slots[at];
    if (slot.item == 0)
      return -1;
    if (slot.hash == hash && slot.length == n && same_text(name_of(slot.item - 1).data(), name, n))
      return static_cast<long>(slot.item - 1);
  }
}

void index_put(W32RegNameIndex &ix, uint64_t hash, size_t item, size_t length) {
  if (2 * (ix.used + 1) > ix.slots.size()) {
    std::vector<W32RegNameIndex::Slot> old;
    old.swap(ix.slots);
    ix.slots.assign(old.empty() ? 64 : 2 * old.size(), W32RegNameIndex::Slot{0, 0, 0});
    ix.used = 0;
    for (const W32RegNameIndex::Slot &s : old) {
      if (s.item != 0)
        index_put(ix, s.hash, s.item - 1, s.length);
    }
  }
  size_t mask = ix.slots.size() - 1;
  size_t at = hash & mask;
  while (ix.slots[at].item != 0)
    at = (at + 1) & mask;
  ix.slots[at] =
      W32RegNameIndex::Slot{hash, static_cast<uint32_t>(item + 1), static_cast<uint32_t>(length)};
  ++ix.used;
}

// Room for n names without growing.
void index_reserve(W32RegNameIndex &ix, size_t n) {
  size_t want = 64;
  while (want < 2 * n + 2)
    want *= 2;
  if (ix.slots.size() >= want)
    return;
  std::vector<W32RegNameIndex::Slot> old;
  old.swap(ix.slots);
  ix.slots.assign(want, W32RegNameIndex::Slot{0, 0, 0});
  ix.used = 0;
  for (const W32RegNameIndex::Slot &slot : old) {
    if (slot.item != 0)
      index_put(ix, slot.hash, slot.item - 1, slot.length);
  }
}

void index_clear(W32RegNameIndex &ix) {
  ix.slots.clear();
  ix.used = 0;
  ix.covered = 0;
  ix.stale = false;
}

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
    if (path[cut] != '\\')
      continue;
    uint64_t h = parent ? parent_hash : fold_hash(path.data(), cut);
    parent = false;
    if (index_find(implied, path.data(), cut, h, name_of) >= 0)
      break;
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

void index_key(const W32RegFile &file, size_t i) {
  const std::string &path = file.keys[i].path;
  index_path(file.key_index, file.implied_index, i, path, fold_hash(path.data(), path.size()),
             [&file](size_t k) -> const std::string & { return file.keys[k].path; });
  file.key_index.covered = file.implied_index.covered = i + 1;
}

void ensure_key_index(const W32RegFile &file) {
  if (!file.key_index.stale && file.key_index.covered == file.keys.size())
    return;
  if (file.key_index.stale || file.key_index.covered > file.keys.size()) {
    index_clear(file.key_index);
    index_clear(file.implied_index);
  }
  for (size_t i = file.key_index.covered; i < file.keys.size(); ++i)
    index_key(file, i);
}

long find_key_at(const W32RegFile &file, const std::string &path) {
  ensure_key_index(file);
  return index_find(file.key_index, path.data(), path.size(), fold_hash(path.data(), path.size()),
                    [&file](size_t k) -> const std::string & { return file.keys[k].path; });
}

// Keys with few values are searched in order; the index pays off above.
const size_t kValueIndexFrom = 16;

long find_value_at(const W32RegKey &key, const std::string &name) {
  if (key.values.size() < kValueIndexFrom) {
    for (size_t i = 0; i < key.values.size(); ++i) {
      if (w32_regfile_same_name(key.values[i].name, name))
        return static_cast<long>(i);
    }
    return -1;
  }
  W32RegNameIndex &ix = key.value_index;
  if (ix.stale || ix.covered > key.values.size())
    index_clear(ix);
  for (size_t i = ix.covered; i < key.values.size(); ++i) {
    const std::string &n = key.values[i].name;
    index_put(ix, fold_hash(n.data(), n.size()), i, n.size());
    ix.covered = i + 1;
  }
  return index_find(ix, name.data(), name.size(), fold_hash(name.data(), name.size()),
                    [&key](size_t k) -> const std::string & { return key.values[k].name; });
}

bool same_path(std::string_view a, std::string_view b) {
  return a.size() == b.size() && same_text(a.data(), b.data(), a.size());
}

bool path_starts_with(std::string_view path, std::string_view prefix) {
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
      if (path_starts_with(path_at(i), path))
        return i;
    }
    return count;
  }
  size_t at = count;
  if (!parent.empty()) {
    for (size_t i = 0; i < count; ++i) {
      std::string_view p = path_at(i);
      if (same_path(p, parent) || path_starts_with(p, parent))
        at = i + 1;
    }
  }
  return at;
}

// The parent of a path, empty for a root; whether that parent is a root.
std::string parent_of(const std::string &path, bool *is_root) {
  size_t cut = path.rfind('\\');
  std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
  *is_root = parent.find('\\') == std::string::npos;
  return parent;
}

// Adding a key, as both models do it: an existing section is returned;
// otherwise the parents below the root that do not exist get a section
// first, and place(existed, parent) makes the new one.
template <typename File, typename Place>
W32RegKey &add_key_to(File &file, const std::string &path, bool *created, Place place) {
  if (W32RegKey *key = w32_regfile_find_key(file, path)) {
    if (created != nullptr)
      *created = false;
    return *key;
  }
  bool existed = w32_regfile_key_exists(file, path);
  if (created != nullptr)
    *created = !existed;
  bool parent_is_root = false;
  std::string parent = parent_of(path, &parent_is_root);
  if (!existed && !parent.empty() && !parent_is_root && !w32_regfile_key_exists(file, parent))
    w32_regfile_add_key(file, parent, nullptr);
  return place(existed, parent);
}

// Values into a key, as a file holds them: a repeated name takes the later
// type and data and keeps its first spelling and place.
void store_value(W32RegKey &key, W32RegValue &v) {
  if (W32RegValue *old = w32_regfile_find_value(key, v.name)) {
    old->type = v.type;
    old->data = std::move(v.data);
  } else {
    key.values.push_back(std::move(v));
  }
}

// Builds the plain model; sections that repeat merge into the first.
struct FileSink {
  W32RegFile *out;
  W32RegKey *current = nullptr;

  void reserve(size_t sections) {
    out->keys.reserve(sections);
    index_reserve(out->key_index, sections);
  }
  void section(std::string_view path, size_t, bool) {
    std::string p(path);
    current = w32_regfile_find_key(*out, p);
    if (current == nullptr)
      current = &w32_regfile_add_section(*out, std::move(p), nullptr);
  }
  void value(W32RegValue &v, size_t, size_t) { store_value(*current, v); }
};

// Values of one section's bytes into a key; its "[" line is skipped.
struct KeySink {
  W32RegKey *key;
  void reserve(size_t) {}
  void section(std::string_view, size_t, bool) {}
  void value(W32RegValue &v, size_t, size_t) { store_value(*key, v); }
};

std::string_view text_path(const W32RegText &t, size_t id) {
  const W32RegText::Section &s = t.sections[id];
  if (s.key != 0)
    return t.keys[s.key - 1]->path;
  return std::string_view(t.bytes.data() + s.path_at, s.path_length);
}

// Indexes the store's view, and finds which sections are written exactly
// as their bytes stand: the "[path]" line, each value as the model writes
// it, and one blank line, with nothing between, no name twice and the
// path nowhere else.
struct TextSink {
  explicit TextSink(W32RegText *text) : t(text), bytes(text->bytes.data()) {}
  W32RegText *t;
  const char *bytes;
  bool in_section = false;
  size_t cursor = 0;              // end of the canonical text so far
  std::vector<std::string> names; // of the current section, while few
  std::string scratch;

  void reserve(size_t sections) {
    t->sections.reserve(sections);
    t->order.reserve(sections);
    index_reserve(t->key_index, sections);
  }

  // Closes the section being read at offset at.
  void close(size_t at) {
    if (!in_section)
      return;
    W32RegText::Section &s = t->sections.back();
    s.end = static_cast<uint32_t>(at);
    s.canonical =
        s.canonical && cursor + 2 == at && bytes[cursor] == '\r' && bytes[cursor + 1] == '\n';
  }

  void section(std::string_view path, size_t at, bool exact) {
    close(at);
    in_section = true;
    W32RegText::Section s;
    s.begin = static_cast<uint32_t>(at);
    s.path_at = static_cast<uint32_t>(path.data() - bytes);
    s.path_length = static_cast<uint32_t>(path.size());
    s.canonical = exact;
    t->sections.push_back(s);
    cursor = at + path.size() + 4;
    names.resize(0);
  }

  void value(const W32RegValue &v, size_t at, size_t after) {
    W32RegText::Section &s = t->sections.back();
    if (!s.canonical)
      return;
    // A name seen before merges; past a few names, the key is parsed.
    bool canonical = at == cursor && names.size() < kValueIndexFrom;
    for (size_t i = 0; canonical && i < names.size(); ++i)
      canonical = !w32_regfile_same_name(names[i], v.name);
    if (canonical) {
      scratch.clear();
      append_value(scratch, v);
      canonical =
          scratch.size() == after - at && std::memcmp(scratch.data(), bytes + at, after - at) == 0;
    }
    if (!canonical) {
      s.canonical = false;
      return;
    }
    names.push_back(v.name);
    cursor = after;
  }
};

// Indexes the sections as read, in order: a section whose path came before
// becomes a repeat of the first, merged into it, and is written nowhere.
// Each lookup misses the cache, so the slots of the sections a few places
// ahead are fetched while this one is looked up.
void index_sections(W32RegText &t) {
  const size_t ahead = 8;
  size_t count = t.sections.size();
  std::vector<uint64_t> hashes(2 * count);
  for (size_t id = 0; id < count; ++id) {
    std::string_view path = text_path(t, id);
    size_t cut = path.rfind('\\');
    hashes[2 * id] = fold_hash(path.data(), path.size());
    hashes[2 * id + 1] = cut == std::string_view::npos ? 0 : fold_hash(path.data(), cut);
  }
  auto name_of = [&t](size_t k) { return text_path(t, k); };
  for (size_t id = 0; id < count; ++id) {
    if (id + ahead < count) {
      const W32RegNameIndex &keys = t.key_index, &implied = t.implied_index;
      __builtin_prefetch(&keys.slots[hashes[2 * (id + ahead)] & (keys.slots.size() - 1)]);
      if (!implied.slots.empty())
        __builtin_prefetch(
            &implied.slots[hashes[2 * (id + ahead) + 1] & (implied.slots.size() - 1)]);
    }
    std::string_view path = text_path(t, id);
    long first = index_find(t.key_index, path.data(), path.size(), hashes[2 * id], name_of);
    if (first < 0) {
      index_path(t.key_index, t.implied_index, id, path, hashes[2 * id], name_of,
                 hashes[2 * id + 1]);
      t.order.push_back(static_cast<uint32_t>(id));
      continue;
    }
    W32RegText::Section &s = t.sections[static_cast<size_t>(first)];
    s.canonical = false;
    t.repeats.push_back(W32RegText::Repeat{t.sections[id].begin, t.sections[id].end, 0});
    uint32_t added = static_cast<uint32_t>(t.repeats.size());
    if (s.last_more != 0)
      t.repeats[s.last_more - 1].more = added;
    else
      s.more = added;
    s.last_more = added;
  }
}

// The section's key, parsed from its bytes and those of its repeats the
// first time it is needed.
W32RegKey &text_key(W32RegText &t, size_t id) {
  if (t.sections[id].key == 0) {
    const W32RegText::Section s = t.sections[id];
    auto key = std::make_unique<W32RegKey>(std::string(text_path(t, id)));
    KeySink sink{key.get()};
    Parser(t.bytes.data() + s.begin, s.end - s.begin, nullptr).body(sink);
    for (uint32_t r = s.more; r != 0; r = t.repeats[r - 1].more) {
      const W32RegText::Repeat &rep = t.repeats[r - 1];
      Parser(t.bytes.data() + rep.begin, rep.end - rep.begin, nullptr).body(sink);
    }
    t.keys.push_back(std::move(key));
    t.sections[id].key = static_cast<uint32_t>(t.keys.size());
  }
  return *t.keys[t.sections[id].key - 1];
}

long text_find(const W32RegText &t, const std::string &path) {
  return index_find(t.key_index, path.data(), path.size(), fold_hash(path.data(), path.size()),
                    [&t](size_t k) { return text_path(t, k); });
}

} // namespace

bool w32_regfile_parse(const char *bytes, size_t size, W32RegFile *out, W32RegParseError *error) {
  out->keys.clear();
  out->key_index = W32RegNameIndex();
  out->implied_index = W32RegNameIndex();
  FileSink sink{out};
  return Parser(bytes, size, error).run(&out->header, sink);
}

bool w32_regfile_parse(std::string bytes, W32RegText *out, W32RegParseError *error) {
  *out = W32RegText();
  out->bytes = std::move(bytes);
  TextSink sink(out);
  Parser parser(out->bytes.data(), out->bytes.size(), error);
  if (!parser.run(&out->header, sink))
    return false;
  sink.close(out->bytes.size());
  index_sections(*out);
  // What cannot be copied as it stands is parsed now.
  for (size_t id = 0; id < out->sections.size(); ++id) {
    if (!out->sections[id].canonical)
      text_key(*out, id);
  }
  return true;
}

std::string w32_regfile_serialize(const W32RegFile &file) {
  size_t guess = file.header.size() + 4;
  for (const W32RegKey &key : file.keys) {
    guess += key.path.size() + 6;
    for (const W32RegValue &v : key.values)
      guess += v.name.size() + 3 * v.data.size() + 16;
  }
  std::string out;
  out.reserve(guess);
  out += file.header;
  out += "\r\n\r\n";
  for (const W32RegKey &key : file.keys)
    append_key(out, key);
  return out;
}

bool w32_regfile_write(const W32RegText &file,
                       const std::function<bool(const char *, size_t)> &put) {
  std::string text = file.header + "\r\n\r\n";
  if (!put(text.data(), text.size()))
    return false;
  // Sections copied as they stand that follow each other in the file go
  // out as one piece.
  size_t from = 0, to = 0;
  for (uint32_t id : file.order) {
    const W32RegText::Section &s = file.sections[id];
    if (s.key == 0 && to == s.begin && to != from) {
      to = s.end;
      continue;
    }
    if (to != from && !put(file.bytes.data() + from, to - from))
      return false;
    from = to = 0;
    if (s.key == 0) {
      from = s.begin;
      to = s.end;
      continue;
    }
    text.clear();
    append_key(text, *file.keys[s.key - 1]);
    if (!put(text.data(), text.size()))
      return false;
  }
  return to == from || put(file.bytes.data() + from, to - from);
}

std::string w32_regfile_serialize(const W32RegText &file) {
  std::string out;
  out.reserve(file.bytes.size() + 64);
  w32_regfile_write(file, [&out](const char *p, size_t n) {
    out.append(p, n);
    return true;
  });
  return out;
}

bool w32_regfile_name_ok(const std::string &value_name) {
  return value_name.find_first_of("\r\n") == std::string::npos;
}

bool w32_regfile_path_ok(const std::string &key_path) {
  if (key_path.empty() || key_path.find_first_of("\r\n") != std::string::npos)
    return false;
  if (key_path.front() == '\\' || key_path.back() == '\\' ||
      key_path.find("\\\\") != std::string::npos)
    return false;
  return true;
}

bool w32_regfile_same_name(std::string_view a, std::string_view b) {
  return same_path(a, b);
}

W32RegKey *w32_regfile_find_key(W32RegFile &file, const std::string &path) {
  long at = find_key_at(file, path);
  return at < 0 ? nullptr : &file.keys[static_cast<size_t>(at)];
}

W32RegValue *w32_regfile_find_value(W32RegKey &key, const std::string &name) {
  long at = find_value_at(key, name);
  return at < 0 ? nullptr : &key.values[static_cast<size_t>(at)];
}

bool w32_regfile_key_exists(const W32RegFile &file, const std::string &path) {
  ensure_key_index(file);
  return path_known(file.key_index, file.implied_index, path,
                    [&file](size_t k) -> const std::string & { return file.keys[k].path; });
}

W32RegKey &w32_regfile_add_section(W32RegFile &file, std::string path, bool *created) {
  ensure_key_index(file);
  if (created != nullptr)
    *created = !w32_regfile_key_exists(file, path);
  file.keys.push_back(W32RegKey(std::move(path)));
  index_key(file, file.keys.size() - 1);
  return file.keys.back();
}

W32RegKey &w32_regfile_add_key(W32RegFile &file, const std::string &path, bool *created) {
  return add_key_to(
      file, path, created, [&file, &path](bool existed, const std::string &parent) -> W32RegKey & {
        size_t insert_at = insert_position(
            file.keys.size(), [&file](size_t i) { return std::string_view(file.keys[i].path); },
            path, existed, parent);
        if (insert_at == file.keys.size()) {
          bool ignored = false;
          return w32_regfile_add_section(file, path, &ignored);
        }
        file.keys.insert(file.keys.begin() + static_cast<std::ptrdiff_t>(insert_at),
                         W32RegKey(path));
        file.key_index.stale = true; // positions behind it moved
        return file.keys[insert_at];
      });
}

void w32_regfile_set_value(W32RegKey &key, const std::string &name, DWORD type, const BYTE *data,
                           size_t size) {
  W32RegValue *v = w32_regfile_find_value(key, name);
  if (v == nullptr) {
    key.values.push_back(W32RegValue{name, type, {}});
    v = &key.values.back();
  }
  v->type = type;
  v->data.assign(data, data + size);
}

bool w32_regfile_delete_value(W32RegKey &key, const std::string &name) {
  long at = find_value_at(key, name);
  if (at < 0)
    return false;
  key.values.erase(key.values.begin() + at);
  key.value_index.stale = true;
  return true;
}

W32RegKey *w32_regfile_find_key(W32RegText &file, const std::string &path) {
  long id = text_find(file, path);
  return id < 0 ? nullptr : &text_key(file, static_cast<size_t>(id));
}

bool w32_regfile_key_exists(const W32RegText &file, const std::string &path) {
  return path_known(file.key_index, file.implied_index, path,
                    [&file](size_t k) { return text_path(file, k); });
}

W32RegKey &w32_regfile_add_key(W32RegText &file, const std::string &path, bool *created) {
  return add_key_to(
      file, path, created, [&file, &path](bool existed, const std::string &parent) -> W32RegKey & {
        size_t insert_at = insert_position(
            file.order.size(), [&file](size_t i) { return text_path(file, file.order[i]); }, path,
            existed, parent);
        // Ids stay as they are: only the order moves.
        file.keys.push_back(std::make_unique<W32RegKey>(path));
        W32RegText::Section s;
        s.key = static_cast<uint32_t>(file.keys.size());
        size_t id = file.sections.size();
        file.sections.push_back(s);
        index_path(file.key_index, file.implied_index, id, path,
                   fold_hash(path.data(), path.size()),
                   [&file](size_t k) { return text_path(file, k); });
        file.order.insert(file.order.begin() + static_cast<std::ptrdiff_t>(insert_at),
                          static_cast<uint32_t>(id));
        return *file.keys.back();
      });
}
