// Encoding of single timing blocks into the CRT timing record, for the kit
// under test (both kits build this file).
#include "install_test_util.h"

#include "update_registry.h"

#include <cstring>
#include <memory>

using namespace insttest;

namespace {

// Field texts of one block, in record order; by default a 640x480 mode.
struct Fields {
  std::string text[14] = {kUnattended ? "9D5mHz" : "25.175mHz",
                          "96",
                          "48",
                          "640",
                          "16",
                          "3",
                          "negative",
                          "60Hz",
                          "2",
                          "33",
                          "480",
                          "10",
                          "5",
                          "positive"};
  std::string Block() const {
    static const char *const keys[14] = {"hdr", "hsp", "hbp", "had", "hfp", "hco", "hp",
                                         "vlr", "vsp", "vbp", "vad", "vfp", "vco", "vp"};
    std::string b;
    for (int i = 0; i < 14; ++i) {
      b += std::string(keys[i]) + "=" + text[i] + "\n";
    }
    return b;
  }
};

class TimingBlockTest : public ::testing::Test {
protected:
  void SetUp() override {
    UseRegistry(dir_.File("registry.reg"));
    PutKey(kDriverKey, {});
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, kDriverKey, 0,
                                           KEY_QUERY_VALUE | KEY_SET_VALUE, &key_));
    vref = 0;
  }
  void TearDown() override { RegCloseKey(key_); }

  // Encodes text from a heap block of exactly its size, so that a read past
  // its end shows under the address sanitizer. Returns the result.
  int Encode(const std::string &text) {
    std::unique_ptr<char[]> block(new char[text.size() + 1]);
    std::memcpy(block.get(), text.c_str(), text.size() + 1);
    int result = WrTimingBlock(key_, "640x480", block.get());
    EXPECT_EQ(text, block.get()) << "the block text must stay unchanged";
    return result;
  }

  // The record written, or an empty vector when there is none.
  std::vector<BYTE> Record() {
    Read r = DriverValue(kCrtTiming);
    if (!r.found) {
      return {};
    }
    EXPECT_EQ(static_cast<DWORD>(REG_BINARY), r.type);
    EXPECT_EQ(56u, r.data.size());
    return r.data;
  }

  DWORD Field(int index) {
    std::vector<BYTE> r = Record();
    if (r.size() != 56) {
      ADD_FAILURE() << "no record written";
      return 0xDEADBEEF;
    }
    return DwordAt(r, 4 * static_cast<size_t>(index));
  }

  TempDir dir_;
  HKEY key_ = nullptr;
};

struct FieldCase {
  int index;
  const char *text;
  DWORD expected;
};

// "vlr=\"60Hz\"": the field and its text, for the test's name.
void PrintTo(const FieldCase &c, std::ostream *os) {
  static const char *const keys[14] = {"hdr", "hsp", "hbp", "had", "hfp", "hco", "hp",
                                       "vlr", "vsp", "vbp", "vad", "vfp", "vco", "vp"};
  *os << keys[c.index] << "=\"" << c.text << "\"";
}

// Text of one field and its value in the record; the other fields keep
// their defaults and must still come out right.
class OneField : public TimingBlockTest, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(OneField, Stored) {
  const FieldCase &c = GetParam();
  Fields f;
  f.text[c.index] = c.text;
  EXPECT_EQ(1, Encode(f.Block()));
  EXPECT_EQ(c.expected, Field(c.index)) << "text \"" << c.text << "\"";
  Fields plain;
  const DWORD defaults[14] = {0, 96, 48, 640, 16, 3, 0, 60, 2, 33, 480, 10, 5, 1};
  for (int i = 1; i < 14; ++i) {
    if (i != c.index) {
      EXPECT_EQ(defaults[i], Field(i)) << "record value " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Decimal, OneField,
                         ::testing::Values(FieldCase{7, "60Hz", 60}, FieldCase{1, "  +7", 7},
                                           FieldCase{1, "-5", 0xFFFFFFFBu},
                                           FieldCase{2, "2147483647", 0x7FFFFFFFu},
                                           FieldCase{2, "2147483648", 0x7FFFFFFFu},
                                           FieldCase{2, "99999999999999999999999", 0x7FFFFFFFu},
                                           FieldCase{4, "-2147483648", 0x80000000u},
                                           FieldCase{4, "-99999999999", 0x80000000u},
                                           // No digits: 0, and the next value is still found.
                                           FieldCase{3, "x", 0}, FieldCase{3, "", 0},
                                           FieldCase{3, "-", 0}));

INSTANTIATE_TEST_SUITE_P(Polarity, OneField,
                         ::testing::Values(FieldCase{6, "positive", 1}, FieldCase{6, "POSITIVE", 1},
                                           FieldCase{6, "PosiTive and more", 1},
                                           FieldCase{13, "negative", 0},
                                           FieldCase{13, " positive", 0}, FieldCase{13, "posit", 0},
                                           // The rest of a polarity line is never searched.
                                           FieldCase{6, "positive=123", 1},
                                           FieldCase{6, "x=9=9", 0}));

#ifdef INSTALL_UNATTENDED
INSTANTIATE_TEST_SUITE_P(DotRate, OneField,
                         ::testing::Values(FieldCase{0, "1F4", 500}, FieldCase{0, "0x1F4mHz", 500},
                                           FieldCase{0, "9d5mHz", 0x9D5},
                                           FieldCase{0, "FFFFFFFF", 0xFFFFFFFFu},
                                           // Beyond eight digits the low 32 bits stay.
                                           FieldCase{0, "123456789", 0x23456789u},
                                           FieldCase{0, "mHz", 0}, FieldCase{0, "0xmHz", 0}));
#else
INSTANTIATE_TEST_SUITE_P(
    DotRate, OneField,
    ::testing::Values(FieldCase{0, "1.5mHz", 150},
                      // 1.15 * 100.0 falls just below 115 and is truncated.
                      FieldCase{0, "1.15mHz", 114}, FieldCase{0, "25.175mHz", 2517},
                      FieldCase{0, "65mHz", 6500}, FieldCase{0, "2.5e1mHz", 2500},
                      FieldCase{0, "-1.5mHz", 0xFFFFFF6Au}, FieldCase{0, "mHz", 0},
                      FieldCase{0, ".5mHz", 50}, FieldCase{0, "5.mHz", 500},
                      FieldCase{0, "1E2mHz", 10000}, FieldCase{0, "2.5e+1", 2500},
                      // An exponent needs digits; without them the "e" ends the number.
                      FieldCase{0, "1emHz", 100}, FieldCase{0, "1e+", 100},
                      // Out of range gives defined values.
                      FieldCase{0, "1e300mHz", 0x7FFFFFFFu}, FieldCase{0, "-1e300mHz", 0x80000000u},
                      FieldCase{0, "21474837mHz", 0x7FFFFFFFu},
                      // Only the decimal form: what strtod reads beyond it is no number.
                      FieldCase{0, "0x10mHz", 0}, FieldCase{0, "0x1p4mHz", 0},
                      FieldCase{0, "infmHz", 0}, FieldCase{0, "-inf", 0}, FieldCase{0, "nan", 0},
                      FieldCase{0, ".mHz", 0}));
#endif

TEST_F(TimingBlockTest, LineRateDecidesResultKitDecidesWrite) {
  Fields f; // 60 Hz
  vref = 72;
  EXPECT_EQ(0, Encode(f.Block()));
  if (kUnattended) {
    EXPECT_EQ(60u, Field(7)); // written all the same
  } else {
    EXPECT_TRUE(Record().empty());
  }
  vref = 60;
  EXPECT_EQ(1, Encode(f.Block()));
  EXPECT_EQ(60u, Field(7));
}

// Blocks without all fourteen values are never written, whatever vref says.
TEST_F(TimingBlockTest, IncompleteBlockIsNotWritten) {
  std::string whole = Fields().Block();
  size_t vp = whole.find("vp=");
  size_t vlr = whole.find("vlr=");
  const std::string cases[] = {
      "",
      "no values at all\n",
      whole.substr(0, vp),                    // 13 values
      whole.substr(0, vp) + "vp positive\n",  // 13 "="
      whole.substr(0, vlr),                   // stops before the line rate
      whole.substr(0, whole.find("hp=") + 3), // ends right after an "="
      whole.substr(0, whole.find("hp=")) + "hp=positive=1=2=3=4=5=6=7=8", // no line end
  };
  for (const std::string &text : cases) {
    vref = 0;
    EXPECT_EQ(0, Encode(text)) << text;
    EXPECT_TRUE(Record().empty()) << text;
  }
}

TEST_F(TimingBlockTest, PolarityAtTheVeryEndNeedsNoLineEnd) {
  std::string text = Fields().Block();
  text.pop_back(); // "vp=positive" ends the text
  EXPECT_EQ(1, Encode(text));
  EXPECT_EQ(1u, Field(13));
  std::string shorter = text.substr(0, text.size() - 3); // "vp=posit"
  EXPECT_EQ(1, Encode(shorter));
  EXPECT_EQ(0u, Field(13));
}

// The tool checks blocks with ReadCrtRecord: a block is written exactly
// when it finds all fourteen values, and the record holds those values.
TEST_F(TimingBlockTest, WritesWhatTheSharedRulesRead) {
  std::string whole = Fields().Block();
  Fields odd;
  odd.text[0] = kUnattended ? "25.175mHz" : "9D5mHz"; // the other kit's dot rate
  odd.text[6] = "POSITIVE";
  odd.text[9] = "-12abc";
  const std::string cases[] = {
      whole,
      odd.Block(),
      whole.substr(0, whole.find("vp=")),
      whole.substr(0, whole.find("hp=")) + "hp=positive=1=2=3=4=5=6=7=8",
      "=1=2=3=4=5=6=7\n=8=9=10=11=12=13=14",
      "",
  };
  for (const std::string &text : cases) {
    SCOPED_TRACE(text);
    DWORD values[CRT_RECORD_VALUES];
    const int found = ReadCrtRecord(text.c_str(), kUnattended ? 1 : 0, values);
    RegDeleteValueA(key_, kCrtTiming); // no record from an earlier case
    ASSERT_TRUE(Record().empty());
    vref = 0;
    EXPECT_EQ(Encode(text), found == CRT_RECORD_VALUES ? 1 : 0);
    std::vector<BYTE> record = Record();
    ASSERT_EQ(record.size(), found == CRT_RECORD_VALUES ? 56u : 0u);
    for (int i = 0; i < CRT_RECORD_VALUES && !record.empty(); ++i) {
      EXPECT_EQ(DwordAt(record, 4 * static_cast<size_t>(i)), values[i]) << "value " << i;
    }
  }
}

} // namespace
