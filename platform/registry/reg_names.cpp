// The upper-case table and what is built on it.
#include "reg_names.h"
#include "cp1252.h"

#include <algorithm>
#include <array>

namespace {

struct Upper {
  uint16_t unit;
  uint16_t upper;
};

// Must be sorted by unit, because w32_upcase_unit searches it with lower_bound; a unit missing
// from it is its own upper case.
const Upper kUpper[] = {
#include "upcase_table.inc"
};

// Each byte of 0x80 and up goes to its UTF-16 unit, is upcased, and maps back to Windows-1252. It
// keeps that byte only when the byte round-trips to the same upper-case unit; otherwise it folds
// to itself.
std::array<unsigned char, 256> make_cp1252_folds() {
  std::array<unsigned char, 256> folds{};
  for (unsigned c = 0; c < 256; ++c) {
    if (c < 0x80) {
      folds[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      continue;
    }
    uint16_t up = w32_upcase_unit(w32_cp1252_to_unit(static_cast<unsigned char>(c)));
    unsigned char back = w32_cp1252_from_code_point(up);
    // An upper case the code page lacks (µ) is a class of its own.
    folds[c] = back != '?' && w32_cp1252_to_unit(back) == up ? back : static_cast<unsigned char>(c);
  }
  return folds;
}

} // namespace

uint16_t w32_upcase_unit(uint16_t unit) {
  // ASCII is upcased directly, skipping the table search.
  if (unit < 0x80) {
    return unit >= 'a' && unit <= 'z' ? static_cast<uint16_t>(unit - ('a' - 'A')) : unit;
  }
  const Upper *end = kUpper + sizeof kUpper / sizeof kUpper[0];
  const Upper *at =
      std::lower_bound(kUpper, end, unit, [](const Upper &u, uint16_t v) { return u.unit < v; });
  return at != end && at->unit == unit ? at->upper : unit;
}

std::u16string w32_name_units(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a continuation byte or an invalid lead.
    size_t n = c < 0x80             ? 1
               : (c & 0xe0) == 0xc0 ? 2
               : (c & 0xf0) == 0xe0 ? 3
               : (c & 0xf8) == 0xf0 ? 4
                                    : 0;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1fu) : n == 3 ? (c & 0x0fu) : (c & 0x07u);
    bool ok = n != 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      ok = (t & 0xc0) == 0x80;
      cp = cp << 6 | (t & 0x3fu);
    }
    // A bad or cut-off sequence consumes only its lead byte, kept as the unit of its own value;
    // decoding resumes at the next byte.
    if (!ok) {
      out.push_back(c);
      ++i;
      continue;
    }
    // Above the BMP a surrogate pair is written, e.g. 0x1F600: 0xF600 after the subtraction gives
    // 0xD83D then 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// Surrogates are compared as single units; on a shared prefix the shorter name sorts first, so
// "AB" < "abc".
int w32_compare_names(const std::u16string &a, const std::u16string &b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    uint16_t x = w32_upcase_unit(a[i]), y = w32_upcase_unit(b[i]);
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

bool w32_same_name_utf8(std::string_view a, std::string_view b) {
  // Most names are ASCII: compared as they stand, without a conversion.
  auto ascii = [](std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  };
  if (ascii(a) && ascii(b)) {
    if (a.size() != b.size()) {
      return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
      if (w32_upcase_unit(static_cast<unsigned char>(a[i])) !=
          w32_upcase_unit(static_cast<unsigned char>(b[i]))) {
        return false;
      }
    }
    return true;
  }
  return w32_compare_names(w32_name_units(a), w32_name_units(b)) == 0;
}

// Example "ab": 0*37+0x41 = 65, then 65*37+0x42 = 2471; unsigned arithmetic wraps on long names.
uint32_t w32_lh_hash(const std::u16string &units) {
  uint32_t h = 0;
  for (char16_t u : units) {
    h = h * 37 + w32_upcase_unit(u);
  }
  return h;
}

unsigned char w32_cp1252_fold(unsigned char c) {
  // Built once, on the first call.
  static const std::array<unsigned char, 256> folds = make_cp1252_folds();
  return folds[c];
}
