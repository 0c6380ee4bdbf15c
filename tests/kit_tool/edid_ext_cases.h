// EDIDs built byte by byte for the tests of the EDID reader: a small
// builder of blocks with their checksums (base block, CTA-861, DisplayID,
// VTB-EXT, block map), and one EDID per kind of extension block with the
// modes it must give (edid_ext_test.cpp compares each with edid-decode -L;
// edid_ext_kit_test.cpp adds each to both bundled kits).
#ifndef RESDAT_EDID_EXT_CASES_H
#define RESDAT_EDID_EXT_CASES_H

#include "../edid_checksum.h"

#include <algorithm>
#include <string>
#include <vector>

namespace edidext {

typedef std::vector<unsigned char> Bytes;

const unsigned char kSeparate = 0x18; // digital separate sync
const unsigned char kHPos = 0x02;
const unsigned char kVPos = 0x04;

// A detailed timing descriptor from the modeline numbers.
inline Bytes Dtd(long khz, int ha, int hss, int hse, int ht, int va, int vss, int vse, int vt,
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

inline Bytes Name(const std::string &text) {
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
inline Bytes Cta(const std::vector<Bytes> &data_blocks, const std::vector<Bytes> &dtds) {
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
inline Bytes DataBlock(int tag, const Bytes &payload) {
  // Room reserved first: GCC 12 at -O3 warns falsely on the growing insert.
  Bytes d;
  d.reserve(1 + payload.size());
  d.push_back(static_cast<unsigned char>((tag << 5) | payload.size()));
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

inline Bytes Extended(int ext, const Bytes &payload) {
  Bytes p;
  p.reserve(1 + payload.size());
  p.push_back(static_cast<unsigned char>(ext));
  p.insert(p.end(), payload.begin(), payload.end());
  return DataBlock(7, p);
}

// A DisplayID section in an extension block: version (0x13, 0x20), its
// data blocks, the section's checksum, then the block's.
inline Bytes DisplayId(unsigned char version, const std::vector<Bytes> &data_blocks) {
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

inline Bytes DidBlock(unsigned char tag, unsigned char rev, const Bytes &payload) {
  Bytes d;
  d.reserve(3 + payload.size());
  d.push_back(tag);
  d.push_back(rev);
  d.push_back(static_cast<unsigned char>(payload.size()));
  d.insert(d.end(), payload.begin(), payload.end());
  return d;
}

inline void Le(Bytes *b, unsigned v, int bytes) {
  for (int i = 0; i < bytes; ++i) {
    b->push_back(static_cast<unsigned char>(v >> (8 * i)));
  }
}

// A DisplayID Type I or VII detailed timing (20 bytes): the clock in its
// units (10 kHz or 1 kHz), the modeline's numbers, byte 3's flags.
inline Bytes DidDetailed(long units, int ha, int hss, int hse, int ht, int va, int vss, int vse,
                         int vt, bool hpos, bool vpos, unsigned char flags) {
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
inline Bytes DidFormula(unsigned char flags, int w, int h, int r, bool seven) {
  Bytes d = {flags};
  Le(&d, static_cast<unsigned>(w - 1), 2);
  Le(&d, static_cast<unsigned>(h - 1), 2);
  d.push_back(static_cast<unsigned char>((r - 1) & 0xFF));
  if (seven) {
    d.push_back(static_cast<unsigned char>((r - 1) >> 8));
  }
  return d;
}

inline Bytes Vtb(const std::vector<Bytes> &dtds, const Bytes &cvt, const Bytes &standard) {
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

inline Bytes BlockMap(const Bytes &tags) {
  Bytes e(128, 0);
  e[0] = 0xF0;
  std::copy(tags.begin(), tags.end(), e.begin() + 1);
  SetEdidChecksum(e.data());
  return e;
}

struct KindCase {
  const char *what;
  Bytes bytes;
  std::vector<std::string> ids;
  std::vector<std::string> notes; // parts of notes that must be there
};

inline std::vector<KindCase> Cases() {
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
    Bytes hdmi = {0x03, 0x0C, 0x00, 0x10, 0x00, 0x80, 0x3C, 0xE0, 0x10, 0x10,
                  0x20, 0x20, 0x00, 0xA0, 0x01, 0x02, 0x03, 0x04, 0x05};
    e.ext.push_back(Cta({DataBlock(2, {0x10}), DataBlock(3, hdmi)}, {}));
    cases.push_back(
        {"HDMI vendor-specific data block: HDMI VICs",
         e.Finish(),
         {"1920x1080x60", "3840x2160x24", "3840x2160x25", "3840x2160x30", "4096x2160x24"},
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
    Bytes d7 =
        DidDetailed(1306206, 3840, 3848, 3880, 3920, 2160, 2300, 2308, 2314, true, false, 0x04);
    t7.insert(t7.end(), d7.begin(), d7.end());
    Bytes t10 = {0x00};
    for (const Bytes &d :
         {DidFormula(0x02, 2560, 1440, 165, false), DidFormula(0x03, 3440, 1440, 100, false)}) {
      t10.insert(t10.end(), d.begin(), d.end());
    }
    e.ext.push_back(Cta(
        {Extended(0x22, t7), Extended(0x23, {0x00, 0x04, 0x52, 0x0F}), Extended(0x2A, t10)}, {}));
    cases.push_back(
        {"DisplayID Type VII, VIII and X timings in a CTA-861 block",
         e.Finish(),
         {"640x480x60", "1920x1080x60", "2560x1440x165", "3440x1440x100", "3840x2160x144"},
         {"interlaced extension block 1 DisplayID Type VIII DMT 0x0F"}});
  }
  {
    Edid e;
    // Two CTA-861 blocks behind a block map, detailed timings in each (one
    // 1920x1080x60 unlike the preferred one: dropped for it), and a display
    // descriptor among the detailed timings of the second.
    Bytes more_std = {0,    0,    0,    0xFA, 0,    0x81, 0x80, 0x01, 0x01,
                      0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x0A};
    e.ext.push_back(BlockMap({0x02, 0x02}));
    e.ext.push_back(
        Cta({DataBlock(2, {0x04})},
            {Dtd(27000, 720, 736, 798, 858, 480, 489, 495, 525, kSeparate),
             Dtd(148350, 1920, 2008, 2052, 2200, 1080, 1084, 1089, 1125, kSeparate | 0x06)}));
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
    Bytes t1 =
        DidDetailed(130621, 3840, 3848, 3880, 3920, 2160, 2300, 2308, 2314, true, false, 0x84);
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
    cta_bits[0] = 0x08 | 0x10; // VIC 4, 5
    cta_bits[2] = 0x08 | 0x80; // VIC 20, 24
    e.ext.push_back(DisplayId(0x13, {DidBlock(0x03, 0x00, t1), DidBlock(0x04, 0x00, t2),
                                     DidBlock(0x05, 0x00, t3), DidBlock(0x06, 0x40, {0x10, 0x1F}),
                                     DidBlock(0x07, 0x00, dmt_bits), DidBlock(0x08, 0x00, cta_bits),
                                     DidBlock(0x11, 0x00, t5)}));
    cases.push_back(
        {"DisplayID 1.3: Types I to VI and the timing bitmaps",
         e.Finish(),
         {"640x480x60", "800x600x60", "1280x720x60", "1280x800x60", "1280x1024x60", "1360x768x60",
          "1440x288x50", "1920x1080x50", "1920x1080x60", "2560x1440x144", "3840x2160x144"},
         {"interlaced extension block 1 DisplayID 1.3 Type I timing 2 1920x1080",
          "interlaced extension block 1 DisplayID 1.3 CTA-861 timing bitmap VIC 5"}});
  }
  {
    Edid e;
    // DisplayID 1.3 in two blocks, and CTA-861 data blocks inside one; a
    // Type VI timing (1920x1080 at 50 Hz, 148.5 MHz, positive syncs).
    Bytes t1 =
        DidDetailed(67910, 2560, 2568, 2600, 2640, 1440, 1545, 1553, 1559, true, false, 0x84);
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
    Bytes t7 =
        DidDetailed(1306206, 3840, 3848, 3880, 3920, 2160, 2300, 2308, 2314, true, false, 0x84);
    Bytes t9;
    for (const Bytes &d :
         {DidFormula(0x00, 1920, 1200, 60, false), DidFormula(0x01, 1680, 1050, 60, false),
          DidFormula(0x02, 1366, 768, 60, false)}) {
      t9.insert(t9.end(), d.begin(), d.end());
    }
    Bytes t10;
    for (const Bytes &d :
         {DidFormula(0x03, 1920, 1080, 360, true), DidFormula(0x13, 2560, 1080, 120, true),
          DidFormula(0x0B, 1600, 900, 240, true)}) {
      t10.insert(t10.end(), d.begin(), d.end());
    }
    t10[6] = 0x01 | (2 << 2) | (1 << 5); // 1920x1080: rate bits, h blank +16, v blank +35 us
    e.ext.push_back(DisplayId(0x20, {DidBlock(0x22, 0x00, t7), DidBlock(0x23, 0x40, {0x10, 0x61}),
                                     DidBlock(0x23, 0x08, {0x52, 0x00, 0x55, 0x00}),
                                     DidBlock(0x24, 0x00, t9), DidBlock(0x32, 0x10, t10)}));
    cases.push_back(
        {"DisplayID 2.0: Types VII, VIII, IX and X",
         e.Finish(),
         {"1280x720x60", "1366x768x60", "1600x900x240", "1680x1050x60", "1920x1080x60",
          "1920x1080x360", "1920x1200x60", "2560x1080x120", "3840x2160x60", "3840x2160x144"},
         {}});
  }
  {
    Edid e;
    // VTB-EXT: detailed timings, CVT codes, standard timings (aspect 00 is
    // 16:10 there, and GTF in any version).
    e.ext.push_back(
        Vtb({Dtd(108000, 1280, 1328, 1440, 1688, 1024, 1025, 1028, 1066, kSeparate | 0x06)},
            {0x7F, 0x10, 0x08, 0x0D, 0x14, 0x09}, {0x81, 0x00, 0xA9, 0x05, 0x45, 0x40}));
    cases.push_back({"Video Timing Extension Block",
                     e.Finish(),
                     {"800x600x60", "960x540x60", "1024x768x60", "1280x800x60", "1280x1024x60",
                      "1600x1000x65", "1920x1080x60"},
                     {"960x540x60: extension block 1 CVT code 960x540 at 60 Hz RB"}});
  }
  return cases;
}

} // namespace edidext

#endif
