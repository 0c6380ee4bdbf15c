// Display timings for the kit tool. The DMT table holds the published VESA
// figures, reduced blanking modes included; CVT comes from libxcvt, never from a formula of our
// own.
#include "timings.h"

#include "ascii.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifdef RESDAT_HAVE_XCVT
#include <libxcvt/libxcvt.h>
#endif

namespace {

// Largest size and clock a timing may have: the 16 bits of X11 and EDID
// sizes, and any clock of the CRT timing record's 32-bit count of 10 kHz
// steps that a long (32 bits on Windows) holds in kHz: 2,147 GHz, beyond
// every EDID (DisplayID's 24-bit count of 10 kHz reaches 167.77 GHz). A
// modeline's clock stays within 10 GHz.
const long kMaxSize = 65535;
// The largest multiple of 10 that fits a 32-bit long. A record's 10 kHz count is checked against a
// tenth of it (214748364), so multiplying that count by 10 cannot overflow.
const long kMaxClockKhz = 2147483640;
// 10,000,000 kHz is 10 GHz. ParseClock turns a larger modeline clock into -1, and
// resdat_parse_modeline refuses it as out of range.
const long kMaxModelineClockKhz = 10000000;

// The one interlaced DMT mode, 1024x768 at 87 fields per second; its row
// holds the frame (two fields and the half line between them).
const int kInterlacedDmtId = 0x0F;

// VESA DMT (Display Monitor Timing), every ID from 0x01 to 0x58, in ID order.
const DmtRow kDmtRows[] = {
    {0x01, 85, 31500, 640, 32, 64, 96, 350, 32, 3, 60, '+', '-', false, 0x00, 0x00},
    {0x02, 85, 31500, 640, 32, 64, 96, 400, 1, 3, 41, '-', '+', false, 0x31, 0x19},
    {0x03, 85, 35500, 720, 36, 72, 108, 400, 1, 3, 42, '-', '+', false, 0x00, 0x00},
    {0x04, 60, 25175, 640, 16, 96, 48, 480, 10, 2, 33, '-', '-', false, 0x31, 0x40},
    {0x05, 72, 31500, 640, 24, 40, 128, 480, 9, 3, 28, '-', '-', false, 0x31, 0x4C},
    {0x06, 75, 31500, 640, 16, 64, 120, 480, 1, 3, 16, '-', '-', false, 0x31, 0x4F},
    {0x07, 85, 36000, 640, 56, 56, 80, 480, 1, 3, 25, '-', '-', false, 0x31, 0x59},
    {0x08, 56, 36000, 800, 24, 72, 128, 600, 1, 2, 22, '+', '+', false, 0x00, 0x00},
    {0x09, 60, 40000, 800, 40, 128, 88, 600, 1, 4, 23, '+', '+', false, 0x45, 0x40},
    {0x0A, 72, 50000, 800, 56, 120, 64, 600, 37, 6, 23, '+', '+', false, 0x45, 0x4C},
    {0x0B, 75, 49500, 800, 16, 80, 160, 600, 1, 3, 21, '+', '+', false, 0x45, 0x4F},
    {0x0C, 85, 56250, 800, 32, 64, 152, 600, 1, 3, 27, '+', '+', false, 0x45, 0x59},
    {0x0D, 120, 73250, 800, 48, 32, 80, 600, 3, 4, 29, '+', '-', true, 0x00, 0x00},
    {0x0E, 60, 33750, 848, 16, 112, 112, 480, 6, 8, 23, '+', '+', false, 0x00, 0x00},
    {0x0F, 87, 44900, 1024, 8, 176, 56, 768, 0, 8, 41, '+', '+', false, 0x00, 0x00},
    {0x10, 60, 65000, 1024, 24, 136, 160, 768, 3, 6, 29, '-', '-', false, 0x61, 0x40},
    {0x11, 70, 75000, 1024, 24, 136, 144, 768, 3, 6, 29, '-', '-', false, 0x61, 0x4C},
    {0x12, 75, 78750, 1024, 16, 96, 176, 768, 1, 3, 28, '+', '+', false, 0x61, 0x4F},
    {0x13, 85, 94500, 1024, 48, 96, 208, 768, 1, 3, 36, '+', '+', false, 0x61, 0x59},
    {0x14, 120, 115500, 1024, 48, 32, 80, 768, 3, 4, 38, '+', '-', true, 0x00, 0x00},
    {0x15, 75, 108000, 1152, 64, 128, 256, 864, 1, 3, 32, '+', '+', false, 0x71, 0x4F},
    {0x16, 60, 68250, 1280, 48, 32, 80, 768, 3, 7, 12, '+', '-', true, 0x00, 0x00},
    {0x17, 60, 79500, 1280, 64, 128, 192, 768, 3, 7, 20, '-', '+', false, 0x00, 0x00},
    {0x18, 75, 102250, 1280, 80, 128, 208, 768, 3, 7, 27, '-', '+', false, 0x00, 0x00},
    {0x19, 85, 117500, 1280, 80, 136, 216, 768, 3, 7, 31, '-', '+', false, 0x00, 0x00},
    {0x1A, 120, 140250, 1280, 48, 32, 80, 768, 3, 7, 35, '+', '-', true, 0x00, 0x00},
    {0x1B, 60, 71000, 1280, 48, 32, 80, 800, 3, 6, 14, '+', '-', true, 0x00, 0x00},
    {0x1C, 60, 83500, 1280, 72, 128, 200, 800, 3, 6, 22, '-', '+', false, 0x81, 0x00},
    {0x1D, 75, 106500, 1280, 80, 128, 208, 800, 3, 6, 29, '-', '+', false, 0x81, 0x0F},
    {0x1E, 85, 122500, 1280, 80, 136, 216, 800, 3, 6, 34, '-', '+', false, 0x81, 0x19},
    {0x1F, 120, 146250, 1280, 48, 32, 80, 800, 3, 6, 38, '+', '-', true, 0x00, 0x00},
    {0x20, 60, 108000, 1280, 96, 112, 312, 960, 1, 3, 36, '+', '+', false, 0x81, 0x40},
    {0x21, 85, 148500, 1280, 64, 160, 224, 960, 1, 3, 47, '+', '+', false, 0x81, 0x59},
    {0x22, 120, 175500, 1280, 48, 32, 80, 960, 3, 4, 50, '+', '-', true, 0x00, 0x00},
    {0x23, 60, 108000, 1280, 48, 112, 248, 1024, 1, 3, 38, '+', '+', false, 0x81, 0x80},
    {0x24, 75, 135000, 1280, 16, 144, 248, 1024, 1, 3, 38, '+', '+', false, 0x81, 0x8F},
    {0x25, 85, 157500, 1280, 64, 160, 224, 1024, 1, 3, 44, '+', '+', false, 0x81, 0x99},
    {0x26, 120, 187250, 1280, 48, 32, 80, 1024, 3, 7, 50, '+', '-', true, 0x00, 0x00},
    {0x27, 60, 85500, 1360, 64, 112, 256, 768, 3, 6, 18, '+', '+', false, 0x00, 0x00},
    {0x28, 120, 148250, 1360, 48, 32, 80, 768, 3, 5, 37, '+', '-', true, 0x00, 0x00},
    {0x29, 60, 101000, 1400, 48, 32, 80, 1050, 3, 4, 23, '+', '-', true, 0x00, 0x00},
    {0x2A, 60, 121750, 1400, 88, 144, 232, 1050, 3, 4, 32, '-', '+', false, 0x90, 0x40},
    {0x2B, 75, 156000, 1400, 104, 144, 248, 1050, 3, 4, 42, '-', '+', false, 0x90, 0x4F},
    {0x2C, 85, 179500, 1400, 104, 152, 256, 1050, 3, 4, 48, '-', '+', false, 0x90, 0x59},
    {0x2D, 120, 208000, 1400, 48, 32, 80, 1050, 3, 4, 55, '+', '-', true, 0x00, 0x00},
    {0x2E, 60, 88750, 1440, 48, 32, 80, 900, 3, 6, 17, '+', '-', true, 0x00, 0x00},
    {0x2F, 60, 106500, 1440, 80, 152, 232, 900, 3, 6, 25, '-', '+', false, 0x95, 0x00},
    {0x30, 75, 136750, 1440, 96, 152, 248, 900, 3, 6, 33, '-', '+', false, 0x95, 0x0F},
    {0x31, 85, 157000, 1440, 104, 152, 256, 900, 3, 6, 39, '-', '+', false, 0x95, 0x19},
    {0x32, 120, 182750, 1440, 48, 32, 80, 900, 3, 6, 44, '+', '-', true, 0x00, 0x00},
    {0x33, 60, 162000, 1600, 64, 192, 304, 1200, 1, 3, 46, '+', '+', false, 0xA9, 0x40},
    {0x34, 65, 175500, 1600, 64, 192, 304, 1200, 1, 3, 46, '+', '+', false, 0xA9, 0x45},
    {0x35, 70, 189000, 1600, 64, 192, 304, 1200, 1, 3, 46, '+', '+', false, 0xA9, 0x4A},
    {0x36, 75, 202500, 1600, 64, 192, 304, 1200, 1, 3, 46, '+', '+', false, 0xA9, 0x4F},
    {0x37, 85, 229500, 1600, 64, 192, 304, 1200, 1, 3, 46, '+', '+', false, 0xA9, 0x59},
    {0x38, 120, 268250, 1600, 48, 32, 80, 1200, 3, 4, 64, '+', '-', true, 0x00, 0x00},
    {0x39, 60, 119000, 1680, 48, 32, 80, 1050, 3, 6, 21, '+', '-', true, 0x00, 0x00},
    {0x3A, 60, 146250, 1680, 104, 176, 280, 1050, 3, 6, 30, '-', '+', false, 0xB3, 0x00},
    {0x3B, 75, 187000, 1680, 120, 176, 296, 1050, 3, 6, 40, '-', '+', false, 0xB3, 0x0F},
    {0x3C, 85, 214750, 1680, 128, 176, 304, 1050, 3, 6, 46, '-', '+', false, 0xB3, 0x19},
    {0x3D, 120, 245500, 1680, 48, 32, 80, 1050, 3, 6, 53, '+', '-', true, 0x00, 0x00},
    {0x3E, 60, 204750, 1792, 128, 200, 328, 1344, 1, 3, 46, '-', '+', false, 0xC1, 0x40},
    {0x3F, 75, 261000, 1792, 96, 216, 352, 1344, 1, 3, 69, '-', '+', false, 0xC1, 0x4F},
    {0x40, 120, 333250, 1792, 48, 32, 80, 1344, 3, 4, 72, '+', '-', true, 0x00, 0x00},
    {0x41, 60, 218250, 1856, 96, 224, 352, 1392, 1, 3, 43, '-', '+', false, 0xC9, 0x40},
    {0x42, 75, 288000, 1856, 128, 224, 352, 1392, 1, 3, 104, '-', '+', false, 0xC9, 0x4F},
    {0x43, 120, 356500, 1856, 48, 32, 80, 1392, 3, 4, 74, '+', '-', true, 0x00, 0x00},
    {0x44, 60, 154000, 1920, 48, 32, 80, 1200, 3, 6, 26, '+', '-', true, 0x00, 0x00},
    {0x45, 60, 193250, 1920, 136, 200, 336, 1200, 3, 6, 36, '-', '+', false, 0xD1, 0x00},
    {0x46, 75, 245250, 1920, 136, 208, 344, 1200, 3, 6, 46, '-', '+', false, 0xD1, 0x0F},
    {0x47, 85, 281250, 1920, 144, 208, 352, 1200, 3, 6, 53, '-', '+', false, 0xD1, 0x19},
    {0x48, 120, 317000, 1920, 48, 32, 80, 1200, 3, 6, 62, '+', '-', true, 0x00, 0x00},
    {0x49, 60, 234000, 1920, 128, 208, 344, 1440, 1, 3, 56, '-', '+', false, 0xD1, 0x40},
    {0x4A, 75, 297000, 1920, 144, 224, 352, 1440, 1, 3, 56, '-', '+', false, 0xD1, 0x4F},
    {0x4B, 120, 380500, 1920, 48, 32, 80, 1440, 2, 3, 78, '+', '-', true, 0x00, 0x00},
    {0x4C, 60, 268500, 2560, 48, 32, 80, 1600, 3, 6, 37, '+', '-', true, 0x00, 0x00},
    {0x4D, 60, 348500, 2560, 192, 280, 472, 1600, 3, 6, 49, '-', '+', false, 0x00, 0x00},
    {0x4E, 75, 443250, 2560, 208, 280, 488, 1600, 3, 6, 63, '-', '+', false, 0x00, 0x00},
    {0x4F, 85, 505250, 2560, 208, 280, 488, 1600, 3, 6, 73, '-', '+', false, 0x00, 0x00},
    {0x50, 120, 552750, 2560, 48, 32, 80, 1600, 3, 6, 85, '+', '-', true, 0x00, 0x00},
    {0x51, 60, 85500, 1366, 70, 143, 213, 768, 3, 3, 24, '+', '+', false, 0x00, 0x00},
    {0x52, 60, 148500, 1920, 88, 44, 148, 1080, 4, 5, 36, '+', '+', false, 0xD1, 0xC0},
    {0x53, 60, 108000, 1600, 24, 80, 96, 900, 1, 3, 96, '+', '+', true, 0xA9, 0xC0},
    {0x54, 60, 162000, 2048, 26, 80, 96, 1152, 1, 3, 44, '+', '+', true, 0xE1, 0xC0},
    {0x55, 60, 74250, 1280, 110, 40, 220, 720, 5, 5, 20, '+', '+', false, 0x81, 0xC0},
    {0x56, 60, 72000, 1366, 14, 56, 64, 768, 1, 3, 28, '+', '+', true, 0x00, 0x00},
    {0x57, 60, 556744, 4096, 8, 32, 40, 2160, 48, 8, 6, '+', '-', true, 0x00, 0x00},
    {0x58, 60, 556188, 4096, 8, 32, 40, 2160, 48, 8, 6, '+', '-', true, 0x00, 0x00},
};

// The number of table rows. DmtModes adds one entry per row, so this is also the length of the
// sorted vector that resdat_dmt_table hands out.
const int kDmtCount = static_cast<int>(sizeof kDmtRows / sizeof kDmtRows[0]);

} // namespace

// Turns porch widths into X-style positions, each one the previous plus a porch. Row 0x04 gives
// 640, 656 (+16), 752 (+96), 800 (+48) and 480, 490, 492, 525 at 25175 kHz. Only row 0x0F is
// marked interlaced.
ResdatTiming FromRow(const DmtRow &r) {
  ResdatTiming t = resdat_timing_from_porches(r.clock_khz, r.ha, r.hf, r.hs, r.hb, r.va, r.vf, r.vs,
                                              r.vb, r.hp == '+', r.vp == '+');
  t.interlaced = r.id == kInterlacedDmtId;
  return t;
}

namespace {

// The table as timings, built once, ascending by width, height, refresh;
// of two modes with the same name the normal blanking one comes first, so
// that a lookup by name finds it.
const std::vector<ResdatDmtMode> &DmtModes() {
  // A function-local static, so the lambda runs on the first call only; every later call returns
  // the same vector, and pointers into it stay valid for the whole run.
  static const std::vector<ResdatDmtMode> modes = [] {
    std::vector<ResdatDmtMode> v;
    for (const DmtRow &r : kDmtRows) {
      // Copies the row's size and nominal rate, the timing built from its porches, its reduced
      // flag and its two standard-timing bytes.
      v.push_back({r.id, r.ha, r.va, r.r, FromRow(r), r.reduced, r.std1, r.std2});
    }
    // A stable sort keeps table ID order for modes that compare equal. The comparator also sets
    // normal blanking before reduced for the same size and rate: 1280x768 at 60 has 0x16 (reduced)
    // and 0x17 (normal), and 0x17 ends up first.
    std::stable_sort(v.begin(), v.end(), [](const ResdatDmtMode &a, const ResdatDmtMode &b) {
      if (a.w != b.w) {
        return a.w < b.w;
      }
      if (a.h != b.h) {
        return a.h < b.h;
      }
      if (a.r != b.r) {
        return a.r < b.r;
      }
      return !a.reduced && b.reduced;
    });
    return v;
  }();
  return modes;
}

// Both bounds are inclusive.
bool InRange(long v, long lo, long hi) {
  return v >= lo && v <= hi;
}

// Clock in MHz: two decimals, three when the kHz digit is not 0.
std::string ExactMhz(long clock_khz) {
  // Negating through unsigned long keeps the most negative long from overflowing.
  const char *sign = clock_khz < 0 ? "-" : "";
  unsigned long k = clock_khz < 0 ? 0ul - static_cast<unsigned long>(clock_khz)
                                  : static_cast<unsigned long>(clock_khz);
  char buf[48];
  // 25170 kHz has a 0 kHz digit and prints as "25.17"; 25175 prints as "25.175". 1150 prints as
  // "1.15".
  if (k % 10 == 0) {
    std::snprintf(buf, sizeof buf, "%s%lu.%02lu", sign, k / 1000, (k % 1000) / 10);
  } else {
    std::snprintf(buf, sizeof buf, "%s%lu.%03lu", sign, k / 1000, k % 1000);
  }
  return buf;
}

// What the interactive installer makes of a dot rate text: the decimal
// times 100 in double precision, truncated toward zero.
long long InstallerTenKhz(const std::string &mhz) {
  // strtod reads the leading decimal, and the cast truncates toward zero. "25.175" gives 2517.5,
  // then 2517. "1.15" gives 114.999..., then 114.
  return static_cast<long long>(std::strtod(mhz.c_str(), nullptr) * 100.0);
}

bool IsDigitChar(char c) {
  return c >= '0' && c <= '9';
}

// A modeline's clock: digits with an optional fraction, no sign, no
// exponent; rounded to the nearest kHz.
bool ParseClock(const std::string &tok, long *khz) {
  // Digits on either side of the point count together, so "5." and ".5" pass but "." alone does
  // not. A sign, an exponent, trailing text or more than 32 characters makes this return false,
  // which means "not a number".
  size_t i = 0;
  size_t digits = 0;
  while (i < tok.size() && IsDigitChar(tok[i])) {
    ++i;
    ++digits;
  }
  if (i < tok.size() && tok[i] == '.') {
    ++i;
    while (i < tok.size() && IsDigitChar(tok[i])) {
      ++i;
      ++digits;
    }
  }
  if (digits == 0 || i != tok.size() || tok.size() > 32) {
    return false;
  }
  double mhz = std::strtod(tok.c_str(), nullptr);
  // Rounds half up to whole kHz: "25.1754" gives 25175.4 + 0.5, floored to 25175.
  double k = std::floor(mhz * 1000.0 + 0.5);
  // The negated test also catches a NaN. A huge digit string that strtod makes infinite exceeds
  // the limit. Both cases still return true with -1, so the caller can tell "too large" from "not
  // a number".
  if (!(k >= 0.0) || k > static_cast<double>(kMaxModelineClockKhz)) {
    *khz = -1; // out of range: told apart by the caller
    return true;
  }
  *khz = static_cast<long>(k);
  return true;
}

// A whole number 0..65535 of a modeline.
bool ParseSize(const std::string &tok, int *v) {
  // Five digits at most keeps n at or below 99999 before the comparison with 65535, so the loop
  // cannot overflow. A sign or any non-digit is refused.
  if (tok.empty() || tok.size() > 5) {
    return false;
  }
  long n = 0;
  for (char c : tok) {
    if (!IsDigitChar(c)) {
      return false;
    }
    n = n * 10 + (c - '0');
  }
  if (n > kMaxSize) {
    return false;
  }
  *v = static_cast<int>(n);
  return true;
}

// A word as shown in a message: control bytes as \xNN, long words cut.
std::string Shown(const std::string &w) {
  // After 40 bytes the rest is replaced by "...". Each byte kept goes through
  // ascii_append_hex_escaped.
  std::string out = "\"";
  size_t n = 0;
  for (unsigned char c : w) {
    if (++n > 40) {
      out += "...";
      break;
    }
    ascii_append_hex_escaped(out, c);
  }
  return out + "\"";
}

// Splits a modeline into words; a quoted name stays one word with its
// quotes, and "#" starts a comment that runs to the line end (so that
// cvt's two lines can be passed as they are).
bool Words(const std::string &text, std::vector<std::string> *words, std::string *err) {
  // Every word pushed holds at least one character, because a word starts only at a character that
  // is neither blank nor "#". Callers can therefore read a word's first character.
  size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    // The newline that ends a comment is left in place and then skipped as a blank.
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') {
        ++i;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    size_t start = i;
    // A quoted name must close on its own line. If a newline comes before the closing quote, the
    // error shows the text from the opening quote to that line end.
    if (c == '"') {
      size_t close = text.find('"', i + 1);
      size_t nl = text.find('\n', i + 1);
      if (close == std::string::npos || (nl != std::string::npos && nl < close)) {
        *err = "unterminated quoted name " +
               Shown(text.substr(start, (nl == std::string::npos ? text.size() : nl) - start));
        return false;
      }
      // The word keeps both quotes, which is how resdat_parse_modeline recognises a quoted name.
      i = close + 1;
    } else {
      // A bare word also stops at "#", so "abc#x" yields "abc" and the rest is a comment.
      while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\r' &&
             text[i] != '\n' && text[i] != '#') {
        ++i;
      }
    }
    words->push_back(text.substr(start, i - start));
  }
  return true;
}

// Indexed in the order a modeline gives its eight sizes, for the messages of
// resdat_parse_modeline.
const char *const kNumberNames[8] = {
    "horizontal display", "horizontal sync start", "horizontal sync end", "horizontal total",
    "vertical display",   "vertical sync start",   "vertical sync end",   "vertical total"};

} // namespace

// Dots per second divided by dots per frame. For DMT 0x0F that is 44900 kHz over 1264 by 817,
// about 43.48 frames per second; it is interlaced, so the result is 86.96. Zero or negative totals
// give 0.
double resdat_refresh(const ResdatTiming &t) {
  if (t.htotal <= 0 || t.vtotal <= 0) {
    return 0.0;
  }
  double r = static_cast<double>(t.clock_khz) * 1000.0 /
             (static_cast<double>(t.htotal) * static_cast<double>(t.vtotal));
  return t.interlaced ? r * 2.0 : r; // fields per second, as X counts it
}

// kHz over dots per line gives lines per millisecond, which is the line rate in kHz: 25175 / 800
// is about 31.47.
double resdat_hfreq_khz(const ResdatTiming &t) {
  if (t.htotal <= 0) {
    return 0.0;
  }
  return static_cast<double>(t.clock_khz) / static_cast<double>(t.htotal);
}

// No check is made here; resdat_timing_valid decides whether the result is usable.
ResdatTiming resdat_timing_from_porches(long clock_khz, int ha, int hf, int hs, int hb, int va,
                                        int vf, int vs, int vb, bool hsync_positive,
                                        bool vsync_positive) {
  ResdatTiming t{};
  t.clock_khz = clock_khz;
  t.hdisp = ha;
  t.hsync_start = ha + hf;
  t.hsync_end = t.hsync_start + hs;
  t.htotal = t.hsync_end + hb;
  t.vdisp = va;
  t.vsync_start = va + vf;
  t.vsync_end = t.vsync_start + vs;
  t.vtotal = t.vsync_end + vb;
  t.hsync_positive = hsync_positive;
  t.vsync_positive = vsync_positive;
  return t;
}

// Porches may be 0, so a sync may start at the display end and a total may equal the sync end;
// sync widths must be at least 1. DMT 0x0F, with a vertical front porch of 0, passes.
bool resdat_timing_valid(const ResdatTiming &t) {
  return InRange(t.clock_khz, 1, kMaxClockKhz) && InRange(t.hdisp, 1, kMaxSize) &&
         t.hsync_start >= t.hdisp && t.hsync_end > t.hsync_start && t.htotal >= t.hsync_end &&
         t.htotal <= kMaxSize && InRange(t.vdisp, 1, kMaxSize) && t.vsync_start >= t.vdisp &&
         t.vsync_end > t.vsync_start && t.vtotal >= t.vsync_end && t.vtotal <= kMaxSize;
}

// The entries come in the sorted order of DmtModes, not table ID order. The pointer stays valid
// for the whole run.
const ResdatDmtMode *resdat_dmt_table(int *count) {
  *count = kDmtCount;
  return DmtModes().data();
}

// Takes the first match in sorted order, so for a size and rate held by both kinds the normal
// blanking mode wins: 1280x768 at 60 gives 0x17. The interlaced mode is never returned.
bool resdat_dmt(int w, int h, int r, ResdatTiming *out) {
  for (const ResdatDmtMode &m : DmtModes()) {
    if (m.w == w && m.h == h && m.r == r && !m.timing.interlaced) {
      *out = m.timing;
      return true;
    }
  }
  return false;
}

// A linear search over the sorted vector. Null when no row has that ID.
const ResdatDmtMode *resdat_dmt_by_id(int id) {
  for (const ResdatDmtMode &m : DmtModes()) {
    if (m.id == id) {
      return &m;
    }
  }
  return nullptr;
}

// Many rows hold 0x00, 0x00 in both bytes, so that pair would match the first of them; it returns
// null instead.
const ResdatDmtMode *resdat_dmt_by_std(unsigned char b1, unsigned char b2) {
  if (b1 == 0 && b2 == 0) {
    return nullptr;
  }
  for (const ResdatDmtMode &m : DmtModes()) {
    if (m.std1 == b1 && m.std2 == b2) {
      return &m;
    }
  }
  return nullptr;
}

bool resdat_cvt_available() {
#ifdef RESDAT_HAVE_XCVT
  return true;
#else
  return false;
#endif
}

// The checks come before the library is asked. Reduced blanking needs a whole multiple of 60: 120
// passes, and 75 leaves a remainder of 15 and is refused.
bool resdat_cvt(int w, int h, double r, bool reduced, ResdatTiming *out, std::string *err) {
  if (w < 1 || w > kMaxSize || h < 1 || h > kMaxSize) {
    *err = "size " + std::to_string(w) + "x" + std::to_string(h) + " is out of range (1 to 65535)";
    return false;
  }
  if (!(r > 0.0) || r > 1000.0) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "refresh rate %g Hz is out of range (above 0, up to 1000)", r);
    *err = buf;
    return false;
  }
  if (reduced && std::fabs(std::remainder(r, 60.0)) > 1e-9) {
    *err = "reduced blanking needs a refresh rate that is a multiple of 60 Hz";
    return false;
  }
#ifdef RESDAT_HAVE_XCVT
  // CVT works in character cells of 8 dots; like the cvt program, a width
  // between cells goes up to the next (1366 gives 1368).
  w = (w + 7) / 8 * 8;
  // The library allocates the result. After the fields are copied it is released with std::free.
  struct libxcvt_mode_info *info =
      libxcvt_gen_mode_info(w, h, static_cast<float>(r), reduced, false);
  if (info == nullptr) {
    *err = "libxcvt gave no mode";
    return false;
  }
  ResdatTiming t{};
  // libxcvt gives the dot clock in kHz.
  t.clock_khz = info->dot_clock <= static_cast<uint64_t>(kMaxClockKhz)
                    ? static_cast<long>(info->dot_clock)
                    : -1;
  // A size or clock that does not fit is set to -1, so the validity check below refuses it instead
  // of a wrapped value getting through.
  t.hdisp =
      info->hdisplay <= static_cast<uint32_t>(kMaxSize) ? static_cast<int>(info->hdisplay) : -1;
  t.hsync_start = info->hsync_start;
  t.hsync_end = info->hsync_end;
  t.htotal = info->htotal;
  t.vdisp =
      info->vdisplay <= static_cast<uint32_t>(kMaxSize) ? static_cast<int>(info->vdisplay) : -1;
  t.vsync_start = info->vsync_start;
  t.vsync_end = info->vsync_end;
  t.vtotal = info->vtotal;
  t.hsync_positive = (info->mode_flags & LIBXCVT_MODE_FLAG_HSYNC_POSITIVE) != 0;
  t.vsync_positive = (info->mode_flags & LIBXCVT_MODE_FLAG_VSYNC_POSITIVE) != 0;
  t.interlaced = false;
  // Nothing reads info after this point.
  std::free(info);
  // Its 16-bit fields wrap for sizes far beyond any display.
  if (!resdat_timing_valid(t)) {
    *err = "CVT gives no usable mode for " + std::to_string(w) + "x" + std::to_string(h);
    return false;
  }
  *out = t;
  return true;
#else
  (void)out;
  *err = "CVT is not available in this build";
  return false;
#endif
}

// Accepts an optional "Modeline" keyword, an optional name, a clock in MHz, eight sizes and the
// sync flags. On any error *out is left untouched and *err says which word failed.
bool resdat_parse_modeline(const std::string &text, ResdatTiming *out, std::string *err) {
  std::vector<std::string> words;
  if (!Words(text, &words, err)) {
    return false;
  }
  size_t i = 0;
  // The keyword is matched without regard to case.
  if (i < words.size() && ascii_lower(words[i]) == "modeline") {
    ++i;
  }
  // The name: quoted, or a bare word (as xrandr --newmode takes it) that
  // is not a number and is followed by the nine numbers.
  long khz = 0;
  // Words keeps a quoted name's quotes, so the first character tells quoted names apart. Words are
  // never empty, so reading it is in bounds.
  if (i < words.size() && words[i][0] == '"') {
    ++i;
  } else if (i < words.size() && !ParseClock(words[i], &khz)) {
    size_t numbers = 0;
    while (i + 1 + numbers < words.size() && ParseClock(words[i + 1 + numbers], &khz)) {
      ++numbers;
    }
    if (numbers >= 9) {
      ++i;
    }
  }
  if (i >= words.size()) {
    *err = "missing the pixel clock (MHz) and the eight sizes";
    return false;
  }
  if (!ParseClock(words[i], &khz)) {
    *err = Shown(words[i]) + " is not a pixel clock in MHz";
    return false;
  }
  // This catches both a clock of 0 and the -1 that ParseClock sets for one above 10000 MHz.
  if (khz <= 0) {
    *err = "pixel clock " + Shown(words[i]) + " is out of range (above 0, up to 10000 MHz)";
    return false;
  }
  ++i;
  int n[8];
  for (int k = 0; k < 8; ++k, ++i) {
    if (i >= words.size()) {
      *err = std::string("missing the ") + kNumberNames[k];
      return false;
    }
    if (!ParseSize(words[i], &n[k])) {
      *err = Shown(words[i]) + " is not a " + kNumberNames[k] + " (a whole number 0 to 65535)";
      return false;
    }
  }
  // The horizontal sizes are checked first (base 0), then the vertical ones (base 4).
  for (int base = 0; base < 8; base += 4) {
    const char *dir = base == 0 ? "horizontal" : "vertical";
    if (n[base] == 0) {
      *err = std::string(dir) + " display is 0";
      return false;
    }
    // Porches may be empty, but each sync must be at least one dot or line wide, as
    // resdat_timing_valid also requires.
    if (n[base + 1] < n[base] || n[base + 2] <= n[base + 1] || n[base + 3] < n[base + 2]) {
      *err = std::string(dir) + " sizes " + std::to_string(n[base]) + " " +
             std::to_string(n[base + 1]) + " " + std::to_string(n[base + 2]) + " " +
             std::to_string(n[base + 3]) +
             " are not in order (display <= sync start < sync end <= total)";
      return false;
    }
  }
  // -1 means not given yet, 1 positive and 0 negative. The -1 lets a repeated flag be detected.
  int hpol = -1;
  int vpol = -1;
  for (; i < words.size(); ++i) {
    std::string f = ascii_lower(words[i]);
    int *pol = nullptr;
    int value = 0;
    if (f == "+hsync" || f == "-hsync") {
      pol = &hpol;
    } else if (f == "+vsync" || f == "-vsync") {
      pol = &vpol;
    } else if (f == "interlace" || f == "doublescan") {
      *err = Shown(words[i]) + ": a timing body has no " +
             (f == "interlace" ? "interlaced" : "double-scanned") + " modes";
      return false;
    } else {
      *err = Shown(words[i]) + " is not a modeline flag (+hsync, -hsync, +vsync, -vsync)";
      return false;
    }
    // The first character of the lowered flag is its sign.
    value = f[0] == '+' ? 1 : 0;
    if (*pol != -1) {
      *err = Shown(words[i]) + ": the " + (pol == &hpol ? "horizontal" : "vertical") +
             " polarity is given twice";
      return false;
    }
    *pol = value;
  }
  // Both polarities are required. The message names the horizontal one first when both are
  // missing.
  if (hpol == -1 || vpol == -1) {
    *err = std::string("missing the ") + (hpol == -1 ? "horizontal" : "vertical") +
           " sync polarity (" + (hpol == -1 ? "+hsync or -hsync" : "+vsync or -vsync") + ")";
    return false;
  }
  ResdatTiming t{};
  t.clock_khz = khz;
  t.hdisp = n[0];
  t.hsync_start = n[1];
  t.hsync_end = n[2];
  t.htotal = n[3];
  t.vdisp = n[4];
  t.vsync_start = n[5];
  t.vsync_end = n[6];
  t.vtotal = n[7];
  t.hsync_positive = hpol == 1;
  t.vsync_positive = vpol == 1;
  t.interlaced = false;
  *out = t;
  return true;
}

// The text is chosen so that the interactive installer's reading of it (InstallerTenKhz) gives
// back the same 10 kHz count. For 25175 kHz, "25.175" reads as 2517, which equals 25175 / 10, so
// it is kept. For 1150 kHz, "1.15" reads as 114, not 115, so "1.1501" is returned, which reads as
// 115.01 and then 115.
std::string resdat_format_mhz(long clock_khz) {
  std::string exact = ExactMhz(clock_khz);
  // Integer division truncates, so a kHz digit (such as the 5 of 25175) is dropped, as the
  // installers store it.
  long long want = clock_khz / 10;
  if (InstallerTenKhz(exact) == want) {
    return exact;
  }
  // The double of x.yz0 can fall just below it (1.15 * 100 = 114.999...);
  // 0.1 kHz more lifts it without touching the 10 kHz count.
  std::string lifted = ExactMhz(clock_khz - clock_khz % 10);
  if (lifted.size() - lifted.find('.') == 3) {
    lifted += "0";
  }
  return lifted + "1";
}

// The comparison covers every field except the interlace flag of the table mode. For 0x05, 31500
// kHz over 832 by 520 is 72.81 Hz, which lround would make 73; the table's 72 is returned instead.
long resdat_body_refresh(const ResdatTiming &t) {
  // DMT names some modes by a rate their numbers miss by more than half a
  // hertz (640x480 at 72 runs at 72.81 Hz); the installers look for the name.
  for (const ResdatDmtMode &m : DmtModes()) {
    const ResdatTiming &d = m.timing;
    if (d.clock_khz == t.clock_khz && d.hdisp == t.hdisp && d.hsync_start == t.hsync_start &&
        d.hsync_end == t.hsync_end && d.htotal == t.htotal && d.vdisp == t.vdisp &&
        d.vsync_start == t.vsync_start && d.vsync_end == t.vsync_end && d.vtotal == t.vtotal &&
        d.hsync_positive == t.hsync_positive && d.vsync_positive == t.vsync_positive &&
        !t.interlaced) {
      return m.r;
    }
  }
  return std::lround(resdat_refresh(t));
}

// Unattended kits get the 10 kHz count in hexadecimal: 25175 kHz is 2517, written "9D5".
// Interactive kits get resdat_format_mhz's decimal. Both are followed by "mHz". A vlr_hz above 0
// replaces the refresh worked out from the timing.
std::string resdat_format_body(const ResdatTiming &t, bool unattended_kit, long vlr_hz) {
  std::string hdr;
  if (unattended_kit) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lX", static_cast<unsigned long>(t.clock_khz / 10));
    hdr = buf;
  } else {
    hdr = resdat_format_mhz(t.clock_khz);
  }
  const long hfp = t.hsync_start - t.hdisp;
  const long hsp = t.hsync_end - t.hsync_start;
  const long hbp = t.htotal - t.hsync_end;
  const long vfp = t.vsync_start - t.vdisp;
  const long vsp = t.vsync_end - t.vsync_start;
  const long vbp = t.vtotal - t.vsync_end;
  const char *hp = t.hsync_positive ? "positive" : "negative";
  const char *vp = t.vsync_positive ? "positive" : "negative";
  const long vlr = vlr_hz > 0 ? vlr_hz : resdat_body_refresh(t);
  std::string s;
  // The fourteen lines follow the record's value order that resdat_timing_from_record reads: clock
  // first, then horizontal sync, back porch, active and front porch, then vertical refresh, sync,
  // back porch, active and front porch, with the polarities at indexes 6 and 13.
  s += "hdr=" + hdr + "mHz\n";
  s += "hsp=" + std::to_string(hsp) + "\n";
  s += "hbp=" + std::to_string(hbp) + "\n";
  s += "had=" + std::to_string(t.hdisp) + "\n";
  s += "hfp=" + std::to_string(hfp) + "\n";
  s += "hco=0\n";
  s += std::string("hp=") + hp + "\n";
  s += "vlr=" + std::to_string(vlr) + "Hz\n";
  s += "vsp=" + std::to_string(vsp) + "\n";
  s += "vbp=" + std::to_string(vbp) + "\n";
  s += "vad=" + std::to_string(t.vdisp) + "\n";
  s += "vfp=" + std::to_string(vfp) + "\n";
  s += "vco=0\n";
  s += std::string("vp=") + vp + "\n";
  return s;
}

// A negative size, a clock count outside 1 to 214748364, or a total above 65535 is refused before
// any cast. A polarity counts as positive only when its value is exactly 1.
bool resdat_timing_from_record(const long values[14], bool unattended_kit, ResdatTiming *out) {
  (void)unattended_kit; // both kits' records hold the dot rate in 10 kHz units
  // Sums in 64 bits: the values may be anything a file holds.
  const long long had = values[3], hfp = values[4], hsp = values[1], hbp = values[2];
  const long long vad = values[10], vfp = values[11], vsp = values[8], vbp = values[9];
  if (had < 0 || hfp < 0 || hsp < 0 || hbp < 0 || vad < 0 || vfp < 0 || vsp < 0 || vbp < 0 ||
      values[0] <= 0 || values[0] > kMaxClockKhz / 10 || had + hfp + hsp + hbp > kMaxSize ||
      vad + vfp + vsp + vbp > kMaxSize) {
    return false;
  }
  ResdatTiming t{};
  // Cannot overflow, because the count was bounded by a tenth of kMaxClockKhz.
  t.clock_khz = values[0] * 10;
  t.hdisp = static_cast<int>(had);
  t.hsync_start = static_cast<int>(had + hfp);
  t.hsync_end = static_cast<int>(had + hfp + hsp);
  t.htotal = static_cast<int>(had + hfp + hsp + hbp);
  t.vdisp = static_cast<int>(vad);
  t.vsync_start = static_cast<int>(vad + vfp);
  t.vsync_end = static_cast<int>(vad + vfp + vsp);
  t.vtotal = static_cast<int>(vad + vfp + vsp + vbp);
  t.hsync_positive = values[6] == 1;
  t.vsync_positive = values[13] == 1;
  t.interlaced = false;
  // This still catches a display size of 0 or a sync width of 0, which the checks above allow.
  if (!resdat_timing_valid(t)) {
    return false;
  }
  *out = t;
  return true;
}

// Double quotes and bytes below 0x20 are dropped from the name, not escaped.
std::string resdat_format_modeline(const std::string &name, const ResdatTiming &t) {
  // A quote or line break would end the name early; X has no escapes.
  std::string clean;
  for (char c : name) {
    if (c != '"' && static_cast<unsigned char>(c) >= 0x20) {
      clean += c;
    }
  }
  // For DMT 0x04 this produces "Modeline "640x480" 25.175 640 656 752 800 480 490 492 525 -hsync
  // -vsync". The exact clock is used here, without the adjustment made by resdat_format_mhz.
  std::string s = "Modeline \"" + clean + "\" " + ExactMhz(t.clock_khz);
  const int n[8] = {t.hdisp, t.hsync_start, t.hsync_end, t.htotal,
                    t.vdisp, t.vsync_start, t.vsync_end, t.vtotal};
  for (int v : n) {
    s += " " + std::to_string(v);
  }
  s += t.hsync_positive ? " +hsync" : " -hsync";
  s += t.vsync_positive ? " +vsync" : " -vsync";
  // Only DMT 0x0F carries the flag among the timings built in this file; resdat_parse_modeline
  // refuses "interlace", so such a line does not read back through it.
  if (t.interlaced) {
    s += " Interlace";
  }
  return s;
}
