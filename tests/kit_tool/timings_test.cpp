// The kit tool's timing generators: the DMT table against the published
// figures and edid-decode, CVT against Debian's cvt program, the modeline
// reader, and timing bodies against the bundled kits.
#include "timings.h"

#include "gtf.h"

#include "resdat_test_util.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using resdattest::FoldedNumbers;
using resdattest::HaveProgram;
using resdattest::LongTiming;
using resdattest::ParseLongTimings;
using resdattest::ParseXModeline;
using resdattest::ProgramOutput;
using resdattest::XModeline;

namespace {

// The numbers of a timing in modeline order, for readable failures.
std::string Numbers(const ResdatTiming &t) {
  // Streams every field in modeline order into one string, so an EXPECT_EQ between two timings
  // shows all of them side by side when it fails. Polarity is always printed as +h/-h and +v/-v,
  // and " i" is appended only for an interlaced timing.
  std::ostringstream s;
  s << t.clock_khz << " kHz " << t.hdisp << " " << t.hsync_start << " " << t.hsync_end << " "
    << t.htotal << " " << t.vdisp << " " << t.vsync_start << " " << t.vsync_end << " " << t.vtotal
    << (t.hsync_positive ? " +h" : " -h") << (t.vsync_positive ? " +v" : " -v")
    << (t.interlaced ? " i" : "");
  return s.str();
}

// Fills a timing positionally from an X modeline: the clock, then the eight counts n[0] to n[7],
// the two polarities, and interlaced set to false. This lets a parsed modeline print in exactly
// the same form as a generated timing.
std::string Numbers(const XModeline &m) {
  ResdatTiming t{m.clock_khz, m.n[0], m.n[1], m.n[2], m.n[3], m.n[4],
                 m.n[5],      m.n[6], m.n[7], m.hpos, m.vpos, false};
  return Numbers(t);
}

// ---- DMT ----

// The published figures the kits were written from: clock, then active,
// front porch, sync, back porch, horizontal and vertical, and polarities.
struct Fact {
  // The name resdat_dmt looks the mode up by: width, height and nominal rate.
  int w, h, r;
  long clock_khz;
  // Porch and sync widths rather than positions. The test sums them into the cumulative positions
  // a timing holds.
  int ha, hf, hs, hb, va, vf, vs, vb;
  bool hp, vp;
};
// One row per mode. For example, 640x480@60 gives hsync_start 640+16=656, hsync_end 656+96=752 and
// htotal 752+48=800, and vertically 490, 492 and 525.
const Fact kReferenceFacts[] = {
    {640, 480, 60, 25175, 640, 16, 96, 48, 480, 10, 2, 33, false, false},
    {640, 480, 72, 31500, 640, 24, 40, 128, 480, 9, 3, 28, false, false},
    {640, 480, 75, 31500, 640, 16, 64, 120, 480, 1, 3, 16, false, false},
    {640, 480, 85, 36000, 640, 56, 56, 80, 480, 1, 3, 25, false, false},
    {800, 600, 56, 36000, 800, 24, 72, 128, 600, 1, 2, 22, true, true},
    {800, 600, 60, 40000, 800, 40, 128, 88, 600, 1, 4, 23, true, true},
    {800, 600, 72, 50000, 800, 56, 120, 64, 600, 37, 6, 23, true, true},
    {800, 600, 75, 49500, 800, 16, 80, 160, 600, 1, 3, 21, true, true},
    {800, 600, 85, 56250, 800, 32, 64, 152, 600, 1, 3, 27, true, true},
    {1024, 768, 60, 65000, 1024, 24, 136, 160, 768, 3, 6, 29, false, false},
    {1024, 768, 70, 75000, 1024, 24, 136, 144, 768, 3, 6, 29, false, false},
    {1024, 768, 75, 78750, 1024, 16, 96, 176, 768, 1, 3, 28, true, true},
    {1024, 768, 85, 94500, 1024, 48, 96, 208, 768, 1, 3, 36, true, true},
    {1152, 864, 75, 108000, 1152, 64, 128, 256, 864, 1, 3, 32, true, true},
    {1280, 1024, 60, 108000, 1280, 48, 112, 248, 1024, 1, 3, 38, true, true},
    {1280, 1024, 75, 135000, 1280, 16, 144, 248, 1024, 1, 3, 38, true, true},
    {1600, 1200, 60, 162000, 1600, 64, 192, 304, 1200, 1, 3, 46, true, true},
};

// Each published mode must be found by name and give back exactly its published numbers.
TEST(Dmt, HoldsThePublishedFacts) {
  for (const Fact &f : kReferenceFacts) {
    SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h) + "@" + std::to_string(f.r));
    // Zeroed on each pass, so no field can carry over from the previous mode.
    ResdatTiming t{};
    // An ASSERT inside the loop ends the whole test at the first mode the table lacks.
    ASSERT_TRUE(resdat_dmt(f.w, f.h, f.r, &t));
    EXPECT_EQ(f.clock_khz, t.clock_khz);
    EXPECT_EQ(f.ha, t.hdisp);
    EXPECT_EQ(f.ha + f.hf, t.hsync_start);
    EXPECT_EQ(f.ha + f.hf + f.hs, t.hsync_end);
    EXPECT_EQ(f.ha + f.hf + f.hs + f.hb, t.htotal);
    EXPECT_EQ(f.va, t.vdisp);
    EXPECT_EQ(f.va + f.vf, t.vsync_start);
    EXPECT_EQ(f.va + f.vf + f.vs, t.vsync_end);
    EXPECT_EQ(f.va + f.vf + f.vs + f.vb, t.vtotal);
    EXPECT_EQ(f.hp, t.hsync_positive);
    EXPECT_EQ(f.vp, t.vsync_positive);
    // Every reference mode is progressive.
    EXPECT_FALSE(t.interlaced);
  }
}

// Walks the whole table once. It checks each entry's own consistency, its lookups by ID, by name
// and by standard code, and that the entries are sorted.
TEST(Dmt, EveryEntryIsConsistentAndFound) {
  int count = 0;
  // The table comes back as a pointer with its length written through the out-parameter.
  const ResdatDmtMode *table = resdat_dmt_table(&count);
  std::set<int> ids;
  for (int i = 0; i < count; ++i) {
    const ResdatDmtMode &m = table[i];
    std::string name = std::to_string(m.w) + "x" + std::to_string(m.h) + "@" + std::to_string(m.r);
    SCOPED_TRACE(name);
    // insert().second is false when the ID is already in the set, which flags a duplicate ID.
    EXPECT_TRUE(ids.insert(m.id).second) << "DMT ID listed twice";
    EXPECT_TRUE(resdat_timing_valid(m.timing)) << Numbers(m.timing);
    EXPECT_EQ(m.w, m.timing.hdisp);
    EXPECT_EQ(m.h, m.timing.vdisp);
    // Only the entry with ID 0x0F may be interlaced, and that entry must be.
    EXPECT_EQ(m.id == 0x0F, m.timing.interlaced);
    // Lookup by ID must return a pointer into this same table, so identity is compared rather than
    // the numbers.
    EXPECT_EQ(&m, resdat_dmt_by_id(m.id));
    // DMT names two modes by a rate their numbers miss by more: those
    // must run at the published rate.
    double refresh = resdat_refresh(m.timing);
    if (name == "640x480@72") {
      EXPECT_NEAR(72.81, refresh, 0.005);
    } else if (name == "800x600@60") {
      EXPECT_NEAR(60.32, refresh, 0.005);
    } else {
      // Every other mode must lie within 0.5% of its nominal rate. At r=60, for instance, the
      // tolerance is 0.3 Hz.
      EXPECT_LT(std::fabs(refresh - m.r), m.r * 0.005) << refresh << " Hz";
    }
    // A lookup by name finds the entry, or the normal blanking mode of
    // the same name (1280x768 at 60 Hz), or the first of two reduced
    // blanking ones (4096x2160 at 60 and 59.94 Hz).
    ResdatTiming found{};
    if (m.timing.interlaced) {
      // Lookup by name refuses interlaced modes even though the table holds one.
      EXPECT_FALSE(resdat_dmt(m.w, m.h, m.r, &found));
    } else {
      ASSERT_TRUE(resdat_dmt(m.w, m.h, m.r, &found));
      const ResdatDmtMode *first = nullptr;
      // Mirrors the rule the name lookup must follow. It takes the first entry with the same name,
      // skipping reduced-blanking entries unless m is itself reduced, so a normal-blanking mode
      // wins over its reduced twin.
      for (int k = 0; k < count && first == nullptr; ++k) {
        const ResdatDmtMode &o = table[k];
        if (o.w == m.w && o.h == m.h && o.r == m.r && (!o.reduced || m.reduced)) {
          first = &o;
        }
      }
      ASSERT_NE(nullptr, first);
      // resdat_dmt writes into a separate timing, so the printed numbers are compared, not
      // addresses.
      EXPECT_EQ(Numbers(first->timing), Numbers(found));
      // m is either the entry the name finds, a reduced entry shadowed by a normal one, or a later
      // entry sharing the name of an earlier one.
      EXPECT_TRUE(first == &m || (!first->reduced && m.reduced) || first->id < m.id);
    }
    // A code of 0, 0 means the mode has no standard timing code, so only entries with a code are
    // looked up by it.
    if (m.std1 != 0 || m.std2 != 0) {
      EXPECT_EQ(&m, resdat_dmt_by_std(m.std1, m.std2));
    }
    if (i > 0) {
      const ResdatDmtMode &p = table[i - 1];
      // Sorted ascending by width, then height, then rate; equal rates are allowed between
      // neighbours.
      EXPECT_TRUE(p.w < m.w || (p.w == m.w && (p.h < m.h || (p.h == m.h && p.r <= m.r))))
          << "not in ascending order";
    }
  }
  // Every ID of the list, and nothing else.
  for (int id = 0x01; id <= 0x58; ++id) {
    // Each ID from 0x01 to 0x58 must resolve.
    EXPECT_NE(nullptr, resdat_dmt_by_id(id)) << id;
  }
  // Together with the duplicate check above, every entry carries an ID of its own.
  EXPECT_EQ(ids.size(), static_cast<size_t>(count));
  // The first ID past the list gives null.
  EXPECT_EQ(nullptr, resdat_dmt_by_id(0x59));
  EXPECT_EQ(nullptr, resdat_dmt_by_std(0x01, 0x01));
  // A zero pair is never treated as a code, so "no code" cannot match an entry.
  EXPECT_EQ(nullptr, resdat_dmt_by_std(0x00, 0x00));
}

TEST(Dmt, ModesOfTheFullListByName) {
  struct Case {
    int w, h, r, id;
  };
  // Reduced blanking modes that have the name alone; a normal blanking
  // mode wins over the reduced one of the same name.
  const Case cases[] = {
      {1600, 900, 60, 0x53},  {2048, 1152, 60, 0x54}, {1366, 768, 60, 0x51},
      {1280, 768, 60, 0x17},  {1920, 1200, 60, 0x45}, {1280, 800, 120, 0x1F},
      {4096, 2160, 60, 0x57}, {2560, 1600, 60, 0x4D},
  };
  // Each name must yield the same numbers as the entry with the listed ID, which confirms which of
  // several same-named entries the lookup picks.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    ResdatTiming t{};
    ASSERT_TRUE(resdat_dmt(c.w, c.h, c.r, &t));
    EXPECT_EQ(Numbers(resdat_dmt_by_id(c.id)->timing), Numbers(t));
  }
}

// Names absent from the table must fail rather than be approximated.
TEST(Dmt, UnknownModesAreNotInvented) {
  ResdatTiming t{};
  EXPECT_FALSE(resdat_dmt(640, 480, 61, &t));
  EXPECT_FALSE(resdat_dmt(1366, 768, 75, &t));
  // A zero size and rate gives no mode.
  EXPECT_FALSE(resdat_dmt(0, 0, 0, &t));
  EXPECT_FALSE(resdat_dmt(1024, 768, 43, &t)); // interlaced in DMT
  // No table entry carries this name.
  EXPECT_FALSE(resdat_dmt(1024, 768, 87, &t));
}

// edid-decode holds its own DMT list: every ID from 0x01 to 0x58 must agree
// with it, and every standard timing code with the ID it names.
TEST(Dmt, EveryIdAgreesWithEdidDecode) {
  // Tests that need the external program skip instead of failing when it is absent.
  if (!HaveProgram("edid-decode")) {
    GTEST_SKIP() << "edid-decode is not installed";
  }
  for (int id = 0x01; id <= 0x58; ++id) {
    char arg[16];
    // Two-digit lowercase hex, for example 0x0f, used both as the argument and in the label
    // expected back.
    std::snprintf(arg, sizeof arg, "0x%02x", id);
    SCOPED_TRACE(std::string("DMT ") + arg);
    const ResdatDmtMode *m = resdat_dmt_by_id(id);
    ASSERT_NE(nullptr, m);
    std::string out;
    ASSERT_EQ(0, ProgramOutput("edid-decode -L --dmt " + std::string(arg), &out));
    std::vector<LongTiming> got = ParseLongTimings(out);
    // Exactly one timing must be printed for a single ID.
    ASSERT_EQ(1u, got.size()) << out;
    const LongTiming &d = got[0];
    EXPECT_EQ(std::string("DMT ") + arg, d.label);
    EXPECT_EQ(d.interlaced, m->timing.interlaced);
    // Checked in one direction only: a mode edid-decode marks "RB" must be reduced in the table,
    // but the table may mark modes reduced that edid-decode does not.
    if (d.rest.find("RB") != std::string::npos) {
      EXPECT_TRUE(m->reduced) << out;
    }
    // Progressive modes compare as whole number strings, with FoldedNumbers putting edid-decode's
    // figures into the same form.
    if (!d.interlaced) {
      EXPECT_EQ(FoldedNumbers(d), Numbers(m->timing)) << out;
      continue;
    }
    // The frame of the interlaced mode: two fields of d.h lines each and
    // the half line between them.
    const ResdatTiming &t = m->timing;
    // For the interlaced mode, edid-decode reports the vertical porches and sync per field, so the
    // frame's positions double them and the total adds one line. For example, a front porch of 2
    // puts vsync_start at d.h+4.
    EXPECT_EQ(d.clock_khz, t.clock_khz);
    EXPECT_EQ(d.w + d.hfront, t.hsync_start);
    EXPECT_EQ(d.w + d.hfront + d.hsync, t.hsync_end);
    EXPECT_EQ(d.w + d.hfront + d.hsync + d.hback, t.htotal);
    EXPECT_EQ(d.h, t.vdisp);
    EXPECT_EQ(d.h + 2 * d.vfront, t.vsync_start);
    EXPECT_EQ(d.h + 2 * (d.vfront + d.vsync), t.vsync_end);
    EXPECT_EQ(d.h + 2 * (d.vfront + d.vsync + d.vback) + 1, t.vtotal);
    EXPECT_EQ(d.hpos, t.hsync_positive);
    EXPECT_EQ(d.vpos, t.vsync_positive);
  }
}

TEST(Dmt, EveryStandardTimingCodeAgreesWithEdidDecode) {
  if (!HaveProgram("edid-decode")) {
    GTEST_SKIP() << "edid-decode is not installed";
  }
  // The codes as edid-decode's list gives them, entry by entry.
  std::string out;
  // Lists every DMT that edid-decode knows, one long timing each.
  ASSERT_EQ(0, ProgramOutput("edid-decode -L --list-dmts", &out));
  std::vector<LongTiming> list = ParseLongTimings(out);
  ASSERT_FALSE(list.empty());
  int codes = 0;
  for (const LongTiming &d : list) {
    SCOPED_TRACE(d.label);
    // The label reads "DMT 0xNN". substr(4) drops "DMT ", and stoi with base 16 accepts the
    // remaining 0x prefix.
    const ResdatDmtMode *m = resdat_dmt_by_id(std::stoi(d.label.substr(4), nullptr, 16));
    ASSERT_NE(nullptr, m);
    // Both sides start as "none", so a mode without a code on either side compares equal.
    char want[32] = "none";
    size_t at = d.rest.find("STD: ");
    if (at != std::string::npos) {
      // The nine characters after "STD: " are the code in the form "0xNN 0xNN".
      std::snprintf(want, sizeof want, "%s", d.rest.substr(at + 5, 9).c_str());
    }
    char have[32] = "none";
    if (m->std1 != 0 || m->std2 != 0) {
      // Printed in the same "0xNN 0xNN" form, so a match needs both bytes equal.
      std::snprintf(have, sizeof have, "0x%02x 0x%02x", m->std1, m->std2);
      ++codes;
    }
    EXPECT_STREQ(want, have);
  }
  // Guards against the comparison passing only because no mode had a code.
  EXPECT_GT(codes, 0);
  // And each code, given to edid-decode as two bytes, names the same mode.
  int count = 0;
  const ResdatDmtMode *table = resdat_dmt_table(&count);
  // The reverse direction: each code in the table, fed to edid-decode, must name this entry and
  // its numbers.
  for (int i = 0; i < count; ++i) {
    const ResdatDmtMode &m = table[i];
    if (m.std1 == 0 && m.std2 == 0) {
      continue;
    }
    char arg[32];
    // Passed as two comma-separated bytes, for example 0xNN,0xNN.
    std::snprintf(arg, sizeof arg, "0x%02x,0x%02x", m.std1, m.std2);
    SCOPED_TRACE(arg);
    ASSERT_EQ(0, ProgramOutput(std::string("edid-decode -L --std ") + arg, &out));
    std::vector<LongTiming> got = ParseLongTimings(out);
    ASSERT_EQ(1u, got.size()) << out;
    char label[16];
    std::snprintf(label, sizeof label, "DMT 0x%02x", m.id);
    // The mode edid-decode names must carry this entry's own ID.
    EXPECT_EQ(label, got[0].label);
    EXPECT_EQ(FoldedNumbers(got[0]), Numbers(m.timing));
  }
}

// ---- GTF ----

struct GtfCase {
  int w, h;
  // The rate is a double so that fractional and very high rates can be tried.
  double r;
  // Whether to use the secondary curve given in curve, rather than the default one.
  bool secondary;
  ResdatGtfCurve curve;
};

// The fields are in the order c, m, k, j, as printed for edid-decode below.
const ResdatGtfCurve kDefaultCurve = {40, 600, 128, 20};
// Cases cover odd rates (123 and 1000 Hz), a width between cells (1366), 3840x2160 at 30 Hz, and
// three secondary curves with their own values.
const GtfCase kGtfCases[] = {
    {640, 400, 70, false, kDefaultCurve},       {1280, 1024, 70, false, kDefaultCurve},
    {1024, 768, 72, false, kDefaultCurve},      {1920, 1080, 75, false, kDefaultCurve},
    {800, 600, 100, false, kDefaultCurve},      {1152, 864, 60, false, kDefaultCurve},
    {1366, 768, 60, false, kDefaultCurve},      {1600, 1200, 123, false, kDefaultCurve},
    {640, 480, 1000, false, kDefaultCurve},     {3840, 2160, 30, false, kDefaultCurve},
    {1280, 720, 50, false, kDefaultCurve},      {2048, 1536, 85, false, kDefaultCurve},
    {1920, 1200, 60, true, {35, 200, 128, 20}}, {1680, 1050, 75, true, {30, 100, 128, 20}},
    {1024, 768, 85, true, {45, 500, 200, 25}},
};

// The published formula's own examples, without any other program.
TEST(Gtf, KnownModes) {
  // Runs without edid-decode, so these checks always run.
  ResdatTiming t{};
  std::string err;
  ASSERT_TRUE(resdat_gtf(640, 400, 70, resdat_gtf_default_curve, false, &t, &err)) << err;
  EXPECT_EQ("23352 kHz 640 656 720 800 400 401 404 417 -h +v", Numbers(t));
  ASSERT_TRUE(resdat_gtf(1280, 1024, 70, resdat_gtf_default_curve, false, &t, &err)) << err;
  // For the larger mode only the clock and a refresh within 0.001 Hz of 70 are pinned down.
  EXPECT_EQ(128943, t.clock_khz);
  EXPECT_NEAR(70.0, resdat_refresh(t), 0.001);
  // A width between cells goes to the nearest cell.
  ASSERT_TRUE(resdat_gtf(1366, 768, 60, resdat_gtf_default_curve, false, &t, &err)) << err;
  // 1366 / 8 = 170.75 rounds to 171 cells of 8 pixels, which is 1368.
  EXPECT_EQ(1368, t.hdisp);
}

TEST(Gtf, RefusesWhatMakesNoMode) {
  ResdatTiming t{};
  std::string err;
  // A zero width is refused with a non-empty message.
  EXPECT_FALSE(resdat_gtf(0, 400, 70, resdat_gtf_default_curve, false, &t, &err));
  EXPECT_FALSE(err.empty());
  err.clear();
  // A zero rate is refused in the same way.
  EXPECT_FALSE(resdat_gtf(640, 400, 0, resdat_gtf_default_curve, false, &t, &err));
  EXPECT_FALSE(err.empty());
  // Blanking too short for the sync: edid-decode prints both with a front
  // porch of -16.
  err.clear();
  // A small mode at the default curve, where the sync would not fit in the blanking.
  EXPECT_FALSE(resdat_gtf(320, 240, 60, resdat_gtf_default_curve, false, &t, &err));
  EXPECT_NE(std::string::npos, err.find("sync")) << err;
  err.clear();
  // The same failure reached through a secondary curve instead of a small size.
  EXPECT_FALSE(resdat_gtf(1280, 1024, 70, {30, 300, 64, 10}, true, &t, &err));
  EXPECT_NE(std::string::npos, err.find("sync")) << err;
}

TEST(Gtf, AgreesWithEdidDecode) {
  if (!HaveProgram("edid-decode")) {
    GTEST_SKIP() << "edid-decode is not installed";
  }
  for (const GtfCase &c : kGtfCases) {
    char arg[160];
    // %g prints whole rates without a fraction, giving for example "w=640,h=400,fps=70".
    std::snprintf(arg, sizeof arg, "w=%d,h=%d,fps=%g", c.w, c.h, c.r);
    std::string opt = arg;
    if (c.secondary) {
      // Secondary cases append the curve, so edid-decode computes with the same four values.
      std::snprintf(arg, sizeof arg, ",secondary,C=%g,M=%g,K=%g,J=%g", c.curve.c, c.curve.m,
                    c.curve.k, c.curve.j);
      opt += arg;
    }
    SCOPED_TRACE(opt);
    std::string out;
    ASSERT_EQ(0, ProgramOutput("edid-decode -L --gtf " + opt, &out));
    std::vector<LongTiming> got = ParseLongTimings(out);
    ASSERT_EQ(1u, got.size()) << out;
    ResdatTiming t{};
    std::string err;
    // The same case goes to resdat_gtf, and its numbers must equal edid-decode's folded ones.
    ASSERT_TRUE(resdat_gtf(c.w, c.h, c.r, c.curve, c.secondary, &t, &err)) << err;
    EXPECT_EQ(FoldedNumbers(got[0]), Numbers(t)) << out;
  }
}

// ---- CVT ----

struct CvtCase {
  // Fields of a mode given to cvt: its size, its rate, and whether to ask for reduced blanking.
  int w, h;
  double r;
  bool reduced;
};

// Reduced-blanking cases use only 60 and 120 Hz, in line with the "multiple of 60 Hz" refusal
// tested below.
const CvtCase kCvtCases[] = {
    {640, 480, 60, false},   {800, 600, 60, false},     {1024, 768, 75, false},
    {1280, 1024, 85, false}, {1920, 1080, 60, false},   {720, 400, 85, false},
    {1366, 768, 60, false},  {1600, 1200, 72.5, false}, {2560, 1440, 60, false},
    {1920, 1080, 60, true},  {1920, 1200, 60, true},    {1366, 768, 60, true},
    {2560, 1600, 120, true}, {3840, 2160, 60, true},
};

TEST(Cvt, EqualsTheCvtProgram) {
  if (!HaveProgram("cvt")) {
    GTEST_SKIP() << "cvt (package xcvt) is not installed";
  }
  // When the program is installed, resdat_cvt must be usable too; the test fails rather than skips
  // if not.
  ASSERT_TRUE(resdat_cvt_available());
  for (const CvtCase &c : kCvtCases) {
    char cmd[96];
    // For example "cvt -r 1920 1080 60" for a reduced case; %g keeps 72.5 as written.
    std::snprintf(cmd, sizeof cmd, "cvt %s%d %d %g", c.reduced ? "-r " : "", c.w, c.h, c.r);
    SCOPED_TRACE(cmd);
    std::string out;
    ASSERT_EQ(0, ProgramOutput(cmd, &out));
    XModeline want;
    // ParseXModeline picks the modeline out of cvt's output.
    ASSERT_TRUE(ParseXModeline(out, &want)) << out;
    ResdatTiming t{};
    std::string err;
    ASSERT_TRUE(resdat_cvt(c.w, c.h, c.r, c.reduced, &t, &err)) << err;
    EXPECT_EQ(Numbers(want), Numbers(t));
  }
}

TEST(Cvt, RefusesWhatCvtCannotMake) {
  struct Bad {
    int w, h;
    double r;
    bool reduced;
    const char *message;
  };
  // Each message is matched as a substring of the error text.
  const Bad cases[] = {
      {1024, 768, 75, true, "multiple of 60 Hz"},
      {0, 768, 60, false, "out of range"},
      {1024, -1, 60, false, "out of range"},
      {1024, 768, 0, false, "out of range"},
      {1024, 768, std::nan(""), false, "out of range"},
      {65535, 65535, 1000, false, "no usable mode"}, // libxcvt's 16-bit fields wrap
  };
  for (const Bad &c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + "@" + std::to_string(c.r));
    ResdatTiming t{};
    std::string err;
    // Every case must fail and say why.
    EXPECT_FALSE(resdat_cvt(c.w, c.h, c.r, c.reduced, &t, &err));
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
  }
}

// ---- Modelines ----

TEST(Modeline, ReadsTheForms) {
  struct Good {
    const char *text;
    const char *numbers;
  };
  // The accepted forms: the keyword is optional and case-insensitive, and the name may be quoted,
  // unquoted, or absent. Flags may come in either order and any case, and a preceding comment line
  // is skipped. The clock in MHz becomes kHz, so 25.175 gives 25175 and .5 gives 500.
  const Good cases[] = {
      {"Modeline \"640x480\" 25.175 640 656 752 800 480 490 492 525 -hsync -vsync",
       "25175 kHz 640 656 752 800 480 490 492 525 -h -v"},
      {"\"x\" 25.18 640 656 752 800 480 490 492 525 +HSync -VSync",
       "25180 kHz 640 656 752 800 480 490 492 525 +h -v"},
      {"  modeline  \"with blank\"\t148.5 1920 2008 2052 2200 1080 1084 1089 1125 +vsync +hsync ",
       "148500 kHz 1920 2008 2052 2200 1080 1084 1089 1125 +h +v"},
      {"40 800 840 968 1056 600 601 605 628 +hsync +vsync",
       "40000 kHz 800 840 968 1056 600 601 605 628 +h +v"},
      // xrandr --newmode takes the name without quotes.
      {"1920x1080_60.00 173.00 1920 2048 2248 2576 1080 1083 1088 1120 -hsync +vsync",
       "173000 kHz 1920 2048 2248 2576 1080 1083 1088 1120 -h +v"},
      // cvt's two lines as they come.
      {"# 800x600 59.86 Hz (CVT 0.48M3) hsync: 37.35 kHz; pclk: 38.25 MHz\n"
       "Modeline \"800x600_60.00\"   38.25  800 832 912 1024  600 603 607 624 -hsync +vsync\n",
       "38250 kHz 800 832 912 1024 600 603 607 624 -h +v"},
      {"Modeline \"a\" .5 8 8 9 9 1 1 2 2 -hsync -vsync", "500 kHz 8 8 9 9 1 1 2 2 -h -v"},
  };
  for (const Good &c : cases) {
    SCOPED_TRACE(c.text);
    ResdatTiming t{};
    std::string err;
    // Each form must parse, with the message shown on failure.
    ASSERT_TRUE(resdat_parse_modeline(c.text, &t, &err)) << err;
    EXPECT_EQ(c.numbers, Numbers(t));
  }
}

TEST(Modeline, RefusesNamingTheBadToken) {
  struct Bad {
    const char *text;
    const char *message;
  };
  const std::string ok = " 640 656 752 800 480 490 492 525 -hsync -vsync";
  // Each message quotes the offending token and the field it was read as. Zero and 20000 MHz
  // clocks are out of range, and positions must rise strictly, so 490 490 is refused. A zero
  // display width is reported before the order of 0 0 1 1. Both polarities are required exactly
  // once, and a second line is read as a stray flag. Control bytes are shown escaped, as in \x01.
  const Bad cases[] = {
      {"", "missing the pixel clock"},
      {"Modeline \"x\"", "missing the pixel clock"},
      {"Modeline \"x\" 25.17x 640 656 752 800 480 490 492 525 -hsync -vsync",
       "\"25.17x\" is not a pixel clock"},
      {"Modeline \"x\" -25 640 656 752 800 480 490 492 525 -hsync -vsync",
       "\"-25\" is not a pixel clock"},
      {"Modeline \"x\" 1e2 640 656 752 800 480 490 492 525 -hsync -vsync",
       "\"1e2\" is not a pixel clock"},
      {"Modeline \"x\" 0 640 656 752 800 480 490 492 525 -hsync -vsync", "out of range"},
      {"Modeline \"x\" 20000 640 656 752 800 480 490 492 525 -hsync -vsync", "out of range"},
      {"Modeline \"x\" 25 640 656 75x2 800 480 490 492 525 -hsync -vsync",
       "\"75x2\" is not a horizontal sync end"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 492 70000 -hsync -vsync",
       "\"70000\" is not a vertical total"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 492", "missing the vertical total"},
      {"Modeline \"x\" 25 640 600 752 800 480 490 492 525 -hsync -vsync",
       "horizontal sizes 640 600 752 800 are not in order"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 490 525 -hsync -vsync",
       "vertical sizes 480 490 490 525 are not in order"},
      {"Modeline \"x\" 25 0 0 1 1 480 490 492 525 -hsync -vsync", "horizontal display is 0"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 492 525 -hsync", "missing the vertical sync"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 492 525 +vsync", "missing the horizontal sync"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 492 525 -hsync +hsync -vsync",
       "\"+hsync\": the horizontal polarity is given twice"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 492 525 -hsync -vsync Interlace",
       "\"Interlace\": a timing body has no interlaced modes"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 492 525 -hsync -vsync DoubleScan",
       "\"DoubleScan\": a timing body has no double-scanned modes"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 492 525 -hsync -vsync +CSync",
       "\"+CSync\" is not a modeline flag"},
      {"Modeline \"x 25 640 656 752 800 480 490 492 525 -hsync -vsync",
       "unterminated quoted name \"\\x22x 25 640"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 492 525 -hsync -vsync\nModeline \"y\"",
       "\"Modeline\" is not a modeline flag"},
      {"Modeline \"x\" 25 640 656 752 800 480 490 492 525 -hsync -vsync \x01",
       "\"\\x01\" is not a modeline flag"},
  };
  for (const Bad &c : cases) {
    SCOPED_TRACE(c.text);
    ResdatTiming t{};
    std::string err;
    // Every case must fail, and its message must contain the expected text.
    EXPECT_FALSE(resdat_parse_modeline(c.text, &t, &err));
    EXPECT_NE(std::string::npos, err.find(c.message)) << err;
  }
}

TEST(Modeline, FormatReadsBack) {
  ResdatTiming t{};
  ASSERT_TRUE(resdat_dmt(640, 480, 60, &t));
  // The exact DMT clock prints with three decimals, while 40 MHz prints with two ("40.00").
  EXPECT_EQ("Modeline \"640x480x60\" 25.175 640 656 752 800 480 490 492 525 -hsync -vsync",
            resdat_format_modeline("640x480x60", t));
  ASSERT_TRUE(resdat_dmt(800, 600, 60, &t));
  // Quotes and the line end are dropped from the name, so "a \"b\"\n" becomes "a b".
  EXPECT_EQ("Modeline \"a b\" 40.00 800 840 968 1056 600 601 605 628 +hsync +vsync",
            resdat_format_modeline("a \"b\"\n", t));
  int count = 0;
  const ResdatDmtMode *table = resdat_dmt_table(&count);
  // Every table entry must format and read back to identical numbers.
  for (int i = 0; i < count; ++i) {
    ResdatTiming back{};
    std::string err;
    std::string line = resdat_format_modeline("m", table[i].timing);
    // Interlaced entries are written with " Interlace", but the reader refuses them, so they stop
    // there.
    if (table[i].timing.interlaced) { // written as such, refused as input
      EXPECT_NE(std::string::npos, line.find(" Interlace"));
      EXPECT_FALSE(resdat_parse_modeline(line, &back, &err));
      continue;
    }
    ASSERT_TRUE(resdat_parse_modeline(line, &back, &err)) << line << ": " << err;
    EXPECT_EQ(Numbers(table[i].timing), Numbers(back)) << line;
  }
}

// ---- Timing bodies ----

// The fourteen lines of block [Tn:id] of a data file, line ends dropped.
std::string SampleBody(const std::string &path, const std::string &id) {
  // Opened in binary mode, so line ends are read as they are stored. A trailing '\r' is stripped,
  // which handles both CRLF and LF files.
  std::ifstream in(path, std::ios::binary);
  std::string line;
  std::string body;
  // -1 until the header is seen, then it counts down the 14 lines to collect.
  int left = -1;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    // Collect the line and stop once the 14th is taken. A shorter file returns what it had.
    if (left > 0) {
      body += line + "\n";
      if (--left == 0) {
        break;
      }
    } else if (left < 0 && line.size() > id.size() + 2 && line[0] == '[' &&
               line.compare(line.size() - id.size() - 2, id.size() + 2, ":" + id + "]") == 0) {
      left = 14;
    }
  }
  // Empty when the file cannot be read or holds no such block.
  return body;
}

// Every block of the bundled kits is a DMT mode; the body made from the
// table must be the kit's block, line for line.
TEST(Body, MatchesTheBundledKits) {
  struct Kit {
    const char *path;
    bool unattended;
    std::vector<std::string> ids;
  };
  // The two kits list their blocks in different orders, and their bodies differ by the unattended
  // flag.
  const Kit kits[] = {
      {"sample/interactive/system32/RADUDIVA.DAT",
       false,
       {"640x480x60", "800x600x56", "800x600x60", "640x480x72", "800x600x72", "1024x768x60",
        "1024x768x70", "640x480x75", "800x600x75", "1024x768x75", "1280x1024x60"}},
      {"sample/unattended/system32/RIDURIDE.DAT",
       true,
       {"640x480x60", "800x600x56", "800x600x60", "640x480x72", "800x600x72", "640x480x75",
        "800x600x75", "1024x768x60", "1024x768x70", "1024x768x75", "640x480x85", "800x600x85",
        "1024x768x85", "1152x864x75", "1280x1024x60", "1280x1024x75"}},
  };
  for (const Kit &k : kits) {
    for (const std::string &id : k.ids) {
      SCOPED_TRACE(std::string(k.path) + " " + id);
      int w = 0, h = 0, r = 0;
      // An identifier such as "1024x768x75" gives the width, height and rate; sscanf must fill all
      // three.
      ASSERT_EQ(3, std::sscanf(id.c_str(), "%dx%dx%d", &w, &h, &r));
      ResdatTiming t{};
      ASSERT_TRUE(resdat_dmt(w, h, r, &t));
      // KRAND_SOURCE_DIR roots the kit paths, so the test does not depend on the working
      // directory.
      std::string want = SampleBody(std::string(KRAND_SOURCE_DIR) + "/" + k.path, id);
      // An empty body means the block is missing, which would otherwise compare as a mismatch with
      // no hint.
      ASSERT_FALSE(want.empty());
      // The whole block must match, line for line.
      EXPECT_EQ(want, resdat_format_body(t, k.unattended));
    }
  }
}

TEST(Body, DotRateTexts) {
  struct Case {
    long khz;
    const char *interactive;
    const char *unattended;
  };
  // 1150 kHz and friends: their two-decimal form reads back one short.
  const Case cases[] = {
      {25175, "25.175", "9D5"}, {36000, "36.00", "E10"},    {1150, "1.1501", "73"},
      {1000, "1.00", "64"},     {10, "0.01", "1"},          {5, "0.005", "0"},
      {4020, "4.0201", "192"},  {148500, "148.50", "3A02"}, {1159, "1.159", "73"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.khz);
    // The interactive form is MHz with at least two decimals, and more where needed, as in 25.175.
    EXPECT_EQ(c.interactive, resdat_format_mhz(c.khz));
    ResdatTiming t{};
    // Any valid DMT mode serves as the carrier; only its clock is replaced.
    ASSERT_TRUE(resdat_dmt(640, 480, 60, &t));
    t.clock_khz = c.khz;
    std::string body = resdat_format_body(t, true);
    // Only the first line of the body is compared: hdr=, the code, then "mHz".
    EXPECT_EQ("hdr=" + std::string(c.unattended) + "mHz\n", body.substr(0, body.find('\n') + 1));
  }
}

TEST(Body, RefreshIsRoundedAndPolaritiesSpelt) {
  ResdatTiming t{};
  ASSERT_TRUE(resdat_dmt(1920, 1080, 60, &t));
  // The DMT 1920x1080@60 totals at this clock give 58.99 Hz, which must round up to 59.
  t.clock_khz = 146000; // 58.99 Hz
  t.vsync_positive = false;
  std::string body = resdat_format_body(t, false);
  // The polarities are spelt out as words. hp stays positive from the DMT mode, while vp was just
  // made negative.
  EXPECT_NE(std::string::npos, body.find("\nvlr=59Hz\n")) << body;
  EXPECT_NE(std::string::npos, body.find("\nhp=positive\n")) << body;
  EXPECT_NE(std::string::npos, body.find("\nvp=negative\n")) << body;
  t.clock_khz = 148499; // 59.9996 Hz
  // 59.9996 Hz gives 60, so the rate is rounded, not truncated.
  EXPECT_NE(std::string::npos, resdat_format_body(t, false).find("\nvlr=60Hz\n"));
}

// The installers choose a block by its vlr: a generated mode's body says
// the rate its identifier names when the caller gives it.
TEST(Body, RefreshOfTheModeName) {
  ResdatTiming t{};
  ASSERT_TRUE(resdat_dmt(640, 480, 72, &t)); // 72.81 Hz, named 72
  // While the timing is exactly the table's mode, its body rate is the name's 72, not the 72.81 it
  // runs at.
  EXPECT_EQ(72, resdat_body_refresh(t));
  EXPECT_NE(std::string::npos, resdat_format_body(t, false).find("\nvlr=72Hz\n"));
  t.hsync_positive = true; // no longer the DMT mode
  // With one polarity changed the timing matches no entry, so 72.81 is rounded to 73.
  EXPECT_EQ(73, resdat_body_refresh(t));
  // CVT is optional here; the DMT part above runs regardless.
  if (resdat_cvt_available()) {
    std::string err;
    ASSERT_TRUE(resdat_cvt(640, 400, 75, false, &t, &err)) << err; // 74.23 Hz
    // Without a rate from the caller, the CVT mode's 74.23 Hz rounds to 74. The third argument
    // overrides that with the named 75.
    EXPECT_NE(std::string::npos, resdat_format_body(t, true).find("\nvlr=74Hz\n"));
    EXPECT_NE(std::string::npos, resdat_format_body(t, true, 75).find("\nvlr=75Hz\n"));
  }
}

TEST(Record, GivesTheTimingBack) {
  // hdr hsp hbp had hfp hco hp vlr vsp vbp vad vfp vco vp
  const long vga[14] = {2517, 96, 48, 640, 16, 0, 0, 60, 2, 33, 480, 10, 0, 0};
  ResdatTiming t{};
  // hdr 2517 in 10 kHz units gives 25170 kHz. Positions are rebuilt from widths: 640+16=656,
  // +96=752, +48=800, and vertically 480+10=490, +2=492, +33=525. hp and vp of 0 give negative
  // polarities.
  ASSERT_TRUE(resdat_timing_from_record(vga, false, &t));
  EXPECT_EQ("25170 kHz 640 656 752 800 480 490 492 525 -h -v", Numbers(t));
  const long svga[14] = {4000, 128, 88, 800, 40, 3, 1, 60, 4, 23, 600, 1, 5, 1};
  // hdr 4000 gives 40000 kHz, and the hp and vp values of 1 read as positive.
  ASSERT_TRUE(resdat_timing_from_record(svga, true, &t));
  EXPECT_EQ("40000 kHz 800 840 968 1056 600 601 605 628 +h +v", Numbers(t));

  // Records that make no mode: each changes one value of vga.
  struct Bad {
    int index;
    long value;
  };
  // Indices follow the order of the comment above: 0 hdr, 1 hsp, 2 hbp, 3 had, 8 vsp, 10 vad, 11
  // vfp. Zero, negative and very large values are each refused.
  const Bad bad[] = {{0, 0},     {0, -5},           {3, 0},          {1, 0},
                     {2, -1},    {10, 0},           {11, -1},        {8, 0},
                     {3, 70000}, {10, 2147483647L}, {0, 2147483647L}};
  for (const Bad &b : bad) {
    long v[14];
    // Copied fresh on each pass, so every record differs from vga in exactly one value.
    std::copy(vga, vga + 14, v);
    v[b.index] = b.value;
    SCOPED_TRACE("value " + std::to_string(b.index) + " = " + std::to_string(b.value));
    EXPECT_FALSE(resdat_timing_from_record(v, false, &t));
  }
}

} // namespace
