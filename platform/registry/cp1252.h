// The ANSI code page of the A calls, Windows-1252, against the UTF-16LE
// that a hive keeps its strings in, and against the UTF-8 names hivex
// takes. Each 8-bit character is one UTF-16 unit, NULs included, so a
// REG_SZ's terminating NUL and a REG_MULTI_SZ's NUL separators and final
// double NUL come out as Windows stores them.
#ifndef W32_CP1252_H
#define W32_CP1252_H

#include <cstddef>
#include <cstdint>
#include <string>

// The UTF-16 unit (a BMP code point) of one Windows-1252 byte. The five
// bytes the code page leaves undefined (81, 8D, 8F, 90, 9D) map to the C1
// controls U+0081 ... U+009D, as Windows maps them.
uint16_t w32_cp1252_to_unit(unsigned char c);

// The Windows-1252 byte of a code point; '?' when it has no form there.
unsigned char w32_cp1252_from_code_point(uint32_t cp);

// 8-bit bytes to UTF-16LE: 2 bytes out for each byte in.
std::string w32_cp1252_to_utf16le(const char *data, size_t size);

// UTF-16LE to 8-bit: one byte for each character; a surrogate pair is one
// character, so one '?'; a lone surrogate is '?'; an odd last byte (half
// a unit) is dropped.
std::string w32_utf16le_to_cp1252(const char *data, size_t size);

// Names: 8-bit to UTF-8 and back. Bytes that are not valid UTF-8 read
// back as one '?' each.
std::string w32_cp1252_to_utf8(const std::string &s);
std::string w32_utf8_to_cp1252(const std::string &s);

#endif
