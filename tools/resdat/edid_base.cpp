// The base block of an EDID (EDID 1.x): detailed timings, the display
// descriptors (name, range limits, standard timings, established timings
// III, CVT 3-byte codes), standard and established timings. The standard
// timings, CVT codes and detailed timings of VTB-EXT and CTA-861 blocks are
// read here too.
#include "edid_reader.h"

#include "gtf.h"

#include <cstdio>

namespace resdat_edid {

namespace {

// The timings the EDID standard fixes for the established modes DMT does
// not have (IBM's 720x400 modes and Apple's), as rows of the DMT table.
const DmtRow kFixedRows[] = {
    {0, 70, 28320, 720, 18, 108, 54, 400, 21, 2, 26, '-', '+', false, 0, 0},
    {0, 88, 35500, 720, 18, 108, 54, 400, 12, 2, 35, '-', '+', false, 0, 0},
    {0, 67, 30240, 640, 64, 64, 96, 480, 3, 3, 39, '-', '-', false, 0, 0},
    {0, 75, 57284, 832, 32, 64, 224, 624, 1, 3, 39, '-', '-', false, 0, 0},
    {0, 75, 100000, 1152, 48, 128, 128, 870, 3, 3, 39, '+', '+', false, 0, 0},
};

// Established timings I and II and the manufacturer's byte: byte, bit, the
// mode's name, and either its DMT ID or 0 for its row in kFixedRows.
struct Established {
  int byte, bit, w, h, r;
  int dmt_id;
};
const Established kEstablished[] = {
    {35, 7, 720, 400, 70, 0},     {35, 6, 720, 400, 88, 0},
    {35, 5, 640, 480, 60, 0x04},  {35, 4, 640, 480, 67, 0},
    {35, 3, 640, 480, 72, 0x05},  {35, 2, 640, 480, 75, 0x06},
    {35, 1, 800, 600, 56, 0x08},  {35, 0, 800, 600, 60, 0x09},
    {36, 7, 800, 600, 72, 0x0A},  {36, 6, 800, 600, 75, 0x0B},
    {36, 5, 832, 624, 75, 0},     {36, 4, 1024, 768, 87, 0x0F}, // interlaced
    {36, 3, 1024, 768, 60, 0x10}, {36, 2, 1024, 768, 70, 0x11},
    {36, 1, 1024, 768, 75, 0x12}, {36, 0, 1280, 1024, 75, 0x24},
    {37, 7, 1152, 870, 75, 0},
};

// Established timings III (display descriptor 0xF7): the DMT IDs of bits 7
// to 0 of its bytes 6 to 11 (the last four bits are reserved).
const unsigned char kEstablished3[6][8] = {
    {0x01, 0x02, 0x03, 0x07, 0x0E, 0x0C, 0x13, 0x15},
    {0x16, 0x17, 0x18, 0x19, 0x20, 0x21, 0x23, 0x25},
    {0x27, 0x2E, 0x2F, 0x30, 0x31, 0x29, 0x2A, 0x2B},
    {0x2C, 0x39, 0x3A, 0x3B, 0x3C, 0x33, 0x34, 0x35},
    {0x36, 0x37, 0x3E, 0x3F, 0x41, 0x42, 0x44, 0x45},
    {0x46, 0x47, 0x49, 0x4A, 0, 0, 0, 0},
};

// What the range-limits descriptor (0xFD) says of the formula for modes
// that the EDID does not spell out: byte 10 of the descriptor.
enum RangeKind { kNoRange = -1, kDefaultGtf, kRangeOnly, kSecondaryGtf, kCvt };

// Up to 13 characters, ended by a line feed, padded with blanks.
std::string Text(const unsigned char *p) {
  std::string s;
  for (int i = 0; i < 13 && p[i] != 0x0A; ++i) {
    unsigned char c = p[i];
    s += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    return "";
  }
  size_t last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

} // namespace

void Reader::BaseBlock() {
  // The range-limits descriptor says how standard timings are computed,
  // whatever its place among the descriptors; of two, one that asks for
  // CVT counts (edid-decode reads them so).
  for (int k = 0; k < 4; ++k) {
    const unsigned char *d = b_ + 54 + 18 * k;
    if (d[0] == 0 && d[1] == 0 && d[3] == 0xFD) {
      RangeKind kind = d[10] == 0x00   ? kDefaultGtf
                       : d[10] == 0x02 ? kSecondaryGtf
                       : d[10] == 0x04 ? kCvt
                                       : kRangeOnly;
      if (range_kind_ == kNoRange || kind == kCvt) {
        range_kind_ = kind;
      }
    }
  }
  for (int k = 0; k < 4; ++k) {
    const unsigned char *d = b_ + 54 + 18 * k;
    if ((d[0] | (d[1] << 8)) == 0) {
      Display(d, true);
    } else {
      Detailed(d, k == 0 ? kRankPreferred : kRankDetailed,
               "detailed timing " + std::to_string(k + 1));
    }
  }
  for (int i = 0; i < 8; ++i) {
    Standard(b_[38 + 2 * i], b_[39 + 2 * i], false);
  }
  for (const auto &pair : pending_standard_) {
    Standard(pair.first, pair.second, false);
  }
  for (const unsigned char *d : pending_cvt_) {
    CvtCodes(d);
  }
  for (const Established &e : kEstablished) {
    if (((b_[e.byte] >> e.bit) & 1) == 0) {
      continue;
    }
    const std::string what = "established timing " + Id(e.w, e.h, e.r);
    if (e.dmt_id == 0) {
      for (const DmtRow &row : kFixedRows) {
        if (row.ha == e.w && row.va == e.h && row.r == e.r) {
          Add(e.w, e.h, e.r, FromRow(row), kRankEstablished, "established", what);
        }
      }
      continue;
    }
    const ResdatDmtMode *m = resdat_dmt_by_id(e.dmt_id);
    if (m->timing.interlaced) {
      Note("interlaced established timing " + Size(e.w, e.h) +
           " skipped: a timing block cannot hold it");
      continue;
    }
    Add(m->w, m->h, m->r, m->timing, kRankEstablished, "established", what);
  }
  if ((b_[37] & 0x7F) != 0) {
    Note("manufacturer's timings (byte 37 is " + Hex2(b_[37]) + ") not read");
  }
  for (const unsigned char *d : pending_est3_) {
    Established3(d);
  }
}

// A detailed timing descriptor. Borders lie inside the blanking; they
// become part of the porches beside them, as the timing record has no
// place for them.
void Reader::Detailed(const unsigned char *d, Rank rank, const std::string &what) {
  ResdatTiming t{};
  unsigned clock = d[0] | (d[1] << 8);
  int hact = d[2] | ((d[4] & 0xF0) << 4);
  int hblank = d[3] | ((d[4] & 0x0F) << 8);
  int vact = d[5] | ((d[7] & 0xF0) << 4);
  int vblank = d[6] | ((d[7] & 0x0F) << 8);
  int hoff = d[8] | ((d[11] & 0xC0) << 2);
  int hwidth = d[9] | ((d[11] & 0x30) << 4);
  int voff = (d[10] >> 4) | ((d[11] & 0x0C) << 2);
  int vwidth = (d[10] & 0x0F) | ((d[11] & 0x03) << 4);
  int hborder = d[15];
  int vborder = d[16];
  t.interlaced = (d[17] & 0x80) != 0;
  t.clock_khz = static_cast<long>(clock) * 10;
  // In an extension block, a clock below 10 MHz is taken for bytes that
  // are no timing (edid-decode shows them as bytes); the base block's
  // detailed timings are read as they always were.
  if (!where_.empty() && t.clock_khz < 10000) {
    Note(what + " skipped: its clock " + std::to_string(t.clock_khz) +
         " kHz is below 10 MHz, no timing");
    return;
  }
  t.hdisp = hact;
  t.hsync_start = hact + hborder + hoff;
  t.hsync_end = t.hsync_start + hwidth;
  t.htotal = hact + hblank;
  // An interlaced descriptor gives a field: named by its frame.
  t.vdisp = t.interlaced ? vact * 2 : vact;
  t.vsync_start = vact + vborder + voff;
  t.vsync_end = t.vsync_start + vwidth;
  t.vtotal = vact + vblank;
  // Separate digital sync carries both polarities; composite digital
  // sync only the horizontal one; analog sync none (negative then).
  switch ((d[17] >> 3) & 3) {
  case 3:
    t.vsync_positive = (d[17] & 0x04) != 0;
    t.hsync_positive = (d[17] & 0x02) != 0;
    break;
  case 2:
    t.hsync_positive = (d[17] & 0x02) != 0;
    break;
  default:
    break;
  }
  AddTiming(t, rank, "detailed", what);
}

// A display descriptor. In the base block its timings wait for the
// standard timings (defer), in the order the reader has always used.
void Reader::Display(const unsigned char *d, bool defer) {
  switch (d[3]) {
  case 0xFC:
    if (defer && out_->name.empty()) {
      out_->name = Text(d + 5);
    }
    break;
  case 0xFA: // six more standard timings
    for (int i = 0; i < 6; ++i) {
      if (defer) {
        pending_standard_.emplace_back(d[5 + 2 * i], d[6 + 2 * i]);
      } else {
        Standard(d[5 + 2 * i], d[6 + 2 * i], false);
      }
    }
    break;
  case 0xF7:
    if (defer) {
      pending_est3_.push_back(d);
    } else {
      Established3(d);
    }
    break;
  case 0xF8:
    if (defer) {
      pending_cvt_.push_back(d);
    } else {
      CvtCodes(d);
    }
    break;
  default:
    break;
  }
}

// No name descriptor: the manufacturer's three letters and the product
// code, as "ACR 000D".
void Reader::NameFromId() {
  unsigned id = (b_[8] << 8) | b_[9];
  std::string name;
  for (int shift = 10; shift >= 0; shift -= 5) {
    unsigned letter = (id >> shift) & 0x1F;
    name += (letter >= 1 && letter <= 26) ? static_cast<char>('A' + letter - 1) : '?';
  }
  char code[8];
  std::snprintf(code, sizeof code, " %04X", static_cast<unsigned>(b_[10] | (b_[11] << 8)));
  out_->name = name + code;
  out_->name_note = static_cast<long>(out_->notes.size());
  Note("no name descriptor: named \"" + out_->name +
       "\" after the manufacturer ID and product code");
}

void Reader::Standard(unsigned char b1, unsigned char b2, bool vtb) {
  // Unused: 01 01 by the standard, 00 00 and 01 with any rate byte by
  // makers (edid-decode passes over them too; a width of 256 would be
  // below anything GTF can time).
  if (b1 == 0x01 || (b1 == 0x00 && b2 == 0x00)) {
    return;
  }
  const std::string what = where_ + "standard timing " + Hex2(b1) + " " + Hex2(b2);
  // The code of a DMT mode names it, whatever rate its bits say.
  if (const ResdatDmtMode *m = resdat_dmt_by_std(b1, b2)) {
    Add(m->w, m->h, m->r, m->timing, kRankStandard, "standard", what + " (DMT)");
    return;
  }
  if (b1 == 0x00) {
    Note(what + " skipped: no width");
    return;
  }
  int w = (b1 + 31) * 8;
  int r = (b2 & 0x3F) + 60;
  int h = 0;
  switch (b2 >> 6) {
  case 0: // 1:1 before EDID 1.3, 16:10 since (and always in a VTB-EXT block)
    h = (!vtb && b_[18] == 1 && b_[19] < 3) ? w : w * 10 / 16;
    break;
  case 1:
    h = w * 3 / 4;
    break;
  case 2:
    h = w * 4 / 5;
    break;
  default:
    h = w * 9 / 16;
    break;
  }
  ResdatTiming t{};
  std::string err;
  // Before EDID 1.2 no formula goes with a mode outside DMT; edid-decode
  // names no timing for it either. A VTB-EXT block's are GTF in any
  // version.
  if (!vtb && b_[19] < 2) {
    Note(what + " (" + Id(w, h, r) + ") skipped: EDID 1." + std::to_string(b_[19]) +
         " gives no timing for a mode outside DMT");
    return;
  }
  // EDID 1.4 means CVT where the range limits say so, otherwise GTF.
  // The secondary GTF curve of a range-limits descriptor is not used
  // for standard timings, as edid-decode does not use it either.
  if (!vtb && b_[19] >= 4 && range_kind_ == kCvt) {
    if (resdat_edid_cvt(w, h, r, false, &t, &err)) {
      Add(w, h, r, t, kRankStandard, "standard", what + " (CVT)");
    } else {
      Note(what + " (" + Id(w, h, r) + ", CVT) skipped: " + err);
    }
  }
  if (resdat_gtf(w, h, r, resdat_gtf_default_curve, false, &t, &err)) {
    Add(w, h, r, t, kRankStandard, "standard", what + " (GTF)");
  } else {
    Note(what + " (" + Id(w, h, r) + ", GTF) skipped: " + err);
  }
}

// Normal blanking modes first: of two with one name (1440x900 at 60 Hz)
// that one is kept.
void Reader::Established3(const unsigned char *d) {
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 6; ++i) {
      for (int bit = 7; bit >= 0; --bit) {
        int id = kEstablished3[i][7 - bit];
        if (id == 0 || ((d[6 + i] >> bit) & 1) == 0) {
          continue;
        }
        const ResdatDmtMode *m = resdat_dmt_by_id(id);
        if (m->reduced != (pass == 1)) {
          continue;
        }
        Add(m->w, m->h, m->r, m->timing, kRankEstablished, "established",
            where_ + "established timing III " + Id(m->w, m->h, m->r) + (m->reduced ? " RB" : ""));
      }
    }
  }
}

// CVT 3-byte codes (display descriptor 0xF8).
void Reader::CvtCodes(const unsigned char *d) {
  if (d[5] != 0x01) { // the only version there is; edid-decode reads no other
    Note(where_ + "CVT 3-byte code descriptor of version " + Hex2(d[5]) + " not read");
    return;
  }
  for (int k = 0; k < 4; ++k) {
    CvtCode(d + 6 + 3 * k, false);
  }
}

// One CVT 3-byte code: lines, aspect ratio and the rates offered, each a
// CVT mode: through libxcvt in the base block, as it always was; by the
// formula in a VTB-EXT block.
void Reader::CvtCode(const unsigned char *c, bool vtb) {
  if (c[0] == 0 && c[1] == 0 && c[2] == 0) {
    return;
  }
  int lines = ((c[0] | ((c[1] & 0xF0) << 4)) + 1) * 2;
  int w = 0;
  switch ((c[1] >> 2) & 3) {
  case 0:
    w = lines * 4 / 3;
    break;
  case 1:
    w = lines * 16 / 9;
    break;
  case 2:
    w = lines * 16 / 10;
    break;
  default:
    w = lines * 15 / 9;
    break;
  }
  w = w / 8 * 8;
  static const int kRates[5] = {50, 60, 75, 85, 60};
  for (int bit = 4; bit >= 0; --bit) {
    if (((c[2] >> bit) & 1) == 0) {
      continue;
    }
    int r = kRates[4 - bit];
    bool reduced = bit == 0;
    std::string what = where_ + "CVT code " + Size(w, lines) + " at " + std::to_string(r) + " Hz" +
                       (reduced ? " RB" : "");
    ResdatTiming t{};
    std::string err;
    CvtHow how;
    how.blanking = reduced ? 1 : 0;
    if (!(vtb ? EdidCvtFormula(w, lines, r, how, &t, &err)
              : resdat_edid_cvt(w, lines, r, reduced, &t, &err))) {
      Note(what + " skipped: " + err);
      continue;
    }
    Add(w, lines, r, t, kRankStandard, "standard", what);
  }
}

} // namespace resdat_edid
