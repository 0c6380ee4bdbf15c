// The resdat program end to end: diagnostics of small files, golden output
// on both bundled kits, the writers, and the timing generators checked
// against Debian's cvt and edid-decode.
#include "cli_util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <regex>
#include <sstream>

namespace {

using cli::Result;
using cli::Scratch;

// The 640x480 at 60 Hz block of the interactive kit, line by line.
const char kVgaBody[] = "hdr=25.175mHz\n"
                        "hsp=96\n"
                        "hbp=48\n"
                        "had=640\n"
                        "hfp=16\n"
                        "hco=0\n"
                        "hp=negative\n"
                        "vlr=60Hz\n"
                        "vsp=2\n"
                        "vbp=33\n"
                        "vad=480\n"
                        "vfp=10\n"
                        "vco=0\n"
                        "vp=negative\n";

// The VGA body with some lines replaced: {"hp=negative", "hp=pos"}.
std::string Body(const std::vector<std::pair<std::string, std::string>> &changes = {}) {
  std::string b = kVgaBody;
  for (const auto &c : changes) {
    std::size_t at = b.find(c.first + "\n");
    EXPECT_NE(at, std::string::npos) << c.first;
    if (at != std::string::npos) {
      b.replace(at, c.first.size() + 1, c.second.empty() ? "" : c.second + "\n");
    }
  }
  return b;
}

// Settings on lines 1 to 4, an empty line 5.
const char kSettings[] = "BusType=VESA\nMemAddr=A000\nDefMode=640x480x60\nMemSize=1\n\n";

// Lines 6 to 9: one monitor with the VGA mode; lines 10 to 24: its block.
std::string VgaFile(const std::string &body = Body()) {
  return std::string(kSettings) + "[M0]\nname=VGA\ntiming0 = T1:640x480x60\n\n" +
         "[T1:640x480x60]\n" + body;
}

struct CheckCase {
  const char *name;
  std::string file;
  std::vector<std::string> options;
  int status;
  std::string expected; // standard output, with F for the file name
};

// F at the start of a line stands for the file's name.
std::string Expand(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool line_start = i == 0 || text[i - 1] == '\n';
    out += line_start && text[i] == 'F' ? std::string("t.dat") : std::string(1, text[i]);
  }
  return out;
}

TEST(Check, TableOfSmallFiles) {
  const std::vector<CheckCase> cases = {
      {"clean", VgaFile(), {}, 0, ""},
      {"refresh",
       VgaFile(Body({{"vlr=60Hz", "vlr=72Hz"}})),
       {"--no-warn", "mode-refresh"},
       0,
       "F:18: warning: vlr 72 Hz, but 25.17 MHz over 800 x 525 gives 59.93 Hz [refresh]\n"},
      {"geometry and mode refresh",
       std::string(kSettings) + "[M0]\nname=VGA\ntiming0 = T1:640x480x60\ntiming1 = " +
           "T2:800x600x72\n\n[T1:640x480x60]\n" + Body() + "\n[T2:800x600x72]\n" + Body(),
       {"--no-warn", "refresh"},
       0,
       "F:27: warning: block T2:800x600x72 is 640x480 (had x vad), not 800x600 [geometry]\n"
       "F:27: warning: mode 800x600x72 has vlr 60 Hz; the installers pick it only for a "
       "refresh of 60 [mode-refresh]\n"},
      {"polarity",
       VgaFile(Body({{"hp=negative", "hp= positive"}, {"vp=negative", "vp=POSITIVE "}})),
       {},
       0,
       "F:17: warning: hp \" positive\" is neither positive nor negative; the installers read "
       "it as negative [polarity]\n"},
      {"unused block, defmode, empty monitor",
       "BusType=VESA\nMemAddr=A000\nDefMode=800x600x60\nMemSize=1\n\n[M0]\nname=VGA\n"
       "timing0 = T1:640x480x60\n\n[M1]\nname=Nothing\n\n[T1:640x480x60]\n" +
           Body() + "\n[T2:640x480x60]\n" + Body(),
       {},
       0,
       "F:3: warning: DefMode \"800x600x60\" is offered by no monitor [defmode]\n"
       "F:10: warning: monitor \"Nothing\" offers no modes [empty-monitor]\n"
       "F:29: warning: timing block T2:640x480x60 is used by no monitor [unused-block]\n"},
      {"duplicate mode",
       std::string(kSettings) + "[M0]\nname=VGA\ntiming0 = T1:640x480x60\n" +
           "timing1 = t2:640X480x60\n\n[T1:640x480x60]\n" + Body() + "\n[T2:640x480x60]\n" +
           Body({{"hp=negative", "hp=positive"}}),
       {},
       0,
       "F:9: warning: monitor \"VGA\" offers mode 640X480x60 again (first at line 8); the "
       "installers only reach the first [duplicate-mode]\n"},
      {"silenced", VgaFile(Body({{"hp=negative", "hp=minus"}})), {"--no-warn", "polarity"}, 0, ""},
      {"short block",
       VgaFile(Body({{"vco=0", ""}, {"vp=negative", "vp negative"}})),
       {},
       1,
       "F:10: error: timing block T1:640x480x60 holds 12 of the 14 timing values "
       "[short-block]\n"},
  };
  for (const CheckCase &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    s.Put("t.dat", c.file);
    std::vector<std::string> args = {"check", "t.dat"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = s.Run(args);
    EXPECT_EQ(r.out, Expand(c.expected));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

} // namespace
