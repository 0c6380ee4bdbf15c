// The REGEDIT4 text the models write: canonical, so that reading it and
// writing it back gives the same bytes.
#include "regfile_internal.h"

#include <cstdio>

namespace w32_regfile_internal {

namespace {

// Hex lines break before this column, leaving room for ",\" within 80.
const size_t kWrapColumn = 76;

void append_escaped(std::string &out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
    }
    out += c;
  }
  out += '"';
}

// A REG_SZ can be written as "text" when it is exactly its characters and
// one terminating NUL, none of them a NUL, CR or LF.
bool text_form(const W32RegValue &v) {
  if (v.type != REG_SZ || v.data.empty() || v.data.back() != 0) {
    return false;
  }
  for (size_t i = 0; i + 1 < v.data.size(); ++i) {
    BYTE c = v.data[i];
    if (c == 0 || c == '\r' || c == '\n') {
      return false;
    }
  }
  return true;
}

const char kHexDigits[] = "0123456789abcdef";

void append_hex_byte(std::string &out, BYTE b) {
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 15];
}

} // namespace

void append_value(std::string &out, const W32RegValue &v) {
  size_t line_start = out.size();
  if (v.name.empty()) {
    out += '@';
  } else {
    append_escaped(out, v.name);
  }
  out += '=';
  if (text_form(v)) {
    append_escaped(
        out, std::string_view(reinterpret_cast<const char *>(v.data.data()), v.data.size() - 1));
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    out += "dword:";
    for (int i = 3; i >= 0; --i) {
      append_hex_byte(out, v.data[static_cast<size_t>(i)]);
    }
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
  for (const W32RegValue &v : key.values) {
    append_value(out, v);
  }
  out += "\r\n";
}

} // namespace w32_regfile_internal
