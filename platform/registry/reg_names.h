// Registry names as Windows compares them: each UTF-16 unit upcased on its
// own through the Unicode upper-case table (simple mappings of the Basic
// Multilingual Plane), then compared unit by unit. A hive's lh lists keep a
// hash of the name made the same way, which Windows looks at first.
#ifndef W32_REG_NAMES_H
#define W32_REG_NAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The upper case of one UTF-16 unit (itself when it has none).
uint16_t w32_upcase_unit(uint16_t unit);

// A UTF-8 name as UTF-16 units; a byte that is not valid UTF-8 stands for
// the unit of its own value.
std::u16string w32_name_units(std::string_view utf8);

// Whether two UTF-8 names are one name to Windows.
bool w32_same_name_utf8(std::string_view a, std::string_view b);

// The order Windows keeps sorted subkey lists in: <0, 0 or >0.
int w32_compare_names(const std::u16string &a, const std::u16string &b);

// The hash an lh list keeps of a name: from 0, hash * 37 + the upcased unit.
uint32_t w32_lh_hash(const std::u16string &units);

// A Windows-1252 byte folded for comparing names: A to Z to a to z, other
// letters to the byte of their upper case where the code page has it.
// Two bytes fold alike exactly when Windows takes them as one letter.
unsigned char w32_cp1252_fold(unsigned char c);

#endif
