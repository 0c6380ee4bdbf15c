// Windows-1252 against UTF-16LE and UTF-8.
#include "cp1252.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <iconv.h>
#include <string>

namespace {

std::string u16(std::initializer_list<uint16_t> units) {
  std::string out;
  for (uint16_t u : units) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

TEST(Cp1252, TableOfCharacters) {
  struct Case {
    unsigned char byte;
    uint16_t unit;
  } cases[] = {
      {0x00, 0x0000}, {'A', 'A'},     {0x7F, 0x007F}, {0x80, 0x20AC}, {0x81, 0x0081},
      {0x8A, 0x0160}, {0x8D, 0x008D}, {0x8F, 0x008F}, {0x90, 0x0090}, {0x92, 0x2019},
      {0x9D, 0x009D}, {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xC9, 0x00C9}, {0xFF, 0x00FF},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(w32_cp1252_to_unit(c.byte), c.unit);
    EXPECT_EQ(w32_cp1252_from_code_point(c.unit), c.byte);
  }
  // No Windows-1252 form: C1 controls other than the five, beyond Latin-1.
  for (uint32_t cp : {0x80u, 0x9Fu, 0x100u, 0x2603u, 0xFFFFu, 0x1F600u}) {
    EXPECT_EQ(w32_cp1252_from_code_point(cp), '?') << cp;
  }
}

// glibc's own table agrees on the 251 bytes it defines.
TEST(Cp1252, AgreesWithIconvWhereItDefinesTheByte) {
  iconv_t cd = iconv_open("UTF-16LE", "CP1252");
  ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
  int compared = 0;
  for (int b = 0; b < 256; ++b) {
    char in = static_cast<char>(b);
    char out[8];
    char *pin = &in, *pout = out;
    size_t inleft = 1, outleft = sizeof out;
    if (iconv(cd, &pin, &inleft, &pout, &outleft) == static_cast<size_t>(-1)) {
      EXPECT_TRUE(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D) << b;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    ++compared;
    EXPECT_EQ(w32_cp1252_to_utf16le(&in, 1), std::string(out, sizeof out - outleft)) << b;
  }
  iconv_close(cd);
  EXPECT_EQ(compared, 251);
}

TEST(Cp1252, StringsKeepTheirNulsAsWindowsStoresThem) {
  // REG_SZ with its NUL; REG_MULTI_SZ "a", "É" and the final double NUL.
  const char sz[] = "Gen\xc9ric";
  EXPECT_EQ(w32_cp1252_to_utf16le(sz, sizeof sz), u16({'G', 'e', 'n', 0xC9, 'r', 'i', 'c', 0}));
  const char multi[] = "a\0\xc9\0";
  std::string wide = w32_cp1252_to_utf16le(multi, sizeof multi);
  EXPECT_EQ(wide, u16({'a', 0, 0xC9, 0, 0}));
  EXPECT_EQ(w32_utf16le_to_cp1252(wide.data(), wide.size()), std::string(multi, sizeof multi));

  // Every byte survives the round trip.
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all += static_cast<char>(b);
  }
  std::string all16 = w32_cp1252_to_utf16le(all.data(), all.size());
  EXPECT_EQ(all16.size(), 512u);
  EXPECT_EQ(w32_utf16le_to_cp1252(all16.data(), all16.size()), all);
  EXPECT_EQ(w32_utf8_to_cp1252(w32_cp1252_to_utf8(all)), all);
}

TEST(Cp1252, CharactersWithoutAFormReadBackAsQuestionMarks) {
  struct Case {
    std::string utf16;
    std::string want;
  } cases[] = {
      {u16({'x', 0x2603, 'y'}), "x?y"},              // a snowman
      {u16({0xD83D, 0xDE00, 'z'}), "?z"},            // one character in a surrogate pair
      {u16({0xDE00, 'a', 0xD83D}), "?a?"},           // lone surrogates
      {u16({0x0080, 0x20AC}), "?\x80"},              // U+0080 is not the euro sign
      {u16({'o', 'k'}) + std::string(1, 'X'), "ok"}, // half a unit at the end
  };
  for (const Case &c : cases) {
    EXPECT_EQ(w32_utf16le_to_cp1252(c.utf16.data(), c.utf16.size()), c.want);
  }
}

TEST(Cp1252, NamesToAndFromUtf8) {
  EXPECT_EQ(w32_cp1252_to_utf8("Device0"), "Device0");
  EXPECT_EQ(w32_cp1252_to_utf8("\xc9t\xe9 \x80"), "\xc3\x89t\xc3\xa9 \xe2\x82\xac");
  EXPECT_EQ(w32_cp1252_to_utf8("\x81"), "\xc2\x81");
  struct Case {
    std::string utf8;
    std::string want;
  } cases[] = {
      {"\xc3\x89t\xc3\xa9", "\xc9t\xe9"},
      {"\xe2\x82\xac", "\x80"},
      {"\xe2\x98\x83!", "?!"},   // no form in the code page
      {"\xf0\x9f\x98\x80", "?"}, // four bytes, one character
      {"a\xff"
       "b",
       "a?b"},                 // not UTF-8
      {"\xc0\x81", "??"},      // overlong
      {"\xed\xa0\x80", "???"}, // an encoded surrogate
      {"\xe2\x82", "??"},      // cut short
  };
  for (const Case &c : cases) {
    EXPECT_EQ(w32_utf8_to_cp1252(c.utf8), c.want) << c.utf8;
  }
}

} // namespace
