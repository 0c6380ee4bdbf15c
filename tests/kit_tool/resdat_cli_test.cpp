// The resdat program end to end: diagnostics of small files, golden output
// on both bundled kits, the writers, and the timing generators checked
// against Debian's cvt and edid-decode.
#include "cli_util.h"
#include "resdat_test_util.h"

#include "../edid_checksum.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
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
  // Each change must match a whole line ending in a newline. An empty replacement deletes that
  // line: the short-block case below drops vco=0 this way. A change whose line is not found
  // records a failure and leaves the body as it was.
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

// One run of check on a small file; status is the exit status expected, and the run's standard
// error must stay empty.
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
    // i == 0 lets the very first line be expanded even though no newline precedes it.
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
       // vlr agrees with the timing: the mode's name is what is wrong.
       "F:27: warning: mode 800x600x72 has vlr 60 Hz; the installers pick it only for a "
       "refresh of 60 [mode-refresh]\n"
       "F:31: warning: block T2:800x600x72 is 640x480 (had x vad), not 800x600 [geometry]\n"},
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
  // Each case gets a fresh scratch folder, so no case sees another's t.dat.
  for (const CheckCase &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    s.Put("t.dat", c.file);
    // The case's options follow the file name, so check must accept options after its operands.
    std::vector<std::string> args = {"check", "t.dat"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = s.Run(args);
    // Diagnostics are written to standard output; only the exit status separates errors (1) from
    // warnings (0).
    EXPECT_EQ(r.out, Expand(c.expected));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, "");
  }
}

} // namespace

namespace {

// Unlike CheckCase there is no status field: the expected status is derived from the text at the
// end of the loop.
struct ReadErrorCase {
  const char *name;
  std::string file;
  std::vector<std::string> options;
  std::string expected;
};

// What the reader refuses, at the line where it stopped, and the file's
// kit chosen by its MemConfig setting.
TEST(Check, ReaderRefusalsAndKits) {
  const std::vector<ReadErrorCase> cases = {
      {"unknown header",
       std::string(kSettings) + "[X1]\n",
       {},
       "F:6: error: section header other than [M... or [T...: \"[X1]\" [read]\n"},
      {"monitor twice",
       std::string(kSettings) + "[M0]\nname=VGA\n\n[M1]\nName=vga\n\n[T1:640x480x60]\n" + Body(),
       {},
       "F:10: error: monitor name given twice: \"Name=vga\" [read]\n"},
      {"reference to no block",
       std::string(kSettings) + "[M0]\nname=VGA\ntiming0 = T9:640x480x60\n\n",
       {},
       "F:8: error: resolution names a timing block that the file does not have: \"timing0 = "
       "T9:640x480x60\" [read]\n"},
      {"missing setting, at the last line",
       "BusType=VESA\nDefMode=640x480x60\n\n",
       {},
       "F:3: error: required setting MemSize missing [read]\n"},
      {"the unattended kit asked for",
       VgaFile(),
       {"--kit", "unattended"},
       "F:24: error: required setting MemConfig missing [read]\n"},
      // With MemConfig the file is an unattended-kit file: its dot rate is
      // hexadecimal, so 25.175 reads as 0x25 (370 kHz). vlr is the rate the
      // mode's name gives, so the clock's line is the one at fault.
      {"MemConfig makes an unattended-kit file",
       "MemConfig=1\n" + VgaFile(),
       {},
       "F:12: warning: hdr \"25.175mHz\" is more than a number; the installers read 25 (0.37 "
       "MHz) [number]\n"
       "F:12: warning: vlr 60 Hz, but 0.37 MHz over 800 x 525 gives 0.88 Hz [refresh]\n"},
      {"--kit interactive overrides", "MemConfig=1\n" + VgaFile(), {"--kit", "interactive"}, ""},
  };
  for (const ReadErrorCase &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    s.Put("t.dat", c.file);
    std::vector<std::string> args = {"check", "t.dat"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    Result r = s.Run(args);
    EXPECT_EQ(r.out, Expand(c.expected));
    // Any ": error: " line in the expected output means exit status 1; warnings alone or no output
    // mean 0.
    EXPECT_EQ(r.status, c.expected.find(": error: ") != std::string::npos ? 1 : 0) << r.err;
  }
}

TEST(Check, SeveralFilesAndUsageErrors) {
  Scratch s;
  s.Put("good.dat", VgaFile());
  s.Put("bad.dat", std::string(kSettings) + "[X]\n");
  // The missing file makes the exit status 2, yet bad.dat after it is still checked and reported,
  // so check goes on past a file it cannot open.
  Result r = s.Run({"check", "good.dat", "missing.dat", "bad.dat"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "bad.dat:6: error: section header other than [M... or [T...: \"[X]\" [read]\n");
  // rfind with position 0 tests that the message starts with this prefix; the text after it is not
  // compared.
  EXPECT_EQ(r.err.rfind("resdat: missing.dat: cannot open: ", 0), 0u) << r.err;

  // Without the unopenable file, bad.dat's read error alone gives status 1.
  r = s.Run({"check", "good.dat", "bad.dat"});
  EXPECT_EQ(r.status, 1);

  // Each of these is a usage error: no file, an unknown warning name, an unknown kit and an
  // unknown option. All exit 2 with nothing on standard output.
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"check"},
                                             {"check", "good.dat", "--no-warn", "nonsense"},
                                             {"check", "good.dat", "--kit", "other"},
                                             {"check", "good.dat", "--frobnicate"}}) {
    Result u = s.Run(args);
    EXPECT_EQ(u.status, 2) << args.back();
    EXPECT_EQ(u.out, "");
    EXPECT_EQ(u.err.rfind("resdat: check: ", 0), 0u) << u.err;
  }
}

// Both bundled kits are checked in one run with every warning enabled; any diagnostic or non-zero
// status fails it.
TEST(Check, BundledKitsAreClean) {
  Scratch s;
  Result r = s.Run({"check", cli::InteractiveKit(), cli::UnattendedKit()});
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// ---- Golden output on both kits ----

struct Kit {
  // Joined with run.second or a suffix below, the tag names the golden files under
  // tests/kit_tool/golden.
  const char *tag;  // prefix of the golden files
  std::string path; // the bundled file
  const char *file; // its name in the scratch folder
  // The monitor and mode are ones the kit has; ini uses them, and add and later tests reuse the
  // monitor.
  const char *monitor;
  const char *mode;
};

std::vector<Kit> Kits() {
  return {{"radudiva", cli::InteractiveKit(), "RADUDIVA.DAT", "Multisync 17in 1280x1024",
           "1024x768x70"},
          {"riduride", cli::UnattendedKit(), "RIDURIDE.DAT", "Generic", "800x600x60"}};
}

// Golden files are read from the source tree, not from the scratch folder.
std::string Golden(const std::string &name) {
  return cli::ReadFile(cli::SourcePath("tests/kit_tool/golden/" + name));
}

// Five runs per kit are compared byte for byte with golden files: list, list --json, modelines,
// ini and fmt -o.
TEST(Golden, ListIniFmtModelines) {
  for (const Kit &k : Kits()) {
    SCOPED_TRACE(k.tag);
    Scratch s;
    s.Put(k.file, cli::ReadFile(k.path));
    // Each run's standard output must match the golden file named by the kit's tag and the suffix.
    const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
        {{"list", k.file}, "_list.txt"},
        {{"list", "--json", k.file}, "_list.json"},
        {{"modelines", k.file}, "_modelines.txt"},
    };
    for (const auto &run : runs) {
      Result r = s.Run(run.first);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, Golden(k.tag + run.second)) << run.second;
    }
    // ini and fmt write to files given by -o, so their files are compared instead of standard
    // output.
    Result r = s.Run({"ini", k.file, "--monitor", k.monitor, "--mode", k.mode, "-o", "out.ini"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.Get("out.ini"), Golden(std::string(k.tag) + ".ini"));
    r = s.Run({"fmt", k.file, "-o", "out.dat"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(s.Get("out.dat"), Golden(std::string(k.tag) + "_fmt.dat"));
  }
}

// The JSON document read by another program than ours.
TEST(Golden, JsonReadsWithPython) {
  // The JSON's kit name, its monitor count, its total mode count and its MemSize are printed by
  // python and compared with known numbers per kit.
  if (!cli::HaveProgram("python3")) {
    GTEST_SKIP() << "python3 missing";
  }
  for (const Kit &k : Kits()) {
    Scratch s;
    s.Put(k.file, cli::ReadFile(k.path));
    int status = 0;
    // RESDAT_PATH is shell-quoted because the command line goes through a shell.
    std::string out = cli::Capture(
        s.dir(),
        cli::ShellQuote(RESDAT_PATH) + " list --json " + k.file +
            " | python3 -c 'import json,sys; d=json.load(sys.stdin); m=d[\"monitors\"]; "
            "print(d[\"kit\"], len(m), sum(len(x[\"modes\"]) for x in m), "
            "d[\"settings\"][\"MemSize\"])'",
        &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out,
              std::string(k.tag) == "radudiva" ? "interactive 4 20 1\n" : "unattended 5 25 2\n");
  }
}

} // namespace

namespace {

// ---- fmt ----

TEST(Fmt, ReadsBackToTheSameDatabaseAndIsStable) {
  // fmt's output must read back as the same data: modelines output equal, check clean, and a
  // second fmt a no-op.
  for (const Kit &k : Kits()) {
    SCOPED_TRACE(k.tag);
    Scratch s;
    s.Put(k.file, cli::ReadFile(k.path));
    ASSERT_EQ(s.Run({"fmt", k.file, "-o", "out.dat"}).status, 0);
    // The same monitors, modes, timing values and settings, as another
    // command sees them; only the labels are new.
    Result before = s.Run({"modelines", k.file});
    Result after = s.Run({"modelines", "out.dat"});
    EXPECT_EQ(after.out, before.out);
    // Only the first 15 characters of list's two outputs are compared; the full outputs are not
    // expected to match once fmt has given new labels.
    EXPECT_EQ(s.Run({"list", "out.dat"}).out.substr(0, 15),
              s.Run({"list", k.file}).out.substr(0, 15));
    EXPECT_EQ(s.Run({"check", "out.dat"}).out, "");
    // --check on a formatted file exits 0 and prints nothing; on the unformatted original it exits
    // 1 and prints the file's name.
    Result again = s.Run({"fmt", "--check", "out.dat"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "");
    Result orig = s.Run({"fmt", "--check", k.file});
    EXPECT_EQ(orig.status, 1);
    EXPECT_EQ(orig.out, std::string(k.file) + "\n");
    // --check must not write: the original copy is still byte for byte the bundled kit.
    EXPECT_EQ(s.Get(k.file), cli::ReadFile(k.path)) << "--check wrote";
  }
}

// Without -o, fmt replaces its input; the file's 0640 mode must survive the replacement.
TEST(Fmt, ReplacesTheFileInPlaceKeepingItsMode) {
  Scratch s;
  s.Put("k.dat", cli::ReadFile(cli::UnattendedKit()));
  ASSERT_EQ(chmod(s.Path("k.dat").c_str(), 0640), 0);
  Result r = s.Run({"fmt", "k.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.Get("k.dat"), Golden("riduride_fmt.dat"));
  struct stat st;
  ASSERT_EQ(stat(s.Path("k.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  int status = 0;
  // The three dot files are the scratch runner's own captures of the run's streams; any other name
  // would be a scratch file fmt left behind.
  EXPECT_EQ(cli::Capture(s.dir(), "ls -A", &status), ".stderr\n.stdin\n.stdout\nk.dat\n")
      << "a scratch file was left";
}

TEST(Fmt, RefusesWhatCannotBeWrittenBack) {
  // Both cases must exit 1 with an error naming t.dat, and leave t.dat as it was.
  const std::vector<std::pair<const char *, std::string>> cases = {
      // The library writes names unquoted; the ";" would end the name.
      {"name with a semicolon", std::string(kSettings) +
                                    "[M0]\nname=\"VGA; 14in\"\ntiming0 = T1:640x480x60\n\n" +
                                    "[T1:640x480x60]\n" + Body()},
      {"file the reader refuses", std::string(kSettings) + "[X]\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    Scratch s;
    s.Put("t.dat", c.second);
    Result r = s.Run({"fmt", "t.dat"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("resdat: t.dat: ", 0), 0u) << r.err;
    EXPECT_EQ(s.Get("t.dat"), c.second);
  }
}

// ---- add ----

int CountBlocks(const std::string &text) {
  // Counts T-section headers by the newline before them, so a header on the file's first line
  // would not be counted. Searching again from at + 1 finds each header once.
  int n = 0;
  for (std::size_t at = text.find("\n[T"); at != std::string::npos;
       at = text.find("\n[T", at + 1)) {
    ++n;
  }
  return n;
}

// Four edits on each kit, checked by block count: a new monitor with a reduced CVT mode adds one
// block, a DMT 640x480 mode the kit already has adds none, and a modeline adds one more.
TEST(Add, NewAndExistingMonitorsReuseBlocksAndCheckClean) {
  for (const Kit &k : Kits()) {
    SCOPED_TRACE(k.tag);
    Scratch s;
    s.Put(k.file, cli::ReadFile(k.path));
    int blocks = CountBlocks(s.Get(k.file));
    // --new-monitor makes "Wide 24" a new monitor; the next add names it "wide 24" without that
    // flag, so the existing monitor is expected to be found whatever the case.
    Result r = s.Run({"add", k.file, "--monitor", "Wide 24", "--new-monitor", "--cvt", "1920",
                      "1200", "60", "--reduced"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountBlocks(s.Get(k.file)), blocks + 1);
    // The DMT 640x480 block is in the kit already: it is reused.
    r = s.Run({"add", k.file, "--monitor", "wide 24", "--dmt", "640", "480", "60"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountBlocks(s.Get(k.file)), blocks + 1);
    // 108 MHz over 1800 x 1000 gives 60 Hz, which is why the mode is listed as 1600x900x60 below.
    r = s.Run({"add", k.file, "--monitor", k.monitor, "--modeline",
               "\"1600x900\" 108.00 1600 1624 1704 1800 900 901 904 1000 +hsync +vsync"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(CountBlocks(s.Get(k.file)), blocks + 2);
    // CVT's clock steps make this mode 74.23 Hz; its vlr is the 75 asked
    // for, which the installers match and the mode's name says.
    r = s.Run({"add", k.file, "--monitor", k.monitor, "--cvt", "640", "400", "75"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(s.Get(k.file).find(":640x400x75]\r\n"), std::string::npos);

    Result check = s.Run({"check", k.file});
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.status, 0);
    Result list = s.Run({"list", k.file});
    EXPECT_NE(list.out.find("monitor \"Wide 24\"\n  1920x1200x60: block T"), std::string::npos)
        << list.out;
    EXPECT_NE(list.out.find("  1600x900x60: block T"), std::string::npos);
    // Four edits, and the kit's own lines are all still there.
    std::string inserted;
    // OnlyLinesInserted compares the bundled kit with the edited file and fills inserted with the
    // lines added.
    EXPECT_TRUE(cli::OnlyLinesInserted(cli::ReadFile(k.path), s.Get(k.file), &inserted));
  }
}

// The request names the monitor in other case; the refusal quotes it as the file spells it, and
// the file is left byte for byte.
TEST(Add, RefusesAModeTheMonitorHasAndLeavesTheFile) {
  Scratch s;
  const std::string kit = cli::ReadFile(cli::InteractiveKit());
  s.Put("k.dat", kit);
  Result r = s.Run({"add", "k.dat", "--monitor", "super vga 800X600", "--dmt", "800", "600", "60"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "resdat: k.dat: the monitor \"Super VGA 800x600\" already has the mode "
                   "800x600x60\n");
  EXPECT_EQ(s.Get("k.dat"), kit);

  // With -o the edited kit goes to new.dat and the input file is only read.
  r = s.Run({"add", "k.dat", "--monitor", "New", "--new-monitor", "--dmt", "1280", "720", "60",
             "-o", "new.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.Get("k.dat"), kit) << "-o must leave FILE alone";
  // The label after the file's highest, T11.
  EXPECT_NE(s.Get("new.dat").find("name=New\r\ntiming0 = T12:1280x720x60\r\n"), std::string::npos);
}

// ---- ini ----

TEST(Ini, RefusalsLeaveOutAsItWas) {
  // Each refusal exits 1 with the exact message, and out.ini keeps its old contents: nothing is
  // written before the lookup succeeds.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--monitor", "Nobody", "--mode", "640x480x60"}, "resdat: k.dat: no monitor \"Nobody\"\n"},
      {{"--monitor", "Standard VGA 640x480", "--mode", "800x600x60"},
       "resdat: k.dat: the monitor \"Standard VGA 640x480\" has no mode \"800x600x60\"\n"},
  };
  for (const auto &c : cases) {
    Scratch s;
    s.Put("k.dat", cli::ReadFile(cli::InteractiveKit()));
    s.Put("out.ini", "old contents\n");
    // The output file is given before the monitor and mode options, so options are accepted in any
    // order.
    std::vector<std::string> args = {"ini", "k.dat", "-o", "out.ini"};
    args.insert(args.end(), c.first.begin(), c.first.end());
    Result r = s.Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.second);
    EXPECT_EQ(s.Get("out.ini"), "old contents\n");
  }
}

// The path given to -o is kept as typed in the ini's second line, not normalised, while the file
// itself lands in sub/x.ini.
TEST(Ini, SecondLineNamesOutAsGiven) {
  Scratch s;
  s.Put("k.dat", cli::ReadFile(cli::InteractiveKit()));
  ASSERT_EQ(mkdir(s.Path("sub").c_str(), 0755), 0);
  Result r = s.Run({"ini", "k.dat", "--monitor", "super vga 800x600", "--mode", "800x600x56", "-o",
                    "sub/../sub/x.ini"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string ini = s.Get("sub/x.ini");
  // 21 characters cover "; ", the 16-character path, CRLF and the first character of the third
  // line, which must also be ';'.
  EXPECT_EQ(ini.substr(ini.find("\r\n") + 2, 21), "; sub/../sub/x.ini\r\n;");
  EXPECT_NE(ini.find("Monitor=Super VGA 800x600\r\n"), std::string::npos);
  EXPECT_NE(ini.find("[800x600]\r\nhdr=36.00mHz\r\n"), std::string::npos);
  int status = 0;
  // Only x.ini is in sub/: no scratch file is left beside the output.
  EXPECT_EQ(cli::Capture(s.dir(), "ls -A sub", &status), "x.ini\n");
}

// ---- mode ----

TEST(Mode, BodiesForBothKits) {
  // mode prints the body with LF line ends on standard output, where the kit files get CRLF.
  Scratch s;
  Result r = s.Run({"mode", "--dmt", "640", "480", "60"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kVgaBody);
  // The unattended kit: hexadecimal in 10 kHz units, 25.175 MHz is 2517.
  r = s.Run({"mode", "--dmt", "640", "480", "60", "--kit", "unattended"});
  EXPECT_EQ(r.out, Body({{"hdr=25.175mHz", "hdr=9D5mHz"}}));
  // A modeline with its leading "Modeline" word and name is accepted, and gives the same body as
  // --dmt.
  r = s.Run({"mode", "--modeline",
             "Modeline \"x\" 25.175 640 656 752 800 480 490 492 525 -hsync -vsync"});
  EXPECT_EQ(r.out, kVgaBody);
}

TEST(Mode, UsageAndRefusals) {
  // A malformed command line exits 2, while a well-formed request that cannot be met exits 1.
  // Either way nothing goes to standard output and the message starts with "resdat: ".
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"mode"}, 2},
      {{"mode", "--dmt", "640", "480"}, 2},
      {{"mode", "--dmt", "640", "480", "60", "--cvt", "640", "480", "60"}, 2},
      {{"mode", "--dmt", "640", "480", "sixty"}, 2},
      {{"mode", "--dmt", "640", "480", "60", "--reduced"}, 2},
      {{"mode", "--dmt", "640", "480", "60", "--kit", "other"}, 2},
      {{"mode", "--dmt", "641", "480", "60"}, 1},
      {{"mode", "--modeline", "25.175 640 656 752"}, 1},
      {{"mode", "--modeline", "25.175 640 656 752 800 480 490 492 525 Interlace"}, 1},
  };
  Scratch s;
  for (const auto &c : cases) {
    Result r = s.Run(c.first);
    EXPECT_EQ(r.status, c.second) << c.first.back() << ": " << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("resdat: ", 0), 0u);
  }
}

// ---- CVT against Debian's cvt ----

// The nine numbers and two polarities of a modeline, from any program.
std::string ModelineNumbers(const std::string &line) {
  // The first two words, the keyword and the quoted name, are skipped, so the name must be a
  // single word. The next eleven words are the clock, the eight timing numbers and the two
  // polarities.
  std::istringstream in(line);
  std::string word, out;
  in >> word >> word; // Modeline "name"
  // Only the first eleven words after the name are taken, so any lines after the first modeline
  // are ignored.
  for (int i = 0; i < 11 && in >> word; ++i) {
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

// For each kit and each case, a CVT block is added to a new monitor named "CVT". Its modeline from
// resdat's modelines must equal what the cvt program prints.
TEST(Cvt, ModelinesOfAddedBlocksEqualCvt) {
  if (!cli::HaveProgram("cvt")) {
    GTEST_SKIP() << "cvt (Debian xcvt) missing";
  }
  struct Case {
    const char *w, *h, *r;
    bool reduced;
  };
  const std::vector<Case> cases = {{"1920", "1080", "60", false}, {"1280", "1024", "75", false},
                                   {"800", "600", "85", false},   {"1024", "768", "50", false},
                                   {"1920", "1080", "60", true},  {"2560", "1440", "120", true},
                                   {"1366", "768", "60", false}};
  for (const char *kit : {"interactive", "unattended"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(kit) + " " + c.w + "x" + c.h + "@" + c.r + (c.reduced ? " -r" : ""));
      Scratch s;
      s.Put("k.dat", cli::ReadFile(std::string(kit) == "interactive" ? cli::InteractiveKit()
                                                                     : cli::UnattendedKit()));
      // --new-monitor keeps each case's mode on a monitor of its own, so modelines --monitor cvt
      // prints just this mode.
      std::vector<std::string> args = {"add",   "k.dat", "--monitor", "CVT", "--new-monitor",
                                       "--cvt", c.w,     c.h,         c.r};
      if (c.reduced) {
        args.push_back("--reduced");
      }
      Result r = s.Run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      // The monitor is asked for as "cvt" while it was added as "CVT", so modelines must match
      // names whatever the case.
      Result lines = s.Run({"modelines", "k.dat", "--monitor", "cvt"});
      ASSERT_EQ(lines.status, 0);
      // Everything before the first "Modeline" word is dropped, leaving resdat's modeline line to
      // compare.
      std::string ours = lines.out.substr(lines.out.find("Modeline"));
      int status = 0;
      std::string theirs = cli::Capture(s.dir(),
                                        std::string("cvt ") + (c.reduced ? "-r " : "") + c.w + " " +
                                            c.h + " " + c.r + " | grep Modeline",
                                        &status);
      ASSERT_EQ(status, 0);
      // Only the numbers are compared; the two programs name their modes differently.
      EXPECT_EQ(ModelineNumbers(ours), ModelineNumbers(theirs)) << ours << theirs;
    }
  }
}

// ---- GTF against edid-decode ----

// The numbers of a timing body as resdattest::FoldedNumbers writes them:
// the clock in kHz (the unattended kit's hdr is in 10 kHz units).
std::string BodyNumbers(const std::string &body, bool unattended) {
  // Worked example with kVgaBody: hdr "25.175" gives 25175 kHz and the output is "25175 kHz 640
  // 656 752 800 480 490 492 525 -h -v". In the unattended kit hdr is hex, so "9D5" gives 2517 × 10
  // = 25170 kHz.
  std::map<std::string, std::string> v;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    std::size_t eq = line.find('=');
    if (eq != std::string::npos) {
      v[line.substr(0, eq)] = line.substr(eq + 1);
    }
  }
  // The last three characters are dropped, so every hdr value must end in exactly three characters
  // of unit.
  std::string hdr = v["hdr"].substr(0, v["hdr"].size() - 3); // without "mHz"
  // lround guards against 25.175 * 1000 coming out just under 25175 in floating point and being
  // cut to 25174.
  long khz = unattended ? std::stol(hdr, nullptr, 16) * 10 : std::lround(std::stod(hdr) * 1000);
  int had = std::stoi(v["had"]), hfp = std::stoi(v["hfp"]), hsp = std::stoi(v["hsp"]);
  int hbp = std::stoi(v["hbp"]), vad = std::stoi(v["vad"]), vfp = std::stoi(v["vfp"]);
  int vsp = std::stoi(v["vsp"]), vbp = std::stoi(v["vbp"]);
  std::ostringstream s;
  // The sums are the running edges of the modeline: active, then front porch, sync and back porch.
  // Any polarity word other than "positive" prints as negative.
  s << khz << " kHz " << had << " " << had + hfp << " " << had + hfp + hsp << " "
    << had + hfp + hsp + hbp << " " << vad << " " << vad + vfp << " " << vad + vfp + vsp << " "
    << vad + vfp + vsp + vbp << (v["hp"] == "positive" ? " +h" : " -h")
    << (v["vp"] == "positive" ? " +v" : " -v");
  return s.str();
}

// mode --gtf gives edid-decode --gtf's timing (the default curve), in both
// kits: the interactive kit's hdr to the kHz, the unattended kit's in its
// 10 kHz units; vlr is the rate asked for, rounded.
TEST(Gtf, ModeEqualsEdidDecode) {
  // Each case is run through edid-decode once and compared against resdat's mode --gtf for both
  // kits.
  if (!cli::HaveProgram("edid-decode")) {
    GTEST_SKIP() << "edid-decode missing";
  }
  struct Case {
    const char *w, *h, *r;
    const char *vlr;
  };
  const Case cases[] = {
      {"1024", "768", "60", "60"},    {"800", "600", "85", "85"},   {"640", "400", "70", "70"},
      {"1366", "768", "60", "60"},    {"1920", "1080", "75", "75"}, {"640", "480", "59.94", "60"},
      {"1280", "1024", "100", "100"}, {"2560", "1440", "30", "30"}, {"720", "400", "88", "88"},
      {"1600", "1200", "72.5", "73"}, {"3840", "2160", "24", "24"}, {"1152", "864", "75", "75"},
  };
  Scratch s;
  for (const Case &c : cases) {
    std::string theirs;
    // edid-decode -L prints its timing in the long form that ParseLongTimings reads; exactly one
    // timing is expected.
    ASSERT_EQ(resdattest::ProgramOutput(std::string("edid-decode -L --gtf w=") + c.w + ",h=" + c.h +
                                            ",fps=" + c.r,
                                        &theirs),
              0);
    std::vector<resdattest::LongTiming> got = resdattest::ParseLongTimings(theirs);
    ASSERT_EQ(got.size(), 1u) << theirs;
    for (bool unattended : {false, true}) {
      SCOPED_TRACE(std::string(c.w) + "x" + c.h + "@" + c.r + (unattended ? " unattended" : ""));
      std::vector<std::string> args = {"mode", "--gtf", c.w, c.h, c.r};
      if (unattended) {
        args.insert(args.end(), {"--kit", "unattended"});
      }
      Result r = s.Run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      // Fourteen lines: one for each timing value of a block.
      EXPECT_EQ(cli::Lines(r.out).size(), 14u) << r.out;
      // The unattended kit stores the clock in 10 kHz steps, so the last kHz digit of
      // edid-decode's clock is dropped: 64109 kHz becomes 64100.
      resdattest::LongTiming want = got[0];
      if (unattended) {
        want.clock_khz = want.clock_khz / 10 * 10;
      }
      EXPECT_EQ(BodyNumbers(r.out, unattended), resdattest::FoldedNumbers(want)) << theirs;
      // vlr is the asked-for rate rounded: 59.94 gives 60 and 72.5 gives 73.
      EXPECT_NE(r.out.find(std::string("\nvlr=") + c.vlr + "Hz\n"), std::string::npos) << r.out;
    }
  }
  // Where GTF leaves no room for the sync (edid-decode prints a negative
  // front porch), nothing is printed.
  Result r = s.Run({"mode", "--gtf", "320", "240", "60"});
  // A rate the generator cannot meet is a refusal, status 1, while the three commands after this
  // are usage errors, status 2.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "resdat: --gtf: GTF gives no usable mode for 320x240 (its sync lies outside "
                   "the blanking)\n");
  // Each is refused as usage: a missing rate, --reduced with GTF, and two generators in one
  // command.
  for (const std::vector<std::string> &bad :
       {std::vector<std::string>{"mode", "--gtf", "1024", "768"},
        {"mode", "--gtf", "1024", "768", "60", "--reduced"},
        {"mode", "--gtf", "1024", "768", "60", "--cvt", "1024", "768", "60"}}) {
    EXPECT_EQ(s.Run(bad).status, 2) << bad.size();
  }
}

// add --gtf puts the block in; list shows the clock the installers store
// and says so in a note where the file's hdr is finer; check is clean.
TEST(Gtf, AddedBlockListsWhatTheInstallersStore) {
  // The same GTF request as the mode test, but added to each kit and read back through list and
  // check.
  for (const Kit &k : Kits()) {
    SCOPED_TRACE(k.tag);
    Scratch s;
    s.Put(k.file, cli::ReadFile(k.path));
    Result r =
        s.Run({"add", k.file, "--monitor", "GTF", "--new-monitor", "--gtf", "1024", "768", "60"});
    ASSERT_EQ(r.status, 0) << r.err;
    Result check = s.Run({"check", k.file});
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.status, 0);
    Result list = s.Run({"list", k.file});
    std::size_t at = list.out.find("monitor \"GTF\"\n  1024x768x60: block T");
    ASSERT_NE(at, std::string::npos) << list.out;
    // The slice runs from the GTF monitor's header up to the settings section that follows the
    // monitors in list's output.
    std::string two = list.out.substr(at, list.out.find("\nsettings\n") - at);
    EXPECT_NE(two.find(", 64.10 MHz, 47.69 kHz, "), std::string::npos) << two;
    bool interactive = std::string(k.tag) == "radudiva";
    // The note appears only for the interactive kit, whose hdr can hold 64.109 MHz; the unattended
    // kit's hdr already is in 10 kHz steps.
    EXPECT_EQ(two.find("\n    note: the dot clock 64.109 MHz is stored as 64.10 MHz (in steps of "
                       "10 kHz)") != std::string::npos,
              interactive)
        << two;
  }
}

// The note stands once per block, where its hdr says more than the
// installers store or other than they store; the JSON has it on each mode.
TEST(List, NotesAClockFinerThanTheInstallersStore) {
  // Two monitors, A and B, use the same block T1, so a block note is printed once in the text
  // listing and twice in the JSON, once per mode.
  struct Case {
    const char *hdr;
    const char *note; // "" for none
  } cases[] = {
      {"25.175", "the dot clock 25.175 MHz is stored as 25.17 MHz (in steps of 10 kHz)"},
      {"25.17", ""},
      {"36.00", ""},
      {"36", ""},
      {"36.0009", ""}, // below a kHz: nothing the installers lose
      {"23.352", "the dot clock 23.352 MHz is stored as 23.35 MHz (in steps of 10 kHz)"},
      {"1.15", "the dot clock 1.15 MHz is stored as 1.14 MHz (in steps of 10 kHz)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hdr);
    Scratch s;
    // Only the hdr line of the VGA body is replaced, with the case's value in MHz.
    s.Put("t.dat", std::string(kSettings) +
                       "[M0]\nname=A\ntiming0 = T1:640x480x60\n\n[M1]\nname=B\n"
                       "timing0 = T1:640x480x60\n\n[T1:640x480x60]\n" +
                       Body({{"hdr=25.175mHz", std::string("hdr=") + c.hdr + "mHz"}}));
    Result r = s.Run({"list", "t.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string note = std::string("    note: ") + c.note + "\n";
    std::size_t at = r.out.find("    note: ");
    // An empty note means no note line may appear at all.
    if (*c.note == '\0') {
      EXPECT_EQ(at, std::string::npos) << r.out;
    } else {
      // Under the first mode that uses the block, and only there.
      EXPECT_NE(r.out.find("-vsync\n" + note + "monitor \"B\""), std::string::npos) << r.out;
      // Searching again after the first note proves that B's mode carries none.
      EXPECT_EQ(r.out.find("    note: ", at + 1), std::string::npos) << r.out;
    }
    Result json = s.Run({"list", "t.dat", "--json"});
    std::size_t notes = 0;
    for (std::size_t i = json.out.find("\"note\""); i != std::string::npos;
         i = json.out.find("\"note\"", i + 1)) {
      ++notes;
    }
    // In the JSON each mode using the block carries the note, so two modes give two.
    EXPECT_EQ(notes, *c.note == '\0' ? 0u : 2u) << json.out;
  }
  // The unattended kit's hdr is in 10 kHz units: nothing finer to say.
  Scratch s;
  // The bundled unattended kit is listed as it is; no "note:" may appear anywhere in its output.
  s.Put("k.dat", cli::ReadFile(cli::UnattendedKit()));
  EXPECT_EQ(s.Run({"list", "k.dat"}).out.find("note:"), std::string::npos);
}

// ---- edid ----

// A 128-byte EDID base block: "Test Mon", a detailed 1920x1080 at 60 Hz
// (148.5 MHz), the established 640x480 at 60 Hz and the standard 1280x1024
// at 60 Hz, with its checksum.
std::string TestEdid() {
  // The first ten bytes are set here and the rest start at zero; the eight-byte EDID header comes
  // first.
  unsigned char e[128] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x10, 0xAC};
  // Bytes 18 and 19 give EDID version 1.3.
  e[18] = 1;
  e[19] = 3;
  e[20] = 0x80;
  e[35] = 0x20; // 640x480 at 60 Hz
  e[38] = 0x81; // 1280 wide, 5:4, 60 Hz
  e[39] = 0x80;
  // The seven standard timing slots after the first are filled with 0x01 pairs, the EDID
  // standard's mark of an unused slot.
  for (int i = 40; i < 54; ++i) {
    e[i] = 0x01;
  }
  const unsigned char dtd[18] = {0x02, 0x3A, 0x80, 0x18, 0x71, 0x38, 0x2D, 0x40, 0x58,
                                 0x2C, 0x45, 0x00, 0,    0,    0,    0,    0,    0x1E};
  // The detailed timing goes in the first of the four 18-byte descriptors, at offset 54.
  std::copy(dtd, dtd + 18, e + 54);
  // The name descriptor (tag 0xFC) ends its text with a newline and pads with spaces, as EDID
  // requires for names shorter than 13 characters.
  const unsigned char name[18] = {0,   0,   0,   0xFC, 0,    'T', 'e', 's', 't',
                                  ' ', 'M', 'o', 'n',  '\n', ' ', ' ', ' ', ' '};
  std::copy(name, name + 18, e + 72);
  // The last two descriptors, at 90 and 108, get only their tag byte set.
  for (int d : {90, 108}) {
    e[d + 3] = 0x10; // dummy descriptors
  }
  // The checksum is set after every other byte; the bad-checksum case below relies on any later
  // change breaking it.
  SetEdidChecksum(e);
  return std::string(reinterpret_cast<const char *>(e), sizeof e);
}

// The EDID becomes a monitor section with one block per mode: the established, then the standard,
// then the detailed timing, labelled T0 to T2.
TEST(Edid, PrintsAMonitorSectionThatReadsBack) {
  Scratch s;
  s.Put("e.bin", TestEdid());
  Result r = s.Run({"edid", "e.bin"});
  ASSERT_EQ(r.status, 0) << r.err;
  // edid prints with LF line ends, which is why the section can be pasted under kSettings and
  // checked.
  const std::string section = "[M0]\nname=Test Mon\ntiming0 = T0:640x480x60\n"
                              "timing1 = T1:1280x1024x60\ntiming2 = T2:1920x1080x60\n\n";
  EXPECT_NE(r.out.find(section), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[T2:1920x1080x60]\nhdr=148.50mHz\nhsp=44\nhbp=148\nhad=1920\n"),
            std::string::npos);
  // Pasted under the settings it is a file that checks clean.
  s.Put("t.dat", std::string(kSettings) + r.out);
  // DefMode's warning is turned off; the file is otherwise expected to be free of any other
  // warning or error.
  Result check = s.Run({"check", "t.dat", "--no-warn", "defmode"});
  EXPECT_EQ(check.out, "");
  EXPECT_EQ(check.status, 0);
  // --name, the unattended kit, and a hex dump on standard input.
  int status = 0;
  // od prints the EDID as hex bytes, the form read from standard input when the file name is "-".
  std::string dump = cli::Capture(s.dir(), "od -An -tx1 -v e.bin", &status);
  // In the unattended kit 148.5 MHz is written in hexadecimal 10 kHz units.
  r = s.Run({"edid", "-", "--name", "Other", "--kit", "unattended"}, dump);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("name=Other\n"), std::string::npos);
  EXPECT_NE(r.out.find("[T2:1920x1080x60]\nhdr=3A02mHz\n"), std::string::npos);
}

// --add-to puts the EDID's monitor into the unattended kit, then checks the edit against the kit,
// against modelines and against edid-decode.
TEST(Edid, AddToMatchesEdidDecode) {
  Scratch s;
  s.Put("e.bin", TestEdid());
  s.Put("k.dat", cli::ReadFile(cli::UnattendedKit()));
  Result r = s.Run({"edid", "e.bin", "--add-to", "k.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The monitor and its new blocks go in as lines of their own.
  std::string inserted;
  EXPECT_TRUE(
      cli::OnlyLinesInserted(cli::ReadFile(cli::UnattendedKit()), s.Get("k.dat"), &inserted));
  // The new monitor is the first inserted line, labelled M5, and its mode reuses the label T1.
  EXPECT_EQ(inserted.rfind("[M5]\r\nname=Test Mon\r\ntiming0 = T1:640x480x60\r\n", 0), 0u)
      << inserted;
  // The monitor is found by the name the EDID gives it, "Test Mon".
  Result lines = s.Run({"modelines", "k.dat", "--monitor", "Test Mon"});
  EXPECT_NE(lines.out.find("Modeline \"1920x1080x60\" 148.50 1920 2008 2052 2200 1080 1084 1089 "
                           "1125 +hsync +vsync\n"),
            std::string::npos)
      << lines.out;
  EXPECT_EQ(s.Run({"check", "k.dat"}).out, "");
  // Adding the same monitor again is refused, by its name in any case,
  // naming the monitor as the file spells it.
  const std::string before = s.Get("k.dat");
  // One plus the newlines before the monitor's header is its 1-based line, which the refusal
  // cites.
  const long line = 1 + std::count(before.begin(), before.begin() + before.find("[M5]\r\n"), '\n');
  // An empty name runs without --name, so the EDID's own name is used; "TEST MON" shows that a
  // name differing only in case is refused too.
  for (const char *name : {"", "TEST MON"}) {
    std::vector<std::string> args = {"edid", "e.bin", "--add-to", "k.dat"};
    if (*name != '\0') {
      args.insert(args.end(), {"--name", name});
    }
    r = s.Run(args);
    EXPECT_EQ(r.status, 1);
    // Both refusals quote the monitor as the file spells it and leave k.dat byte for byte.
    EXPECT_EQ(r.err, "resdat: k.dat: the file already has the monitor \"Test Mon\" (line " +
                         std::to_string(line) +
                         "); --name NAME adds the EDID's modes as another monitor\n");
    EXPECT_EQ(s.Get("k.dat"), before);
  }
  // The notes say what the installers store of a finer clock, as list says
  // it of the file.
  r = s.Run({"edid", "e.bin"});
  // Printed to standard output, the note is a ';' comment line inside the section.
  const std::string note = "the dot clock 25.175 MHz is stored as 25.17 MHz (in steps of 10 kHz)";
  EXPECT_NE(r.out.find("; 640x480x60: " + note + "\n"), std::string::npos) << r.out;
  s.Put("i.dat", cli::ReadFile(cli::InteractiveKit()));
  // With --add-to the note goes to standard error, prefixed by the EDID file's name, and the
  // edited kit's list carries it as a block note.
  r = s.Run({"edid", "e.bin", "--add-to", "i.dat"});
  EXPECT_NE(r.err.find("resdat: e.bin: 640x480x60: " + note + "\n"), std::string::npos) << r.err;
  EXPECT_NE(s.Run({"list", "i.dat"}).out.find("    note: " + note + "\n"), std::string::npos);

  if (!cli::HaveProgram("edid-decode")) {
    GTEST_SKIP() << "edid-decode missing";
  }
  // Every detailed timing that edid-decode prints is a block with its numbers.
  int status = 0;
  std::string decoded = cli::Capture(s.dir(), "edid-decode e.bin", &status);
  // Each match holds the size, refresh and clock, then the horizontal and vertical porches, syncs
  // and polarities of one DTD in edid-decode's output.
  std::regex dtd(R"(DTD \d+:\s+(\d+)x(\d+)\s+([\d.]+) Hz.*?([\d.]+) MHz\s*\n\s*Hfront\s+(\d+) )"
                 R"(Hsync\s+(\d+) Hback\s+(\d+) Hpol ([PN])\s*\n\s*Vfront\s+(\d+) Vsync\s+(\d+) )"
                 R"(Vback\s+(\d+) Vpol ([PN]))");
  int found = 0;
  for (std::sregex_iterator it(decoded.begin(), decoded.end(), dtd), end; it != end; ++it) {
    const std::smatch &m = *it;
    ++found;
    // The groups are summed into modeline edges as BodyNumbers does, so the line can be found in
    // modelines' output.
    int w = std::stoi(m[1]), h = std::stoi(m[2]);
    int hfp = std::stoi(m[5]), hs = std::stoi(m[6]), hb = std::stoi(m[7]);
    int vfp = std::stoi(m[9]), vs = std::stoi(m[10]), vb = std::stoi(m[11]);
    char clock[32];
    // The clock is printed to two decimals, as the modelines line writes it.
    std::snprintf(clock, sizeof clock, "%.2f", std::stod(m[4]));
    std::ostringstream want;
    want << clock << " " << w << " " << w + hfp << " " << w + hfp + hs << " " << w + hfp + hs + hb
         << " " << h << " " << h + vfp << " " << h + vfp + vs << " " << h + vfp + vs + vb << " "
         << (m[8] == "P" ? "+" : "-") << "hsync " << (m[12] == "P" ? "+" : "-") << "vsync";
    EXPECT_NE(lines.out.find(want.str()), std::string::npos) << want.str() << "\n" << lines.out;
  }
  // The test EDID has one detailed timing, so exactly one DTD must be matched; no match would fail
  // here rather than pass silently.
  EXPECT_EQ(found, 1) << decoded;
}

// Three faults: a block cut to 100 bytes, a header byte zeroed, and the last byte (the checksum)
// off by one. Each is refused with exit status 1, nothing on standard output and a message naming
// the fault.
TEST(Edid, BadEdidsAreRefusedByTheirFault) {
  std::string good = TestEdid();
  std::string bad_header = good;
  // Byte 1 of the header must be 0xFF; zeroing it leaves the checksum wrong too, so the header
  // must be what the message names.
  bad_header[1] = 0x00;
  std::string bad_sum = good;
  // Adding one to the last byte breaks only the checksum.
  bad_sum[127] = static_cast<char>(bad_sum[127] + 1);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {good.substr(0, 100), "short"}, {bad_header, "header"}, {bad_sum, "checksum"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.second);
    Scratch s;
    s.Put("e.bin", c.first);
    Result r = s.Run({"edid", "e.bin"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("resdat: e.bin: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.second), std::string::npos) << r.err;
  }
}

// ---- The program ----

TEST(Program, HelpVersionAndUnknownCommands) {
  // --help lists each command as two spaces, the name and a space; each command's own --help
  // starts with its usage line and exits 0.
  Scratch s;
  Result r = s.Run({"--help"});
  EXPECT_EQ(r.status, 0);
  // The list must name all eight commands tested in this file.
  for (const char *command : {"check", "list", "ini", "fmt", "mode", "add", "modelines", "edid"}) {
    EXPECT_NE(r.out.find(std::string("  ") + command + " "), std::string::npos) << command;
    Result h = s.Run({command, "--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind(std::string("usage: resdat ") + command, 0), 0u) << h.out;
  }
  // --version exits 0 and starts with the program's name.
  r = s.Run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("resdat ", 0), 0u);
  // An unknown command exits 2 with an exact message pointing to --help.
  r = s.Run({"frobnicate"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "resdat: frobnicate: no such command (resdat --help lists them)\n");
  // No command at all is a usage error too, status 2.
  r = s.Run({});
  EXPECT_EQ(r.status, 2);
}

} // namespace
