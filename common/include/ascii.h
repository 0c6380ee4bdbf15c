// Letters A to Z and hexadecimal digits, without a locale: names and
// numbers read the same on every system and in every program of the kit.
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

#endif
