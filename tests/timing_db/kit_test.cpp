// The timing data files shipped with the two kits: their text, their timing
// values and how each library variant reads them.
#include "res_dat.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using testutil::DbTest;
using testutil::ReadFile;
using testutil::SourcePath;
using testutil::TempDir;

const char *const kInteractiveKit = "sample/interactive/system32/RADUDIVA.DAT";
const char *const kUnattendedKit = "sample/unattended/system32/RIDURIDE.DAT";

struct KitCase {
  const char *path;
  bool hex_dot_rate; // hdr in hex units of 10 kHz, else decimal MHz
};

const KitCase kKits[] = {
    {kInteractiveKit, false},
    {kUnattendedKit, true},
};

// Splits text at CR LF; fails the test on a bare CR or LF or a missing last
// line end.
std::vector<std::string> CrlfLines(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line has no CR LF: " << text.substr(start);
      break;
    }
    std::string line = text.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "bare CR or LF in: " << line;
    lines.push_back(line);
    start = end + 2;
  }
  return lines;
}

// A whole unsigned number in the given base, or -1.
long WholeNumber(const std::string &s, int base) {
  if (s.empty()) {
    return -1;
  }
  char *end = nullptr;
  long v = std::strtol(s.c_str(), &end, base);
  return (*end == '\0' && v >= 0) ? v : -1;
}

bool EndsWith(const std::string &s, const std::string &suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// One timing section of a kit, checked and parsed from the file's text.
struct Block {
  std::string ref; // e.g. T3:640x480x60
  double dot_rate_hz = 0;
  long h[5] = {}; // hsp hbp had hfp hco
  long v[5] = {}; // vsp vbp vad vfp vco
  long vlr = 0;
};

// Parses the fourteen body lines of a timing section, in record order,
// written key=value without blanks.
void ParseBody(const std::vector<std::string> &body, bool hex_dot_rate, Block &b) {
  static const char *const kKeys[14] = {"hdr", "hsp", "hbp", "had", "hfp", "hco", "hp",
                                        "vlr", "vsp", "vbp", "vad", "vfp", "vco", "vp"};
  ASSERT_EQ(body.size(), 14u) << b.ref;
  for (int i = 0; i < 14; ++i) {
    const std::string prefix = std::string(kKeys[i]) + "=";
    ASSERT_EQ(body[i].compare(0, prefix.size(), prefix), 0) << b.ref << ": " << body[i];
    const std::string value = body[i].substr(prefix.size());
    if (i == 0) {
      ASSERT_TRUE(EndsWith(value, "mHz")) << b.ref << ": " << body[i];
      const std::string num = value.substr(0, value.size() - 3);
      if (hex_dot_rate) {
        long units = WholeNumber(num, 16);
        ASSERT_GT(units, 0) << b.ref << ": " << body[i];
        b.dot_rate_hz = units * 10000.0;
      } else {
        char *end = nullptr;
        double mhz = std::strtod(num.c_str(), &end);
        ASSERT_TRUE(*end == '\0' && mhz > 0) << b.ref << ": " << body[i];
        ASSERT_EQ(num.find_first_not_of("0123456789."), std::string::npos) << b.ref;
        b.dot_rate_hz = mhz * 1e6;
      }
    } else if (i == 6 || i == 13) {
      EXPECT_TRUE(value == "positive" || value == "negative") << b.ref << ": " << body[i];
    } else if (i == 7) {
      ASSERT_TRUE(EndsWith(value, "Hz")) << b.ref << ": " << body[i];
      b.vlr = WholeNumber(value.substr(0, value.size() - 2), 10);
      ASSERT_GT(b.vlr, 0) << b.ref << ": " << body[i];
    } else {
      long n = WholeNumber(value, 10);
      ASSERT_GE(n, 0) << b.ref << ": " << body[i];
      if (i < 6) {
        b.h[i - 1] = n;
      } else {
        b.v[i - 8] = n;
      }
    }
  }
}

std::vector<Block> ParseKitBlocks(const KitCase &kit) {
  std::vector<Block> blocks;
  std::vector<std::string> lines = CrlfLines(ReadFile(SourcePath(kit.path)));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].compare(0, 2, "[T") != 0) {
      continue;
    }
    Block b;
    std::size_t close = lines[i].find(']');
    EXPECT_NE(close, std::string::npos) << lines[i];
    b.ref = lines[i].substr(1, close - 1);
    std::vector<std::string> body;
    for (++i; i < lines.size() && !lines[i].empty(); ++i) {
      body.push_back(lines[i]);
    }
    ParseBody(body, kit.hex_dot_rate, b);
    blocks.push_back(b);
  }
  return blocks;
}

// The kit files are CR LF text throughout and begin with their own name.
TEST(KitFiles, AreCrlfTextNamedInTheirFirstLine) {
  for (const KitCase &kit : kKits) {
    SCOPED_TRACE(kit.path);
    std::vector<std::string> lines = CrlfLines(ReadFile(SourcePath(kit.path)));
    ASSERT_FALSE(lines.empty());
    std::string name = std::string(kit.path).substr(std::string(kit.path).rfind('/') + 1);
    EXPECT_EQ(lines[0], ";File:  " + name);
  }
}

// Every block's line rate matches the rate that its dot rate and totals
// give, and its header names the block's own active size and line rate.
TEST(KitFiles, LineRateAgreesWithDotRateAndTotals) {
  for (const KitCase &kit : kKits) {
    SCOPED_TRACE(kit.path);
    std::vector<Block> blocks = ParseKitBlocks(kit);
    ASSERT_GE(blocks.size(), 5u);
    for (const Block &b : blocks) {
      SCOPED_TRACE(b.ref);
      const double htotal = b.h[0] + b.h[1] + b.h[2] + b.h[3];
      const double vtotal = b.v[0] + b.v[1] + b.v[2] + b.v[3];
      ASSERT_GT(htotal * vtotal, 0);
      const double refresh = b.dot_rate_hz / (htotal * vtotal);
      EXPECT_LT(std::fabs(refresh - static_cast<double>(b.vlr)), 1.0) << "computed " << refresh;
      const std::string mode = b.ref.substr(b.ref.find(':') + 1);
      EXPECT_EQ(mode, std::to_string(b.h[2]) + "x" + std::to_string(b.v[2]) + "x" +
                          std::to_string(b.vlr));
    }
  }
}

class KitRead : public DbTest {};

// Every resolution that a kit's monitor offers leads to the timing block of
// that very mode: width, height and line rate agree with the block text.
void ExpectResolutionsMatchTheirBlocks() {
  int checked = 0;
  std::vector<std::string> monitors;
  for (const char *m = EnumMonitorNames(1); m != nullptr; m = EnumMonitorNames(0)) {
    monitors.push_back(m);
  }
  ASSERT_GE(monitors.size(), 4u);
  for (const std::string &m : monitors) {
    SCOPED_TRACE(m);
    const char *bid = nullptr;
    const char *res = EnumResNames(m.c_str());
    const char *text = EnumTimingBlocks(m.c_str(), &bid);
    while (res != nullptr && text != nullptr) {
      std::string id = res; // WxHxR
      std::size_t last_x = id.rfind('x');
      std::string wh = id.substr(0, last_x);
      EXPECT_EQ(wh, bid);
      EXPECT_NE(std::string(text).find("had=" + wh.substr(0, wh.find('x')) + "\n"),
                std::string::npos)
          << id;
      EXPECT_NE(std::string(text).find("vad=" + wh.substr(wh.find('x') + 1) + "\n"),
                std::string::npos)
          << id;
      EXPECT_NE(std::string(text).find("vlr=" + id.substr(last_x + 1) + "Hz\n"), std::string::npos)
          << id;
      ++checked;
      res = EnumResNames(nullptr);
      text = EnumTimingBlocks(nullptr, &bid);
    }
    EXPECT_EQ(res, nullptr);
    EXPECT_EQ(text, nullptr);
  }
  EXPECT_GE(checked, 10);
}

TEST_F(KitRead, UnattendedKitHasSettingsAndGeneric800x600x60) {
  ASSERT_EQ(ReadDatFile(SourcePath(kUnattendedKit).c_str()), 1) << res_dat_err_flag;
  EXPECT_STREQ(GetBusType(), "PCI");
  EXPECT_STREQ(GetMemAddr(), "A000");
  EXPECT_STREQ(GetMemSize(), "2");
  EXPECT_STREQ(GetDefaultRes(), "800x600x60");
#ifdef RES_DAT_MEMCONFIG
  EXPECT_STREQ(GetMemConfig(), "1");
#endif
  bool generic_800x600x60 = false;
  for (const char *r = EnumResNames("Generic"); r != nullptr; r = EnumResNames(nullptr)) {
    generic_800x600x60 = generic_800x600x60 || std::string(r) == "800x600x60";
  }
  EXPECT_TRUE(generic_800x600x60);
  ExpectResolutionsMatchTheirBlocks();
}

#ifdef RES_DAT_MEMCONFIG

// This variant needs MemConfig: the interactive kit and a copy of the
// unattended kit without it are refused as inconsistent.
TEST_F(KitRead, FilesWithoutMemConfigAreRefused) {
  TempDir dir;
  std::string text = ReadFile(SourcePath(kUnattendedKit));
  std::size_t pos = text.find("MemConfig=1\r\n");
  ASSERT_NE(pos, std::string::npos);
  text.erase(pos, 13);
  std::string copy = dir.Write("RIDURIDE.DAT", text);

  EXPECT_EQ(ReadDatFile(copy.c_str()), 0);
  EXPECT_EQ(res_dat_err_flag, 2);
  FreeResDat();
  res_dat_err_flag = 0;
  EXPECT_EQ(ReadDatFile(SourcePath(kInteractiveKit).c_str()), 0);
  EXPECT_EQ(res_dat_err_flag, 2);
}

#else

TEST_F(KitRead, InteractiveKitReadsWithItsSettings) {
  ASSERT_EQ(ReadDatFile(SourcePath(kInteractiveKit).c_str()), 1) << res_dat_err_flag;
  EXPECT_STREQ(GetBusType(), "VESA");
  EXPECT_STREQ(GetMemAddr(), "A000");
  EXPECT_STREQ(GetMemSize(), "1");
  EXPECT_STREQ(GetDefaultRes(), "640x480x60");
  ExpectResolutionsMatchTheirBlocks();
}

#endif

} // namespace
