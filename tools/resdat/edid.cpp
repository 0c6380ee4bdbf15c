// A monitor's EDID read into display modes: the base block (EDID 1.x) and
// the detailed timings of CTA-861 extension blocks.
#include "edid.h"

#include "ascii.h"
#include "gtf.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

const size_t kBlock = 128;
const unsigned char kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

std::string Id(int w, int h, long r) {
  return std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(r);
}

std::string Size(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

// "1 byte", "2 bytes".
std::string Count(size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

// A line that holds nothing but hex bytes: words of an even number of hex
// digits (edid-decode writes "00 ff ff ...", xrandr "00ffffff...").
bool HexLine(const std::string &line, std::vector<unsigned char> *bytes) {
  std::vector<unsigned char> got;
  size_t i = 0;
  bool any = false;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
      if (ascii_hex_digit(line[i]) < 0) {
        return false;
      }
      ++i;
    }
    if ((i - start) % 2 != 0) {
      return false;
    }
    for (size_t k = start; k < i; k += 2) {
      got.push_back(
          static_cast<unsigned char>(ascii_hex_digit(line[k]) * 16 + ascii_hex_digit(line[k + 1])));
    }
    any = true;
  }
  if (!any) {
    return false;
  }
  bytes->insert(bytes->end(), got.begin(), got.end());
  return true;
}

// Raw bytes start with the header or hold control bytes (every real EDID
// has NULs); text may hold UTF-8, such as a monitor name in xrandr's output.
bool LooksBinary(const std::string &input) {
  if (input.size() >= 8 &&
      std::equal(kHeader, kHeader + 8, input.begin(),
                 [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); })) {
    return true;
  }
  for (char ch : input) {
    unsigned char c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7F) {
      return true;
    }
  }
  return false;
}

// Where a mode came from, in the order of precedence when two timings give
// the same mode name: the preferred timing, then detailed over standard
// over established.
enum Rank { kRankPreferred, kRankDetailed, kRankStandard, kRankEstablished };

struct Candidate {
  int w, h;
  long r;
  Rank rank;
  ResdatEdidMode mode;
  std::string what; // where it came from, for a note
};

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

bool SameTiming(const ResdatTiming &a, const ResdatTiming &b) {
  return a.clock_khz == b.clock_khz && a.hdisp == b.hdisp && a.hsync_start == b.hsync_start &&
         a.hsync_end == b.hsync_end && a.htotal == b.htotal && a.vdisp == b.vdisp &&
         a.vsync_start == b.vsync_start && a.vsync_end == b.vsync_end && a.vtotal == b.vtotal &&
         a.hsync_positive == b.hsync_positive && a.vsync_positive == b.vsync_positive &&
         a.interlaced == b.interlaced;
}

std::string Mhz(long khz) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%ld.%03ld MHz", khz / 1000, khz % 1000);
  return buf;
}

// What the range-limits descriptor (0xFD) says of the formula for modes
// that the EDID does not spell out: byte 10 of the descriptor.
enum RangeKind { kNoRange, kDefaultGtf, kRangeOnly, kSecondaryGtf, kCvt };

class Reader {
public:
  Reader(const unsigned char *b, size_t len, ResdatEdid *out) : b_(b), len_(len), out_(out) {}

  void Run() {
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
        if (range_ == kNoRange || kind == kCvt) {
          range_ = kind;
        }
      }
    }
    for (int k = 0; k < 4; ++k) {
      Descriptor(b_ + 54 + 18 * k, k == 0, "detailed timing " + std::to_string(k + 1));
    }
    for (int i = 0; i < 8; ++i) {
      Standard(b_[38 + 2 * i], b_[39 + 2 * i]);
    }
    for (const auto &pair : pending_standard_) {
      Standard(pair.first, pair.second);
    }
    for (const unsigned char *d : pending_cvt_) {
      CvtCodes(d);
    }
    for (const Established &e : kEstablished) {
      if ((b_[e.byte] >> e.bit) & 1) {
        EstablishedMode(e);
      }
    }
    if ((b_[37] & 0x7F) != 0) {
      Note("manufacturer's timings (byte 37 is " + Hex2(b_[37]) + ") not read");
    }
    for (const unsigned char *d : pending_est3_) {
      Established3(d);
    }
    Extensions();
    if (out_->name.empty()) {
      NameFromId();
    }
    Choose();
  }

private:
  // A note once, though the EDID may repeat what it is about.
  void Note(const std::string &note) {
    if (std::find(out_->notes.begin(), out_->notes.end(), note) == out_->notes.end()) {
      out_->notes.push_back(note);
    }
  }

  void Add(int w, int h, long r, const ResdatTiming &t, Rank rank, const char *source,
           const std::string &what) {
    modes_.push_back({w, h, r, rank, {Id(w, h, r), t, source}, what});
  }

  // One mode per name: the best rank, the first found among equals. A
  // timing that differs from the one kept is named in a note.
  void Choose() {
    std::vector<Candidate> kept;
    for (const Candidate &c : modes_) {
      Candidate *have = nullptr;
      for (Candidate &k : kept) {
        if (k.mode.id == c.mode.id) {
          have = &k;
        }
      }
      if (have == nullptr) {
        kept.push_back(c);
        continue;
      }
      const Candidate &loser = c.rank < have->rank ? *have : c;
      const Candidate &winner = c.rank < have->rank ? c : *have;
      if (!SameTiming(loser.mode.timing, winner.mode.timing)) {
        Note(c.mode.id + ": " + loser.what + " (" + Mhz(loser.mode.timing.clock_khz) +
             ") dropped for " + winner.what + " (" + Mhz(winner.mode.timing.clock_khz) + ")");
      }
      if (c.rank < have->rank) {
        *have = c;
      }
    }
    // Ascending; stable so that equal sizes keep the order found.
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate &a, const Candidate &b) {
      if (a.w != b.w) {
        return a.w < b.w;
      }
      if (a.h != b.h) {
        return a.h < b.h;
      }
      return a.r < b.r;
    });
    for (Candidate &c : kept) {
      out_->modes.push_back(c.mode);
    }
  }

  void Descriptor(const unsigned char *d, bool first, const std::string &what) {
    unsigned clock = d[0] | (d[1] << 8);
    if (clock == 0) {
      Display(d);
      return;
    }
    Detailed(d, first, what);
  }

  // A detailed timing descriptor. Borders lie inside the blanking; they
  // become part of the porches beside them, as the timing record has no
  // place for them.
  void Detailed(const unsigned char *d, bool preferred, const std::string &what) {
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
    bool interlaced = (d[17] & 0x80) != 0;
    if (interlaced) {
      Note("interlaced " + what + " " + Size(hact, vact * 2) +
           " skipped: a timing block cannot hold it");
      return;
    }
    t.clock_khz = static_cast<long>(clock) * 10;
    t.hdisp = hact;
    t.hsync_start = hact + hborder + hoff;
    t.hsync_end = t.hsync_start + hwidth;
    t.htotal = hact + hblank;
    t.vdisp = vact;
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
    if (!resdat_timing_valid(t)) {
      Note(what + " (" + Size(hact, vact) + ") skipped: its sync lies outside the blanking");
      return;
    }
    // Below 1 Hz no rate names it (edid-decode shows such a descriptor as
    // bytes, no timing).
    if (resdat_refresh(t) < 1.0) {
      Note(what + " (" + Size(hact, vact) + ") skipped: it runs below 1 Hz");
      return;
    }
    long r = resdat_body_refresh(t); // a DMT mode keeps its name (640x480 at 72)
    if (preferred) {
      Note("preferred mode " + Id(hact, vact, r));
    }
    Add(hact, vact, r, t, preferred ? kRankPreferred : kRankDetailed, "detailed", what);
  }

  void Display(const unsigned char *d) {
    switch (d[3]) {
    case 0xFC:
      if (out_->name.empty()) {
        out_->name = Text(d + 5);
      }
      break;
    case 0xFA: // six more standard timings
      for (int i = 0; i < 6; ++i) {
        pending_standard_.emplace_back(d[5 + 2 * i], d[6 + 2 * i]);
      }
      break;
    case 0xF7:
      pending_est3_.push_back(d);
      break;
    case 0xF8:
      pending_cvt_.push_back(d);
      break;
    default:
      break;
    }
  }

  // Up to 13 characters, ended by a line feed, padded with blanks.
  static std::string Text(const unsigned char *p) {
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

  // No name descriptor: the manufacturer's three letters and the product
  // code, as "ACR 000D".
  void NameFromId() {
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

  void Standard(unsigned char b1, unsigned char b2) {
    // Unused: 01 01 by the standard, 00 00 and 01 with any rate byte by
    // makers (edid-decode passes over them too; a width of 256 would be
    // below anything GTF can time).
    if (b1 == 0x01 || (b1 == 0x00 && b2 == 0x00)) {
      return;
    }
    const std::string what = "standard timing " + Hex2(b1) + " " + Hex2(b2);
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
    case 0: // 1:1 before EDID 1.3, 16:10 since
      h = (b_[18] == 1 && b_[19] < 3) ? w : w * 10 / 16;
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
    // names no timing for it either.
    if (b_[19] < 2) {
      Note(what + " (" + Id(w, h, r) + ") skipped: EDID 1." + std::to_string(b_[19]) +
           " gives no timing for a mode outside DMT");
      return;
    }
    // EDID 1.4 means CVT where the range limits say so, otherwise GTF.
    // The secondary GTF curve of a range-limits descriptor is not used
    // for standard timings, as edid-decode does not use it either.
    if (b_[19] >= 4 && range_ == kCvt) {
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

  void EstablishedMode(const Established &e) {
    const std::string what = "established timing " + Id(e.w, e.h, e.r);
    if (e.dmt_id == 0) {
      for (const DmtRow &row : kFixedRows) {
        if (row.ha == e.w && row.va == e.h && row.r == e.r) {
          Add(e.w, e.h, e.r, FromRow(row), kRankEstablished, "established", what);
        }
      }
      return;
    }
    const ResdatDmtMode *m = resdat_dmt_by_id(e.dmt_id);
    if (m->timing.interlaced) {
      Note("interlaced established timing " + Size(e.w, e.h) +
           " skipped: a timing block cannot hold it");
      return;
    }
    Add(m->w, m->h, m->r, m->timing, kRankEstablished, "established", what);
  }

  // Normal blanking modes first: of two with one name (1440x900 at 60 Hz)
  // that one is kept.
  void Established3(const unsigned char *d) {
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
              "established timing III " + Id(m->w, m->h, m->r) + (m->reduced ? " RB" : ""));
        }
      }
    }
  }

  // CVT 3-byte codes (display descriptor 0xF8): lines, aspect ratio and
  // the rates offered, each a CVT mode through libxcvt.
  void CvtCodes(const unsigned char *d) {
    if (d[5] != 0x01) { // the only version there is; edid-decode reads no other
      Note("CVT 3-byte code descriptor of version " + Hex2(d[5]) + " not read");
      return;
    }
    for (int k = 0; k < 4; ++k) {
      const unsigned char *c = d + 6 + 3 * k;
      if (c[0] == 0 && c[1] == 0 && c[2] == 0) {
        continue;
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
        std::string what = "CVT code " + Size(w, lines) + " at " + std::to_string(r) + " Hz" +
                           (reduced ? " RB" : "");
        ResdatTiming t{};
        std::string err;
        if (!resdat_edid_cvt(w, lines, r, reduced, &t, &err)) {
          Note(what + " skipped: " + err);
          continue;
        }
        Add(w, lines, r, t, kRankStandard, "standard", what);
      }
    }
  }

  // The detailed timings of CTA-861 extension blocks; other extension
  // blocks are named in a note.
  void Extensions() {
    unsigned count = b_[126];
    unsigned have = static_cast<unsigned>((len_ - kBlock) / kBlock);
    if (count > have) {
      Note("the EDID announces " + Count(count, "extension block", "extension blocks") +
           " but holds " + std::to_string(have));
      count = have;
    }
    for (unsigned n = 1; n <= count; ++n) {
      const unsigned char *e = b_ + kBlock * n;
      const std::string block = "extension block " + std::to_string(n);
      if (e[0] != 0x02) {
        if (e[0] != 0xF0) { // a block map lists the others
          Note(block + " (tag " + Hex2(e[0]) + ") not read");
        }
        continue;
      }
      unsigned sum = 0;
      for (size_t i = 0; i < kBlock; ++i) {
        sum += e[i];
      }
      if (sum % 256 != 0) {
        Note(block + " (CTA-861) has a wrong checksum; read all the same");
      }
      unsigned offset = e[2];
      if (offset >= 4) {
        int index = 0;
        for (unsigned at = offset; at + 18 <= 127; at += 18) {
          const unsigned char *d = e + at;
          if (d[0] == 0 && d[1] == 0) {
            break;
          }
          Detailed(d, false, block + " detailed timing " + std::to_string(++index));
        }
      }
      if (e[1] >= 3 && offset > 4) {
        Note(block + " (CTA-861): only its detailed timings read, not its data "
                     "blocks");
      }
    }
  }

  const unsigned char *b_;
  size_t len_;
  ResdatEdid *out_;
  RangeKind range_ = kNoRange;
  std::vector<Candidate> modes_;
  std::vector<std::pair<unsigned char, unsigned char>> pending_standard_;
  std::vector<const unsigned char *> pending_est3_;
  std::vector<const unsigned char *> pending_cvt_;
};

} // namespace

bool resdat_edid_bytes_from_text(const std::string &input, std::vector<unsigned char> *bytes,
                                 std::string *err) {
  bytes->clear();
  if (input.empty()) {
    *err = "empty input";
    return false;
  }
  if (LooksBinary(input)) {
    bytes->assign(input.begin(), input.end());
    return true;
  }
  // A hex dump: the first run of hex lines, blank lines allowed inside
  // (edid-decode parts its blocks with them); the text around it is passed
  // over.
  bool started = false;
  size_t pos = 0;
  while (pos <= input.size()) {
    size_t nl = input.find('\n', pos);
    size_t end = nl == std::string::npos ? input.size() : nl;
    std::string line = input.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    bool blank = line.find_first_not_of(" \t\f\v") == std::string::npos;
    if (!blank) {
      if (HexLine(line, bytes)) {
        started = true;
      } else if (started) {
        break;
      }
    }
    if (nl == std::string::npos) {
      break;
    }
    pos = nl + 1;
  }
  if (!started) {
    *err = "no EDID found: neither raw bytes nor a hex dump";
    return false;
  }
  return true;
}

bool resdat_parse_edid(const unsigned char *bytes, size_t len, ResdatEdid *out, std::string *err) {
  *out = ResdatEdid();
  if (bytes == nullptr || len < kBlock) {
    *err = "too short: " + Count(bytes == nullptr ? 0 : len, "byte", "bytes");
    return false;
  }
  if (!std::equal(kHeader, kHeader + 8, bytes)) {
    *err = "wrong header";
    return false;
  }
  unsigned sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    sum += bytes[i];
  }
  if (sum % 256 != 0) {
    *err = "wrong checksum: the base block adds up to " + Hex2(sum) + ", not 0x00 (byte 127 " +
           Hex2(bytes[127]) + " should be " + Hex2(bytes[127] + 256 - sum % 256) + ")";
    return false;
  }
  if (bytes[18] != 1) {
    *err = "EDID version " + std::to_string(bytes[18]) + "." + std::to_string(bytes[19]) +
           " is not read (only 1.x)";
    return false;
  }
  Reader(bytes, len, out).Run();
  return true;
}

bool resdat_edid_cvt(int w, int h, int r, bool reduced, ResdatTiming *out, std::string *err) {
  ResdatTiming t{};
  if (w % 8 != 0) {
    *err = "CVT of a standard timing needs a width in 8-dot cells, not " + std::to_string(w);
    return false;
  }
  if (!resdat_cvt(w, h, r, reduced, &t, err)) {
    return false;
  }
  // The horizontal parts from the width and total: libxcvt widens 1360 to
  // 1366, and its floating point loses a cell of the normal blanking sync
  // (8% of the line, rounded down to the cell) in some modes.
  t.hdisp = w;
  if (reduced) {
    t.htotal = w + 160;
    t.hsync_start = w + 48;
    t.hsync_end = w + 80;
  } else {
    int blank = t.htotal - w;
    t.hsync_end = t.htotal - blank / 2;
    t.hsync_start = t.hsync_end - t.htotal * 8 / 100 / 8 * 8;
  }
  // The vertical parts as edid-decode's formula gives them: the sync width
  // by the exact aspect ratio (libxcvt asks for lines in whole steps of the
  // ratio, so 1280x768 is not 15:9 to it), and a back porch of at least 7
  // lines (libxcvt has 6 under reduced blanking, none under normal).
  int vsync = 10;
  if (w * 3 == h * 4) {
    vsync = 4;
  } else if (w * 9 == h * 16) {
    vsync = 5;
  } else if (w * 10 == h * 16) {
    vsync = 6;
  } else if (w * 4 == h * 5 || w * 9 == h * 15) {
    vsync = 7;
  }
  const int front = 3;
  if (reduced) {
    const double h_period = (1e6 / r - 460.0) / h; // microseconds
    const int blank = static_cast<int>(std::floor(460.0 / h_period)) + 1;
    t.vtotal = h + std::max(blank, front + vsync + 7);
  } else {
    const double h_period = (1e6 / r - 550.0) / (h + front);
    const int sync_and_back = static_cast<int>(std::floor(550.0 / h_period)) + 1;
    t.vtotal = h + front + std::max(sync_and_back, vsync + 7);
  }
  t.vsync_start = h + front;
  t.vsync_end = t.vsync_start + vsync;
  // Reduced blanking's clock: the rate times both totals, rounded down to
  // the 0.25 MHz step, in whole numbers (libxcvt's estimate of the line
  // period lands a step low in some modes). Normal blanking's clock does
  // not hang on the lines.
  if (reduced) {
    t.clock_khz = static_cast<long>(static_cast<long long>(r) * t.vtotal * t.htotal / 250000 * 250);
  }
  if (!resdat_timing_valid(t)) {
    *err = "CVT gives no usable mode for " + Size(w, h);
    return false;
  }
  *out = t;
  return true;
}
