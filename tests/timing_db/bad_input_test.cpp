// Hostile and malformed data files: each is read as the format says or
// refused with a code, never with a crash, a hang or a stray access (the
// asan build checks the last).
#include "db_fixtures.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

using dbfix::Dump;
using dbfix::LeakCheckedDbTest;
using dbfix::ReadText;
using dbfix::RequiredSettings;

class BadInputTest : public LeakCheckedDbTest {
protected:
  testutil::TempDir dir;
};

const char *Str(const char *s) {
  return s != nullptr ? s : "(null)";
}

const std::size_t k100K = 100 * 1024;

TEST_F(BadInputTest, HugeLineAtTopLevel) {
  std::string text = RequiredSettings() + std::string(k100K, 'a') + "\n" +
                     "BusType = " + std::string(k100K, 'b') + "\n";
  ASSERT_EQ(ReadText(dir, text), 1) << res_dat_err_flag;
  // The value is what the first piece of the line holds.
  EXPECT_EQ(std::string(Str(GetBusType())), std::string(255 - 10, 'b'));
}

TEST_F(BadInputTest, HugeLinesInSections) {
  struct Case {
    const char *name;
    std::string section;
  };
  const Case cases[] = {
      {"resolution line",
       "[M0]\nname=A\ntiming0 = T0:640x480x60;" + std::string(k100K, 'r') + "\n"},
      {"name line", "[M0]\nname=" + std::string(k100K, 'n') + "\n"},
      {"body line", "[T1:640x480x60]\nhdr=" + std::string(k100K, '9') + "\n"},
      {"header line", "[T1:640x480x60" + std::string(k100K, '0') + "]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FreeResDat();
    res_dat_err_flag = 0;
    // The second piece of each has no value, or the body outgrows its buffer.
    EXPECT_EQ(ReadText(dir, RequiredSettings() + "[T0:640x480x60]\n\n" + c.section), 0);
    EXPECT_EQ(res_dat_err_flag, 2);
    ASSERT_NE(GetTimingInfoHead(), nullptr);
    EXPECT_EQ(GetTimingInfoHead()->next, nullptr);
  }
}

TEST_F(BadInputTest, BodyUpToTheBlockBufferAndOneByteMore) {
  // Body and terminator fill the 5120 bytes exactly.
  std::string fits = std::string(5118, 'f') + "\n";
  ASSERT_EQ(ReadText(dir, RequiredSettings() + "[T0:640x480x60]\n" + fits + "\n"), 1);
  EXPECT_EQ(std::string(GetTimingInfoHead()->info_block), fits);
  FreeResDat();

  std::string too_big = std::string(5119, 'g') + "\n";
  EXPECT_EQ(ReadText(dir, RequiredSettings() + "[T0:640x480x60]\nhdr=0\n\n[T1:800x600x72]\n" +
                              too_big + "\n"),
            0);
  EXPECT_EQ(res_dat_err_flag, 2);
  EXPECT_EQ(Dump(), "T 0 T0:640x480x60 60 |hdr=0\n|\n");
  FreeResDat();

  // Many short lines add up the same way.
  std::string lines;
  for (int i = 0; i < 1000; ++i) {
    lines += "vp=positive\n";
  }
  res_dat_err_flag = 0;
  EXPECT_EQ(ReadText(dir, RequiredSettings() + "[T0:640x480x60]\n" + lines), 0);
  EXPECT_EQ(res_dat_err_flag, 2);
}

// Short lines go straight into the block buffer while any line would fit,
// and through the line buffer near its end: the limit is the same.
TEST_F(BadInputTest, ShortLinesUpToTheBlockBufferAndAByteMore) {
  std::string fits;
  for (int i = 0; i < 426; ++i) {
    fits += "vp=positive\n"; // 12 bytes
  }
  fits += "hdr=12\n"; // 5,119 bytes in all
  const std::string head = RequiredSettings() + "[T0:640x480x60]\n";
  ASSERT_EQ(ReadText(dir, head + fits + "\n[T1:800x600x72]\nhdr=1\n"), 1) << res_dat_err_what;
  EXPECT_EQ(std::string(GetTimingInfoHead()->info_block), fits);
  EXPECT_EQ(std::string(GetTimingInfoHead()->next->info_block), "hdr=1\n");
  FreeResDat();

  const std::string too_big = fits.substr(0, fits.size() - 7) + "hdr=123\n";
  res_dat_err_flag = 0;
  EXPECT_EQ(ReadText(dir, head + too_big + "\n"), 0);
  EXPECT_EQ(res_dat_err_flag, 2);
  const long head_lines = static_cast<long>(std::count(head.begin(), head.end(), '\n'));
  EXPECT_EQ(res_dat_err_line, head_lines + 427); // the last line of the body
  EXPECT_STREQ(res_dat_err_what, "timing block larger than 5119 bytes");
}

// A timing data file is text: a NUL byte anywhere in a line refuses the
// file, rather than cutting the line (and its line end) short.
TEST_F(BadInputTest, NulByteInAnyLineRefusesTheFile) {
  using namespace std::string_literals;
  const std::string monitor = "[M0]\nname=Mon\ntiming0 = T0:640x480x60\n\n"s;
  const std::string timing = "[T0:640x480x60]\nhdr=1\nhsp=2\n\n"s;
  const std::string cases[] = {
      "Bus\0Type = PCI\n"s + monitor + timing,                   // setting line
      "; comment \0\n"s + monitor + timing,                      // comment line
      "[M0\0]\nname=Mon\ntiming0 = T0:640x480x60\n\n"s + timing, // header
      "[M0]\nname=Mon\0itor\ntiming0 = T0:640x480x60\n\n"s + timing,
      "[M0]\nname=Mon\ntiming0 = T0:640x480x60\0;\n\n"s + timing,
      monitor + "[T0:640x480x60]\nhdr=1\0junk\nhsp=2\n\n"s, // body line
      monitor + "[T0:640x480x60]\nhdr=1\n\0\n"s,            // a line of a NUL alone
      monitor + timing + "MemAddr = A000\0"s,               // last line, no line end
  };
  for (const std::string &body : cases) {
    res_dat_err_flag = 0;
    EXPECT_EQ(ReadText(dir, RequiredSettings() + body), 0) << testing::PrintToString(body);
    EXPECT_EQ(res_dat_err_flag, 2) << testing::PrintToString(body);
    FreeResDat();
  }
  // The same file without the NUL bytes reads.
  ASSERT_EQ(ReadText(dir, RequiredSettings() + monitor + timing), 1) << res_dat_err_flag;
  EXPECT_EQ(Dump(), "M Mon\n  R 640x480x60 -> 0\nT 0 640x480 60 |hdr=1\nhsp=2\n|\n");
}

TEST_F(BadInputTest, FileEndingInAQuotedValueOrAfterAHeader) {
  ASSERT_EQ(ReadText(dir, RequiredSettings() + "[M0]\nname=\"Unclosed ; name"), 1);
  EXPECT_EQ(dbfix::MonitorNames(), std::vector<std::string>{"Unclosed ; name"});
  FreeResDat();

  ASSERT_EQ(ReadText(dir, RequiredSettings() + "BusType = \""), 1);
  EXPECT_STREQ(Str(GetBusType()), "");
  FreeResDat();

  ASSERT_EQ(ReadText(dir, RequiredSettings() + "[T0:640x480x60]"), 1);
  EXPECT_EQ(Dump(), "T 0 640x480 60 ||\n");
  FreeResDat();

  res_dat_err_flag = 0;
  EXPECT_EQ(ReadText(dir, RequiredSettings() + "[M"), 0);
  EXPECT_EQ(res_dat_err_flag, 2);
}

TEST_F(BadInputTest, FiveThousandTimingSections) {
  std::string text = RequiredSettings() + "[M0]\nname=Many\ntiming0 = T4999:4999x1x60\n\n";
  for (int i = 0; i < 5000; ++i) {
    text += "[T" + std::to_string(i) + ":" + std::to_string(i) +
            "x1x60]\nhdr=" + std::to_string(i) + "\n\n";
  }
  ASSERT_EQ(ReadText(dir, text), 1) << res_dat_err_flag;
  int n = 0;
  for (Tag_Timing_Info *t = GetTimingInfoHead(); t != nullptr; t = t->next, ++n) {
    ASSERT_EQ(t->index, n);
  }
  EXPECT_EQ(n, 5000);
  Tag_Timing_Info *linked = GetMonitorEntryHead()->res_list->timing_info;
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->index, 4999);
  EXPECT_STREQ(linked->res_id_string, "4999x1");
}

// Files pieced together from the format's own fragments and bytes that
// upset it, from a fixed seed: every one is read or refused with a code.
// (A NUL byte always refuses the file, see NulByteInAnyLineRefusesTheFile;
// a tab takes its place among the fragments.)
TEST_F(BadInputTest, ScrambledFiles) {
  const std::string fragments[] = {
      "[M0]\n",
      "[T1:640x480x60]\n",
      "[T2:1x2x3] x\n",
      "name=A\n",
      "name=\"B",
      "timing0 = T1:640x480x60\n",
      "timing1 = T2:1x2x3\n",
      "MemSize = 4\n",
      "DefMode=\n",
      "MemConfig = 1\n",
      "BusType",
      " = ",
      "=",
      "\"",
      ";",
      "\n",
      "\r\n",
      "\r",
      "\t",
      "\x1A",
      "[",
      "[X]\n",
      "x",
      ":",
      std::string(300, 'L'),
      "hdr=1\n",
      "\xff\xfe",
  };
  const std::size_t count = sizeof fragments / sizeof fragments[0];
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  int read = 0;
  for (int round = 0; round < 300; ++round) {
    std::string text;
    int pieces = static_cast<int>(next() % 40);
    for (int i = 0; i < pieces; ++i) {
      text += fragments[next() % count];
    }
    FreeResDat();
    res_dat_err_flag = 0;
    unsigned char r = ReadText(dir, text);
    if (r == 1) {
      ++read;
      EXPECT_EQ(res_dat_err_flag, 0);
      EXPECT_NE(GetMemSize(), nullptr);
    } else {
      EXPECT_TRUE(res_dat_err_flag == 2) << "round " << round << " code " << res_dat_err_flag;
    }
  }
  // Both outcomes occur, or the fragments are not doing their job.
  EXPECT_GT(read, 0);
  EXPECT_LT(read, 300);
}

} // namespace
