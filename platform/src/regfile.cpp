// REGEDIT4 text <-> registry model. See w32_regfile.h.
#include "w32_regfile.h"

#include <cstdio>
#include <cstring>
#include <string_view>

// The two header lines accepted on input; the first is also what an empty input gets and what a
// file keeps when it is written back.
const char W32_REGEDIT4_HEADER[] = "REGEDIT4";
const char W32_REGEDIT5_HEADER[] = "Windows Registry Editor Version 5.00";

namespace {

const char kUtf8Bom[] = "\xEF\xBB\xBF";

// Hex lines break before this column, leaving room for ",\" within 80.
const size_t kWrapColumn = 76;

// Folds only ASCII A to Z, with no locale, so bytes outside that range, including UTF-8 bytes,
// compare exactly as they are.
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

// Compares word against s from pos without regard to case and never reads past the end of s, so
// "DWORD:" matches "dword:" and a short s simply fails.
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

void index_reserve(W32RegNameIndex &ix, size_t n);

// Reads the bytes line by line (LF or CR LF) in one pass, without copying
// them.
class Parser {
public:
  Parser(const char *bytes, size_t size, W32RegFile *out, W32RegParseError *error)
      : bytes_(bytes), size_(size), out_(out), error_(error) {}

  // Parses the whole input into *out, replacing what was there. It returns false with the error
  // set at the first fault, so *out may then hold part of the file.
  bool run() {
    out_->keys.clear();
    // The indexes cover list positions, so they are reset with the list; a stale index would point
    // at sections that are gone.
    out_->key_index = W32RegNameIndex();
    out_->implied_index = W32RegNameIndex();
    if (size_ > W32_REGFILE_MAX_FILE)
      return fail(0, "file larger than 256 MiB");
    // Room for every section up front: growing the list moves them all.
    size_t sections = 0;
    // Counts every '[' byte, even inside strings, so the count can exceed the sections but never
    // falls short. That keeps `current` valid while sections are appended.
    for (const char *p = bytes_; (p = static_cast<const char *>(std::memchr(
                                      p, '[', size_ - static_cast<size_t>(p - bytes_)))) != nullptr;
         ++p)
      ++sections;
    out_->keys.reserve(sections);
    index_reserve(out_->key_index, sections);
    std::string_view raw;
    // An empty input gives no keys and the REGEDIT4 header. A first line over the limit has
    // already set the error, which must not be read as an empty file.
    if (!next_line(&raw)) {
      if (error_line_ != 0)
        return false;
      out_->header = W32_REGEDIT4_HEADER;
      return true;
    }
    if (!header(raw))
      return fail(1, "unknown header");
    // The header is kept as read, with any BOM and trailing blanks, so saving writes back the same
    // header line.
    out_->header = std::string(raw);
    W32RegKey *current = nullptr;
    while (next_line(&raw)) {
      size_t pos = 0;
      while (pos < raw.size() && is_blank(raw[pos]))
        ++pos;
      if (pos == raw.size() || raw[pos] == ';')
        continue;
      if (raw[pos] == '[') {
        std::string_view text = trim_right(raw);
        // The line must end in ']' after trailing blanks and hold at least one character between
        // the brackets: "[]" fails, "[A]" gives the path "A".
        if (text.back() != ']' || text.size() - pos < 3)
          return fail(line_, "bad key line");
        std::string_view path = text.substr(pos + 1, text.size() - pos - 2);
        if (path[0] == '-')
          return fail(line_, "key deletion is not supported");
        current = &section(path);
        continue;
      }
      if (raw[pos] != '"' && raw[pos] != '@')
        return fail(line_, "unexpected line");
      if (current == nullptr)
        return fail(line_, "value outside a key");
      if (!value(raw, pos, current))
        return false;
    }
    // A continued hex list can hit the line limit inside value(), which returns false, so the
    // error_line_ test still decides the result.
    return error_line_ == 0;
  }

private:
  // The next line without its line end; false at the end of the input or
  // at a line over the limit (then the error is set).
  bool next_line(std::string_view *line) {
    if (next_ >= size_)
      return false;
    const char *start = bytes_ + next_;
    // A CR is dropped only before an LF, and a final line with no LF ends at the end of the input,
    // so "a\r\nb" gives "a" then "b".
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
    // Past the end after a last line that ends in LF, so no empty line is reported after it.
    next_ = end + 1;
    return true;
  }

  static bool header(std::string_view h) {
    // The BOM prefix is skipped only here, on the first line; anywhere else it is ordinary text.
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

  // Sections that repeat merge into the first; no parent sections are made.
  W32RegKey &section(std::string_view path) {
    std::string p(path);
    // A repeated section returns the first one, so its values merge. New sections go through
    // add_section, which keeps both key indexes current.
    if (W32RegKey *key = w32_regfile_find_key(*out_, p))
      return *key;
    return w32_regfile_add_section(*out_, std::move(p), nullptr);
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

  bool value(std::string_view s, size_t pos, W32RegKey *key) {
    std::string name;
    // '@' is the default value and is stored with an empty name.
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

    std::vector<BYTE> data;
    DWORD type = REG_SZ;
    if (s[pos] == '"') {
      std::string text;
      if (!quoted(s, pos, text))
        return false;
      if (!only_blanks_after(s, pos))
        return fail(line_, "text after string");
      data.assign(text.begin(), text.end());
      data.push_back(0);
    } else if (starts_with_nocase(s, pos, "dword:")) {
      pos += 6;
      unsigned long v = 0;
      size_t digits = 0;
      // Up to 8 hex digits fit in v without overflow. They are stored low byte first, so
      // dword:00000102 gives the data 02 01 00 00.
      for (; pos < s.size() && hex_digit(s[pos]) >= 0; ++pos, ++digits)
        v = v * 16 + static_cast<unsigned long>(hex_digit(s[pos]));
      if (digits == 0 || digits > 8 || !only_blanks_after(s, pos))
        return fail(line_, "bad dword");
      type = REG_DWORD;
      data.resize(4); // one allocation, not one per byte
      for (size_t i = 0; i < 4; ++i)
        data[i] = static_cast<BYTE>(v >> (8 * i));
    } else if (starts_with_nocase(s, pos, "hex")) {
      pos += 3;
      type = REG_BINARY;
      // hex(N): sets the type to N, read as hex with at most 8 digits, so "hex(7):" gives type 7.
      // A plain "hex:" stays REG_BINARY.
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
    // A name repeated in a key replaces the earlier type and data but keeps the earlier place in
    // the list.
    if (W32RegValue *v = w32_regfile_find_value(*key, name)) {
      v->type = type;
      v->data = std::move(data);
    } else {
      key->values.push_back(W32RegValue{std::move(name), type, std::move(data)});
    }
    return true;
  }

  // Comma-separated hex bytes; a trailing backslash continues the list on
  // the next line.
  bool hex_bytes(std::string_view rest, std::vector<BYTE> &data) {
    // Tracks a comma still waiting for its byte. It stays set across a continuation, so "01,\"
    // followed by "02" is one list.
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
        // A backslash on the last line has nothing to continue into. Checking before next_line
        // keeps this apart from a plain end of input.
        if (next_ >= size_)
          return fail(line_, "continuation at end of file");
        // rest now views the next line, and line_ follows it, so later faults name the line where
        // they are found.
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
      // A byte is one or two hex digits: "a" gives 0x0a. A third digit fails instead of being
      // split into another byte.
      if (pos < rest.size() && hex_digit(rest[pos]) >= 0)
        v = v * 16 + static_cast<unsigned>(hex_digit(rest[pos++]));
      if (pos < rest.size() && hex_digit(rest[pos]) >= 0)
        return fail(line_, "hex byte too long");
      // Checked before each byte so an oversized list stops at the limit instead of growing first.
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
  W32RegFile *out_;
  W32RegParseError *error_;
  size_t next_ = 0;       // offset of the next line
  size_t line_ = 0;       // 1-based number of the line last read
  size_t error_line_ = 0; // set once a fault was found
};

// Mirrors quoted(): only backslash and double quote are escaped, so the parser reads back the same
// text.
void append_escaped(std::string &out, const std::string &text) {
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
  // Data "ab\0" passes and is written as "ab". A value without its final NUL, or with a CR or LF
  // that would break the line, goes out as hex.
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
    append_escaped(out, std::string(v.data.begin(), v.data.end() - 1));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    out += "dword:";
    for (int i = 3; i >= 0; --i)
      append_hex_byte(out, v.data[static_cast<size_t>(i)]);
  } else {
    if (v.type == REG_BINARY) {
      out += "hex:";
    } else {
      char buf[24];
      // Any other type, REG_SZ that failed text_form included, is written as hex(N): with N in
      // lowercase hex, which the parser turns back into the same type.
      std::snprintf(buf, sizeof buf, "hex(%lx):", static_cast<unsigned long>(v.type));
      out += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
      append_hex_byte(out, v.data[i]);
      if (i + 1 < v.data.size()) {
        out += ',';
        // Breaks only after a comma, once the line reaches the wrap column. line_start then points
        // at the two leading spaces, so they count toward the next line's width.
        if (out.size() - line_start >= kWrapColumn) {
          out += "\\\r\n  ";
          line_start = out.size() - 2;
        }
      }
    }
  }
  out += "\r\n";
}

// FNV-1a over the bytes with A to Z folded, as names compare.
uint64_t fold_hash(const char *s, size_t n) {
  // The standard 64-bit FNV-1a starting value and multiplier.
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= static_cast<unsigned char>(lower(s[i]));
    h *= 1099511628211ull;
  }
  return h;
}

bool same_text(const char *a, const char *b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// Open addressing over a power-of-two table, at most half full. NameOf(i)
// gives the string of list item i; a slot's name is its first length bytes.
template <typename NameOf>
long index_find(const W32RegNameIndex &ix, const char *name, size_t n, uint64_t hash,
                NameOf name_of) {
  // An index never filled finds nothing. Otherwise the table is at most half full, so probing
  // always reaches an empty slot (item 0) and the loop ends.
  if (ix.slots.empty())
    return -1;
  size_t mask = ix.slots.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const W32RegNameIndex::Slot &slot = ix.slots[at];
    if (slot.item == 0)
      return -1;
    // The stored length allows prefixes: the implied index compares only the first length bytes of
    // a key's full path.
    if (slot.hash == hash && slot.length == n && same_text(name_of(slot.item - 1).data(), name, n))
      return static_cast<long>(slot.item - 1);
  }
}

void index_put(W32RegNameIndex &ix, uint64_t hash, size_t item, size_t length) {
  // Grows before an insert would pass half full: with 32 of 64 slots used, 2 * 33 = 66 > 64 gives
  // 128 slots. Every entry is rehashed into the new table.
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
  // item is stored plus one so that 0 can mark an empty slot.
  ix.slots[at] =
      W32RegNameIndex::Slot{hash, static_cast<uint32_t>(item + 1), static_cast<uint32_t>(length)};
  ++ix.used;
}

// Room for n names without growing.
void index_reserve(W32RegNameIndex &ix, size_t n) {
  size_t want = 64;
  // The smallest power of two, at least 64, with room for n at half load: n = 100 needs 202,
  // giving 256.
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

// Adds key i: its path to the sections, and every path above it (each
// prefix ending before a backslash) to the implied keys. A prefix already
// there has had its own prefixes added too.
void index_key(const W32RegFile &file, size_t i) {
  // For "A\B\C", "A\B\C" goes into the sections, then "A\B" and "A" into the implied keys,
  // stopping early at a prefix already present.
  const std::string &path = file.keys[i].path;
  auto name_of = [&file](size_t k) -> const std::string & { return file.keys[k].path; };
  index_put(file.key_index, fold_hash(path.data(), path.size()), i, path.size());
  for (size_t cut = path.size(); cut-- > 0;) {
    if (path[cut] != '\\')
      continue;
    uint64_t h = fold_hash(path.data(), cut);
    if (index_find(file.implied_index, path.data(), cut, h, name_of) >= 0)
      break;
    index_put(file.implied_index, h, i, cut);
  }
  // Marks both indexes as covering keys up to i, so ensure_key_index resumes after it.
  file.key_index.covered = file.implied_index.covered = i + 1;
}

void ensure_key_index(const W32RegFile &file) {
  if (!file.key_index.stale && file.key_index.covered == file.keys.size())
    return;
  // After an insert in the middle or a shrunk list, positions no longer match, so both indexes are
  // rebuilt from the start. After appends only the new keys are added.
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
  // The index is built lazily on lookups and extended for values appended since. A deletion marks
  // it stale, which forces a rebuild.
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

bool path_starts_with(const std::string &path, const std::string &prefix) {
  // True only for a strict descendant: "A\B" is under "A", but neither "AB" nor "A" itself is.
  return path.size() > prefix.size() && path[prefix.size()] == '\\' &&
         same_text(path.data(), prefix.data(), prefix.size());
}

} // namespace

// The parse must not outlive bytes: the parser views the buffer without copying it, and lines are
// cut from it as it goes.
bool w32_regfile_parse(const char *bytes, size_t size, W32RegFile *out, W32RegParseError *error) {
  Parser parser(bytes, size, out, error);
  return parser.run();
}

std::string w32_regfile_serialize(const W32RegFile &file) {
  // A rough size so out seldom reallocates: three characters per data byte for "xx," plus room for
  // names and line ends.
  size_t guess = file.header.size() + 4;
  for (const W32RegKey &key : file.keys) {
    guess += key.path.size() + 6;
    for (const W32RegValue &v : key.values)
      guess += v.name.size() + 3 * v.data.size() + 16;
  }
  std::string out;
  out.reserve(guess);
  out += file.header;
  // Lines end in CR LF, with a blank line after the header and after each section, as the parser
  // skips blank lines.
  out += "\r\n\r\n";
  for (const W32RegKey &key : file.keys) {
    out += '[';
    out += key.path;
    out += "]\r\n";
    for (const W32RegValue &v : key.values)
      append_value(out, v);
    out += "\r\n";
  }
  return out;
}

bool w32_regfile_name_ok(const std::string &value_name) {
  // A CR or LF in a name could not be written on one line and would not parse back.
  return value_name.find_first_of("\r\n") == std::string::npos;
}

bool w32_regfile_path_ok(const std::string &key_path) {
  if (key_path.empty() || key_path.find_first_of("\r\n") != std::string::npos)
    return false;
  // Rejects empty components, such as a leading or trailing backslash or "A\\B", which the index's
  // prefix splitting cannot name.
  if (key_path.front() == '\\' || key_path.back() == '\\' ||
      key_path.find("\\\\") != std::string::npos)
    return false;
  return true;
}

bool w32_regfile_same_name(const std::string &a, const std::string &b) {
  return a.size() == b.size() && same_text(a.data(), b.data(), a.size());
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
  if (find_key_at(file, path) >= 0)
    return true;
  return index_find(file.implied_index, path.data(), path.size(),
                    fold_hash(path.data(), path.size()),
                    [&file](size_t k) -> const std::string & { return file.keys[k].path; }) >= 0;
}

W32RegKey &w32_regfile_add_section(W32RegFile &file, std::string path, bool *created) {
  // created is decided before the push; afterwards the path would always exist. No duplicate check
  // is made, so callers look the path up first, as section() does.
  ensure_key_index(file);
  if (created != nullptr)
    *created = !w32_regfile_key_exists(file, path);
  // Appending may move every section, so references into keys taken earlier do not survive this
  // call.
  file.keys.push_back(W32RegKey(std::move(path)));
  index_key(file, file.keys.size() - 1);
  return file.keys.back();
}

W32RegKey &w32_regfile_add_key(W32RegFile &file, const std::string &path, bool *created) {
  if (W32RegKey *key = w32_regfile_find_key(file, path)) {
    if (created != nullptr)
      *created = false;
    return *key;
  }
  // Here existed means the path is known only as the parent of other sections.
  bool existed = w32_regfile_key_exists(file, path);
  if (created != nullptr)
    *created = !existed;

  // Parents below the root that do not exist get a section first.
  size_t cut = path.rfind('\\');
  std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
  bool parent_is_root = parent.find('\\') == std::string::npos;
  // A one-component parent is a root and gets no section. Deeper missing parents are added first,
  // recursively, so the new key has a place to go beneath them.
  if (!existed && !parent.empty() && !parent_is_root && !w32_regfile_key_exists(file, parent))
    w32_regfile_add_key(file, parent, nullptr);

  size_t insert_at = file.keys.size();
  // With sections [R\A, R\A\X, R\B], adding R\A places it before R\A\X, while adding R\A\Y finds
  // R\A\X last under R\A and places it before R\B.
  if (existed) {
    // Known only through its subkeys: the section goes before them.
    for (size_t i = 0; i < file.keys.size(); ++i) {
      if (path_starts_with(file.keys[i].path, path)) {
        insert_at = i;
        break;
      }
    }
  } else if (!parent.empty()) {
    // After the last section of the parent's subtree, else at the end.
    for (size_t i = 0; i < file.keys.size(); ++i) {
      const std::string &p = file.keys[i].path;
      if (w32_regfile_same_name(p, parent) || path_starts_with(p, parent))
        insert_at = i + 1;
    }
  }
  // An append keeps the indexes current step by step. An insert shifts the positions after it, so
  // the index must be rebuilt.
  if (insert_at == file.keys.size()) {
    bool ignored = false;
    return w32_regfile_add_section(file, path, &ignored);
  }
  file.keys.insert(file.keys.begin() + static_cast<std::ptrdiff_t>(insert_at), W32RegKey(path));
  file.key_index.stale = true; // positions behind it moved
  return file.keys[insert_at];
}

void w32_regfile_set_value(W32RegKey &key, const std::string &name, DWORD type, const BYTE *data,
                           size_t size) {
  W32RegValue *v = w32_regfile_find_value(key, name);
  if (v == nullptr) {
    // A new value goes at the end. The value index covers it on the next lookup, since covered is
    // behind the list size.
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
  // Erasing shifts the positions of later values, so the index is marked stale and rebuilt on the
  // next indexed lookup.
  key.values.erase(key.values.begin() + at);
  key.value_index.stale = true;
  return true;
}
