// Letters A to Z, hexadecimal digits and bytes shown as printable ASCII,
// without a locale: names, numbers and messages read the same on every
// system and in every program of the kit.
#ifndef KRAND_ASCII_H
#define KRAND_ASCII_H

#include <string>

inline char ascii_upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

inline char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_upper(std::string s) {
  for (char &c : s) {
    c = ascii_upper(c);
  }
  return s;
}

inline std::string ascii_lower(std::string s) {
  for (char &c : s) {
    c = ascii_lower(c);
  }
  return s;
}

// Equal without regard to the case of A to Z.
inline bool ascii_same_blind(const char *a, const char *b) {
  while (*a != '\0' && ascii_upper(*a) == ascii_upper(*b)) {
    ++a;
    ++b;
  }
  return ascii_upper(*a) == ascii_upper(*b);
}

inline bool ascii_same_blind(const std::string &a, const std::string &b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::string::size_type i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) {
      return false;
    }
  }
  return true;
}

// The value of a hexadecimal digit; -1 for any other character.
inline int ascii_hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Byte c as the two digits \xHH, with the digits of "0123456789ABCDEF" or
// "0123456789abcdef".
inline void ascii_append_hex_byte(std::string &out, unsigned char c, bool upper) {
  const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  out += "\\x";
  out += digits[c >> 4];
  out += digits[c & 0xF];
}

// Byte c appended for a message that must stay printable ASCII: a printable
// character as it is; any other byte, a quote and a backslash as \xHH.
inline void ascii_append_hex_escaped(std::string &out, unsigned char c) {
  if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
    ascii_append_hex_byte(out, c, true);
  } else {
    out += static_cast<char>(c);
  }
}

// The same in the style of a C string: a quote and a backslash with a
// backslash before them, any other byte outside printable ASCII as \xHH
// (upper_hex) or \xhh.
inline void ascii_append_c_escaped(std::string &out, unsigned char c, bool upper_hex) {
  if (c == '"' || c == '\\') {
    out += '\\';
    out += static_cast<char>(c);
  } else if (c >= 0x20 && c < 0x7F) {
    out += static_cast<char>(c);
  } else {
    ascii_append_hex_byte(out, c, upper_hex);
  }
}

#endif
