// The EDID reader on extension blocks: EDIDs built here byte by byte, one
// per kind of block (CTA-861 data blocks and detailed timings, DisplayID
// 1.3 and 2.x, VTB-EXT, block maps, several extension blocks), each with
// the modes it must give and, where edid-decode is installed, compared
// with every timing edid-decode -L lists for the same bytes. The VIC table
// entry by entry against edid-decode --vic N, and the reduced blanking CVT
// formula against edid-decode --cvt.
#include "edid.h"
#include "edid_reader.h"
#include "edid_vics.h"

#include "resdat_test_util.h"

#include "edid_ext_cases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using resdattest::FoldedNumbers;
using resdattest::HaveProgram;
using resdattest::LongTiming;
using resdattest::ParseLongTimings;
using resdattest::ProgramOutput;
using resdattest::TempFile;

using namespace edidext;

namespace {

// ---- Reading ----

std::string Numbers(const ResdatTiming &t) {
  // Prints the clock and the eight modeline numbers with both polarities, e.g. "148500 kHz 1920
  // 2008 2052 2200 1080 1084 1089 1125 +h +v", the same form FoldedNumbers gives for an
  // edid-decode timing, so the two compare as strings.
  char buf[160];
  std::snprintf(buf, sizeof buf, "%ld kHz %d %d %d %d %d %d %d %d %ch %cv", t.clock_khz, t.hdisp,
                t.hsync_start, t.hsync_end, t.htotal, t.vdisp, t.vsync_start, t.vsync_end, t.vtotal,
                t.hsync_positive ? '+' : '-', t.vsync_positive ? '+' : '-');
  return buf;
}

ResdatEdid Parse(const Bytes &bytes) {
  ResdatEdid e;
  std::string err;
  // A parse failure is recorded but does not stop the test: the returned, possibly empty EDID is
  // still checked, so the later expectations show what was lost.
  EXPECT_TRUE(resdat_parse_edid(bytes.data(), bytes.size(), &e, &err)) << err;
  return e;
}

std::vector<std::string> Ids(const ResdatEdid &e) {
  std::vector<std::string> ids;
  for (const ResdatEdidMode &m : e.modes) {
    ids.push_back(m.id);
  }
  return ids;
}

bool HasNoteWith(const ResdatEdid &e, const std::vector<std::string> &parts) {
  for (const std::string &n : e.notes) {
    bool all = true;
    for (const std::string &p : parts) {
      all = all && n.find(p) != std::string::npos;
    }
    if (all) {
      return true;
    }
  }
  return false;
}

std::string AllNotes(const ResdatEdid &e) {
  std::string s;
  for (const std::string &n : e.notes) {
    s += "; " + n + "\n";
  }
  return s;
}

bool HaveEdidDecode() {
  // The static runs the program lookup once per test process; every later call returns the cached
  // answer.
  static const bool have = HaveProgram("edid-decode");
  return have;
}

// Every progressive timing edid-decode lists for the bytes is a mode or
// shares its name with one (and a note says it was dropped); every mode is
// a timing it lists. Interlaced timings and VICs of a YCbCr 4:2:0 Video
// Data Block are each named in a note.
void AgreesWithEdidDecode(const Bytes &bytes, const ResdatEdid &e) {
  TempFile file(bytes);
  std::string out;
  // The "|| true" makes the shell status zero whatever edid-decode exits with, so its listing is
  // parsed even then; the assert only checks that the shell itself ran.
  ASSERT_EQ(0, ProgramOutput("edid-decode -L " + file.path() + " || true", &out));
  std::vector<LongTiming> listed = ParseLongTimings(out);
  ASSERT_FALSE(listed.empty()) << out;
  for (const ResdatEdidMode &m : e.modes) {
    bool found = false;
    for (const LongTiming &t : listed) {
      // A mode counts as found only against a progressive timing outside the YCbCr 4:2:0 Video
      // Data Block, since those two kinds are checked through notes below.
      found = found || (!t.interlaced && t.data_block != "YCbCr 4:2:0 Video Data Block" &&
                        FoldedNumbers(t) == Numbers(m.timing));
    }
    EXPECT_TRUE(found) << "invented: " << m.id << " " << Numbers(m.timing) << "\n" << out;
  }
  for (const LongTiming &t : listed) {
    // The "WxH" size is what an interlaced timing's note must name, e.g. "1920x1080" for a
    // 1920x540 field timing listed as 1920x1080.
    const std::string size = std::to_string(t.w) + "x" + std::to_string(t.h);
    if (t.interlaced) {
      EXPECT_TRUE(HasNoteWith(e, {"interlaced", size})) << t.label << "\n" << AllNotes(e);
      continue;
    }
    if (t.data_block == "YCbCr 4:2:0 Video Data Block") {
      bool offered = false;
      for (const ResdatEdidMode &m : e.modes) {
        offered = offered || FoldedNumbers(t) == Numbers(m.timing);
      }
      // A 4:2:0 timing passes if its numbers are a mode, or if a note names "YCbCr 4:2:0" followed
      // by the first three characters of edid-decode's label.
      EXPECT_TRUE(offered || HasNoteWith(e, {"YCbCr 4:2:0 " + t.label.substr(0, 3)}))
          << t.label << "\n"
          << AllNotes(e);
      continue;
    }
    bool offered = false;
    std::string same_name;
    for (const ResdatEdidMode &m : e.modes) {
      offered = offered || FoldedNumbers(t) == Numbers(m.timing);
      int w = 0, h = 0, r = 0;
      // The id "WxHxR" carries a whole rate, so a listed 59.94 Hz timing shares the name of a
      // "1920x1080x60" mode through the tolerance of one below.
      std::sscanf(m.id.c_str(), "%dx%dx%d", &w, &h, &r);
      if (w == t.w && h == t.h && std::fabs(r - t.rate) < 1.0) {
        same_name = m.id;
      }
    }
    if (!offered) {
      // An ASSERT in a void helper returns from the helper only; the calling test goes on with the
      // next case.
      ASSERT_FALSE(same_name.empty()) << "missing: " << t.label << " " << FoldedNumbers(t) << "\n"
                                      << out;
      EXPECT_TRUE(HasNoteWith(e, {same_name + ": ", "dropped"})) << t.label << "\n" << AllNotes(e);
    }
  }
}

TEST(EdidExt, EveryKindOfBlockGivesItsTimings) {
  for (const KindCase &c : Cases()) {
    SCOPED_TRACE(c.what);
    ResdatEdid e = Parse(c.bytes);
    EXPECT_EQ(c.ids, Ids(e)) << AllNotes(e);
    for (const std::string &n : c.notes) {
      EXPECT_TRUE(HasNoteWith(e, {n})) << n << "\n" << AllNotes(e);
    }
    // CVT modes are made through libxcvt, so without it the EDID's modes could not match
    // edid-decode's list.
    if (HaveEdidDecode() && resdat_cvt_available()) {
      AgreesWithEdidDecode(c.bytes, e);
    }
  }
}

// What is left out is said, naming the block as edid-decode does.
TEST(EdidExt, WhatIsNotReadIsSaid) {
  // Extension blocks are numbered from 1 in the order pushed: the DisplayID 1.3 block is 1,
  // DisplayID 2.0 is 2, CTA-861 is 3, the strings block 4, the maker's block 5, the zero block 6,
  // the bad-checksum block 7.
  Edid e;
  // Type III timings edid-decode cannot or does not read as the standard
  // says: an undefined aspect ratio, the interlace bit, a reserved formula;
  // a two-byte code beyond every table, a reserved code type.
  e.ext.push_back(
      DisplayId(0x13, {DidBlock(0x05, 0x00, {0x08, 0x7F, 0x3B, 0x04, 0xEF, 0xBB, 0x24, 0xEF, 0x3B}),
                       DidBlock(0x06, 0xC0, {0x04})}));
  e.ext.push_back(DisplayId(0x20, {DidBlock(0x23, 0x08, {0x04, 0x01})}));
  Bytes vfdb = DataBlock(6, {0x00, 0x04});
  e.ext.push_back(Cta({vfdb, Extended(0x23, {0x40, 0x10})},
                      {Dtd(5000, 320, 328, 360, 400, 200, 201, 204, 210, kSeparate)}));
  Bytes strings(128, 0);
  // Only the tag byte is set and the checksum is made to fit, so the block is read as a valid
  // block of that kind.
  strings[0] = 0x50;
  SetEdidChecksum(strings.data());
  e.ext.push_back(strings);
  Bytes maker(128, 0);
  maker[0] = 0xFF;
  SetEdidChecksum(maker.data());
  e.ext.push_back(maker);
  Bytes zero(128, 0);
  // No checksum is set: 128 zero bytes already sum to 0 modulo 256, so the note is about the
  // unknown tag, not the checksum.
  e.ext.push_back(zero);
  Bytes bad = Cta({DataBlock(2, {0x04})}, {});
  // Flipping the low bit of the checksum byte puts the sum off by one; the reader notes it and
  // reads the block anyway.
  bad[127] ^= 0x01;
  e.ext.push_back(bad);
  ResdatEdid r = Parse(e.Finish());
  const char *notes[] = {
      "extension block 1 DisplayID 1.3 Type III timing 1 (1024 wide at 60 Hz) skipped: its aspect "
      "ratio code 8 gives no height",
      "interlaced extension block 1 DisplayID 1.3 Type III timing 2 1920x1080 skipped",
      "extension block 1 DisplayID 1.3 Type III timing 3 (1920x1080x60) skipped: its timing "
      "formula code 2 is reserved",
      "extension block 1 DisplayID 1.3 Type IV codes of the reserved code type 3 not read",
      "extension block 2 DisplayID 2.0 Type VIII code 260 skipped: no table has codes beyond 255",
      "extension block 3 Video Format Data Block not read",
      "extension block 3 DisplayID Type VIII block of code type 1 not read",
      "extension block 3 detailed timing 1 skipped: its clock 5000 kHz is below 10 MHz",
      "extension block 5 (Manufacturer-Specific Extension Block) not read",
      "extension block 6 (Unknown EDID Extension Block 0x00) not read",
      "extension block 7 (CTA-861 Extension Block) has a wrong checksum; read all the same",
  };
  for (const char *n : notes) {
    EXPECT_TRUE(HasNoteWith(r, {n})) << n << "\n" << AllNotes(r);
  }
  // The strings block holds no timing, so it must yield neither a mode nor a note.
  EXPECT_FALSE(HasNoteWith(r, {"extension block 4"})) << AllNotes(r); // strings: no timings
  EXPECT_EQ((std::vector<std::string>{"1280x720x60", "1920x1080x60"}), Ids(r));
}

// A clock of any size a DisplayID timing holds: a Type I clock at its
// largest, 167,772.16 MHz, and a Type VII one of 16,777.216 MHz.
TEST(EdidExt, ClocksOfAnySize) {
  Edid e;
  Bytes t1 =
      DidDetailed(16777216, 8192, 8200, 8232, 8272, 4320, 4323, 4331, 4400, true, false, 0x04);
  Bytes t7 =
      DidDetailed(16777216, 4096, 4104, 4136, 4176, 2160, 2163, 2171, 2200, true, false, 0x04);
  e.ext.push_back(DisplayId(0x13, {DidBlock(0x03, 0x00, t1)}));
  e.ext.push_back(DisplayId(0x20, {DidBlock(0x22, 0x00, t7)}));
  ResdatEdid r = Parse(e.Finish());
  ASSERT_EQ(3u, r.modes.size()) << AllNotes(r);
  // Rates are rounded, not truncated: 16777216 kHz over 4176 x 2200 is about 1826.2 Hz, and
  // 167772160 kHz over 8272 x 4400 is about 4609.5 Hz, named 4610.
  EXPECT_EQ("4096x2160x1826", r.modes[1].id);
  EXPECT_EQ(16777216, r.modes[1].timing.clock_khz);
  EXPECT_EQ("8192x4320x4610", r.modes[2].id);
  EXPECT_EQ(167772160, r.modes[2].timing.clock_khz);
}

// The HDMI Forum's override block gives the count of extension blocks
// where byte 126 says 1.
TEST(EdidExt, OverrideCountOfExtensionBlocks) {
  Edid e;
  e.ext.push_back(Cta({Extended(0x78, {0x02}), DataBlock(2, {0x04})}, {}));
  e.ext.push_back(Cta({DataBlock(2, {0x5F})}, {}));
  Bytes bytes = e.Finish();
  // Byte 126 is forced to 1 and the base checksum recomputed, so the base block stays valid while
  // its count disagrees with the override block's count.
  bytes[126] = 1;
  SetEdidChecksum(bytes.data());
  ResdatEdid r = Parse(bytes);
  EXPECT_EQ((std::vector<std::string>{"1280x720x60", "1920x1080x60", "3840x2160x30"}), Ids(r))
      << AllNotes(r);
}

// ---- The VIC table against edid-decode ----

// edid-decode -L with each of the argument lists, in one shell: the
// output of each.
std::vector<std::string> EdidDecodeEach(const std::vector<std::string> &args) {
  // Each run is preceded by an echoed "==" marker; the output is split on "==\n", so two arguments
  // give "==\nA==\nB" and the pieces {"A", "B"}.
  std::string script;
  for (const std::string &a : args) {
    script += "echo '=='; edid-decode -L " + a + "; ";
  }
  std::string out;
  EXPECT_EQ(0, ProgramOutput("{ " + script + "}", &out));
  std::vector<std::string> each;
  size_t at = 0;
  while ((at = out.find("==\n", at)) != std::string::npos) {
    at += 3;
    size_t next = out.find("==\n", at);
    each.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
  }
  EXPECT_EQ(args.size(), each.size());
  // After a count mismatch has been reported, resizing keeps each output at the index of its
  // argument so callers can index without going out of range.
  each.resize(args.size());
  return each;
}

TEST(EdidVics, EveryVicAgreesWithEdidDecode) {
  if (!HaveEdidDecode()) {
    GTEST_SKIP() << "edid-decode is not installed";
  }
  int known = 0;
  std::vector<std::string> args;
  // All 255 VICs go through one shell invocation rather than 255 separate ones.
  for (int vic = 1; vic <= 255; ++vic) {
    args.push_back("--vic " + std::to_string(vic));
  }
  const std::vector<std::string> outs = EdidDecodeEach(args);
  for (int vic = 1; vic <= 255; ++vic) {
    SCOPED_TRACE(vic);
    const std::string &out = outs[vic - 1];
    std::vector<LongTiming> got = ParseLongTimings(out);
    const ResdatCtaVic *v = resdat_cta_vic(vic);
    // edid-decode listing no timing means it knows no such VIC, and the table must then give no
    // entry either.
    if (got.empty()) {
      EXPECT_EQ(nullptr, v) << "edid-decode knows no VIC " << vic;
      continue;
    }
    ASSERT_NE(nullptr, v) << out;
    ++known;
    const LongTiming &t = got[0];
    EXPECT_EQ(vic, v->vic);
    EXPECT_EQ(t.w, v->w);
    EXPECT_EQ(t.h, v->h);
    EXPECT_EQ(t.interlaced, v->interlaced);
    EXPECT_EQ(t.clock_khz, v->clock_khz);
    EXPECT_EQ(t.hfront, v->hfp);
    EXPECT_EQ(t.hsync, v->hs);
    EXPECT_EQ(t.hback, v->hbp);
    EXPECT_EQ(t.hpos, v->hp == '+');
    EXPECT_EQ(t.vfront, v->vfp);
    EXPECT_EQ(t.vsync, v->vs);
    EXPECT_EQ(t.vback, v->vbp);
    EXPECT_EQ(t.vpos, v->vp == '+');
    // The folded full timing is compared only for progressive VICs; interlaced ones are checked
    // field by field above.
    if (!v->interlaced) {
      EXPECT_EQ(FoldedNumbers(t), Numbers(resdat_cta_vic_timing(*v)));
    }
  }
  std::string list;
  ASSERT_EQ(0, ProgramOutput("edid-decode --list-vics", &list));
  // Every line of --list-vics is one known VIC, so the count must equal the VICs matched in the
  // loop.
  EXPECT_EQ(static_cast<int>(std::count(list.begin(), list.end(), '\n')), known);
  args.clear();
  for (int n = 0; n <= 16; ++n) {
    args.push_back("--hdmi-vic " + std::to_string(n));
  }
  const std::vector<std::string> hdmi = EdidDecodeEach(args);
  for (int n = 0; n <= 16; ++n) {
    SCOPED_TRACE(n);
    std::vector<LongTiming> got = ParseLongTimings(hdmi[n]);
    // resdat_hdmi_vic maps an HDMI VIC to the CTA VIC with its timing, 0 meaning none; the timing
    // is then compared through that CTA entry.
    const int vic = resdat_hdmi_vic(n);
    if (got.empty()) {
      EXPECT_EQ(0, vic);
      continue;
    }
    ASSERT_NE(0, vic);
    EXPECT_EQ(FoldedNumbers(got[0]), Numbers(resdat_cta_vic_timing(*resdat_cta_vic(vic))));
  }
}

// ---- The CVT formula against edid-decode --cvt ----

TEST(EdidCvtFormula, AgreesWithEdidDecode) {
  if (!HaveEdidDecode()) {
    GTEST_SKIP() << "edid-decode is not installed";
  }
  const int sizes[][2] = {{640, 480},   {1280, 720},  {1366, 768},  {1368, 770}, {1920, 1080},
                          {2560, 1440}, {3440, 1440}, {3840, 2160}, {7680, 4320}};
  const int rates[] = {24, 50, 60, 144, 240};
  struct Variant {
    const char *args;
    resdat_edid::CvtHow how;
  };
  std::vector<Variant> variants;
  // Blanking 0 to 3 are passed plainly as rb=0 to rb=3; the later variants add the ",alt" forms
  // for rb=2 and rb=3 and explicit blanking options.
  for (int v = 0; v <= 3; ++v) {
    resdat_edid::CvtHow how;
    how.blanking = v;
    variants.push_back({"", how});
  }
  resdat_edid::CvtHow video;
  video.blanking = 2;
  video.video_optimized = true;
  variants.push_back({",alt", video});
  resdat_edid::CvtHow wide;
  wide.blanking = 3;
  wide.h_blank = 160;
  variants.push_back({",alt", wide});
  resdat_edid::CvtHow options;
  options.blanking = 3;
  options.h_blank = 96;
  options.v_blank_us = 530;
  options.early_vsync = true;
  variants.push_back({",hblank=96,vblank=530,early-vsync", options});
  struct One {
    int w, h, r;
    const Variant *v;
  };
  std::vector<One> all;
  std::vector<std::string> args;
  for (const auto &size : sizes) {
    for (int r : rates) {
      // Nine sizes, five rates and seven variants give 315 runs. The stored pointers refer into
      // variants, which is not changed after it is filled.
      for (const Variant &v : variants) {
        char arg[160];
        std::snprintf(arg, sizeof arg, "--cvt w=%d,h=%d,fps=%d,rb=%d%s", size[0], size[1], r,
                      v.how.blanking, v.args);
        all.push_back({size[0], size[1], r, &v});
        args.push_back(arg);
      }
    }
  }
  const std::vector<std::string> outs = EdidDecodeEach(args);
  for (size_t k = 0; k < all.size(); ++k) {
    SCOPED_TRACE(args[k]);
    std::vector<LongTiming> got = ParseLongTimings(outs[k]);
    // Each --cvt run must list exactly one timing, else the pairing of outputs with sizes is
    // broken.
    ASSERT_EQ(1u, got.size()) << outs[k];
    ResdatTiming t{};
    std::string err;
    ASSERT_TRUE(resdat_edid::EdidCvtFormula(all[k].w, all[k].h, all[k].r, all[k].v->how, &t, &err))
        << err;
    EXPECT_EQ(FoldedNumbers(got[0]), Numbers(t));
  }
}

// The base block's CVT (through libxcvt, mended) and the formula give the
// same modes.
TEST(EdidCvtFormula, SameAsTheBaseBlocks) {
  if (!resdat_cvt_available()) {
    GTEST_SKIP() << "no libxcvt in this build";
  }
  const int sizes[][2] = {{640, 480},  {1024, 768},  {1280, 768},  {1360, 768},
                          {1440, 900}, {1680, 1050}, {1920, 1200}, {2560, 1600},
                          {1000, 600}, {1736, 1088}, {1144, 715},  {3840, 2160}};
  for (const auto &size : sizes) {
    for (int r : {50, 60, 75, 85}) {
      for (bool reduced : {false, true}) {
        // Reduced blanking is compared only at 60 Hz; the normal blanking form is compared at all
        // four rates.
        if (reduced && r != 60) {
          continue;
        }
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + "@" +
                     std::to_string(r) + (reduced ? " RB" : ""));
        ResdatTiming a{}, b{};
        std::string err;
        ASSERT_TRUE(resdat_edid_cvt(size[0], size[1], r, reduced, &a, &err)) << err;
        resdat_edid::CvtHow how;
        // Blanking 1 is the reduced blanking form the libxcvt path makes for reduced set to true,
        // and 0 the normal one.
        how.blanking = reduced ? 1 : 0;
        ASSERT_TRUE(resdat_edid::EdidCvtFormula(size[0], size[1], r, how, &b, &err)) << err;
        EXPECT_EQ(Numbers(a), Numbers(b));
      }
    }
  }
}

} // namespace
