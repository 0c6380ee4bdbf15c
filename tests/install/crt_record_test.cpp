// The record rules with the kit chosen at run time, as the kit tool uses
// them; the installers' own use is checked in timing_block_test.cpp.
#include "crt_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A 640x480 block with the dot rate text given.
std::string Block(const std::string &hdr) {
  return "hdr=" + hdr +
         "\nhsp=96\nhbp=48\nhad=640\nhfp=16\nhco=3\nhp=negative\nvlr=60Hz\n"
         "vsp=2\nvbp=33\nvad=480\nvfp=10\nvco=5\nvp=POSITIVE\n";
}

// Each case gives the dot rate text, the kit (0 interactive, 1 unattended) and the number
// expected; interactive reads "25.175mHz" as 2517 and "1.15mHz" as 114, while unattended reads
// hex, so "9D5" gives 2517 and "25.175" gives 0x25.
TEST(CrtRecord, TheKitDecidesHowTheDotRateReads) {
  struct Case {
    const char *hdr;
    int unattended;
    DWORD value;
  };
  const Case cases[] = {
      {"25.175mHz", 0, 2517}, {"25.175mHz", 1, 0x25}, // hex stops at the "."
      {"9D5mHz", 0, 900},     {"9D5mHz", 1, 2517},    {"0x9d5", 1, 2517}, {"1.15mHz", 0, 114},
      {"1.15mHz", 1, 1},      {"mHz", 0, 0},          {"mHz", 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.hdr) + (c.unattended ? " unattended" : " interactive"));
    DWORD v[CRT_RECORD_VALUES];
    ASSERT_EQ(ReadCrtRecord(Block(c.hdr).c_str(), c.unattended, v), CRT_RECORD_VALUES);
    EXPECT_EQ(v[CRT_HDR], c.value);
    // The other thirteen values do not depend on the kit; slot 0 is never compared, "negative"
    // reads as 0, "POSITIVE" as 1 and "60Hz" as 60.
    const DWORD rest[CRT_RECORD_VALUES] = {0, 96, 48, 640, 16, 3, 0, 60, 2, 33, 480, 10, 5, 1};
    for (int i = 1; i < CRT_RECORD_VALUES; ++i) {
      EXPECT_EQ(v[i], rest[i]) << "value " << i;
    }
  }
}

TEST(CrtRecord, CountsTheValuesFoundAndZeroesTheRest) {
  const std::string whole = Block("25.175mHz");
  struct Case {
    std::string text;
    int found;
  };
  // Each text is paired with how many leading values are found; cutting before "vlr=" leaves hdr
  // through hp, 7 values, and "vp positive" lacks its "=" so only 13 are found.
  const Case cases[] = {
      {"", 0},
      {"no values at all\n", 0},
      {whole.substr(0, whole.find("vp=")), 13},
      {whole.substr(0, whole.find("vp=")) + "vp positive\n", 13},
      {whole.substr(0, whole.find("vlr=")), 7},
      // The rest of a polarity line is never searched.
      {whole.substr(0, whole.find("hp=")) + "hp=positive=1=2=3=4=5=6=7=8", 7},
      // Keys are never looked at; a polarity takes the rest of its line.
      {"=1=2=3=4=5=6=7\n=8=9=10=11=12=13=14", 14},
      {"=1=2=3=4=5=6=7=8=9=10=11=12=13=14", 7},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    DWORD v[CRT_RECORD_VALUES];
    // Filling with a nonzero pattern proves the reader zeroes the missing values rather than
    // leaving them as they were.
    for (DWORD &x : v) {
      x = 0xDEADBEEF;
    }
    const char *at[CRT_RECORD_VALUES];
    EXPECT_EQ(ReadCrtRecord(c.text.c_str(), 0, v, at), c.found);
    for (int i = c.found; i < CRT_RECORD_VALUES; ++i) {
      EXPECT_EQ(v[i], 0u) << "value " << i;
      EXPECT_EQ(at[i], nullptr) << "value " << i;
    }
  }
  DWORD v[CRT_RECORD_VALUES];
  // A null text finds nothing, even without the positions array.
  EXPECT_EQ(ReadCrtRecord(nullptr, 1, v), 0);
}

TEST(CrtRecord, TellsWhereEachValueBegins) {
  const std::string text = Block("25.175mHz");
  DWORD v[CRT_RECORD_VALUES];
  const char *at[CRT_RECORD_VALUES];
  ASSERT_EQ(ReadCrtRecord(text.c_str(), 0, v, at), CRT_RECORD_VALUES);
  const char *keys[CRT_RECORD_VALUES] = {"hdr=", "hsp=", "hbp=", "had=", "hfp=", "hco=", "hp=",
                                         "vlr=", "vsp=", "vbp=", "vad=", "vfp=", "vco=", "vp="};
  for (int i = 0; i < CRT_RECORD_VALUES; ++i) {
    const std::size_t key = text.find(std::string("\n") + keys[i]);
    // The hdr key starts the text with no newline before it, so its value begins at the key's
    // length; every other value begins one past its newline plus the key's length.
    const std::size_t expect = (i == 0 ? 0 : key + 1) + std::string(keys[i]).size();
    ASSERT_NE(at[i], nullptr);
    EXPECT_EQ(static_cast<std::size_t>(at[i] - text.c_str()), expect) << keys[i];
  }
  EXPECT_EQ(std::string(at[CRT_HP], 8), "negative");
}

TEST(CrtRecord, PolarityWords) {
  struct Case {
    const char *text;
    int word;
    DWORD installer;
  };
  // CrtPolarityWord matches a leading "positive" or "negative" in any case and gives -1 otherwise;
  // ReadPolarity gives 0 for any unknown word, and end stops at the first newline or the string's
  // end.
  const Case cases[] = {
      {"positive", 1, 1},
      {"POSITIVE\n", 1, 1},
      {"Positive and more", 1, 1},
      {"negative", 0, 0},
      {"NEGATIVE\r\n", 0, 0},
      {" positive", -1, 0},
      {"posit", -1, 0},
      {"", -1, 0},
      {"neg", -1, 0},
      {"+", -1, 0},
      {"negativ", -1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CrtPolarityWord(c.text), c.word);
    const char *end = nullptr;
    EXPECT_EQ(ReadPolarity(c.text, &end), c.installer);
    const char *nl = std::strchr(c.text, '\n');
    EXPECT_EQ(end, nl != nullptr ? nl : c.text + std::strlen(c.text));
  }
}

} // namespace
