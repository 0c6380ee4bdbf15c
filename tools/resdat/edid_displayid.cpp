// DisplayID extension blocks of an EDID (tag 0x70), version 1.3 and 2.x,
// each one a DisplayID section of its own: detailed timings (Types I, II,
// VI and VII), short and formula timings (Types III, V, IX and X, by the
// CVT formula), timing codes (Types IV and VIII: DMT IDs, VICs, HDMI
// VICs), the VESA DMT and CTA-861 timing bitmaps, and the CTA-861 data
// blocks a DisplayID block may carry. Field by field as the DisplayID
// standards lay them out and edid-decode reads them.
#include "edid_reader.h"

namespace resdat_edid {

namespace {

// The picture aspect ratio of a Type III timing (byte 0, bits 3 to 0); 0
// for undefined and reserved codes.
void Aspect(unsigned code, int *hr, int *vr) {
  static const int kRatios[8][2] = {{1, 1},  {5, 4},   {4, 3},   {15, 9},
                                    {16, 9}, {16, 10}, {64, 27}, {256, 135}};
  *hr = code < 8 ? kRatios[code][0] : 0;
  *vr = code < 8 ? kRatios[code][1] : 0;
}

// A timing from its parts as DisplayID gives them: active, blanking, sync
// offset and width, per direction.
ResdatTiming FromBlanking(long khz, int hact, int hbl, int hfp, int hs, bool hpos, int vact,
                          int vbl, int vfp, int vs, bool vpos, bool interlaced) {
  ResdatTiming t{};
  t.clock_khz = khz;
  t.hdisp = hact;
  t.hsync_start = hact + hfp;
  t.hsync_end = t.hsync_start + hs;
  t.htotal = hact + hbl;
  t.vdisp = vact;
  t.vsync_start = vact + vfp;
  t.vsync_end = t.vsync_start + vs;
  t.vtotal = vact + vbl;
  t.hsync_positive = hpos;
  t.vsync_positive = vpos;
  t.interlaced = interlaced;
  return t;
}

} // namespace

void Reader::DisplayIdBlock(const unsigned char *e, const std::string &block) {
  const std::string where =
      block + " DisplayID " + std::to_string(e[1] >> 4) + "." + std::to_string(e[1] & 0x0F);
  size_t length = e[2] > 121 ? 121 : e[2];
  const unsigned char *p = e + 5;
  while (length >= 3) {
    const unsigned tag = p[0];
    const unsigned rev = p[1] & 7;
    const size_t len = p[2];
    if (len + 3 > length) {
      Note(where + ": a data block (tag " + Hex2(tag) + ") runs past the section; not read");
      return;
    }
    if (tag == 0 && len == 0) {
      return; // the filler
    }
    const unsigned char *x = p + 3;
    auto label = [&](const char *type, size_t k) {
      return where + " Type " + type + " timing " + std::to_string(k + 1);
    };
    switch (tag) {
    case 0x03: // Type I detailed timings, 20 bytes each
      for (size_t k = 0; k < len / 20; ++k) {
        DisplayIdDetailed(x + 20 * k, false, rev < 2, label("I", k));
      }
      break;
    case 0x04: // Type II detailed timings, 11 bytes
      for (size_t k = 0; k < len / 11; ++k) {
        DisplayIdType2(x + 11 * k, label("II", k));
      }
      break;
    case 0x05: // Type III short timings, 3 bytes
      for (size_t k = 0; k < len / 3; ++k) {
        DisplayIdType3(x + 3 * k, label("III", k));
      }
      break;
    case 0x06: // Type IV timing codes, one byte each
      for (size_t k = 0; k < len; ++k) {
        DisplayIdCode(p[1] >> 6, x[k], where + " Type IV");
      }
      break;
    case 0x07: // VESA DMT timings: bit i is DMT ID i + 1
      for (size_t i = 0; i < (len < 10 ? len : 10) * 8; ++i) {
        if ((x[i / 8] >> (i % 8)) & 1) {
          const int id = static_cast<int>(i) + 1;
          AddDmt(id, kRankCode, "standard", where + " DMT timing bitmap DMT " + Hex2(id));
        }
      }
      break;
    case 0x08: // CTA-861 timings: bit i is VIC i + 1
      for (size_t i = 0; i < (len < 8 ? len : 8) * 8; ++i) {
        if ((x[i / 8] >> (i % 8)) & 1) {
          const int vic = static_cast<int>(i) + 1;
          AddVic(vic, kRankCode, where + " CTA-861 timing bitmap VIC " + std::to_string(vic));
        }
      }
      break;
    case 0x11: // Type V short timings, 7 bytes
      for (size_t k = 0; k < len / 7; ++k) {
        const unsigned char *y = x + 7 * k;
        CvtHow how;
        how.blanking = 2;
        AddCvt(1 + (y[2] | (y[3] << 8)), 1 + (y[4] | (y[5] << 8)), 1 + y[6], how,
               (y[0] & 0x80) ? kRankPreferred : kRankStandard, label("V", k));
      }
      break;
    case 0x13: // Type VI detailed timings, 14 bytes or 17 with the image size
      for (size_t i = 0, k = 0; i + 3 <= len; ++k) {
        const size_t sz = (x[i + 2] & 0x40) ? 17 : 14;
        if (i + sz > len) {
          break;
        }
        DisplayIdType6(x + i, label("VI", k));
        i += sz;
      }
      break;
    case 0x22: { // Type VII detailed timings, 20 bytes and more
      const size_t sz = 20 + ((p[1] & 0x70) >> 4);
      for (size_t k = 0; k < len / sz; ++k) {
        DisplayIdDetailed(x + sz * k, true, rev < 2, label("VII", k));
      }
      break;
    }
    case 0x23: { // Type VIII timing codes, one or two bytes each
      const size_t sz = (p[1] & 0x08) ? 2 : 1;
      for (size_t k = 0; k < len / sz; ++k) {
        unsigned code = x[k * sz];
        if (sz == 2) {
          code |= static_cast<unsigned>(x[k * sz + 1]) << 8;
        }
        DisplayIdCode(p[1] >> 6, code, where + " Type VIII");
      }
      break;
    }
    case 0x24: // Type IX formula timings, 6 bytes
      for (size_t k = 0; k < len / 6; ++k) {
        DisplayIdType9(x + 6 * k, label("IX", k));
      }
      break;
    case 0x32: { // Type X formula timings, 6 bytes and more
      const size_t sz = 6 + ((p[1] & 0x70) >> 4);
      for (size_t k = 0; k < len / sz; ++k) {
        DisplayIdType10(x + sz * k, static_cast<unsigned>(sz), label("X", k));
      }
      break;
    }
    case 0x81: // CTA-861 data blocks
      CtaDataBlocks(x, len, where + " CTA-861 DisplayID Data Block");
      break;
    default:
      break;
    }
    p += len + 3;
    length -= len + 3;
  }
}

void Reader::DisplayIdDetailed(const unsigned char *x, bool type7, bool preferred_bit,
                               const std::string &what) {
  const long khz = (type7 ? 1L : 10L) * (1L + (x[0] | (x[1] << 8) | (x[2] << 16)));
  const ResdatTiming t = FromBlanking(
      khz, 1 + (x[4] | (x[5] << 8)), 1 + (x[6] | (x[7] << 8)), 1 + (x[8] | ((x[9] & 0x7F) << 8)),
      1 + (x[10] | (x[11] << 8)), (x[9] & 0x80) != 0, 1 + (x[12] | (x[13] << 8)),
      1 + (x[14] | (x[15] << 8)), 1 + (x[16] | ((x[17] & 0x7F) << 8)), 1 + (x[18] | (x[19] << 8)),
      (x[17] & 0x80) != 0, (x[3] & 0x10) != 0);
  AddTiming(t, preferred_bit && (x[3] & 0x80) ? kRankPreferred : kRankDetailed, "detailed", what);
}

// Type II: sizes in 8-dot cells. Byte 3: bit 7 preferred, bit 4
// interlaced, bit 3 the horizontal and bit 2 the vertical sync polarity.
void Reader::DisplayIdType2(const unsigned char *x, const std::string &what) {
  const long khz = 10L * (1L + (x[0] | (x[1] << 8) | (x[2] << 16)));
  const ResdatTiming t =
      FromBlanking(khz, 8 + 8 * (x[4] | ((x[5] & 0x01) << 8)), 8 + 8 * ((x[5] & 0xFE) >> 1),
                   8 + 8 * ((x[6] & 0xF0) >> 4), 8 + 8 * (x[6] & 0x0F), (x[3] & 0x08) != 0,
                   1 + (x[7] | ((x[8] & 0x0F) << 8)), 1 + x[9], 1 + (x[10] >> 4),
                   1 + (x[10] & 0x0F), (x[3] & 0x04) != 0, (x[3] & 0x10) != 0);
  AddTiming(t, (x[3] & 0x80) ? kRankPreferred : kRankDetailed, "detailed", what);
}

// Type III: a CVT mode by its width, aspect ratio and rate.
void Reader::DisplayIdType3(const unsigned char *x, const std::string &what) {
  int hr = 0, vr = 0;
  Aspect(x[0] & 0x0F, &hr, &vr);
  const int w = 8 + 8 * x[1];
  const int r = 1 + (x[2] & 0x7F);
  const unsigned formula = (x[0] >> 4) & 7;
  if (hr == 0) {
    Note(what + " (" + std::to_string(w) + " wide at " + std::to_string(r) +
         " Hz) skipped: its aspect ratio code " + std::to_string(x[0] & 0x0F) + " gives no height");
    return;
  }
  const int h = w * vr / hr;
  if (x[2] & 0x80) {
    Note("interlaced " + what + " " + Size(w, h) + " skipped: a timing block cannot hold it");
    return;
  }
  if (formula > 1) {
    Note(what + " (" + Id(w, h, r) + ") skipped: its timing formula code " +
         std::to_string(formula) + " is reserved");
    return;
  }
  CvtHow how;
  how.blanking = static_cast<int>(formula);
  AddCvt(w, h, r, how, (x[0] & 0x80) ? kRankPreferred : kRankStandard, what);
}

// Type VI: 14 bytes, the clock in kHz.
void Reader::DisplayIdType6(const unsigned char *x, const std::string &what) {
  const long khz = 1L + (x[0] | (x[1] << 8) | ((x[2] & 0x3F) << 16));
  const ResdatTiming t =
      FromBlanking(khz, 1 + (x[3] | ((x[4] & 0x3F) << 8)), 1 + (x[7] | ((x[9] & 0x0F) << 8)),
                   1 + (x[8] | ((x[9] & 0xF0) << 4)), 1 + x[10], (x[4] & 0x80) != 0,
                   1 + (x[5] | ((x[6] & 0x3F) << 8)), 1 + x[11], 1 + x[12], 1 + (x[13] & 0x0F),
                   (x[6] & 0x80) != 0, (x[13] & 0x80) != 0);
  AddTiming(t, (x[2] & 0x80) ? kRankPreferred : kRankDetailed, "detailed", what);
}

void Reader::DisplayIdCode(int type, unsigned code, const std::string &where) {
  if (code == 0) {
    return; // no code: edid-decode shows nothing for it either
  }
  const char *kinds[4] = {"DMT", "VIC", "HDMI VIC", "code"};
  const std::string what =
      where + " " + kinds[type & 3] + " " + (type == 0 ? Hex2(code & 0xFF) : std::to_string(code));
  if (code > 0xFF) {
    Note(where + " code " + std::to_string(code) + " skipped: no table has codes beyond 255");
    return;
  }
  bool known = false;
  switch (type) {
  case 0:
    known = AddDmt(static_cast<int>(code), kRankCode, "standard", what);
    break;
  case 1:
    known = AddVic(static_cast<int>(code), kRankCode, what);
    break;
  case 2:
    known = AddHdmiVic(static_cast<int>(code), what);
    break;
  default:
    Note(where + " codes of the reserved code type 3 not read");
    return;
  }
  if (!known) {
    Note(what + " skipped: no such code");
  }
}

// Type IX: a CVT mode by its size and rate; byte 0, bits 2 to 0: normal
// blanking, reduced blanking v1 or v2.
void Reader::DisplayIdType9(const unsigned char *x, const std::string &what) {
  const int w = 1 + (x[1] | (x[2] << 8));
  const int h = 1 + (x[3] | (x[4] << 8));
  const int r = 1 + x[5];
  const unsigned formula = x[0] & 7;
  if (formula > 2) {
    Note(what + " (" + Id(w, h, r) + ") skipped: its timing formula code " +
         std::to_string(formula) + " is reserved");
    return;
  }
  CvtHow how;
  how.blanking = static_cast<int>(formula);
  AddCvt(w, h, r, how, kRankStandard, what);
}

// Type X: as Type IX, with reduced blanking v3 and its options, and a
// rate to 1024 Hz in the longer forms.
void Reader::DisplayIdType10(const unsigned char *x, unsigned sz, const std::string &what) {
  const int w = 1 + (x[1] | (x[2] << 8));
  const int h = 1 + (x[3] | (x[4] << 8));
  const int r = 1 + x[5] + (sz == 6 ? 0 : (x[6] & 3) << 8);
  const unsigned formula = x[0] & 7;
  if (formula > 3) {
    Note(what + " (" + Id(w, h, r) + ") skipped: its timing formula code " +
         std::to_string(formula) + " is reserved");
    return;
  }
  CvtHow how;
  how.blanking = static_cast<int>(formula);
  if (formula == 2 && (x[0] & 0x10)) {
    how.video_optimized = true;
  }
  if (formula == 3) {
    how.h_blank = (x[0] & 0x10) ? 160 : 80;
    how.early_vsync = (x[0] & 0x08) != 0;
    if (sz > 6) {
      const int delta = (x[6] >> 2) & 7;
      if (how.h_blank == 80) {
        how.h_blank = 80 + 8 * delta;
      } else {
        how.h_blank = delta <= 5 ? 160 + 8 * delta : 160 - (delta - 5) * 8;
      }
      how.v_blank_us = 460 + ((x[6] >> 5) & 7) * 35;
    }
  }
  AddCvt(w, h, r, how, kRankStandard, what);
}

} // namespace resdat_edid
