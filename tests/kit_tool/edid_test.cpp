// The EDID reader of the kit tool, on EDIDs built here byte by byte (with
// their checksums), and where edid-decode is installed checked against
// the detailed timings it prints for the same bytes.
#include "edid.h"

#include "resdat_test_util.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

using resdattest::HaveProgram;
using resdattest::ParseXModeline;
using resdattest::ProgramOutput;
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
  Bytes d(18, 0);
  unsigned clock = static_cast<unsigned>(khz / 10);
  int hb = ht - ha, ho = hss - ha, hw = hse - hss;
  int vb = vt - va, vo = vss - va, vw = vse - vss;
  d[0] = clock & 0xFF;
  d[1] = (clock >> 8) & 0xFF;
  d[2] = ha & 0xFF;
  d[3] = hb & 0xFF;
  d[4] = static_cast<unsigned char>(((ha >> 8) << 4) | (hb >> 8));
  d[5] = va & 0xFF;
  d[6] = vb & 0xFF;
  d[7] = static_cast<unsigned char>(((va >> 8) << 4) | (vb >> 8));
  d[8] = ho & 0xFF;
  d[9] = hw & 0xFF;
  d[10] = static_cast<unsigned char>(((vo & 0x0F) << 4) | (vw & 0x0F));
  d[11] = static_cast<unsigned char>(((ho >> 8) << 6) | ((hw >> 8) << 4) | ((vo >> 4) << 2) |
                                     (vw >> 4));
  d[17] = flags;
  return d;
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
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i) {
      sum += b[i];
    }
    b[127] = static_cast<unsigned char>((256 - sum % 256) % 256);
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
  e.Standard(4, 0xD1, 0xCF); // 1920x1080@75: no DMT mode, CVT
  return e.Finish();
}

TEST(Edid, ReadsEveryKindOfTiming) {
  ResdatEdid e = Parse(TypicalMonitor());
  EXPECT_EQ("Krand 22W", e.name);
  ResdatTiming cvt{};
  std::string err;
  ASSERT_TRUE(resdat_cvt(1920, 1080, 75, false, &cvt, &err)) << err;
  const std::vector<std::string> want = {
      "640x480x60 established " + Dmt(640, 480, 60),
      "800x600x60 established " + Dmt(800, 600, 60),
      "1024x768x60 established " + Dmt(1024, 768, 60),
      // 59.91 Hz: the standard 1280x800 60 Hz mode gives way to it.
      "1280x800x60 detailed 71000 kHz 1280 1328 1360 1440 800 803 809 823 +h -v",
      "1280x1024x60 standard " + Dmt(1280, 1024, 60),
      "1280x1024x75 standard " + Dmt(1280, 1024, 75),
      "1920x1080x60 detailed 148500 kHz 1920 2008 2052 2200 1080 1084 1089 1125 +h +v",
      "1920x1080x75 standard " + Numbers(cvt),
  };
  EXPECT_EQ(want, Modes(e));
  EXPECT_TRUE(HasNote(e, "preferred mode 1920x1080x60"));
}

TEST(Edid, AspectRatioOfStandardTimingsByVersion) {
  // 0x81 0x00: 1280 wide, aspect bits 00 -> 1:1 before EDID 1.3, 16:10 since.
  struct Case {
    int revision;
    unsigned char b2;
    const char *id;
  };
  const Case cases[] = {
      {3, 0x00, "1280x800x60"}, {4, 0x00, "1280x800x60"},  {2, 0x00, "1280x1280x60"},
      {0, 0x40, "1280x960x60"}, {3, 0x80, "1280x1024x60"}, {3, 0xC0, "1280x720x60"},
      {3, 0x59, "1280x960x85"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.id);
    Edid edid;
    edid.b[19] = static_cast<unsigned char>(c.revision);
    edid.Standard(0, 0x81, c.b2);
    ResdatEdid e = Parse(edid.Finish());
    ASSERT_EQ(1u, e.modes.size());
    EXPECT_EQ(c.id, e.modes[0].id);
    EXPECT_EQ("standard", e.modes[0].source);
    int w = 0, h = 0, r = 0;
    ASSERT_EQ(3, std::sscanf(c.id, "%dx%dx%d", &w, &h, &r));
    ResdatTiming t{};
    std::string err;
    if (!resdat_dmt(w, h, r, &t)) {
      ASSERT_TRUE(resdat_cvt(w, h, r, false, &t, &err)) << err;
    }
    EXPECT_EQ(Numbers(t), Numbers(e.modes[0].timing));
  }
}

TEST(Edid, SkipsWhatAKitCannotUseWithANote) {
  Edid edid;
  edid.Put(0, Detailed(74250, 1920, 2008, 2052, 2200, 540, 542, 547, 562,
                       kDigitalSeparate | kHPositive | kVPositive | kInterlaced));
  // Sync end beyond the blanking.
  edid.Put(1, Detailed(65000, 1024, 1048, 1184, 1100, 768, 771, 777, 806, kDigitalSeparate));
  edid.b[35] = 0xD0;            // 720x400@70, 720x400@88, 640x480@67: not DMT
  edid.b[36] = 0x30;            // 832x624@75 (not DMT), 1024x768@87 interlaced
  edid.b[37] = 0x81;            // 1152x870@75 (not DMT), a manufacturer's timing
  edid.Standard(0, 0x00, 0x40); // no width
  edid.b[126] = 1;
  ResdatEdid e = Parse(edid.Finish());
  EXPECT_TRUE(e.modes.empty()) << Modes(e).front();
  const char *notes[] = {
      "interlaced detailed timing 1920x1080 skipped",
      "detailed timing 2 (1024x768) skipped: its sync lies outside the blanking",
      "established timing 720x400x70 skipped: not a DMT mode",
      "established timing 720x400x88 skipped: not a DMT mode",
      "established timing 640x480x67 skipped: not a DMT mode",
      "established timing 832x624x75 skipped: not a DMT mode",
      "interlaced established timing 1024x768 skipped",
      "established timing 1152x870x75 skipped: not a DMT mode",
      "manufacturer's timings (byte 37 is 0x81) not read",
      "standard timing 0x00 0x40 skipped: no width",
      "1 extension block not read",
  };
  for (const char *n : notes) {
    EXPECT_TRUE(HasNote(e, n)) << n;
  }
  EXPECT_EQ(sizeof notes / sizeof notes[0], e.notes.size());
  EXPECT_EQ("", e.name);
}

TEST(Edid, OneModePerIdTheDetailedOneFirst) {
  Edid edid;
  // The 1024x768 60 Hz mode three times; the monitor's own numbers (here
  // CVT-like ones) win over the DMT mode of the other two.
  edid.Put(0, Detailed(63500, 1024, 1072, 1176, 1328, 768, 771, 775, 798, kDigitalSeparate));
  edid.Put(1, Detailed(65000, 1024, 1048, 1184, 1344, 768, 771, 777, 806, kDigitalSeparate));
  edid.b[36] = 0x08;
  edid.Standard(0, 0x61, 0x40);
  edid.Put(2, TextDescriptor(0xFC, "First"));
  edid.Put(3, TextDescriptor(0xFC, "Second"));
  edid.b[126] = 2;
  ResdatEdid e = Parse(edid.Finish());
  ASSERT_EQ(1u, e.modes.size());
  EXPECT_EQ("1024x768x60 detailed 63500 kHz 1024 1072 1176 1328 768 771 775 798 -h -v",
            Modes(e)[0]);
  EXPECT_EQ("First", e.name);
  EXPECT_TRUE(HasNote(e, "2 extension blocks not read"));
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

// A scratch file holding bytes, removed at the end.
class TempFile {
public:
  explicit TempFile(const Bytes &b) {
    char tmpl[] = "/tmp/resdat_edid_XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) {
      ADD_FAILURE() << "mkstemp failed";
      return;
    }
    close(fd);
    path_ = tmpl;
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
  }
  ~TempFile() {
    if (!path_.empty()) {
      std::remove(path_.c_str());
    }
  }
  const std::string &path() const { return path_; }

private:
  std::string path_;
};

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

} // namespace
