// Fuzz target of the CRT timing record encoder, built once for each kit.
// Input: two bytes of default refresh rate (little-endian), then the block
// text. The record that WrTimingBlock writes, and its result, are compared
// with an encoder written here from the record's description. The registry
// is a stand-in (one_key_registry.h) that keeps the writes in memory, so a
// run costs no file access.
#include "ascii.h"
#include "fuzz_util.h"
#include "one_key_registry.h"

#include "update_registry.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// ---- The encoding, from its description. ----

namespace {

#ifdef INSTALL_UNATTENDED
const char kRecordName[] = "CrtTiming";
const bool kHexDotRate = true;
#else
const char kRecordName[] = "Crttiming";
const bool kHexDotRate = false;
#endif

bool Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool Digit(char c) {
  return c >= '0' && c <= '9';
}
int Hex(char c) {
  return ascii_hex_digit(c);
}

// Signed decimal with leading white space, clamped to 32 bits.
uint32_t Decimal(const char *v, const char **end) {
  const char *p = v;
  while (Space(*p)) {
    ++p;
  }
  bool neg = *p == '-';
  if (*p == '-' || *p == '+') {
    ++p;
  }
  if (!Digit(*p)) {
    *end = v;
    return 0;
  }
  int64_t n = 0;
  for (; Digit(*p); ++p) {
    n = n * 10 + (*p - '0');
    if (n > (int64_t{1} << 40)) {
      n = int64_t{1} << 40; // far beyond either bound
    }
  }
  *end = p;
  n = neg ? -n : n;
  n = n > INT32_MAX ? INT32_MAX : (n < INT32_MIN ? INT32_MIN : n);
  return static_cast<uint32_t>(n);
}

// Unsigned hexadecimal, optional 0x, low 32 bits kept.
uint32_t HexNumber(const char *v, const char **end) {
  const char *p = v;
  while (Space(*p)) {
    ++p;
  }
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && Hex(p[2]) >= 0) {
    p += 2;
  }
  if (Hex(*p) < 0) {
    *end = v;
    return 0;
  }
  uint32_t n = 0;
  for (; Hex(*p) >= 0; ++p) {
    n = (n << 4) | static_cast<uint32_t>(Hex(*p));
  }
  *end = p;
  return n;
}

// Decimal number with optional fraction and exponent, in MHz, times 100,
// truncated; out of range clamps.
uint32_t DotRate(const char *v, const char **end) {
  const char *p = v;
  while (Space(*p)) {
    ++p;
  }
  const char *start = p;
  if (*p == '+' || *p == '-') {
    ++p;
  }
  bool digits = false;
  while (Digit(*p)) {
    ++p;
    digits = true;
  }
  if (*p == '.') {
    ++p;
    while (Digit(*p)) {
      ++p;
      digits = true;
    }
  }
  if (!digits) {
    *end = v;
    return 0;
  }
  if (*p == 'e' || *p == 'E') {
    const char *q = p + 1;
    if (*q == '+' || *q == '-') {
      ++q;
    }
    if (Digit(*q)) {
      while (Digit(*q)) {
        ++q;
      }
      p = q;
    }
  }
  *end = p;
  std::string number(start, p);
  double x = std::strtod(number.c_str(), nullptr) * 100.0;
  if (std::isnan(x)) {
    return 0;
  }
  if (x >= 2147483647.0) {
    return static_cast<uint32_t>(INT32_MAX);
  }
  if (x <= -2147483648.0) {
    return static_cast<uint32_t>(INT32_MIN);
  }
  return static_cast<uint32_t>(static_cast<int32_t>(std::trunc(x)));
}

uint32_t Polarity(const char *v, const char **end) {
  const char kWord[] = "positive";
  uint32_t result = 1;
  for (int i = 0; i < 8; ++i) {
    char c = v[i];
    if (c == '\0' || (c | 0x20) != kWord[i]) {
      result = 0;
      break;
    }
  }
  const char *nl = std::strchr(v, '\n');
  *end = nl != nullptr ? nl : v + std::strlen(v);
  return result;
}

struct Expected {
  int result;
  bool written;
  uint32_t values[14];
};

Expected Encode(const char *text, uint32_t vref_now) {
  Expected e{1, false, {}};
  const char *pos = text;
  for (int i = 0; i < 14; ++i) {
    const char *eq = std::strchr(pos, '=');
    if (eq == nullptr) {
      return Expected{0, false, {}};
    }
    const char *v = eq + 1;
    const char *end = v;
    if (i == 0) {
      e.values[i] = kHexDotRate ? HexNumber(v, &end) : DotRate(v, &end);
    } else if (i == 6 || i == 13) {
      e.values[i] = Polarity(v, &end);
    } else {
      e.values[i] = Decimal(v, &end);
    }
    pos = end;
    if (i == 7 && vref_now != 0 && e.values[i] != vref_now) {
      if (!kHexDotRate) {
        return Expected{0, false, {}};
      }
      e.result = 0;
    }
  }
  e.written = true;
  return e;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::SetInput(data, size);
  if (size < 2) {
    return 0;
  }
  uint32_t refresh = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8);
  std::string text(reinterpret_cast<const char *>(data + 2), size - 2);
  text = text.c_str(); // the block is a C string: it ends at a NUL
  const std::string original = text;

  Expected want = Encode(text.c_str(), refresh);
  one_key::Clear();
  vref = refresh;
  int got = WrTimingBlock(one_key::Key(), "640x480", text.c_str());
  const one_key::Writes &written = one_key::writes;

  FUZZ_CHECK(text == original); // the block belongs to the database
  FUZZ_CHECK(vref == refresh);
  FUZZ_CHECK(got == want.result);
  FUZZ_CHECK(!written.other_key);
  FUZZ_CHECK(written.count <= 1); // one record per block
  FUZZ_CHECK((written.count == 1) == want.written);
  if (want.written) {
    FUZZ_CHECK(written.name == kRecordName);
    FUZZ_CHECK(written.type == REG_BINARY);
    FUZZ_CHECK(written.data.size() == 56);
    for (int i = 0; i < 14; ++i) {
      const BYTE *b = written.data.data() + 4 * i;
      uint32_t v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                   (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
      if (v != want.values[i]) {
        std::fprintf(stderr, "value %d: written %u, expected %u\n", i, v, want.values[i]);
      }
      FUZZ_CHECK(v == want.values[i]);
    }
  }
  return 0;
}
