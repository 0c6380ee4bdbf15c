// The EDID reader of the kit tool, on EDIDs built here byte by byte (with
// their checksums), and where edid-decode is installed checked against
// the detailed timings it prints for the same bytes.
#include "edid.h"

#include "gtf.h"

#include "resdat_test_util.h"

#include "../edid_checksum.h"
#include "edid_ext_cases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

using resdattest::FoldedNumbers;
using resdattest::HaveProgram;
using resdattest::LongTiming;
using resdattest::ParseLongTimings;
using resdattest::ParseXModeline;
using resdattest::ProgramOutput;
using resdattest::TempFile;
using resdattest::XModeline;

namespace {

typedef std::vector<unsigned char> Bytes;

// Sync flags of byte 17 of a detailed timing.
const unsigned char kDigitalSeparate = 0x18;
const unsigned char kHPositive = 0x02;
const unsigned char kVPositive = 0x04;
const unsigned char kInterlaced = 0x80;

// A detailed timing descriptor from the modeline numbers.
Bytes Detailed(long khz, int ha, int hss, int hse, int ht, int va, int vss, int vse, int vt,
               unsigned char flags) {
  return edidext::Dtd(khz, ha, hss, hse, ht, va, vss, vse, vt, flags);
}

// A display descriptor with a text (name 0xFC, serial 0xFF, ...).
Bytes TextDescriptor(unsigned char tag, const std::string &text) {
  Bytes d = {0, 0, 0, tag, 0};
  for (size_t i = 0; i < 13; ++i) {
    d.push_back(i < text.size() ? static_cast<unsigned char>(text[i])
                                : (i == text.size() ? 0x0A : 0x20));
  }
  return d;
}

Bytes Dummy() {
  Bytes d(18, 0);
  d[3] = 0x10;
  return d;
}

// A base block: EDID 1.3, no timings but what the test sets, then the
// checksum by Finish().
struct Edid {
  Bytes b = Bytes(128, 0);
  Edid() {
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, b.begin());
    b[8] = 0x10; // maker "DEL"
    b[9] = 0xAC;
    b[18] = 1;
    b[19] = 3;
    for (int i = 0; i < 8; ++i) {
      b[38 + 2 * i] = 0x01;
      b[39 + 2 * i] = 0x01;
    }
    for (int k = 0; k < 4; ++k) {
      Put(k, Dummy());
    }
  }
  void Put(int slot, const Bytes &d) { std::copy(d.begin(), d.end(), b.begin() + 54 + 18 * slot); }
  void Standard(int index, unsigned char b1, unsigned char b2) {
    b[38 + 2 * index] = b1;
    b[39 + 2 * index] = b2;
  }
  Bytes Finish() {
    SetEdidChecksum(b.data());
    return b;
  }
};

std::string Numbers(const ResdatTiming &t) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%ld kHz %d %d %d %d %d %d %d %d %ch %cv", t.clock_khz, t.hdisp,
                t.hsync_start, t.hsync_end, t.htotal, t.vdisp, t.vsync_start, t.vsync_end, t.vtotal,
                t.hsync_positive ? '+' : '-', t.vsync_positive ? '+' : '-');
  return buf;
}

std::string Numbers(const XModeline &m) {
  ResdatTiming t{m.clock_khz, m.n[0], m.n[1], m.n[2], m.n[3], m.n[4],
                 m.n[5],      m.n[6], m.n[7], m.hpos, m.vpos, false};
  return Numbers(t);
}

ResdatEdid Parse(const Bytes &bytes) {
  ResdatEdid e;
  std::string err;
  EXPECT_TRUE(resdat_parse_edid(bytes.data(), bytes.size(), &e, &err)) << err;
  return e;
}

// The modes as "id source numbers" lines, in order.
std::vector<std::string> Modes(const ResdatEdid &e) {
  std::vector<std::string> out;
  for (const ResdatEdidMode &m : e.modes) {
    out.push_back(m.id + " " + m.source + " " + Numbers(m.timing));
  }
  return out;
}

bool HasNote(const ResdatEdid &e, const std::string &note) {
  for (const std::string &n : e.notes) {
    if (n == note) {
      return true;
    }
  }
  return false;
}

std::string Dmt(int w, int h, int r) {
  ResdatTiming t{};
  EXPECT_TRUE(resdat_dmt(w, h, r, &t)) << w << "x" << h << "@" << r;
  return Numbers(t);
}

std::string Gtf(int w, int h, int r) {
  ResdatTiming t{};
  std::string err;
  EXPECT_TRUE(resdat_gtf(w, h, r, resdat_gtf_default_curve, false, &t, &err)) << err;
  return Numbers(t);
}

// A note that holds every one of the parts.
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

std::string Id(int w, int h, int r) {
  return std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(r);
}

// A CVT 3-byte code descriptor holding the codes given.
Bytes CvtCodesFor(const Bytes &codes) {
  Bytes d = {0, 0, 0, 0xF8, 0, 0x01};
  d.insert(d.end(), codes.begin(), codes.end());
  d.resize(18, 0);
  return d;
}

// A monitor as a maker would describe it: two detailed timings (the first
// the preferred one), established and standard timings, its name.
Bytes TypicalMonitor() {
  Edid e;
  e.Put(0, Detailed(148500, 1920, 2008, 2052, 2200, 1080, 1084, 1089, 1125,
                    kDigitalSeparate | kHPositive | kVPositive));
  e.Put(1,
        Detailed(71000, 1280, 1328, 1360, 1440, 800, 803, 809, 823, kDigitalSeparate | kHPositive));
  e.Put(2, TextDescriptor(0xFC, "  Krand 22W  "));
  e.b[35] = 0x21;            // 640x480@60, 800x600@60
  e.b[36] = 0x08;            // 1024x768@60
  e.Standard(0, 0xD1, 0xC0); // 1920x1080@60, 16:9 (also the first detailed)
  e.Standard(1, 0x81, 0x80); // 1280x1024@60, 5:4
  e.Standard(2, 0x81, 0x00); // 1280x800@60, 16:10 in EDID 1.3
  e.Standard(3, 0x81, 0x8F); // 1280x1024@75
  e.Standard(4, 0xD1, 0xCF); // 1920x1080@75: no DMT mode, GTF in EDID 1.3
  return e.Finish();
}

TEST(Edid, ReadsEveryKindOfTiming) {
  ResdatEdid e = Parse(TypicalMonitor());
  EXPECT_EQ("Krand 22W", e.name);
  const std::vector<std::string> want = {
      "640x480x60 established " + Dmt(640, 480, 60),
      "800x600x60 established " + Dmt(800, 600, 60),
      "1024x768x60 established " + Dmt(1024, 768, 60),
      // 59.91 Hz: the standard 1280x800 60 Hz mode gives way to it.
      "1280x800x60 detailed 71000 kHz 1280 1328 1360 1440 800 803 809 823 +h -v",
      "1280x1024x60 standard " + Dmt(1280, 1024, 60),
      "1280x1024x75 standard " + Dmt(1280, 1024, 75),
      "1920x1080x60 detailed 148500 kHz 1920 2008 2052 2200 1080 1084 1089 1125 +h +v",
      "1920x1080x75 standard " + Gtf(1920, 1080, 75),
  };
  EXPECT_EQ(want, Modes(e));
  EXPECT_TRUE(HasNote(e, "preferred mode 1920x1080x60"));
  EXPECT_TRUE(HasNoteWith(e, {"1280x800x60: standard timing 0x81 0x00", "83.500 MHz", "dropped",
                              "detailed timing 2", "71.000 MHz"}));
  // The DMT 1920x1080 mode of the standard timing is the preferred one's
  // timing: nothing is lost, nothing is said.
  EXPECT_FALSE(HasNoteWith(e, {"1920x1080x60:"}));
}

TEST(Edid, StandardTimingsByCodeVersionAndAspect) {
  // 0x81 0x00: 1280 wide, aspect bits 00 -> 1:1 before EDID 1.3, 16:10 since;
  // but a DMT mode's own code names that mode in any version.
  struct Case {
    int revision;
    unsigned char b1, b2;
    const char *id;
    bool dmt;
  };
  const Case cases[] = {
      {3, 0x81, 0x00, "1280x800x60", true},
      {2, 0x81, 0x00, "1280x800x60", true},
      {2, 0x81, 0x01, "1280x1280x61", false},
      {3, 0x81, 0x01, "1280x800x61", false},
      {0, 0x81, 0x40, "1280x960x60", true},
      {1, 0x81, 0x80, "1280x1024x60", true},
      {3, 0x81, 0x80, "1280x1024x60", true},
      {3, 0x81, 0xC0, "1280x720x60", true},
      {3, 0x81, 0x59, "1280x960x85", true},
      {3, 0x61, 0x4C, "1024x768x70", true},  // the code of DMT 0x11, though its bits say 72 Hz
      {3, 0x61, 0x4A, "1024x768x70", false}, // the bits of 70 Hz: not its code, GTF
      {3, 0xA9, 0xC0, "1600x900x60", true},  // reduced blanking DMT modes
      {3, 0xE1, 0xC0, "2048x1152x60", true},
      {3, 0x31, 0x0A, "640x400x70", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    Edid edid;
    edid.b[19] = static_cast<unsigned char>(c.revision);
    edid.Standard(0, c.b1, c.b2);
    ResdatEdid e = Parse(edid.Finish());
    ASSERT_EQ(1u, e.modes.size());
    EXPECT_EQ(c.id, e.modes[0].id);
    EXPECT_EQ("standard", e.modes[0].source);
    int w = 0, h = 0, r = 0;
    ASSERT_EQ(3, std::sscanf(c.id, "%dx%dx%d", &w, &h, &r));
    const ResdatDmtMode *m = resdat_dmt_by_std(c.b1, c.b2);
    EXPECT_EQ(c.dmt, m != nullptr);
    EXPECT_EQ(c.dmt ? Numbers(m->timing) : Gtf(w, h, r), Numbers(e.modes[0].timing));
  }
}

// EDID 1.0 and 1.1 name no formula for a standard timing outside DMT:
// edid-decode lists it without a timing, and it is skipped with a note.
TEST(Edid, StandardTimingsOfEarlyVersionsOnlyByDmt) {
  for (int revision : {0, 1}) {
    SCOPED_TRACE(revision);
    Edid edid;
    edid.b[19] = static_cast<unsigned char>(revision);
    edid.Standard(0, 0x31, 0x4A); // 640x480 at 70 Hz: GTF from EDID 1.2 on
    edid.Standard(1, 0x61, 0x40); // 1024x768 at 60 Hz: DMT
    ResdatEdid e = Parse(edid.Finish());
    ASSERT_EQ(1u, e.modes.size());
    EXPECT_EQ("1024x768x60", e.modes[0].id);
    EXPECT_TRUE(HasNote(e, "standard timing 0x31 0x4A (640x480x70) skipped: EDID 1." +
                               std::to_string(revision) +
                               " gives no timing for a mode outside DMT"));
  }
}

// A detailed timing below 1 Hz has no rate to be named by: skipped, as
// edid-decode shows it as bytes.
TEST(Edid, DetailedTimingBelowOneHertzIsSkipped) {
  Edid edid;
  edid.Put(0, Detailed(3830, 2235, 2479, 3330, 4388, 553, 680, 711, 2286, kDigitalSeparate));
  edid.Put(1, Detailed(25175, 640, 656, 752, 800, 480, 490, 492, 525, kDigitalSeparate));
  ResdatEdid e = Parse(edid.Finish());
  ASSERT_EQ(1u, e.modes.size());
  EXPECT_EQ("640x480x60", e.modes[0].id);
  EXPECT_TRUE(HasNote(e, "detailed timing 1 (2235x553) skipped: it runs below 1 Hz"));
}

// A CVT code descriptor of a version other than 1 is not read (nor by
// edid-decode), though its codes would make modes.
TEST(Edid, CvtCodesOfAnotherVersionAreNotRead) {
  Edid edid;
  edid.b[19] = 4;
  edid.Put(0, CvtCodesFor({0x7F, 0x10, 0x08}));
  ResdatEdid e = Parse(edid.Finish());
  EXPECT_EQ(1u, e.modes.size());
  edid.b[54 + 5] = 0x02;
  e = Parse(edid.Finish());
  EXPECT_TRUE(e.modes.empty());
  EXPECT_TRUE(HasNote(e, "CVT 3-byte code descriptor of version 0x02 not read"));
}

TEST(Edid, SkipsWhatAKitCannotUseWithANote) {
  Edid edid;
  edid.Put(0, Detailed(74250, 1920, 2008, 2052, 2200, 540, 542, 547, 562,
                       kDigitalSeparate | kHPositive | kVPositive | kInterlaced));
  // Sync end beyond the blanking.
  edid.Put(1, Detailed(65000, 1024, 1048, 1184, 1100, 768, 771, 777, 806, kDigitalSeparate));
  // Sync within the blanking, but its front porch and the border before it
  // leave too little of the blanking behind it.
  Bytes bordered = Detailed(40000, 800, 840, 968, 1000, 600, 601, 605, 628, kDigitalSeparate);
  bordered[15] = 40;
  edid.Put(2, bordered);
  edid.b[36] = 0x10;            // 1024x768@87 interlaced
  edid.b[37] = 0x01;            // a manufacturer's timing
  edid.Standard(0, 0x00, 0x40); // no width
  edid.Standard(2, 0x01, 0x40); // unused, as 01 01 is
  edid.Standard(1, 0x09, 0x40); // 320x240@60: GTF leaves no room for its sync
  edid.Put(3, TextDescriptor(0xFC, "Odd"));
  edid.b[126] = 1; // announced, not there
  ResdatEdid e = Parse(edid.Finish());
  EXPECT_TRUE(e.modes.empty()) << Modes(e).front();
  const char *notes[] = {
      "interlaced detailed timing 1 1920x1080 skipped: a timing block cannot hold it",
      "detailed timing 2 (1024x768) skipped: its sync lies outside the blanking",
      "detailed timing 3 (800x600) skipped: its sync lies outside the blanking",
      "interlaced established timing 1024x768 skipped: a timing block cannot hold it",
      "manufacturer's timings (byte 37 is 0x01) not read",
      "standard timing 0x00 0x40 skipped: no width",
      "the EDID announces 1 extension block but holds 0",
  };
  for (const char *n : notes) {
    EXPECT_TRUE(HasNote(e, n)) << n;
  }
  EXPECT_TRUE(HasNoteWith(e, {"standard timing 0x09 0x40 (320x240x60, GTF) skipped: ", "sync"}));
  EXPECT_EQ(sizeof notes / sizeof notes[0] + 1, e.notes.size());
  EXPECT_EQ("Odd", e.name);
}

// One mode per name: the preferred timing, then detailed, standard,
// established; a note for each different timing left out.
TEST(Edid, OneModePerIdByPrecedence) {
  Edid edid;
  // 1024x768 at 60 Hz four times: the preferred timing's own numbers win.
  edid.Put(0, Detailed(63500, 1024, 1072, 1176, 1328, 768, 771, 775, 798, kDigitalSeparate));
  edid.Put(1, Detailed(65000, 1024, 1048, 1184, 1344, 768, 771, 777, 806, kDigitalSeparate));
  edid.b[36] = 0x08;
  edid.Standard(0, 0x61, 0x40);
  // 800x600 at 60 Hz: a detailed timing (not the first) over the DMT mode
  // of the established one.
  edid.Put(2, Detailed(38250, 800, 832, 912, 1024, 600, 603, 607, 624, kDigitalSeparate));
  edid.b[35] = 0x01 | 0x10; // 800x600@60, Apple 640x480@67
  // 640x480 at 67 Hz: the standard timing's GTF over Apple's established one.
  edid.Standard(1, 0x31, 0x47);
  // The same DMT mode from two places is one mode without a note.
  edid.Standard(2, 0x45, 0x40);
  edid.Put(3, TextDescriptor(0xFC, "First"));
  ResdatEdid e = Parse(edid.Finish());
  const std::vector<std::string> want = {
      "640x480x67 standard " + Gtf(640, 480, 67),
      "800x600x60 detailed 38250 kHz 800 832 912 1024 600 603 607 624 -h -v",
      "1024x768x60 detailed 63500 kHz 1024 1072 1176 1328 768 771 775 798 -h -v",
  };
  EXPECT_EQ(want, Modes(e));
  EXPECT_TRUE(HasNoteWith(e, {"1024x768x60: detailed timing 2 (65.000 MHz) dropped for detailed "
                              "timing 1 (63.500 MHz)"}));
  EXPECT_TRUE(
      HasNoteWith(e, {"1024x768x60: standard timing 0x61 0x40 (DMT) (65.000 MHz) dropped"}));
  EXPECT_TRUE(HasNoteWith(e, {"1024x768x60: established timing 1024x768x60 (65.000 MHz) dropped"}));
  EXPECT_TRUE(HasNoteWith(e, {"800x600x60: standard timing 0x45 0x40 (DMT)", "dropped for detailed "
                                                                             "timing 3"}));
  EXPECT_TRUE(HasNoteWith(e, {"640x480x67: established timing 640x480x67 (30.240 MHz) dropped for "
                              "standard timing 0x31 0x47 (GTF)"}));
  // Each timing left out is named once, the same DMT mode from two places
  // too.
  int said = 0;
  for (const std::string &n : e.notes) {
    said += n.find("800x600x60:") == 0 ? 1 : 0;
  }
  EXPECT_EQ(2, said);
  EXPECT_EQ("First", e.name);
}

// Of a normal and a reduced blanking mode of one name from the same kind
// of timing, the normal blanking one stays (the kits drive CRTs); a
// repeated standard timing is said once.
TEST(Edid, NormalBlankingFirstAndNotesOnce) {
  Edid edid;
  Bytes est3 = {0, 0, 0, 0xF7, 0, 0x0A, 0x00, 0xC0, 0x66, 0x60, 0x03, 0x00};
  est3.resize(18, 0);
  edid.Put(0, est3);
  edid.Put(1, CvtCodesFor({0x7F, 0x10, 0x09})); // 1024x768 at 60 Hz, normal and reduced
  edid.Standard(0, 0x31, 0x0A);                 // 640x400 at 70 Hz, GTF
  edid.Standard(1, 0x31, 0x0A);
  edid.b[35] = 0x10; // Apple's 640x480 at 67 Hz, against the standard one below
  edid.Standard(2, 0x31, 0x47);
  edid.Standard(3, 0x31, 0x47);
  ResdatEdid e = Parse(edid.Finish());
  std::map<std::string, long> clocks;
  for (const ResdatEdidMode &m : e.modes) {
    clocks[m.id] = m.timing.clock_khz;
  }
  for (int id :
       {0x17, 0x2F, 0x2A, 0x3A, 0x45}) { // 1280x768, 1440x900, 1400x1050, 1680x1050, 1920x1200
    const ResdatDmtMode *m = resdat_dmt_by_id(id);
    SCOPED_TRACE(m->w);
    EXPECT_FALSE(m->reduced);
    EXPECT_EQ(m->timing.clock_khz, clocks[Id(m->w, m->h, m->r)]);
  }
  EXPECT_EQ(63500, clocks["1024x768x60"]); // CVT, not CVT reduced blanking (56000)
  int said = 0;
  for (const std::string &n : e.notes) {
    said += n.find("640x480x67:") == 0 ? 1 : 0;
  }
  EXPECT_EQ(1, said);
}

TEST(Edid, NamesTheMonitorWithoutANameDescriptor) {
  struct Case {
    unsigned char m1, m2, p1, p2;
    const char *name;
  };
  const Case cases[] = {
      {0x04, 0x72, 0x0D, 0x00, "ACR 000D"},
      {0x10, 0xAC, 0x34, 0x12, "DEL 1234"},
      {0x00, 0x00, 0xFF, 0xFF, "??? FFFF"}, // no letters: still a name
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Edid edid;
    edid.b[8] = c.m1;
    edid.b[9] = c.m2;
    edid.b[10] = c.p1;
    edid.b[11] = c.p2;
    edid.Put(1, TextDescriptor(0xFF, "SERIAL123")); // not a name
    edid.b[35] = 0x20;
    ResdatEdid e = Parse(edid.Finish());
    EXPECT_EQ(c.name, e.name);
    EXPECT_TRUE(HasNoteWith(e, {"no name descriptor", c.name})) << e.notes.size();
    EXPECT_EQ(1u, e.modes.size());
  }
}

// A detailed timing that is a DMT mode is named by that mode's rate, as
// its timing body will be: 640x480 at 72 Hz runs at 72.81 Hz.
TEST(Edid, DetailedDmtModeKeepsItsName) {
  Edid edid;
  edid.Put(0, Detailed(31500, 640, 664, 704, 832, 480, 489, 492, 520, kDigitalSeparate));
  edid.Put(1, Detailed(31500, 640, 664, 704, 832, 480, 489, 492, 520,
                       kDigitalSeparate | kHPositive)); // not the DMT mode
  ResdatEdid e = Parse(edid.Finish());
  const std::vector<std::string> want = {
      "640x480x72 detailed " + Dmt(640, 480, 72),
      "640x480x73 detailed 31500 kHz 640 664 704 832 480 489 492 520 +h -v"};
  EXPECT_EQ(want, Modes(e));
}

TEST(Edid, SyncPolarityBySyncType) {
  struct Case {
    unsigned char flags;
    bool h, v;
  };
  const Case cases[] = {
      {0x18 | 0x06, true, true},   {0x18 | 0x02, true, false}, {0x18 | 0x04, false, true},
      {0x18, false, false},        {0x10 | 0x02, true, false}, {0x10 | 0x04, false, false},
      {0x00 | 0x06, false, false}, // analog composite: no polarity in the descriptor
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.flags));
    Edid edid;
    edid.Put(0, Detailed(40000, 800, 840, 968, 1056, 600, 601, 605, 628, c.flags));
    ResdatEdid e = Parse(edid.Finish());
    ASSERT_EQ(1u, e.modes.size());
    EXPECT_EQ(c.h, e.modes[0].timing.hsync_positive);
    EXPECT_EQ(c.v, e.modes[0].timing.vsync_positive);
  }
}

TEST(Edid, RefusesBadBlocksNamingTheFault) {
  Bytes good = TypicalMonitor();
  struct Case {
    Bytes bytes;
    const char *message;
  };
  Bytes short_one(good.begin(), good.begin() + 100);
  Bytes header = good;
  header[7] = 0x01;
  Bytes checksum = good;
  checksum[60] ^= 0x01;
  Edid v2;
  v2.b[18] = 2;
  const Case cases[] = {
      {short_one, "too short: 100 bytes"},
      {Bytes(), "too short: 0 bytes"},
      {header, "wrong header"},
      {checksum, "wrong checksum: "},
      {v2.Finish(), "EDID version 2.3 is not read"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    ResdatEdid e;
    std::string err;
    EXPECT_FALSE(resdat_parse_edid(c.bytes.data(), c.bytes.size(), &e, &err));
    EXPECT_EQ(0u, err.find(c.message)) << err;
  }
  {
    std::string err;
    ResdatEdid one;
    EXPECT_FALSE(resdat_parse_edid(good.data(), 1, &one, &err));
    EXPECT_EQ(err, "too short: 1 byte");
  }
  ResdatEdid e;
  std::string err;
  resdat_parse_edid(checksum.data(), checksum.size(), &e, &err);
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) {
    sum += checksum[i];
  }
  char fix[8];
  std::snprintf(fix, sizeof fix, "0x%02X", (256 - sum % 256) % 256);
  EXPECT_NE(std::string::npos, err.find(std::string("should be ") + fix)) << err;
  // Trailing bytes (an extension block) do not matter to the base block.
  Bytes longer = good;
  longer.resize(256, 0xAB);
  EXPECT_TRUE(resdat_parse_edid(longer.data(), longer.size(), &e, &err)) << err;
}

// ---- Input forms ----

std::string Text(const Bytes &b) {
  return std::string(b.begin(), b.end());
}

std::string HexDump(const Bytes &b, const char *between, int per_line) {
  std::string s;
  for (size_t i = 0; i < b.size(); ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    s += buf;
    s += (i % per_line == static_cast<size_t>(per_line - 1)) ? "\n" : between;
  }
  return s;
}

TEST(EdidInput, RawBytesAndHexDumps) {
  Bytes edid = TypicalMonitor();
  Bytes two_blocks = edid;
  two_blocks.insert(two_blocks.end(), 128, 0x5A);
  struct Case {
    const char *what;
    std::string text;
    Bytes want;
  };
  const Case cases[] = {
      {"raw", Text(edid), edid},
      {"raw with a wrong header", Text(Bytes(128, 0x41)) + "\x01",
       [] {
         Bytes b(128, 0x41);
         b.push_back(0x01);
         return b;
       }()},
      {"edid-decode style",
       "edid-decode (hex):\n\n" + HexDump(edid, " ", 16) + "\n----------------\n\nBlock 0\n", edid},
      {"two blocks with a blank line between",
       HexDump(edid, " ", 16) + "\n" + HexDump(Bytes(128, 0x5A), " ", 16) + "\nExtension\n",
       two_blocks},
      {"xrandr --verbose",
       "HDMI-1 connected 1920x1080+0+0 (0x47) normal\n\tIdentifier: 0x42\n\tEDID: \n" +
           [&] {
             std::string s;
             for (size_t i = 0; i < 128; i += 16) {
               s += "\t\t" + HexDump(Bytes(edid.begin() + i, edid.begin() + i + 16), "", 16);
             }
             return s;
           }() +
           "\tBorder: 0 0 0 0\n  1920x1080 (0x47) 148.500MHz +HSync +VSync *current\n",
       edid},
      {"xrandr --verbose with UTF-8 around the dump",
       "Monitor \xc3\x89"
       "cran 22\n\tEDID:\n\t\t" +
           HexDump(edid, "", 128) + "\tName: \xc3\x89\n",
       edid},
      {"CR LF and upper case",
       "00 FF FF FF FF FF FF 00\r\nAB cd\r\n",
       {0, 255, 255, 255, 255, 255, 255, 0, 0xAB, 0xCD}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Bytes got;
    std::string err;
    ASSERT_TRUE(resdat_edid_bytes_from_text(c.text, &got, &err)) << err;
    EXPECT_EQ(c.want, got);
  }
}

TEST(EdidInput, RefusesTextWithoutADump) {
  const char *cases[] = {"", "hello\n", "EDID:\n\t\t00ff0\n", "   \n\n"};
  for (const char *text : cases) {
    SCOPED_TRACE(text);
    Bytes got;
    std::string err;
    EXPECT_FALSE(resdat_edid_bytes_from_text(text, &got, &err));
    EXPECT_FALSE(err.empty());
  }
}

// ---- edid-decode ----

// The modelines edid-decode -X prints for the detailed timing descriptors
// ("DTD n:" and the Modeline line after it).
std::vector<XModeline> EdidDecodeDetailed(const std::string &out) {
  std::vector<XModeline> modes;
  size_t pos = 0;
  while ((pos = out.find("DTD ", pos)) != std::string::npos) {
    size_t eol = out.find('\n', pos);
    XModeline m;
    size_t after = eol;
    if (ParseXModeline(out, &m, &after)) {
      modes.push_back(m);
    }
    pos = eol == std::string::npos ? out.size() : eol;
  }
  return modes;
}

TEST(Edid, EveryDetailedTimingOfEdidDecodeIsAMode) {
  if (!HaveProgram("edid-decode")) {
    GTEST_SKIP() << "edid-decode is not installed";
  }
  Edid wide;
  wide.Put(0, Detailed(241500, 2560, 2608, 2640, 2720, 1440, 1443, 1448, 1481,
                       kDigitalSeparate | kHPositive));
  wide.Put(1, Detailed(25175, 640, 656, 752, 800, 480, 490, 492, 525, kDigitalSeparate));
  wide.Put(2, Detailed(108000, 1280, 1328, 1440, 1688, 1024, 1025, 1028, 1066,
                       kDigitalSeparate | kHPositive | kVPositive));
  wide.Put(3, Detailed(533250, 3840, 3888, 3920, 4000, 2160, 2163, 2168, 2222,
                       kDigitalSeparate | kHPositive));
  // Porches and sync widths that need the high bits of byte 11.
  Edid odd;
  odd.Put(0, Detailed(50000, 800, 856, 976, 1040, 600, 637, 643, 666,
                      kDigitalSeparate | kHPositive | kVPositive));
  odd.Put(1, Detailed(100000, 1280, 1540, 1900, 2200, 1024, 1030, 1080, 1100, kDigitalSeparate));
  for (const Bytes &edid : {TypicalMonitor(), wide.Finish(), odd.Finish()}) {
    TempFile file(edid);
    std::string out;
    ASSERT_EQ(0, ProgramOutput("edid-decode -X " + file.path(), &out));
    std::vector<XModeline> detailed = EdidDecodeDetailed(out);
    ASSERT_FALSE(detailed.empty()) << out;
    ResdatEdid e = Parse(edid);
    for (const XModeline &m : detailed) {
      bool found = false;
      for (const ResdatEdidMode &mode : e.modes) {
        found = found || (mode.source == "detailed" && Numbers(mode.timing) == Numbers(m));
      }
      EXPECT_TRUE(found) << "edid-decode: " << Numbers(m);
    }
    // Its hex dump, the whole output as it comes, reads back to the bytes.
    Bytes back;
    std::string err;
    ASSERT_TRUE(resdat_edid_bytes_from_text(out, &back, &err)) << err;
    EXPECT_EQ(edid, back);
  }
}

// ---- Every kind of timing against edid-decode -L ----

// EDIDs built byte by byte, one per kind of timing, each with the modes
// it must give; edid-decode lists the timings of the same bytes.
struct KindCase {
  const char *what;
  Bytes bytes;
  std::vector<std::string> ids;
};

Bytes RangeLimits(unsigned char kind, const Bytes &tail) {
  Bytes d = {0, 0, 0, 0xFD, 0, 50, 75, 30, 83, 30, kind};
  d.insert(d.end(), tail.begin(), tail.end());
  if (d.size() < 18) {
    d.push_back(0x0A);
  }
  d.resize(18, 0x20);
  return d;
}

Bytes CvtCodes(const Bytes &codes) {
  Bytes d = {0, 0, 0, 0xF8, 0, 0x01};
  d.insert(d.end(), codes.begin(), codes.end());
  d.resize(18, 0);
  return d;
}

// A CTA-861 extension block: a video data block, then the detailed
// timings, checksum set.
Bytes CtaBlock(const std::vector<Bytes> &dtds) {
  Bytes e(128, 0);
  e[0] = 0x02;
  e[1] = 0x03;
  const Bytes data = {0x42, 16, 4}; // VICs 16 and 4
  e[2] = static_cast<unsigned char>(4 + data.size());
  e[3] = 0x40 | static_cast<unsigned char>(dtds.size());
  std::copy(data.begin(), data.end(), e.begin() + 4);
  size_t at = e[2];
  for (const Bytes &d : dtds) {
    std::copy(d.begin(), d.end(), e.begin() + static_cast<long>(at));
    at += 18;
  }
  SetEdidChecksum(e.data());
  return e;
}

std::vector<KindCase> KindCases() {
  std::vector<KindCase> cases;
  {
    Edid e;
    e.b[35] = 0xFF;
    e.b[36] = 0xFF;
    e.b[37] = 0x80;
    cases.push_back(
        {"established timings I and II, every bit",
         e.Finish(),
         {"640x480x60", "640x480x67", "640x480x72", "640x480x75", "720x400x70", "720x400x88",
          "800x600x56", "800x600x60", "800x600x72", "800x600x75", "832x624x75", "1024x768x60",
          "1024x768x70", "1024x768x75", "1152x870x75", "1280x1024x75"}});
  }
  {
    Edid e;
    Bytes d = {0, 0, 0, 0xF7, 0, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0};
    d.resize(18, 0);
    e.Put(0, d);
    cases.push_back(
        {"established timings III, every bit (the normal blanking mode of a name wins)",
         e.Finish(),
         {"640x350x85",   "640x400x85",   "640x480x85",   "720x400x85",   "800x600x85",
          "848x480x60",   "1024x768x85",  "1152x864x75",  "1280x768x60",  "1280x768x75",
          "1280x768x85",  "1280x960x60",  "1280x960x85",  "1280x1024x60", "1280x1024x85",
          "1360x768x60",  "1400x1050x60", "1400x1050x75", "1400x1050x85", "1440x900x60",
          "1440x900x75",  "1440x900x85",  "1600x1200x60", "1600x1200x65", "1600x1200x70",
          "1600x1200x75", "1600x1200x85", "1680x1050x60", "1680x1050x75", "1680x1050x85",
          "1792x1344x60", "1792x1344x75", "1856x1392x60", "1856x1392x75", "1920x1200x60",
          "1920x1200x75", "1920x1200x85", "1920x1440x60", "1920x1440x75"}});
  }
  {
    Edid e;
    const unsigned char codes[8][2] = {{0x61, 0x4C}, {0xA9, 0xC0}, {0xE1, 0xC0}, {0x31, 0x0A},
                                       {0x81, 0x8A}, {0xD1, 0xCF}, {0x81, 0x00}, {0x3B, 0x4A}};
    for (int i = 0; i < 8; ++i) {
      e.Standard(i, codes[i][0], codes[i][1]);
    }
    // Six more in a descriptor.
    Bytes more = {0,    0,    0,    0xFA, 0,    0x8B, 0xC0, 0xA9, 0x40,
                  0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x0A};
    e.Put(1, more);
    cases.push_back(
        {"standard timings, EDID 1.3: DMT codes, else GTF",
         e.Finish(),
         {"640x400x70", "720x540x70", "1024x768x70", "1280x800x60", "1280x1024x70", "1360x765x60",
          "1600x900x60", "1600x1200x60", "1920x1080x75", "2048x1152x60"}});
  }
  {
    Edid e;
    e.b[19] = 4;
    e.Standard(0, 0x31, 0x0A);
    e.Standard(1, 0x81, 0x8A);
    e.Standard(2, 0x61, 0x4C);
    // Two range-limits descriptors: the one that asks for CVT counts.
    e.Put(2, RangeLimits(0x00, {}));
    e.Put(3, RangeLimits(0x04, {0x11, 0x44, 0x00, 0xFF, 0x0F, 0x21, 0x05}));
    cases.push_back({"standard timings, EDID 1.4 with CVT range limits: CVT over GTF",
                     e.Finish(),
                     {"640x400x70", "1024x768x70", "1280x1024x70"}});
  }
  {
    Edid e;
    e.b[19] = 4;
    e.Standard(0, 0x31, 0x0A);
    e.Standard(1, 0xD1, 0xC0 | 15);
    e.Put(0, RangeLimits(0x02, {0x00, 40, 60, 0x2C, 0x01, 64, 20}));
    cases.push_back({"standard timings, EDID 1.4 with a secondary GTF curve: default GTF",
                     e.Finish(),
                     {"640x400x70", "1920x1080x75"}});
  }
  {
    Edid e;
    e.b[19] = 2;
    e.Standard(0, 0x81, 0x01);
    e.Standard(1, 0x81, 0x00);
    cases.push_back({"standard timings, EDID 1.2: aspect bits 00 are 1:1",
                     e.Finish(),
                     {"1280x800x60", "1280x1280x61"}});
  }
  {
    Edid e;
    e.b[19] = 4;
    e.Put(1, CvtCodes({0x1F, 0x28, 0x7F,    // 1736x1088 16:10, every rate
                       0x7F, 0x10, 0x0A,    // 1024x768 4:3, 60 and 85 Hz
                       0x2B, 0x1C, 0x28,    // 1000x600 15:9, 60 Hz
                       0x7F, 0x1C, 0x21})); // 1280x768 15:9, 60 Hz reduced
    cases.push_back({"CVT 3-byte codes (the normal blanking mode of a name wins)",
                     e.Finish(),
                     {"1000x600x60", "1024x768x60", "1024x768x85", "1280x768x60", "1736x1088x50",
                      "1736x1088x60", "1736x1088x75", "1736x1088x85"}});
  }
  {
    Edid e;
    Bytes bordered = Detailed(25170, 640, 656, 752, 784, 480, 490, 492, 509, kDigitalSeparate);
    bordered[15] = 8;
    bordered[16] = 8;
    e.Put(0, bordered);
    e.Put(1, Detailed(30000, 800, 816, 880, 960, 520, 523, 526, 560, 0x00)); // analog composite
    e.Put(2, Detailed(57000, 1024, 1048, 1152, 1328, 640, 643, 649, 670,
                      0x10 | 0x02)); // digital composite
    e.Put(3, Detailed(108000, 1280, 1328, 1440, 1688, 1024, 1025, 1028, 1066,
                      kDigitalSeparate | kVPositive));
    cases.push_back({"detailed timings: borders folded, every sync type",
                     e.Finish(),
                     {"640x480x63", "800x520x56", "1024x640x64", "1280x1024x60"}});
  }
  {
    Edid e;
    e.Put(0, Detailed(148500, 1920, 2008, 2052, 2200, 1080, 1084, 1089, 1125,
                      kDigitalSeparate | kHPositive | kVPositive));
    e.Put(1, TextDescriptor(0xFC, "TV"));
    e.b[126] = 1;
    Bytes base = e.Finish();
    Bytes cta = CtaBlock({Detailed(74250, 1280, 1390, 1430, 1650, 720, 725, 730, 750,
                                   kDigitalSeparate | kHPositive | kVPositive),
                          Detailed(27000, 720, 736, 798, 858, 480, 489, 495, 525, kDigitalSeparate),
                          Detailed(74250, 1920, 2008, 2052, 2200, 540, 542, 547, 562,
                                   kDigitalSeparate | kHPositive | kVPositive | kInterlaced),
                          Detailed(148500, 1920, 2448, 2492, 2640, 1080, 1084, 1089, 1125,
                                   kDigitalSeparate | kHPositive | kVPositive),
                          // Borders wider than the back porch (edid-decode prints
                          // -4): folded, the porches hold them.
                          [] {
                            Bytes d = Detailed(108000, 1600, 1624, 1704, 1800, 900, 901, 904, 1000,
                                               kDigitalSeparate | kHPositive);
                            d[16] = 50;
                            return d;
                          }()});
    base.insert(base.end(), cta.begin(), cta.end());
    cases.push_back({"detailed timings of a CTA-861 extension block",
                     base,
                     {"720x480x60", "1280x720x60", "1600x900x60", "1920x1080x50", "1920x1080x60"}});
  }
  {
    Edid e;
    e.Put(0, Detailed(63500, 1024, 1072, 1176, 1328, 768, 771, 775, 798, kDigitalSeparate));
    e.Put(2, Detailed(38250, 800, 832, 912, 1024, 600, 603, 607, 624, kDigitalSeparate));
    e.b[35] = 0x01 | 0x10;
    e.b[36] = 0x08;
    e.Standard(0, 0x61, 0x40);
    e.Standard(1, 0x31, 0x47);
    e.Standard(2, 0x45, 0x40);
    cases.push_back({"one mode per name", e.Finish(), {"640x480x67", "800x600x60", "1024x768x60"}});
  }
  return cases;
}

TEST(Edid, EveryKindOfTimingAgreesWithEdidDecode) {
  if (!HaveProgram("edid-decode")) {
    GTEST_SKIP() << "edid-decode is not installed";
  }
  for (const KindCase &c : KindCases()) {
    SCOPED_TRACE(c.what);
    ResdatEdid e = Parse(c.bytes);
    std::vector<std::string> ids;
    for (const ResdatEdidMode &m : e.modes) {
      ids.push_back(m.id);
    }
    EXPECT_EQ(c.ids, ids);

    TempFile file(c.bytes);
    std::string out;
    ASSERT_EQ(0, ProgramOutput("edid-decode -L " + file.path(), &out));
    std::vector<LongTiming> listed;
    for (const LongTiming &t : ParseLongTimings(out)) {
      // Short video descriptors (VICs) of CTA-861 blocks are not read.
      if (t.label.compare(0, 3, "VIC") != 0) {
        listed.push_back(t);
      }
    }
    ASSERT_FALSE(listed.empty()) << out;
    // Nothing invented: each mode is a timing edid-decode lists.
    for (const ResdatEdidMode &m : e.modes) {
      bool found = false;
      for (const LongTiming &t : listed) {
        found = found || (!t.interlaced && FoldedNumbers(t) == Numbers(m.timing));
      }
      EXPECT_TRUE(found) << m.id << " " << Numbers(m.timing) << "\n" << out;
    }
    // Nothing lost: each progressive timing it lists is a mode, or shares
    // its name with a mode and a note says it was dropped.
    for (const LongTiming &t : listed) {
      if (t.interlaced) {
        EXPECT_TRUE(HasNoteWith(e, {"interlaced", std::to_string(t.w) + "x"})) << t.label;
        continue;
      }
      bool offered = false;
      std::string same_name;
      for (const ResdatEdidMode &m : e.modes) {
        offered = offered || FoldedNumbers(t) == Numbers(m.timing);
        int w = 0, h = 0, r = 0;
        std::sscanf(m.id.c_str(), "%dx%dx%d", &w, &h, &r);
        if (w == t.w && h == t.h && std::fabs(r - t.rate) < 1.0) {
          same_name = m.id;
        }
      }
      if (!offered) {
        ASSERT_FALSE(same_name.empty()) << t.label << " " << FoldedNumbers(t) << "\n" << out;
        EXPECT_TRUE(HasNoteWith(e, {same_name + ": ", "dropped"})) << t.label;
      }
    }
  }
}

// CVT modes of EDIDs against edid-decode's CVT, sizes and rates where
// libxcvt's arithmetic strays among them (640x480, 1280x768, 1360x768,
// 1000x600, 1144x715; 30 Hz, where the least back porch counts).
TEST(EdidCvt, AgreesWithEdidDecode) {
  if (!HaveProgram("edid-decode") || !resdat_cvt_available()) {
    GTEST_SKIP() << "edid-decode or libxcvt missing";
  }
  const int sizes[][2] = {{640, 480},   {800, 600},   {1024, 768},  {1280, 720},  {1280, 768},
                          {1280, 800},  {1280, 1024}, {1360, 768},  {1440, 900},  {1600, 900},
                          {1600, 1200}, {1680, 1050}, {1920, 1080}, {1920, 1200}, {2560, 1600},
                          {3840, 2160}, {1400, 1050}, {1000, 600},  {1736, 1088}, {848, 480},
                          {800, 480},   {1144, 715},  {520, 325},   {1064, 600}};
  const int rates[] = {30, 50, 60, 75, 85, 60}; // the last one reduced blanking
  for (const auto &size : sizes) {
    for (int k = 0; k < 6; ++k) {
      const bool reduced = k == 5;
      char arg[96];
      std::snprintf(arg, sizeof arg, "w=%d,h=%d,fps=%d%s", size[0], size[1], rates[k],
                    reduced ? ",rb=1" : "");
      SCOPED_TRACE(arg);
      std::string out;
      ASSERT_EQ(0, ProgramOutput(std::string("edid-decode -L --cvt ") + arg, &out));
      std::vector<LongTiming> got = ParseLongTimings(out);
      ASSERT_EQ(1u, got.size()) << out;
      ResdatTiming t{};
      std::string err;
      ASSERT_TRUE(resdat_edid_cvt(size[0], size[1], rates[k], reduced, &t, &err)) << err;
      EXPECT_EQ(FoldedNumbers(got[0]), Numbers(t));
    }
  }
  ResdatTiming t{};
  std::string err;
  EXPECT_FALSE(resdat_edid_cvt(1366, 768, 60, false, &t, &err));
  EXPECT_FALSE(err.empty());
}

} // namespace
