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

#include "../edid_checksum.h"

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

namespace {

typedef std::vector<unsigned char> Bytes;

// ---- A small builder: blocks with their checksums ----

const unsigned char kSeparate = 0x18; // digital separate sync
const unsigned char kHPos = 0x02;
const unsigned char kVPos = 0x04;

// A detailed timing descriptor from the modeline numbers.
Bytes Dtd(long khz, int ha, int hss, int hse, int ht, int va, int vss, int vse, int vt,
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

Bytes Name(const std::string &text) {
  Bytes d = {0, 0, 0, 0xFC, 0};
  for (size_t i = 0; i < 13; ++i) {
    d.push_back(i < text.size() ? static_cast<unsigned char>(text[i])
                                : (i == text.size() ? 0x0A : 0x20));
  }
  return d;
}

// A base block (EDID 1.3, a 1920x1080 preferred timing and a name unless
// replaced), then the extension blocks; byte 126 counts them.
struct Edid {
  Bytes b = Bytes(128, 0);
  std::vector<Bytes> ext;
  Edid() {
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, b.begin());
    b[8] = 0x10;
    b[9] = 0xAC;
    b[18] = 1;
    b[19] = 3;
    for (int i = 0; i < 16; ++i) {
      b[38 + i] = 0x01;
    }
    Put(0, Dtd(148500, 1920, 2008, 2052, 2200, 1080, 1084, 1089, 1125, kSeparate | kHPos | kVPos));
    Put(1, Name("Krand TV"));
    for (int k = 2; k < 4; ++k) {
      Bytes dummy(18, 0);
      dummy[3] = 0x10;
      Put(k, dummy);
    }
  }
  void Put(int slot, const Bytes &d) { std::copy(d.begin(), d.end(), b.begin() + 54 + 18 * slot); }
  Bytes Finish() {
    b[126] = static_cast<unsigned char>(ext.size());
    SetEdidChecksum(b.data());
    Bytes all = b;
    for (const Bytes &e : ext) {
      all.insert(all.end(), e.begin(), e.end());
    }
    return all;
  }
};

// A CTA-861 block (revision 3): the data blocks, then the descriptors.
Bytes Cta(const std::vector<Bytes> &data_blocks, const std::vector<Bytes> &dtds) {
  Bytes e(128, 0);
  e[0] = 0x02;
  e[1] = 0x03;
  size_t at = 4;
  for (const Bytes &d : data_blocks) {
    std::copy(d.begin(), d.end(), e.begin() + static_cast<long>(at));
    at += d.size();
  }
  e[2] = static_cast<unsigned char>(at);
  e[3] = 0x40;
  for (const Bytes &d : dtds) {
    std::copy(d.begin(), d.end(), e.begin() + static_cast<long>(at));
    at += 18;
  }
  SetEdidChecksum(e.data());
  return e;
}

// A data block of a CTA-861 block: its tag and payload; tag 7 with the
// extended tag first.
Bytes DataBlock(int tag, const Bytes &payload) {
  Bytes d = {static_cast<unsigned char>((tag << 5) | payload.size())};
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

Bytes Extended(int ext, const Bytes &payload) {
  Bytes p = {static_cast<unsigned char>(ext)};
  p.insert(p.end(), payload.begin(), payload.end());
  return DataBlock(7, p);
}

// A DisplayID section in an extension block: version (0x13, 0x20), its
// data blocks, the section's checksum, then the block's.
Bytes DisplayId(unsigned char version, const std::vector<Bytes> &data_blocks) {
  Bytes e(128, 0);
  e[0] = 0x70;
  e[1] = version;
  e[3] = version >= 0x20 ? 0x04 : 0x03;
  size_t at = 5;
  for (const Bytes &d : data_blocks) {
    std::copy(d.begin(), d.end(), e.begin() + static_cast<long>(at));
    at += d.size();
  }
  e[2] = static_cast<unsigned char>(at - 5);
  unsigned sum = 0;
  for (size_t i = 1; i < at; ++i) {
    sum += e[i];
  }
  e[at] = static_cast<unsigned char>((256 - sum % 256) % 256);
  SetEdidChecksum(e.data());
  return e;
}

Bytes DidBlock(unsigned char tag, unsigned char rev, const Bytes &payload) {
  Bytes d = {tag, rev, static_cast<unsigned char>(payload.size())};
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

void Le(Bytes *b, unsigned v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    b->push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
}

// A DisplayID Type I or VII detailed timing (20 bytes): the clock in its
// units (10 kHz or 1 kHz), the modeline's numbers, byte 3's flags.
Bytes DidDetailed(long units, int ha, int hss, int hse, int ht, int va, int vss, int vse, int vt,
                  bool hpos, bool vpos, unsigned char flags) {
  Bytes d;
  Le(&d, static_cast<unsigned>(units - 1), 3);
  d.push_back(flags);
  Le(&d, static_cast<unsigned>(ha - 1), 2);
  Le(&d, static_cast<unsigned>(ht - ha - 1), 2);
  Le(&d, static_cast<unsigned>(hss - ha - 1) | (hpos ? 0x8000u : 0u), 2);
  Le(&d, static_cast<unsigned>(hse - hss - 1), 2);
  Le(&d, static_cast<unsigned>(va - 1), 2);
  Le(&d, static_cast<unsigned>(vt - va - 1), 2);
  Le(&d, static_cast<unsigned>(vss - va - 1) | (vpos ? 0x8000u : 0u), 2);
  Le(&d, static_cast<unsigned>(vse - vss - 1), 2);
  return d;
}

// A formula timing of Type IX (6 bytes) or X (6 or 7): byte 0, the size,
// the rate.
Bytes DidFormula(unsigned char flags, int w, int h, int r, bool seven) {
  Bytes d = {flags};
  Le(&d, static_cast<unsigned>(w - 1), 2);
  Le(&d, static_cast<unsigned>(h - 1), 2);
  d.push_back(static_cast<unsigned char>((r - 1) & 0xFF));
  if (seven) {
    d.push_back(static_cast<unsigned char>((r - 1) >> 8));
  }
  return d;
}

Bytes Vtb(const std::vector<Bytes> &dtds, const Bytes &cvt, const Bytes &standard) {
  Bytes e(128, 0);
  e[0] = 0x10;
  e[1] = 0x01;
  e[2] = static_cast<unsigned char>(dtds.size());
  e[3] = static_cast<unsigned char>(cvt.size() / 3);
  e[4] = static_cast<unsigned char>(standard.size() / 2);
  size_t at = 5;
  for (const Bytes &d : dtds) {
    std::copy(d.begin(), d.end(), e.begin() + static_cast<long>(at));
    at += 18;
  }
  std::copy(cvt.begin(), cvt.end(), e.begin() + static_cast<long>(at));
  at += cvt.size();
  std::copy(standard.begin(), standard.end(), e.begin() + static_cast<long>(at));
  SetEdidChecksum(e.data());
  return e;
}

Bytes BlockMap(const Bytes &tags) {
  Bytes e(128, 0);
  e[0] = 0xF0;
  std::copy(tags.begin(), tags.end(), e.begin() + 1);
  SetEdidChecksum(e.data());
  return e;
}

// ---- Reading ----

std::string Numbers(const ResdatTiming &t) {
  char buf[160];
  std::snprintf(buf, sizeof buf, "%ld kHz %d %d %d %d %d %d %d %d %ch %cv", t.clock_khz, t.hdisp,
                t.hsync_start, t.hsync_end, t.htotal, t.vdisp, t.vsync_start, t.vsync_end, t.vtotal,
                t.hsync_positive ? '+' : '-', t.vsync_positive ? '+' : '-');
  return buf;
}

ResdatEdid Parse(const Bytes &bytes) {
  ResdatEdid e;
  std::string err;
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

class TempFile {
public:
  explicit TempFile(const Bytes &b) {
    char tmpl[] = "/tmp/resdat_edid_ext_XXXXXX";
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

bool HaveEdidDecode() {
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
  ASSERT_EQ(0, ProgramOutput("edid-decode -L " + file.path() + " || true", &out));
  std::vector<LongTiming> listed = ParseLongTimings(out);
  ASSERT_FALSE(listed.empty()) << out;
  for (const ResdatEdidMode &m : e.modes) {
    bool found = false;
    for (const LongTiming &t : listed) {
      found = found || (!t.interlaced && t.data_block != "YCbCr 4:2:0 Video Data Block" &&
                        FoldedNumbers(t) == Numbers(m.timing));
    }
    EXPECT_TRUE(found) << "invented: " << m.id << " " << Numbers(m.timing) << "\n" << out;
  }
  for (const LongTiming &t : listed) {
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
      std::sscanf(m.id.c_str(), "%dx%dx%d", &w, &h, &r);
      if (w == t.w && h == t.h && std::fabs(r - t.rate) < 1.0) {
        same_name = m.id;
      }
    }
    if (!offered) {
      ASSERT_FALSE(same_name.empty())
          << "missing: " << t.label << " " << FoldedNumbers(t) << "\n"
          << out;
      EXPECT_TRUE(HasNoteWith(e, {same_name + ": ", "dropped"})) << t.label << "\n"
                                                                  << AllNotes(e);
    }
  }
}

struct KindCase {
  const char *what;
  Bytes bytes;
  std::vector<std::string> ids;
  std::vector<std::string> notes; // parts of notes that must be there
};

std::vector<KindCase> Cases() {
  std::vector<KindCase> cases;
  const Bytes tv720 = Dtd(74250, 1280, 1390, 1430, 1650, 720, 725, 730, 750, kSeparate | 0x06);
  {
    Edid e;
    // Progressive and interlaced VICs, the native flag (0x90: VIC 16),
    // VICs of 65 and more, a code the table lacks (0x80 is none at all).
    e.ext.push_back(Cta({DataBlock(2, {0x90, 0x01, 0x02, 0x03, 0x04, 0x05, 0x11, 0x13, 0x14, 0x1F,
                                       0x20, 0x22, 0x3F, 0x5F, 0x60, 0x61, 0xC2, 0x80, 0xDE})},
                        {tv720}));
    cases.push_back(
        {"CTA-861 Video Data Block: progressive and interlaced VICs, the native flag",
         e.Finish(),
         {"640x480x60", "720x480x60", "720x576x50", "1280x720x50", "1280x720x60", "1920x1080x24",
          "1920x1080x30", "1920x1080x50", "1920x1080x60", "1920x1080x120", "3840x2160x30",
          "3840x2160x50", "3840x2160x60", "7680x4320x24"},
         {"interlaced extension block 1 VIC 5 1920x1080 skipped",
          "VIC 222 skipped: the CTA-861 table has no such VIC"}});
  }
  {
    Edid e;
    // HDMI VSDB with latency fields (progressive and interlaced), the 3D
    // byte, then four HDMI VICs and one HDMI has not.
    Bytes hdmi = {0x03, 0x0C, 0x00, 0x10, 0x00, 0x80, 0x3C, 0xE0, 0x10, 0x10, 0x20, 0x20,
                  0x00, 0xA0, 0x01, 0x02, 0x03, 0x04, 0x05};
    e.ext.push_back(Cta({DataBlock(2, {0x10}), DataBlock(3, hdmi)}, {}));
    cases.push_back({"HDMI vendor-specific data block: HDMI VICs",
                     e.Finish(),
                     {"1920x1080x60", "3840x2160x24", "3840x2160x25", "3840x2160x30",
                      "4096x2160x24"},
                     {"HDMI VIC 5 skipped: HDMI has no such VIC"}});
  }
  {
    Edid e;
    // A YCbCr 4:2:0 VDB: VIC 97 only there (a note), VIC 16 also in the
    // VDB; a Video Format Preference and a Native Video Resolution block
    // refer to VICs (19 listed nowhere else) and to a detailed timing.
    e.ext.push_back(Cta({DataBlock(2, {0x10, 0x04}), Extended(0x0E, {0x61, 0x10}),
                         Extended(0x0D, {0x10, 0x81, 0x13}), Extended(0x08, {0x04})},
                        {tv720}));
    cases.push_back({"CTA-861 YCbCr 4:2:0 VDB, preference and native resolution blocks",
                     e.Finish(),
                     {"1280x720x50", "1280x720x60", "1920x1080x60"},
                     {"YCbCr 4:2:0 VIC 97 (3840x2160) skipped: listed only for YCbCr 4:2:0"}});
  }
  {
    Edid e;
    // DisplayID timings in a CTA-861 block: one Type VII timing above what
    // a detailed timing descriptor holds (1306.206 MHz), DMT codes of Type
    // VIII (one byte each), Type X formula timings (RB v2, RB v3).
    Bytes t7 = {0x02};
    Bytes d7 = DidDetailed(1306206, 3840, 3848, 3880, 3920, 2160, 2300, 2308, 2314, true, false,
                           0x04);
    t7.insert(t7.end(), d7.begin(), d7.end());
    Bytes t10 = {0x00};
    for (const Bytes &d : {DidFormula(0x02, 2560, 1440, 165, false),
                           DidFormula(0x03, 3440, 1440, 100, false)}) {
      t10.insert(t10.end(), d.begin(), d.end());
    }
    e.ext.push_back(Cta({Extended(0x22, t7), Extended(0x23, {0x00, 0x04, 0x52, 0x0F}),
                         Extended(0x2A, t10)},
                        {}));
    cases.push_back({"DisplayID Type VII, VIII and X timings in a CTA-861 block",
                     e.Finish(),
                     {"640x480x60", "1920x1080x60", "2560x1440x165", "3440x1440x100",
                      "3840x2160x144"},
                     {"interlaced extension block 1 DisplayID Type VIII DMT 0x0F"}});
  }
  {
    Edid e;
    // Two CTA-861 blocks behind a block map, detailed timings in each (one
    // 1920x1080x60 unlike the preferred one: dropped for it), and a display
    // descriptor among the detailed timings of the second.
    Bytes more_std = {0, 0, 0, 0xFA, 0, 0x81, 0x80, 0x01, 0x01, 0x01, 0x01,
                      0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x0A};
    e.ext.push_back(BlockMap({0x02, 0x02}));
    e.ext.push_back(Cta({DataBlock(2, {0x04})},
                        {Dtd(27000, 720, 736, 798, 858, 480, 489, 495, 525, kSeparate),
                         Dtd(148350, 1920, 2008, 2052, 2200, 1080, 1084, 1089, 1125,
                             kSeparate | 0x06)}));
    e.ext.push_back(
        Cta({}, {Dtd(297000, 3840, 4016, 4104, 4400, 2160, 2168, 2178, 2250, kSeparate | 0x06),
                 more_std}));
    cases.push_back({"several CTA-861 blocks behind a block map",
                     e.Finish(),
                     {"720x480x60", "1280x720x60", "1280x1024x60", "1920x1080x60", "3840x2160x30"},
                     {"1920x1080x60: extension block 2 detailed timing 2 (148.350 MHz) dropped"}});
  }
  {
    Edid e;
    // DisplayID 1.3: Type I (the preferred one at 1306.21 MHz, an
    // interlaced one), Type II, Type III (CVT, CVT RB), Type IV codes (VICs
    // 16 and 31), the VESA DMT and CTA-861 bitmaps, Type V.
    Bytes t1 = DidDetailed(130621, 3840, 3848, 3880, 3920, 2160, 2300, 2308, 2314, true, false,
                           0x84);
    Bytes t1i = DidDetailed(7425, 1920, 2008, 2052, 2200, 1080, 1084, 1094, 1124, true, true, 0x14);
    t1.insert(t1.end(), t1i.begin(), t1i.end());
    // Type II: 800x600 at 60 Hz (40 MHz), positive syncs. edid-decode takes
    // the vertical polarity from the byte 17 places on (here byte 3 of the
    // Type III block after it, 0x15), not from bit 2 of byte 3: both say
    // positive.
    Bytes t2 = {0x9F, 0x0F, 0x00, 0x0C, 0x63, 0x3E, 0x4F, 0x57, 0x02, 0x1B, 0x03};
    Bytes t3 = {0x04, 0xEF, 0x3B, 0x15, 0x9F, 0x3B}; // 1920x1080 at 60, 1280x800 RB at 60
    Bytes t5 = {0x00, 0x00};
    Le(&t5, 2559, 2);
    Le(&t5, 1439, 2);
    t5.push_back(143);
    Bytes dmt_bits(10, 0);
    dmt_bits[0] = 0x08;        // DMT 0x04
    dmt_bits[4] = 0x04 | 0x40; // DMT 0x23, 0x27
    Bytes cta_bits(8, 0);
    cta_bits[0] = 0x08 | 0x10;  // VIC 4, 5
    cta_bits[2] = 0x08 | 0x80;  // VIC 20, 24
    e.ext.push_back(DisplayId(0x13, {DidBlock(0x03, 0x00, t1), DidBlock(0x04, 0x00, t2),
                                     DidBlock(0x05, 0x00, t3), DidBlock(0x06, 0x40, {0x10, 0x1F}),
                                     DidBlock(0x07, 0x00, dmt_bits), DidBlock(0x08, 0x00, cta_bits),
                                     DidBlock(0x11, 0x00, t5)}));
    cases.push_back({"DisplayID 1.3: Types I to VI and the timing bitmaps",
                     e.Finish(),
                     {"640x480x60", "800x600x60", "1280x720x60", "1280x800x60", "1280x1024x60",
                      "1360x768x60", "1440x288x50", "1920x1080x50", "1920x1080x60",
                      "2560x1440x144", "3840x2160x144"},
                     {"interlaced extension block 1 DisplayID 1.3 Type I timing 2 1920x1080",
                      "interlaced extension block 1 DisplayID 1.3 CTA-861 timing bitmap VIC 5"}});
  }
  {
    Edid e;
    // DisplayID 1.3 in two blocks, and CTA-861 data blocks inside one; a
    // Type VI timing (1920x1080 at 50 Hz, 148.5 MHz, positive syncs).
    Bytes t1 = DidDetailed(67910, 2560, 2568, 2600, 2640, 1440, 1545, 1553, 1559, true, false,
                           0x84);
    Bytes t6 = {0x13, 0x44, 0x02, 0x7F, 0x87, 0x37, 0x84, 0xCF, 0x0F, 0x22, 0x2B, 0x2C, 0x03, 0x04};
    e.ext.push_back(DisplayId(0x13, {DidBlock(0x03, 0x00, t1), DidBlock(0x13, 0x00, t6)}));
    e.ext.push_back(DisplayId(0x13, {DidBlock(0x81, 0x00, DataBlock(2, {0x5F, 0x10}))}));
    cases.push_back({"DisplayID 1.3 over two blocks, CTA-861 data blocks inside",
                     e.Finish(),
                     {"1920x1080x50", "1920x1080x60", "2560x1440x165", "3840x2160x30"},
                     {}});
  }
  {
    Edid e;
    // DisplayID 2.0: Type VII (the preferred one), Type VIII (VICs, then
    // two-byte DMT codes), Type IX (CVT, CVT RB, CVT RB v2), Type X (RB v3
    // with its options, a rate above 255 Hz).
    Bytes t7 = DidDetailed(1306206, 3840, 3848, 3880, 3920, 2160, 2300, 2308, 2314, true, false,
                           0x84);
    Bytes t9;
    for (const Bytes &d : {DidFormula(0x00, 1920, 1200, 60, false),
                           DidFormula(0x01, 1680, 1050, 60, false),
                           DidFormula(0x02, 1366, 768, 60, false)}) {
      t9.insert(t9.end(), d.begin(), d.end());
    }
    Bytes t10;
    for (const Bytes &d : {DidFormula(0x03, 1920, 1080, 360, true),
                           DidFormula(0x13, 2560, 1080, 120, true),
                           DidFormula(0x0B, 1600, 900, 240, true)}) {
      t10.insert(t10.end(), d.begin(), d.end());
    }
    t10[6] = 0x01 | (2 << 2) | (1 << 5); // 1920x1080: rate bits, h blank +16, v blank +35 us
    e.ext.push_back(DisplayId(0x20, {DidBlock(0x22, 0x00, t7), DidBlock(0x23, 0x40, {0x10, 0x61}),
                                     DidBlock(0x23, 0x08, {0x52, 0x00, 0x55, 0x00}),
                                     DidBlock(0x24, 0x00, t9), DidBlock(0x32, 0x10, t10)}));
    cases.push_back({"DisplayID 2.0: Types VII, VIII, IX and X",
                     e.Finish(),
                     {"1280x720x60", "1366x768x60", "1600x900x240", "1680x1050x60",
                      "1920x1080x60", "1920x1080x360", "1920x1200x60", "2560x1080x120",
                      "3840x2160x60", "3840x2160x144"},
                     {}});
  }
  {
    Edid e;
    // VTB-EXT: detailed timings, CVT codes, standard timings (aspect 00 is
    // 16:10 there, and GTF in any version).
    e.ext.push_back(Vtb({Dtd(108000, 1280, 1328, 1440, 1688, 1024, 1025, 1028, 1066,
                             kSeparate | 0x06)},
                        {0x7F, 0x10, 0x08, 0x0D, 0x14, 0x09}, {0x81, 0x00, 0xA9, 0x05, 0x45, 0x40}));
    cases.push_back({"Video Timing Extension Block",
                     e.Finish(),
                     {"800x600x60", "960x540x60", "1024x768x60", "1280x800x60", "1280x1024x60",
                      "1600x1000x65", "1920x1080x60"},
                     {"960x540x60: extension block 1 CVT code 960x540 at 60 Hz RB"}});
  }
  return cases;
}

TEST(EdidExt, EveryKindOfBlockGivesItsTimings) {
  for (const KindCase &c : Cases()) {
    SCOPED_TRACE(c.what);
    ResdatEdid e = Parse(c.bytes);
    EXPECT_EQ(c.ids, Ids(e)) << AllNotes(e);
    for (const std::string &n : c.notes) {
      EXPECT_TRUE(HasNoteWith(e, {n})) << n << "\n" << AllNotes(e);
    }
    if (HaveEdidDecode() && resdat_cvt_available()) {
      AgreesWithEdidDecode(c.bytes, e);
    }
  }
}

// What is left out is said, naming the block as edid-decode does.
TEST(EdidExt, WhatIsNotReadIsSaid) {
  Edid e;
  // Type III timings edid-decode cannot or does not read as the standard
  // says: an undefined aspect ratio, the interlace bit, a reserved formula;
  // a two-byte code beyond every table, a reserved code type.
  e.ext.push_back(DisplayId(0x13, {DidBlock(0x05, 0x00, {0x08, 0x7F, 0x3B, 0x04, 0xEF, 0xBB, 0x24,
                                                         0xEF, 0x3B}),
                                   DidBlock(0x06, 0xC0, {0x04})}));
  e.ext.push_back(DisplayId(0x20, {DidBlock(0x23, 0x08, {0x04, 0x01})}));
  Bytes vfdb = DataBlock(6, {0x00, 0x04});
  e.ext.push_back(Cta({vfdb, Extended(0x23, {0x40, 0x10})}, {}));
  Bytes strings(128, 0);
  strings[0] = 0x50;
  SetEdidChecksum(strings.data());
  e.ext.push_back(strings);
  Bytes maker(128, 0);
  maker[0] = 0xFF;
  SetEdidChecksum(maker.data());
  e.ext.push_back(maker);
  Bytes zero(128, 0);
  e.ext.push_back(zero);
  Bytes bad = Cta({DataBlock(2, {0x04})}, {});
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
      "extension block 5 (Manufacturer-Specific Extension Block) not read",
      "extension block 6 (Unknown EDID Extension Block 0x00) not read",
      "extension block 7 (CTA-861 Extension Block) has a wrong checksum; read all the same",
  };
  for (const char *n : notes) {
    EXPECT_TRUE(HasNoteWith(r, {n})) << n << "\n" << AllNotes(r);
  }
  EXPECT_FALSE(HasNoteWith(r, {"extension block 4"})) << AllNotes(r); // strings: no timings
  EXPECT_EQ((std::vector<std::string>{"1280x720x60", "1920x1080x60"}), Ids(r));
}

// A clock of any size a DisplayID timing holds: a Type I clock at its
// largest, 167,772.16 MHz, and a Type VII one of 16,777.216 MHz.
TEST(EdidExt, ClocksOfAnySize) {
  Edid e;
  Bytes t1 = DidDetailed(16777216, 8192, 8200, 8232, 8272, 4320, 4323, 4331, 4400, true, false,
                         0x04);
  Bytes t7 = DidDetailed(16777216, 4096, 4104, 4136, 4176, 2160, 2163, 2171, 2200, true, false,
                         0x04);
  e.ext.push_back(DisplayId(0x13, {DidBlock(0x03, 0x00, t1)}));
  e.ext.push_back(DisplayId(0x20, {DidBlock(0x22, 0x00, t7)}));
  ResdatEdid r = Parse(e.Finish());
  ASSERT_EQ(3u, r.modes.size()) << AllNotes(r);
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
  bytes[126] = 1;
  SetEdidChecksum(bytes.data());
  ResdatEdid r = Parse(bytes);
  EXPECT_EQ((std::vector<std::string>{"1280x720x60", "1920x1080x60", "3840x2160x30"}), Ids(r))
      << AllNotes(r);
}

// ---- The VIC table against edid-decode ----

TEST(EdidVics, EveryVicAgreesWithEdidDecode) {
  if (!HaveEdidDecode()) {
    GTEST_SKIP() << "edid-decode is not installed";
  }
  int known = 0;
  for (int vic = 1; vic <= 255; ++vic) {
    SCOPED_TRACE(vic);
    std::string out;
    ASSERT_EQ(0, ProgramOutput("edid-decode -L --vic " + std::to_string(vic), &out));
    std::vector<LongTiming> got = ParseLongTimings(out);
    const ResdatCtaVic *v = resdat_cta_vic(vic);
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
    if (!v->interlaced) {
      EXPECT_EQ(FoldedNumbers(t), Numbers(resdat_cta_vic_timing(*v)));
    }
  }
  std::string list;
  ASSERT_EQ(0, ProgramOutput("edid-decode --list-vics", &list));
  EXPECT_EQ(static_cast<int>(std::count(list.begin(), list.end(), '\n')), known);
  for (int n = 0; n <= 255; ++n) {
    SCOPED_TRACE(n);
    std::string out;
    ASSERT_EQ(0, ProgramOutput("edid-decode -L --hdmi-vic " + std::to_string(n), &out));
    std::vector<LongTiming> got = ParseLongTimings(out);
    const int vic = resdat_hdmi_vic(n);
    if (got.empty()) {
      EXPECT_EQ(0, vic);
      continue;
    }
    ASSERT_NE(0, vic);
    EXPECT_EQ(FoldedNumbers(got[0]), Numbers(resdat_cta_vic_timing(*resdat_cta_vic(vic))));
  }
}

// ---- The reduced blanking formula against edid-decode --cvt ----

TEST(EdidCvtReduced, AgreesWithEdidDecode) {
  if (!HaveEdidDecode()) {
    GTEST_SKIP() << "edid-decode is not installed";
  }
  const int sizes[][2] = {{640, 480},   {1024, 768},  {1280, 720},  {1280, 800},
                          {1280, 1024}, {1366, 768},  {1920, 1080}, {2560, 1440},
                          {3440, 1440}, {3840, 2160}, {5120, 1440}, {7680, 4320}};
  const int rates[] = {24, 50, 60, 75, 120, 144, 165, 240, 360};
  struct Variant {
    int version;
    const char *args;
    resdat_edid::CvtReduced how;
  };
  std::vector<Variant> variants;
  for (int v = 1; v <= 3; ++v) {
    resdat_edid::CvtReduced how;
    how.version = v;
    variants.push_back({v, "", how});
  }
  resdat_edid::CvtReduced video;
  video.version = 2;
  video.video_optimized = true;
  variants.push_back({2, ",alt", video});
  resdat_edid::CvtReduced wide;
  wide.version = 3;
  wide.h_blank = 160;
  variants.push_back({3, ",alt", wide});
  resdat_edid::CvtReduced options;
  options.version = 3;
  options.h_blank = 96;
  options.v_blank_us = 530;
  options.early_vsync = true;
  variants.push_back({3, ",hblank=96,vblank=530,early-vsync", options});
  for (const auto &size : sizes) {
    for (int r : rates) {
      for (const Variant &v : variants) {
        if (v.version != 2 && size[0] % 8 != 0) {
          continue;
        }
        char arg[160];
        std::snprintf(arg, sizeof arg, "w=%d,h=%d,fps=%d,rb=%d%s", size[0], size[1], r, v.version,
                      v.args);
        SCOPED_TRACE(arg);
        std::string out;
        ASSERT_EQ(0, ProgramOutput(std::string("edid-decode -L --cvt ") + arg, &out));
        std::vector<LongTiming> got = ParseLongTimings(out);
        ASSERT_EQ(1u, got.size()) << out;
        ResdatTiming t{};
        std::string err;
        ASSERT_TRUE(resdat_edid::EdidCvtReduced(size[0], size[1], r, v.how, &t, &err)) << err;
        EXPECT_EQ(FoldedNumbers(got[0]), Numbers(t));
      }
    }
  }
}

// The base block's CVT reduced blanking (through libxcvt) and the formula
// give the same modes.
TEST(EdidCvtReduced, SameAsTheBaseBlocks) {
  if (!resdat_cvt_available()) {
    GTEST_SKIP() << "no libxcvt in this build";
  }
  const int sizes[][2] = {{1024, 768}, {1280, 768}, {1360, 768},  {1440, 900},
                          {1680, 1050}, {1920, 1200}, {2560, 1600}, {1000, 600}};
  for (const auto &size : sizes) {
    SCOPED_TRACE(size[0]);
    ResdatTiming a{}, b{};
    std::string err;
    ASSERT_TRUE(resdat_edid_cvt(size[0], size[1], 60, true, &a, &err)) << err;
    resdat_edid::CvtReduced how;
    ASSERT_TRUE(resdat_edid::EdidCvtReduced(size[0], size[1], 60, how, &b, &err)) << err;
    EXPECT_EQ(Numbers(a), Numbers(b));
  }
}

} // namespace
