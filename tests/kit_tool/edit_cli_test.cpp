// resdat's edits keep the user's file: golden files of add, fmt and the
// refusal of an unknown monitor, on the bundled kits and on a file kept by
// hand (comments, CR LF, odd spacing and labels, a trailing Ctrl-Z); and
// check's warnings for typos, each at the line of the faulty value.
#include "cli_util.h"

#include <gtest/gtest.h>

namespace {

using cli::Result;
using cli::Scratch;

std::string Golden(const std::string &name) {
  return cli::ReadFile(cli::SourcePath("tests/kit_tool/golden/" + name));
}

std::string WithoutCr(const std::string &text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      out += text[i];
    }
  }
  return out;
}

struct EditCase {
  const char *name;
  std::string input;             // the file before
  std::vector<std::string> args; // after "FILE"
  std::string golden;            // the file after
};

TEST(Edit, AddInsertsItsLinesAndKeepsEveryOtherByte) {
  const std::string hand = Golden("hand_kept.dat");
  const std::vector<EditCase> cases = {
      // A mode for a monitor that has it not: its line after the monitor's
      // last, spelled like it; the new block after the last block, before
      // the Ctrl-Z, with the label after the highest number (T3).
      {"hand-kept file, existing monitor",
       hand,
       {"--monitor", "desk 17", "--dmt", "1024", "768", "60"},
       Golden("hand_kept_add.dat")},
      // A new monitor after the last monitor section; the 800x600 block is
      // the file's own, so no block is added.
      {"hand-kept file, new monitor",
       hand,
       {"--monitor", "Lobby", "--new-monitor", "--dmt", "800", "600", "60"},
       Golden("hand_kept_new.dat")},
      {"interactive kit, existing monitor",
       cli::ReadFile(cli::InteractiveKit()),
       {"--monitor", "Multisync 17in 1280x1024", "--cvt", "1600", "900", "60", "--reduced"},
       Golden("radudiva_add.dat")},
      {"unattended kit, new monitor",
       cli::ReadFile(cli::UnattendedKit()),
       {"--monitor", "Zulvo 21", "--new-monitor", "--dmt", "1280", "1024", "85"},
       Golden("riduride_add.dat")},
  };
  for (const EditCase &c : cases) {
    // The same edit of the file with LF line ends gives LF lines.
    for (bool lf : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (lf ? ", LF" : ", CR LF"));
      Scratch s;
      const std::string before = lf ? WithoutCr(c.input) : c.input;
      const std::string want = lf ? WithoutCr(c.golden) : c.golden;
      s.Put("k.dat", before);
      std::vector<std::string> args = {"add", "k.dat"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Result r = s.Run(args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      const std::string after = s.Get("k.dat");
      EXPECT_EQ(after, want);
      std::string inserted;
      EXPECT_TRUE(cli::OnlyLinesInserted(before, after, &inserted));
      EXPECT_NE(inserted, "");
      Result check = s.Run({"check", "k.dat"});
      EXPECT_EQ(check.out, "");
      EXPECT_EQ(check.status, 0);
    }
  }
}

TEST(Edit, FmtKeepsEveryCommentBeforeItsRecord) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {cli::SourcePath("tests/kit_tool/golden/hand_kept.dat"), "hand_kept_fmt.dat"},
      {cli::InteractiveKit(), "radudiva_fmt.dat"},
      {cli::UnattendedKit(), "riduride_fmt.dat"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.first);
    Scratch s;
    const std::string before = cli::ReadFile(c.first);
    s.Put("k.dat", before);
    Result r = s.Run({"fmt", "k.dat", "-o", "out.dat"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string after = s.Get("out.dat");
    EXPECT_EQ(after, Golden(c.second));
    // Every comment line of the file is there, in the same order.
    std::string comments_before, comments_after;
    for (const std::string &line : cli::Lines(WithoutCr(before))) {
      if (line.find_first_not_of(" \t") != std::string::npos &&
          line[line.find_first_not_of(" \t")] == ';') {
        comments_before += line;
      }
    }
    std::string inserted;
    EXPECT_TRUE(cli::OnlyLinesInserted(comments_before, WithoutCr(after), &inserted))
        << "a comment was lost or moved out of order";
    // The canonical form is its own canonical form: no comment doubles.
    EXPECT_EQ(s.Run({"fmt", "--check", "out.dat"}).status, 0);
    EXPECT_EQ(s.Run({"check", "out.dat"}).out, "");
  }
}

// A comment goes with the next record that the canonical form writes: past
// a setting line that a later one overrides and past an ignored line; one
// with no record after it ends the file.
TEST(Edit, FmtPlacesACommentBeforeTheNextRecordWritten) {
  Scratch s;
  s.Put("k.dat", "DefMode=640x480x60\n; size in MB\nMemSize=1\nMemSize=2\nSpeed=33 ; not a "
                 "setting\n\n[M0]\nname=VGA\ntiming0 = T1:640x480x60\n\n[T1:640x480x60]\n"
                 "hdr=25.175mHz\nhsp=96\nhbp=48\nhad=640\nhfp=16\nhco=0\nhp=negative\n"
                 "vlr=60Hz\nvsp=2\nvbp=33\nvad=480\nvfp=10\nvco=0\nvp=negative\n\n"
                 "; the end\n");
  Result r = s.Run({"fmt", "k.dat"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.Get("k.dat"),
            ";File:  RADUDIVA.DAT\r\n; This file contains all the known monitor timings for\r\n"
            "; the Marlox Krand windows driver.\r\nDefMode = 640x480x60\r\n; size in MB\r\n"
            "MemSize = 2\r\n\r\n[M0]\r\nname=VGA\r\ntiming0 = T0:640x480x60\r\n\r\n\r\n"
            "[T0:640x480x60]\r\nhdr=25.175mHz\r\nhsp=96\r\nhbp=48\r\nhad=640\r\nhfp=16\r\n"
            "hco=0\r\nhp=negative\r\nvlr=60Hz\r\nvsp=2\r\nvbp=33\r\nvad=480\r\nvfp=10\r\n"
            "vco=0\r\nvp=negative\r\n\r\n; the end\r\n");
}

TEST(Edit, UnknownMonitorIsRefusedWithTheClosestNames) {
  Scratch s;
  const std::string kit = cli::ReadFile(cli::InteractiveKit());
  s.Put("k.dat", kit);
  Result r =
      s.Run({"add", "k.dat", "--monitor", "Multisync 17 1280x1024", "--dmt", "1024", "768", "75"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "resdat: k.dat: no monitor \"Multisync 17 1280x1024\"; the closest: "
                   "\"Multisync 17in 1280x1024\", \"Multisync 15in 1024x768\", \"Super VGA "
                   "800x600\" (--new-monitor adds it as a new monitor)\n");
  EXPECT_EQ(s.Get("k.dat"), kit);

  // A file without monitors has no names to offer.
  const std::string bare = "DefMode=640x480x60\nMemSize=1\n";
  s.Put("bare.dat", bare);
  r = s.Run({"add", "bare.dat", "--monitor", "VGA", "--dmt", "640", "480", "60"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "resdat: bare.dat: no monitor \"VGA\" (--new-monitor adds it as a new "
                   "monitor)\n");
  r = s.Run({"add", "bare.dat", "--monitor", "VGA", "--new-monitor", "--dmt", "640", "480", "60"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.Get("bare.dat"), bare + "\n[M0]\nname=VGA\ntiming0 = T0:640x480x60\n\n" +
                                   "[T0:640x480x60]\nhdr=25.175mHz\nhsp=96\nhbp=48\nhad=640\n" +
                                   "hfp=16\nhco=0\nhp=negative\nvlr=60Hz\nvsp=2\nvbp=33\n" +
                                   "vad=480\nvfp=10\nvco=0\nvp=negative\n\n");
}

// A file whose last section runs to the end of the file without a line
// end: what the edit would add cannot go in without changing what the
// file says, and the file is left alone.
TEST(Edit, AnEditThatWouldChangeTheFileIsRefused) {
  Scratch s;
  const std::string file = "DefMode=640x480x60\nMemSize=1\n\n[M0]\nname=VGA\n"
                           "timing0 = T1:640x480x60\n\n[T1:640x480x60]\nhdr=25.175mHz\n"
                           "hsp=96\nhbp=48\nhad=640\nhfp=16\nhco=0\nhp=negative\nvlr=60Hz\n"
                           "vsp=2\nvbp=33\nvad=480\nvfp=10\nvco=0\nvp=negative\n[X]";
  s.Put("k.dat", file);
  Result r = s.Run({"add", "k.dat", "--monitor", "VGA", "--dmt", "800", "600", "60"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("resdat: k.dat: the written form would not read back", 0), 0u) << r.err;
  EXPECT_EQ(s.Get("k.dat"), file);
}

// ---- Typos that check finds ----

// The 640x480 block of the interactive kit: lines 11 to 24 of VgaFile with
// the interactive kit's settings, 12 to 25 with the unattended kit's.
const char *const kVga[14] = {"hdr=25.175mHz", "hsp=96",      "hbp=48",   "had=640",    "hfp=16",
                              "hco=0",         "hp=negative", "vlr=60Hz", "vsp=2",      "vbp=33",
                              "vad=480",       "vfp=10",      "vco=0",    "vp=negative"};

// Settings on lines 1 to 4 (5 with MemConfig), then one monitor and its
// block; line i of the block (from 0) is one of changes when given.
std::string VgaFile(const std::vector<std::string> &settings,
                    const std::vector<std::pair<int, std::string>> &changes = {},
                    const char *hdr = nullptr) {
  std::string f;
  for (const std::string &s : settings) {
    f += s + "\n";
  }
  f += "\n[M0]\nname=VGA\ntiming0 = T1:640x480x60\n\n[T1:640x480x60]\n";
  for (int i = 0; i < 14; ++i) {
    std::string line = i == 0 && hdr != nullptr ? hdr : kVga[i];
    for (const auto &c : changes) {
      if (c.first == i) {
        line = c.second;
      }
    }
    f += line + "\n";
  }
  return f;
}

const std::vector<std::string> kInteractive = {"BusType=VESA", "MemAddr=A000", "DefMode=640x480x60",
                                               "MemSize=1"};
const std::vector<std::string> kUnattended = {"BusType=PCI", "MemAddr=A000", "DefMode=640x480x60",
                                              "MemSize=2", "MemConfig=1"};

struct TypoCase {
  const char *name;
  std::string file;
  std::string expected; // standard output; each line "LINE: TEXT [name]"
};

std::vector<std::string> With(std::vector<std::string> settings, int row, const std::string &line) {
  settings[static_cast<std::size_t>(row)] = line;
  return settings;
}

TEST(CheckTypos, EachAtTheLineOfTheFaultyValue) {
  const char *const kUnattendedHdr = "hdr=9D5mHz";
  const std::vector<TypoCase> cases = {
      {"letter after the digits", VgaFile(kInteractive, {{1, "hsp=96B"}}),
       "12: hsp \"96B\" is more than a number; the installers read 96 [number]"},
      {"unit after a blank", VgaFile(kInteractive, {{7, "vlr=60 Hz"}}),
       "18: vlr \"60 Hz\" is more than a number; the installers read 60 [number]"},
      {"dot rate with a blank before its unit", VgaFile(kInteractive, {{0, "hdr=25.175 MHz"}}),
       "11: hdr \"25.175 MHz\" is more than a number; the installers read 25.17 MHz [number]"},
      {"the units the kits write, any case, and trailing blanks",
       VgaFile(kInteractive, {{0, "hdr=25.175MHZ  "}, {7, "vlr=60hz"}, {2, "hbp=48\t"}}), ""},
      {"no digits", VgaFile(kInteractive, {{5, "hco=none"}}),
       "16: hco \"none\" is not a number; the installers read 0 [number]"},
      {"beyond 32 bits", VgaFile(kInteractive, {{12, "vco=99999999999"}}),
       "23: vco \"99999999999\" is out of range; the installers read 2147483647 [number]"},
      {"unattended dot rate with more than 32 bits",
       VgaFile(kUnattended, {{0, "hdr=1000009D5mHz"}}, kUnattendedHdr),
       "12: hdr \"1000009D5mHz\" is out of range; the installers read 9D5 (25.17 MHz) [number]"},
      {"unattended dot rate written in MHz", VgaFile(kUnattended, {}, "hdr=25.175mHz"),
       "12: hdr \"25.175mHz\" is more than a number; the installers read 25 (0.37 MHz) "
       "[number]\n"
       "12: vlr 60 Hz, but 0.37 MHz over 800 x 525 gives 0.88 Hz [refresh]"},
      {"bus type misspelt", VgaFile(With(kInteractive, 0, "BusType=VESSA")),
       "1: BusType \"VESSA\" is none of OPTI, VESA and PCI; the installers write no bus type and "
       "the driver keeps the one the registry holds [setting]"},
      // The value runs up to the ";" and keeps the blank before it.
      {"bus type with a blank before a comment",
       VgaFile(With(kInteractive, 0, "BusType=VESA ; local bus")),
       "1: BusType \"VESA \" is none of OPTI, VESA and PCI; the installers write no bus type and "
       "the driver keeps the one the registry holds [setting]"},
      {"bus type in other letter case", VgaFile(With(kInteractive, 0, "BusType=pci")), ""},
      {"memory size not a number", VgaFile(With(kUnattended, 3, "MemSize=two"), {}, kUnattendedHdr),
       "4: MemSize \"two\" is not a number; the unattended installer writes 0 [setting]"},
      {"memory size with a unit", VgaFile(With(kUnattended, 3, "MemSize=2MB"), {}, kUnattendedHdr),
       "4: MemSize \"2MB\" is more than a number; the unattended installer reads 2 [number]"},
      {"memory address not hexadecimal",
       VgaFile(With(kUnattended, 1, "MemAddr=seg A000"), {}, kUnattendedHdr),
       "2: MemAddr \"seg A000\" is not a number; the unattended installer writes a memory base "
       "of 0 [setting]"},
      {"memory address with five digits",
       VgaFile(With(kUnattended, 1, "MemAddr=A0000"), {}, kUnattendedHdr),
       "2: MemAddr \"A0000\" has more than four hexadecimal digits; the unattended installer "
       "keeps the last four, 0000 [number]"},
      {"memory configuration with a letter",
       VgaFile(With(kUnattended, 4, "MemConfig=1x"), {}, kUnattendedHdr),
       "5: MemConfig \"1x\" is more than a number; the unattended installer reads 1 [number]"},
      // The interactive installer takes memory size and base from
      // elsewhere: nothing to warn of.
      {"memory settings the interactive installer does not read",
       VgaFile(With(With(kInteractive, 3, "MemSize=two"), 1, "MemAddr=A0000")), ""},
  };
  for (const TypoCase &c : cases) {
    SCOPED_TRACE(c.name);
    Scratch s;
    s.Put("t.dat", c.file);
    Result r = s.Run({"check", "t.dat"});
    std::string want;
    for (const std::string &line : cli::Lines(c.expected.empty() ? "" : c.expected + "\n")) {
      want += "t.dat:" + line.substr(0, line.find(':')) +
              ": warning:" + line.substr(line.find(':') + 1);
    }
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(r.status, 0);
    // --no-warn silences them.
    Result quiet = s.Run(
        {"check", "t.dat", "--no-warn", "number", "--no-warn", "setting", "--no-warn", "refresh"});
    EXPECT_EQ(quiet.out, "");
  }
}

// The worked example of docs/kit-tool.md: its faulty copy of the interactive kit,
// made as the guide makes it, is reported at the faulty lines.
TEST(CheckTypos, TheReadmeExampleAtItsLines) {
  Scratch s;
  s.Put("kit.dat", cli::ReadFile(cli::InteractiveKit()));
  int status = 0;
  cli::Capture(s.dir(), "sed -i '31s/600x60/600x65/' kit.dat && sed -i '123s/50.00/40.00/' kit.dat",
               &status);
  ASSERT_EQ(status, 0);
  Result r = s.Run({"check", "kit.dat"});
  EXPECT_EQ(r.out, "kit.dat:31: error: resolution names a timing block that the file does not "
                   "have: \"timing2 = T3:800x600x65\" [read]\n");
  EXPECT_EQ(r.status, 1);
  cli::Capture(s.dir(), "sed -i '31s/x65/x60/' kit.dat", &status);
  r = s.Run({"check", "kit.dat"});
  EXPECT_EQ(r.out, "kit.dat:123: warning: vlr 72 Hz, but 40.00 MHz over 1040 x 666 gives 57.75 Hz "
                   "[refresh]\n");
  EXPECT_EQ(cli::Lines(s.Get("kit.dat"))[122], "hdr=40.00mHz\r\n");
}

} // namespace
