// The REGEDIT4 parser: lines, keys and values, read in one pass.
#include "regfile_internal.h"

#include "ascii.h"

namespace w32_regfile_internal {

namespace {

// UTF-8 byte order mark; is_header drops it before comparing the header line.
const char kUtf8Bom[] = "\xEF\xBB\xBF";

// Matches word at s[pos] ignoring ASCII case, and fails if s ends before word does, so "DWORD:" at
// pos matches "dword:".
bool starts_with_nocase(std::string_view s, size_t pos, const char *word) {
  for (size_t i = 0; word[i] != '\0'; ++i) {
    if (pos + i >= s.size() || ascii_lower(s[pos + i]) != ascii_lower(word[i])) {
      return false;
    }
  }
  return true;
}

} // namespace

// Accepts either header after dropping a leading BOM and trailing blanks.
bool Parser::is_header(std::string_view h) {
  if (h.substr(0, 3) == kUtf8Bom) {
    h.remove_prefix(3);
  }
  h = trim_right(h);
  return h == W32_REGEDIT4_HEADER || h == W32_REGEDIT5_HEADER;
}

bool Parser::fail(size_t line, const char *message) {
  // error_line_ is kept at least 1, while the caller's error record gets the line as passed, which
  // may be 0.
  error_line_ = line == 0 ? 1 : line;
  if (error_ != nullptr) {
    error_->line = line;
    error_->message = message;
  }
  return false;
}

inline bool Parser::quoted(std::string_view s, size_t &pos, std::string &text) {
  ++pos;
  text.clear();
  while (pos < s.size() && s[pos] != '"') {
    if (s[pos] == '\\') {
      if (pos + 1 >= s.size() || (s[pos + 1] != '\\' && s[pos + 1] != '"')) {
        return fail(line_, "bad escape in string");
      }
      ++pos;
    }
    text += s[pos++];
  }
  if (pos >= s.size()) {
    return fail(line_, "unterminated string");
  }
  ++pos;
  return true;
}

inline bool Parser::only_blanks_after(std::string_view s, size_t pos) {
  while (pos < s.size() && is_blank(s[pos])) {
    ++pos;
  }
  return pos == s.size();
}

bool Parser::value(std::string_view s, size_t pos, W32RegValue &v) {
  std::string &name = v.name;
  std::vector<BYTE> &data = v.data;
  name.clear();
  data.clear();
  // '@' names the default value, kept with an empty name.
  if (s[pos] == '@') {
    ++pos;
  } else if (!quoted(s, pos, name)) {
    return false;
  }
  if (name.size() > W32_REGFILE_MAX_NAME) {
    return fail(line_, "value name longer than 16383 characters");
  }
  while (pos < s.size() && is_blank(s[pos])) {
    ++pos;
  }
  if (pos >= s.size() || s[pos] != '=') {
    return fail(line_, "missing '='");
  }
  ++pos;
  while (pos < s.size() && is_blank(s[pos])) {
    ++pos;
  }
  if (pos >= s.size()) {
    return fail(line_, "missing value");
  }

  // A quoted string stays REG_SZ and is stored with one terminating NUL, so "ab" becomes 3 bytes.
  DWORD type = REG_SZ;
  if (s[pos] == '"') {
    if (!quoted(s, pos, text_)) {
      return false;
    }
    if (!only_blanks_after(s, pos)) {
      return fail(line_, "text after string");
    }
    data.assign(text_.begin(), text_.end());
    data.push_back(0);
  } else if (starts_with_nocase(s, pos, "dword:")) {
    pos += 6;
    unsigned long word = 0;
    size_t digits = 0;
    // At most 8 hex digits keep the value in 32 bits; dword:0000012c gives 300, stored low byte
    // first as 2c 01 00 00.
    for (; pos < s.size() && ascii_hex_digit(s[pos]) >= 0; ++pos, ++digits) {
      word = word * 16 + static_cast<unsigned long>(ascii_hex_digit(s[pos]));
    }
    if (digits == 0 || digits > 8 || !only_blanks_after(s, pos)) {
      return fail(line_, "bad dword");
    }
    type = REG_DWORD;
    data.resize(4); // one allocation, not one per byte
    for (size_t i = 0; i < 4; ++i) {
      data[i] = static_cast<BYTE>(word >> (8 * i));
    }
  } else if (starts_with_nocase(s, pos, "hex")) {
    pos += 3;
    type = REG_BINARY;
    // hex(N): takes N, up to 8 hex digits, as the type, so hex(7): gives type 7; plain hex: stays
    // REG_BINARY.
    if (pos < s.size() && s[pos] == '(') {
      ++pos;
      unsigned long long t = 0;
      size_t digits = 0;
      for (; pos < s.size() && ascii_hex_digit(s[pos]) >= 0; ++pos, ++digits) {
        t = t * 16 + static_cast<unsigned>(ascii_hex_digit(s[pos]));
      }
      if (digits == 0 || digits > 8 || pos >= s.size() || s[pos] != ')') {
        return fail(line_, "bad hex type");
      }
      ++pos;
      type = static_cast<DWORD>(t);
    }
    if (pos >= s.size() || s[pos] != ':') {
      return fail(line_, "missing ':' after hex");
    }
    ++pos;
    // hex_bytes may consume following lines through continuations, advancing line_.
    if (!hex_bytes(s.substr(pos), data)) {
      return false;
    }
  } else if (s[pos] == '-') {
    return fail(line_, "value deletion is not supported");
  } else {
    return fail(line_, "unknown value form");
  }
  // Covers quoted strings too; hex lists are also checked byte by byte in hex_bytes.
  if (data.size() > W32_REGFILE_MAX_DATA) {
    return fail(line_, "value data larger than 16 MiB");
  }
  v.type = type;
  return true;
}

inline bool Parser::hex_bytes(std::string_view rest, std::vector<BYTE> &data) {
  // Set after each comma, so a list that ends on a comma is refused.
  bool need_byte = false; // after a comma
  size_t pos = 0;
  for (;;) {
    while (pos < rest.size() && is_blank(rest[pos])) {
      ++pos;
    }
    if (pos >= rest.size()) {
      break;
    }
    // A backslash continues the list on the next line: only blanks may follow it, and rest is
    // replaced by that line with scanning restarting at its start.
    if (rest[pos] == '\\') {
      if (!only_blanks_after(rest, pos + 1)) {
        return fail(line_, "text after '\\'");
      }
      if (next_ >= size_) {
        return fail(line_, "continuation at end of file");
      }
      if (!next_line(&rest)) {
        return false;
      }
      pos = 0;
      continue;
    }
    int hi = ascii_hex_digit(rest[pos]);
    if (hi < 0) {
      return fail(line_, "bad hex byte");
    }
    unsigned v = static_cast<unsigned>(hi);
    ++pos;
    // A byte is one or two hex digits: "a" gives 0x0a, and a third digit is refused below.
    if (pos < rest.size() && ascii_hex_digit(rest[pos]) >= 0) {
      v = v * 16 + static_cast<unsigned>(ascii_hex_digit(rest[pos++]));
    }
    if (pos < rest.size() && ascii_hex_digit(rest[pos]) >= 0) {
      return fail(line_, "hex byte too long");
    }
    if (data.size() == W32_REGFILE_MAX_DATA) {
      return fail(line_, "value data larger than 16 MiB");
    }
    data.push_back(static_cast<BYTE>(v));
    need_byte = false;
    while (pos < rest.size() && is_blank(rest[pos])) {
      ++pos;
    }
    if (pos < rest.size() && rest[pos] == ',') {
      ++pos;
      need_byte = true;
    } else if (pos < rest.size() && rest[pos] != '\\') {
      return fail(line_, "expected ',' between hex bytes");
    }
  }
  if (need_byte) {
    return fail(line_, "hex list ends with ','");
  }
  return true;
}

} // namespace w32_regfile_internal
