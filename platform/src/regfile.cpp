// REGEDIT4 text <-> registry model. See w32_regfile.h.
#include "w32_regfile.h"

#include <cstdio>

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

bool starts_with_nocase(const std::string &s, size_t pos, const char *word) {
  for (size_t i = 0; word[i] != '\0'; ++i) {
    if (pos + i >= s.size() || lower(s[pos + i]) != lower(word[i]))
      return false;
  }
  return true;
}

// The file as lines without their line ends (LF or CR LF).
std::vector<std::string> split_lines(const char *bytes, size_t size) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < size) {
    size_t end = start;
    while (end < size && bytes[end] != '\n')
      ++end;
    size_t stop = end;
    if (end < size && stop > start && bytes[stop - 1] == '\r')
      --stop;
    lines.emplace_back(bytes + start, stop - start);
    start = end + 1;
  }
  return lines;
}

std::string trim_right(const std::string &s) {
  size_t n = s.size();
  while (n > 0 && is_blank(s[n - 1]))
    --n;
  return s.substr(0, n);
}

class Parser {
public:
  Parser(const char *bytes, size_t size, W32RegFile *out, W32RegParseError *error)
      : lines_(split_lines(bytes, size)), out_(out), error_(error) {}

  bool run() {
    out_->keys.clear();
    if (lines_.empty()) {
      out_->header = W32_REGEDIT4_HEADER;
      return true;
    }
    if (!header(lines_[0]))
      return fail(1, "unknown header");
    out_->header = lines_[0];
    W32RegKey *current = nullptr;
    for (line_ = 1; line_ < lines_.size(); ++line_) {
      const std::string &raw = lines_[line_];
      size_t pos = 0;
      while (pos < raw.size() && is_blank(raw[pos]))
        ++pos;
      if (pos == raw.size() || raw[pos] == ';')
        continue;
      if (raw[pos] == '[') {
        std::string text = trim_right(raw);
        if (text.back() != ']' || text.size() - pos < 3)
          return fail(line_ + 1, "bad key line");
        std::string path = text.substr(pos + 1, text.size() - pos - 2);
        if (path[0] == '-')
          return fail(line_ + 1, "key deletion is not supported");
        current = &section(path);
        continue;
      }
      if (raw[pos] != '"' && raw[pos] != '@')
        return fail(line_ + 1, "unexpected line");
      if (current == nullptr)
        return fail(line_ + 1, "value outside a key");
      if (!value(raw, pos, current))
        return false;
    }
    return true;
  }

private:
  static bool header(const std::string &line) {
    std::string h = line;
    if (h.compare(0, 3, kUtf8Bom) == 0)
      h.erase(0, 3);
    h = trim_right(h);
    return h == W32_REGEDIT4_HEADER || h == W32_REGEDIT5_HEADER;
  }

  bool fail(size_t line, const char *message) {
    if (error_ != nullptr) {
      error_->line = line;
      error_->message = message;
    }
    return false;
  }

  // Sections that repeat merge into the first; no parent sections are made.
  W32RegKey &section(const std::string &path) {
    if (W32RegKey *key = w32_regfile_find_key(*out_, path))
      return *key;
    out_->keys.push_back(W32RegKey{path, {}});
    return out_->keys.back();
  }

  // A quoted string starting at s[pos] == '"'; pos ends after the quote.
  bool quoted(const std::string &s, size_t &pos, std::string &text) {
    ++pos;
    text.clear();
    while (pos < s.size() && s[pos] != '"') {
      if (s[pos] == '\\') {
        if (pos + 1 >= s.size() || (s[pos + 1] != '\\' && s[pos + 1] != '"'))
          return fail(line_ + 1, "bad escape in string");
        ++pos;
      }
      text += s[pos++];
    }
    if (pos >= s.size())
      return fail(line_ + 1, "unterminated string");
    ++pos;
    return true;
  }

  bool only_blanks_after(const std::string &s, size_t pos) {
    while (pos < s.size() && is_blank(s[pos]))
      ++pos;
    return pos == s.size();
  }

  bool value(const std::string &s, size_t pos, W32RegKey *key) {
    std::string name;
    if (s[pos] == '@') {
      ++pos;
    } else if (!quoted(s, pos, name)) {
      return false;
    }
    while (pos < s.size() && is_blank(s[pos]))
      ++pos;
    if (pos >= s.size() || s[pos] != '=')
      return fail(line_ + 1, "missing '='");
    ++pos;
    while (pos < s.size() && is_blank(s[pos]))
      ++pos;
    if (pos >= s.size())
      return fail(line_ + 1, "missing value");

    std::vector<BYTE> data;
    DWORD type = REG_SZ;
    if (s[pos] == '"') {
      std::string text;
      if (!quoted(s, pos, text))
        return false;
      if (!only_blanks_after(s, pos))
        return fail(line_ + 1, "text after string");
      data.assign(text.begin(), text.end());
      data.push_back(0);
    } else if (starts_with_nocase(s, pos, "dword:")) {
      pos += 6;
      unsigned long v = 0;
      size_t digits = 0;
      for (; pos < s.size() && hex_digit(s[pos]) >= 0; ++pos, ++digits)
        v = v * 16 + static_cast<unsigned long>(hex_digit(s[pos]));
      if (digits == 0 || digits > 8 || !only_blanks_after(s, pos))
        return fail(line_ + 1, "bad dword");
      type = REG_DWORD;
      for (int i = 0; i < 4; ++i)
        data.push_back(static_cast<BYTE>(v >> (8 * i)));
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
          return fail(line_ + 1, "bad hex type");
        ++pos;
        type = static_cast<DWORD>(t);
      }
      if (pos >= s.size() || s[pos] != ':')
        return fail(line_ + 1, "missing ':' after hex");
      ++pos;
      if (!hex_bytes(s.substr(pos), data))
        return false;
    } else if (s[pos] == '-') {
      return fail(line_ + 1, "value deletion is not supported");
    } else {
      return fail(line_ + 1, "unknown value form");
    }
    w32_regfile_set_value(*key, name, type, data.data(), data.size());
    return true;
  }

  // Comma-separated hex bytes; a trailing backslash continues the list on
  // the next line.
  bool hex_bytes(std::string rest, std::vector<BYTE> &data) {
    bool need_byte = false; // after a comma
    size_t pos = 0;
    for (;;) {
      while (pos < rest.size() && is_blank(rest[pos]))
        ++pos;
      if (pos >= rest.size())
        break;
      if (rest[pos] == '\\') {
        if (!only_blanks_after(rest, pos + 1))
          return fail(line_ + 1, "text after '\\'");
        if (line_ + 1 >= lines_.size())
          return fail(line_ + 1, "continuation at end of file");
        ++line_;
        rest = lines_[line_];
        pos = 0;
        continue;
      }
      int hi = hex_digit(rest[pos]);
      if (hi < 0)
        return fail(line_ + 1, "bad hex byte");
      unsigned v = static_cast<unsigned>(hi);
      ++pos;
      if (pos < rest.size() && hex_digit(rest[pos]) >= 0)
        v = v * 16 + static_cast<unsigned>(hex_digit(rest[pos++]));
      if (pos < rest.size() && hex_digit(rest[pos]) >= 0)
        return fail(line_ + 1, "hex byte too long");
      data.push_back(static_cast<BYTE>(v));
      need_byte = false;
      while (pos < rest.size() && is_blank(rest[pos]))
        ++pos;
      if (pos < rest.size() && rest[pos] == ',') {
        ++pos;
        need_byte = true;
      } else if (pos < rest.size() && rest[pos] != '\\') {
        return fail(line_ + 1, "expected ',' between hex bytes");
      }
    }
    if (need_byte)
      return fail(line_ + 1, "hex list ends with ','");
    return true;
  }

  std::vector<std::string> lines_;
  W32RegFile *out_;
  W32RegParseError *error_;
  size_t line_ = 0;
};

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
  if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0)
    return false;
  for (size_t i = 0; i + 1 < v.data.size(); ++i) {
    BYTE c = v.data[i];
    if (c == 0 || c == '\r' || c == '\n')
      return false;
  }
  return true;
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
    char buf[16];
    unsigned long d =
        static_cast<unsigned long>(v.data[0]) | static_cast<unsigned long>(v.data[1]) << 8 |
        static_cast<unsigned long>(v.data[2]) << 16 | static_cast<unsigned long>(v.data[3]) << 24;
    std::snprintf(buf, sizeof buf, "dword:%08lx", d);
    out += buf;
  } else {
    char buf[24];
    if (v.type == REG_BINARY)
      out += "hex:";
    else {
      std::snprintf(buf, sizeof buf, "hex(%lx):", static_cast<unsigned long>(v.type));
      out += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned>(v.data[i]));
      out += buf;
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

bool path_starts_with(const std::string &path, const std::string &prefix) {
  return path.size() > prefix.size() && path[prefix.size()] == '\\' &&
         w32_regfile_same_name(path.substr(0, prefix.size()), prefix);
}

} // namespace

bool w32_regfile_parse(const char *bytes, size_t size, W32RegFile *out, W32RegParseError *error) {
  Parser parser(bytes, size, out, error);
  return parser.run();
}

std::string w32_regfile_serialize(const W32RegFile &file) {
  std::string out = file.header;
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

bool w32_regfile_same_name(const std::string &a, const std::string &b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

W32RegKey *w32_regfile_find_key(W32RegFile &file, const std::string &path) {
  for (W32RegKey &key : file.keys) {
    if (w32_regfile_same_name(key.path, path))
      return &key;
  }
  return nullptr;
}

W32RegValue *w32_regfile_find_value(W32RegKey &key, const std::string &name) {
  for (W32RegValue &v : key.values) {
    if (w32_regfile_same_name(v.name, name))
      return &v;
  }
  return nullptr;
}

bool w32_regfile_key_exists(const W32RegFile &file, const std::string &path) {
  for (const W32RegKey &key : file.keys) {
    if (w32_regfile_same_name(key.path, path) || path_starts_with(key.path, path))
      return true;
  }
  return false;
}

W32RegKey &w32_regfile_add_key(W32RegFile &file, const std::string &path, bool *created) {
  if (W32RegKey *key = w32_regfile_find_key(file, path)) {
    if (created != nullptr)
      *created = false;
    return *key;
  }
  bool existed = w32_regfile_key_exists(file, path);
  if (created != nullptr)
    *created = !existed;

  // Parents below the root that do not exist get a section first.
  size_t cut = path.rfind('\\');
  std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
  bool parent_is_root = parent.find('\\') == std::string::npos;
  if (!existed && !parent.empty() && !parent_is_root && !w32_regfile_key_exists(file, parent))
    w32_regfile_add_key(file, parent, nullptr);

  size_t insert_at = file.keys.size();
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
  W32RegKey key{path, {}};
  file.keys.insert(file.keys.begin() + static_cast<std::ptrdiff_t>(insert_at), key);
  return file.keys[insert_at];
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
  for (auto it = key.values.begin(); it != key.values.end(); ++it) {
    if (w32_regfile_same_name(it->name, name)) {
      key.values.erase(it);
      return true;
    }
  }
  return false;
}
