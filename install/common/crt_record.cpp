// Reading the CRT timing record out of a timing block's text; the rules
// are described in crt_record.h.
#include "crt_record.h"
#include "ascii.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexDigit(char c) {
  return ascii_hex_digit(c);
}

char Upper(char c) {
  return ascii_upper(c);
}

// Clamps to the signed 32-bit range first and then returns that value's two's complement bits:
// 3000000000 gives 0x7FFFFFFF, and -1 gives 0xFFFFFFFF.
DWORD Int32Bits(int64_t v) {
  if (v > INT32_MAX) {
    v = INT32_MAX;
  } else if (v < INT32_MIN) {
    v = INT32_MIN;
  }
  return static_cast<DWORD>(static_cast<uint64_t>(v) & 0xFFFFFFFFu);
}

// Whether the eight characters at text spell word (lower case), in any
// case; fewer than eight never do.
bool EightCharsSpell(const char *text, const char *word) {
  // The NUL test comes before the comparison, so a text shorter than eight characters fails at its
  // terminator and is never read past it.
  for (int i = 0; i < 8; ++i) {
    if (text[i] == '\0' || Upper(text[i]) != Upper(word[i])) {
      return false;
    }
  }
  return true;
}

} // namespace

DWORD ReadDecimal(const char *text, const char **end) {
  const char *p = text;
  while (IsSpace(*p)) {
    ++p;
  }
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  const char *digits = p;
  int64_t v = 0;
  while (IsDigit(*p)) {
    // Digits past INT32_MAX + 1 are still consumed but no longer added, so the int64_t cannot
    // overflow. That bound still lets -2147483648 come out exact, while anything larger clamps in
    // Int32Bits.
    if (v <= static_cast<int64_t>(INT32_MAX) + 1) {
      v = v * 10 + (*p - '0');
    }
    ++p;
  }
  // With no digits, *end is the original text and not p, so skipped blanks and a lone sign are not
  // consumed.
  if (p == digits) {
    if (end != nullptr) {
      *end = text;
    }
    return 0;
  }
  if (end != nullptr) {
    *end = p;
  }
  return Int32Bits(negative ? -v : v);
}

DWORD ReadHex(const char *text, const char **end) {
  const char *p = text;
  while (IsSpace(*p)) {
    ++p;
  }
  // The 0x is skipped only when a hex digit follows it. For "0xG", the 0 is read as the number and
  // *end stops at the x.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) {
    p += 2;
  }
  const char *digits = p;
  DWORD v = 0;
  for (int d = HexDigit(*p); d >= 0; d = HexDigit(*++p)) {
    // For "123456789", the first digit is shifted out and 0x23456789 remains.
    v = (v << 4) | static_cast<DWORD>(d); // a 32-bit wrap keeps the low digits
  }
  if (end != nullptr) {
    *end = p == digits ? text : p;
  }
  return v;
}

// Only the decimal form is taken: strtod alone would also read hexadecimal
// floats ("0x10" is 16 to it, 0 here) and the words inf and nan.
DWORD ReadDotRate(const char *text, const char **end) {
  const char *p = text;
  while (IsSpace(*p)) {
    ++p;
  }
  // The sign is kept inside the copied range so that strtod sees it.
  const char *start = p;
  if (*p == '+' || *p == '-') {
    ++p;
  }
  bool digits = false;
  for (; IsDigit(*p); ++p) {
    digits = true;
  }
  // A lone "." has no digits and gives 0; ".5" is read as 0.5.
  if (*p == '.') {
    for (++p; IsDigit(*p); ++p) {
      digits = true;
    }
  }
  if (!digits) {
    if (end != nullptr) {
      *end = text;
    }
    return 0;
  }
  // An exponent is taken only when digits follow it, so "1e" reads 1 and leaves *end at the e.
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1;
    if (*q == '+' || *q == '-') {
      ++q;
    }
    if (IsDigit(*q)) {
      p = q;
      while (IsDigit(*p)) {
        ++p;
      }
    }
  }
  if (end != nullptr) {
    *end = p;
  }
  // Only the range checked above reaches strtod, so it cannot read any further than this scanner
  // accepted.
  const std::string number(start, p);
  double scaled = std::strtod(number.c_str(), nullptr) * 100.0;
  // The clamp comes before the cast, because converting a double outside the target range to an
  // integer is undefined.
  if (scaled >= 2147483647.0) {
    return Int32Bits(INT32_MAX);
  }
  if (scaled <= -2147483648.0) {
    return Int32Bits(INT32_MIN);
  }
  return Int32Bits(static_cast<int64_t>(scaled));
}

DWORD ReadPolarity(const char *text, const char **end) {
  // No blanks are skipped here, so " positive" gives 0.
  DWORD result = EightCharsSpell(text, "positive") ? 1 : 0;
  if (end != nullptr) {
    // The rest of the line is passed over, so ReadCrtRecord looks for the next "=" from the
    // newline or from the end of the text.
    const char *line_end = std::strchr(text, '\n');
    *end = line_end != nullptr ? line_end : text + std::strlen(text);
  }
  return result;
}

int CrtPolarityWord(const char *text) {
  if (EightCharsSpell(text, "positive")) {
    return 1;
  }
  return EightCharsSpell(text, "negative") ? 0 : -1;
}

int ReadCrtRecord(const char *timingblock, int unattended, DWORD values[CRT_RECORD_VALUES],
                  const char *value_text[CRT_RECORD_VALUES]) {
  // Everything is cleared first, so a record that stops early leaves zeros and null pointers for
  // the values it lacks.
  for (int i = 0; i < CRT_RECORD_VALUES; ++i) {
    values[i] = 0;
    if (value_text != nullptr) {
      value_text[i] = nullptr;
    }
  }
  if (timingblock == nullptr) {
    return 0;
  }
  const char *pos = timingblock;
  for (int i = 0; i < CRT_RECORD_VALUES; ++i) {
    const char *eq = std::strchr(pos, '=');
    if (eq == nullptr) {
      return i;
    }
    const char *value = eq + 1;
    const char *end = value;
    if (i == CRT_HDR) {
      values[i] = unattended != 0 ? ReadHex(value, &end) : ReadDotRate(value, &end);
    } else if (i == CRT_HP || i == CRT_VP) {
      values[i] = ReadPolarity(value, &end);
    } else {
      values[i] = ReadDecimal(value, &end);
    }
    if (value_text != nullptr) {
      value_text[i] = value;
    }
    // When a value had no digits, end is still just after its "=", so the next search starts
    // there.
    pos = end;
  }
  return CRT_RECORD_VALUES;
}
