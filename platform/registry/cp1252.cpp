// Windows-1252 against UTF-16LE and UTF-8, for the hive store.
#include "cp1252.h"

namespace {

// 0x80 ... 0x9F; the rest of the code page is Latin-1.
const uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Writes one code point as UTF-8 in at most three bytes, which covers every unit
// w32_cp1252_to_unit returns. For example, 0xE9 gives 0xC3 (0xC0 | 3) and then 0xA9 (0x80 | 0x29).
void put_utf8(std::string &out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

} // namespace

uint16_t w32_cp1252_to_unit(unsigned char c) {
  // Only bytes 0x80 to 0x9F go through the table; every other byte is its own code point.
  return c >= 0x80 && c < 0xA0 ? kHigh[c - 0x80] : c;
}

unsigned char w32_cp1252_from_code_point(uint32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp < 0x100)) {
    return static_cast<unsigned char>(cp);
  }
  // A linear search of the 32 table entries, run only for code points outside the two direct
  // ranges.
  for (unsigned i = 0; i < 32; ++i) {
    if (kHigh[i] == cp) {
      return static_cast<unsigned char>(0x80 + i);
    }
  }
  return '?';
}

std::string w32_cp1252_to_utf16le(const char *data, size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    uint16_t u = w32_cp1252_to_unit(static_cast<unsigned char>(data[i]));
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string w32_utf16le_to_cp1252(const char *data, size_t size) {
  std::string out;
  out.reserve(size / 2);
  const unsigned char *p = reinterpret_cast<const unsigned char *>(data);
  size_t n = size / 2;
  for (size_t i = 0; i < n; ++i) {
    // Builds each unit from its low byte first, as little-endian order needs.
    uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
    // A high surrogate followed by a low one is consumed as a pair, so the pair yields a single
    // '?'.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < n) {
      uint32_t next = p[2 * i + 2] | (p[2 * i + 3] << 8);
      if (next >= 0xDC00 && next < 0xE000) {
        ++i; // one character, one '?'
      }
      out += '?';
      continue;
    }
    // Lone surrogates, including a high surrogate in the last unit, become '?'.
    out += static_cast<char>(u >= 0xD800 && u < 0xE000 ? '?' : w32_cp1252_from_code_point(u));
  }
  return out;
}

std::string w32_cp1252_to_utf8(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    put_utf8(out, w32_cp1252_to_unit(c));
  }
  return out;
}

std::string w32_utf8_to_cp1252(const std::string &s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the length; a continuation byte or a byte 0xF8 and above gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    // A sequence that runs past the end of the string fails here.
    bool ok = len != 0 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    const uint32_t min_for_len[5] = {0, 0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms, for example C0 80, which decodes to 0 but is below the 0x80 minimum
    // for two bytes.
    ok = ok && cp >= min_for_len[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp < 0xE000);
    if (!ok) {
      out += '?';
      // Only the lead byte is consumed, so each continuation byte that follows gets its own '?'.
      ++i;
      continue;
    }
    // A valid code point with no Windows-1252 form, such as any four-byte sequence, still becomes
    // '?'.
    out += static_cast<char>(w32_cp1252_from_code_point(cp));
    i += len;
  }
  return out;
}
