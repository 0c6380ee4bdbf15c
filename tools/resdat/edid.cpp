// A monitor's EDID read into display modes: the input forms, the modes
// every kind of block gives (one per name), the extension blocks in turn
// and the VTB-EXT block. The blocks themselves: edid_base.cpp (base
// block), edid_cta.cpp (CTA-861), edid_displayid.cpp (DisplayID).
#include "edid.h"

#include "ascii.h"
#include "edid_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace resdat_edid {

namespace {

const unsigned char kHeader[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// "1 byte", "2 bytes".
std::string Count(size_t n, const char *one, const char *many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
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

// The names edid-decode gives the kinds of extension block (by tag).
std::string BlockName(unsigned char tag) {
  switch (tag) {
  case 0x02:
    return "CTA-861 Extension Block";
  case 0x10:
    return "Video Timing Extension Block";
  case 0x20:
    return "EDID 2.0 Extension Block";
  case 0x40:
    return "Display Information Extension Block";
  case 0x50:
    return "Localized String Extension Block";
  case 0x60:
    return "Microdisplay Interface Extension Block";
  case 0x70:
    return "DisplayID Extension Block";
  case 0xF0:
    return "Block Map Extension Block";
  case 0xFF:
    return "Manufacturer-Specific Extension Block";
  default:
    break;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "Unknown EDID Extension Block 0x%02x", tag);
  return buf;
}

// The count of extension blocks that an HDMI Forum EDID Extension Override
// Data Block in the first CTA-861 block gives in place of byte 126; 0 when
// it has none.
unsigned OverrideCount(const unsigned char *e) {
  unsigned offset = e[2];
  if (e[0] != 0x02 || e[1] < 3 || offset < 4 || offset > 127) {
    return 0;
  }
  for (unsigned i = 4; i < offset; i += (e[i] & 0x1F) + 1u) {
    unsigned n = e[i] & 0x1F;
    if ((e[i] >> 5) == 7 && n >= 2 && i + 2 < offset && e[i + 1] == 0x78) {
      return e[i + 2];
    }
  }
  return 0;
}

} // namespace

std::string Id(int w, int h, long r) {
  return std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(r);
}

std::string Size(int w, int h) {
  return std::to_string(w) + "x" + std::to_string(h);
}

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

void Reader::Note(const std::string &note) {
  if (std::find(out_->notes.begin(), out_->notes.end(), note) == out_->notes.end()) {
    out_->notes.push_back(note);
  }
}

void Reader::Add(int w, int h, long r, const ResdatTiming &t, Rank rank, const char *source,
                 const std::string &what) {
  if (rank == kRankPreferred && !said_preferred_) {
    Note("preferred mode " + Id(w, h, r));
    said_preferred_ = true;
  }
  modes_.push_back({w, h, r, rank, {Id(w, h, r), t, source}, what});
}

void Reader::AddTiming(const ResdatTiming &t, Rank rank, const char *source,
                       const std::string &what) {
  if (t.interlaced) {
    Note("interlaced " + what + " " + Size(t.hdisp, t.vdisp) +
         " skipped: a timing block cannot hold it");
    return;
  }
  if (!resdat_timing_valid(t)) {
    Note(what + " (" + Size(t.hdisp, t.vdisp) + ") skipped: its sync lies outside the blanking");
    return;
  }
  // Below 1 Hz no rate names it (edid-decode shows such a descriptor as
  // bytes, no timing).
  if (resdat_refresh(t) < 1.0) {
    Note(what + " (" + Size(t.hdisp, t.vdisp) + ") skipped: it runs below 1 Hz");
    return;
  }
  // A DMT mode keeps its name (640x480 at 72).
  Add(t.hdisp, t.vdisp, resdat_body_refresh(t), t, rank, source, what);
}

bool Reader::AddDmt(int id, Rank rank, const char *source, const std::string &what) {
  const ResdatDmtMode *m = id >= 1 && id <= 0xFF ? resdat_dmt_by_id(id) : nullptr;
  if (m == nullptr) {
    return false;
  }
  if (m->timing.interlaced) {
    Note("interlaced " + what + " " + Size(m->w, m->h) + " skipped: a timing block cannot hold it");
    return true;
  }
  Add(m->w, m->h, m->r, m->timing, rank, source, what + (m->reduced ? " RB" : ""));
  return true;
}

void Reader::AddCvt(int w, int h, int r, const CvtHow &how, Rank rank, const std::string &what) {
  ResdatTiming t{};
  std::string err;
  if (!EdidCvtFormula(w, h, r, how, &t, &err)) {
    Note(what + " (" + Id(w, h, r) + ") skipped: " + err);
    return;
  }
  Add(w, h, r, t, rank, "standard", what);
}

// One mode per name: the best rank, the first found among equals. A
// timing that differs from the one kept is named in a note.
void Reader::Choose() {
  std::vector<Candidate> kept;
  std::map<std::string, size_t> at;
  for (const Candidate &c : modes_) {
    auto found = at.find(c.mode.id);
    if (found == at.end()) {
      at.emplace(c.mode.id, kept.size());
      kept.push_back(c);
      continue;
    }
    Candidate *have = &kept[found->second];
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

void Reader::Run() {
  BaseBlock();
  Extensions();
  Ycbcr420Notes();
  if (out_->name.empty()) {
    NameFromId();
  }
  Choose();
}

// The extension blocks in order: as many as byte 126 says (or the HDMI
// Forum override in the first CTA-861 block), each read by its tag.
void Reader::Extensions() {
  unsigned count = b_[126];
  unsigned have = static_cast<unsigned>((len_ - kBlock) / kBlock);
  if (have >= 1) {
    unsigned override_count = OverrideCount(b_ + kBlock);
    if (override_count > 0) {
      count = override_count;
    }
  }
  if (count > have) {
    Note("the EDID announces " + Count(count, "extension block", "extension blocks") +
         " but holds " + std::to_string(have));
    count = have;
  }
  for (unsigned n = 1; n <= count; ++n) {
    const unsigned char *e = b_ + kBlock * n;
    const std::string block = "extension block " + std::to_string(n);
    unsigned sum = 0;
    for (size_t i = 0; i < kBlock; ++i) {
      sum += e[i];
    }
    const bool read = e[0] == 0x02 || e[0] == 0x10 || e[0] == 0x70;
    if (read && sum % 256 != 0) {
      Note(block + " (" + BlockName(e[0]) + ") has a wrong checksum; read all the same");
    }
    where_ = block + " ";
    switch (e[0]) {
    case 0x02:
      CtaBlock(e, block);
      break;
    case 0x10:
      VtbBlock(e, block);
      break;
    case 0x70:
      DisplayIdBlock(e, block);
      break;
    case 0x40: // display information and strings: no timings
    case 0x50:
    case 0xF0: // a block map lists the others
      break;
    default:
      Note(block + " (" + BlockName(e[0]) + ") not read");
      break;
    }
    where_.clear();
  }
}

// A Video Timing Extension Block: detailed timings, CVT 3-byte codes and
// standard timings, as many of each as its bytes 2 to 4 say.
void Reader::VtbBlock(const unsigned char *e, const std::string &block) {
  const unsigned char *p = e + 5;
  const unsigned char *end = e + 127;
  const std::string what = block + " (VTB-EXT)";
  for (unsigned i = 0; i < e[2]; ++i, p += 18) {
    if (p + 18 > end) {
      Note(what + ": its detailed timings run past the block");
      return;
    }
    if (p[0] != 0 || p[1] != 0) {
      Detailed(p, kRankDetailed, block + " detailed timing " + std::to_string(i + 1));
    }
  }
  for (unsigned i = 0; i < e[3]; ++i, p += 3) {
    if (p + 3 > end) {
      Note(what + ": its CVT codes run past the block");
      return;
    }
    CvtCode(p, true);
  }
  for (unsigned i = 0; i < e[4]; ++i, p += 2) {
    if (p + 2 > end) {
      Note(what + ": its standard timings run past the block");
      return;
    }
    Standard(p[0], p[1], true);
  }
}

} // namespace resdat_edid

bool resdat_edid_bytes_from_text(const std::string &input, std::vector<unsigned char> *bytes,
                                 std::string *err) {
  using resdat_edid::HexLine;
  using resdat_edid::LooksBinary;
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
  using resdat_edid::Count;
  using resdat_edid::Hex2;
  using resdat_edid::kBlock;
  *out = ResdatEdid();
  if (bytes == nullptr || len < kBlock) {
    *err = "too short: " + Count(bytes == nullptr ? 0 : len, "byte", "bytes");
    return false;
  }
  if (!std::equal(resdat_edid::kHeader, resdat_edid::kHeader + 8, bytes)) {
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
  resdat_edid::Reader(bytes, len, out).Run();
  return true;
}
