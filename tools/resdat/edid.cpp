// A monitor's EDID base block read into display modes. Only the 128-byte
// base block is read; its layout is that of EDID 1.x.
#include "edid.h"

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

std::string Hex2(unsigned v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
  return buf;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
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
      if (HexValue(line[i]) < 0) {
        return false;
      }
      ++i;
    }
    if ((i - start) % 2 != 0) {
      return false;
    }
    for (size_t k = start; k < i; k += 2) {
      got.push_back(static_cast<unsigned char>(HexValue(line[k]) * 16 + HexValue(line[k + 1])));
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

struct Candidate {
  int w, h;
  long r;
  ResdatEdidMode mode;
};

// Established timings I and II and the manufacturer's byte: byte, bit,
// mode, and whether DMT has it (the others are IBM and Apple modes whose
// figures we do not hold).
struct Established {
  int byte, bit, w, h, r;
  bool interlaced;
};
const Established kEstablished[] = {
    {35, 7, 720, 400, 70, false},   {35, 6, 720, 400, 88, false},  {35, 5, 640, 480, 60, false},
    {35, 4, 640, 480, 67, false},   {35, 3, 640, 480, 72, false},  {35, 2, 640, 480, 75, false},
    {35, 1, 800, 600, 56, false},   {35, 0, 800, 600, 60, false},  {36, 7, 800, 600, 72, false},
    {36, 6, 800, 600, 75, false},   {36, 5, 832, 624, 75, false},  {36, 4, 1024, 768, 87, true},
    {36, 3, 1024, 768, 60, false},  {36, 2, 1024, 768, 70, false}, {36, 1, 1024, 768, 75, false},
    {36, 0, 1280, 1024, 75, false}, {37, 7, 1152, 870, 75, false},
};

class Reader {
public:
  Reader(const unsigned char *b, ResdatEdid *out) : b_(b), out_(out) {}

  void Run() {
    for (int k = 0; k < 4; ++k) {
      Descriptor(b_ + 54 + 18 * k, k);
    }
    for (int i = 0; i < 8; ++i) {
      Standard(b_[38 + 2 * i], b_[39 + 2 * i]);
    }
    for (const auto &pair : pending_standard_) {
      Standard(pair.first, pair.second);
    }
    for (const Established &e : kEstablished) {
      if ((b_[e.byte] >> e.bit) & 1) {
        EstablishedMode(e);
      }
    }
    if ((b_[37] & 0x7F) != 0) {
      out_->notes.push_back("manufacturer's timings (byte 37 is " + Hex2(b_[37]) + ") not read");
    }
    // Ascending; stable so that equal sizes keep the order found.
    std::stable_sort(modes_.begin(), modes_.end(), [](const Candidate &a, const Candidate &b) {
      if (a.w != b.w) {
        return a.w < b.w;
      }
      if (a.h != b.h) {
        return a.h < b.h;
      }
      return a.r < b.r;
    });
    for (Candidate &c : modes_) {
      out_->modes.push_back(c.mode);
    }
  }

private:
  // The first mode of an id stays: detailed timings come first.
  void Add(int w, int h, long r, const ResdatTiming &t, const char *source) {
    std::string id = Id(w, h, r);
    for (const Candidate &c : modes_) {
      if (c.mode.id == id) {
        return;
      }
    }
    modes_.push_back({w, h, r, {id, t, source}});
  }

  void Descriptor(const unsigned char *d, int index) {
    unsigned clock = d[0] | (d[1] << 8);
    if (clock == 0) {
      Display(d);
      return;
    }
    ResdatTiming t{};
    int hact = d[2] | ((d[4] & 0xF0) << 4);
    int hblank = d[3] | ((d[4] & 0x0F) << 8);
    int vact = d[5] | ((d[7] & 0xF0) << 4);
    int vblank = d[6] | ((d[7] & 0x0F) << 8);
    int hoff = d[8] | ((d[11] & 0xC0) << 2);
    int hwidth = d[9] | ((d[11] & 0x30) << 4);
    int voff = (d[10] >> 4) | ((d[11] & 0x0C) << 2);
    int vwidth = (d[10] & 0x0F) | ((d[11] & 0x03) << 4);
    bool interlaced = (d[17] & 0x80) != 0;
    if (interlaced) {
      out_->notes.push_back("interlaced detailed timing " + Size(hact, vact * 2) + " skipped");
      return;
    }
    t.clock_khz = static_cast<long>(clock) * 10;
    t.hdisp = hact;
    t.hsync_start = hact + hoff;
    t.hsync_end = t.hsync_start + hwidth;
    t.htotal = hact + hblank;
    t.vdisp = vact;
    t.vsync_start = vact + voff;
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
      out_->notes.push_back("detailed timing " + std::to_string(index + 1) + " (" +
                            Size(hact, vact) + ") skipped: its sync lies outside the blanking");
      return;
    }
    long r = resdat_body_refresh(t); // a DMT mode keeps its name (640x480 at 72)
    if (index == 0) {
      out_->notes.push_back("preferred mode " + Id(hact, vact, r));
    }
    Add(hact, vact, r, t, "detailed");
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
      out_->notes.push_back("established timings III not read");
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

  void Standard(unsigned char b1, unsigned char b2) {
    if ((b1 == 0x01 && b2 == 0x01) || (b1 == 0x00 && b2 == 0x00)) {
      return; // unused
    }
    if (b1 == 0x00) {
      out_->notes.push_back("standard timing " + Hex2(b1) + " " + Hex2(b2) + " skipped: no width");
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
    if (resdat_dmt(w, h, r, &t)) {
      Add(w, h, r, t, "standard");
      return;
    }
    std::string err;
    if (!resdat_cvt(w, h, r, false, &t, &err)) {
      out_->notes.push_back("standard timing " + Id(w, h, r) + " skipped: " + err);
      return;
    }
    Add(w, h, r, t, "standard");
  }

  void EstablishedMode(const Established &e) {
    if (e.interlaced) {
      out_->notes.push_back("interlaced established timing " + Size(e.w, e.h) + " skipped");
      return;
    }
    ResdatTiming t{};
    if (!resdat_dmt(e.w, e.h, e.r, &t)) {
      out_->notes.push_back("established timing " + Id(e.w, e.h, e.r) + " skipped: not a DMT mode");
      return;
    }
    Add(e.w, e.h, e.r, t, "established");
  }

  const unsigned char *b_;
  ResdatEdid *out_;
  std::vector<Candidate> modes_;
  std::vector<std::pair<unsigned char, unsigned char>> pending_standard_;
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
    *err = "too short: " + std::to_string(bytes == nullptr ? 0 : len) + " bytes";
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
  Reader(bytes, out).Run();
  unsigned extensions = bytes[126];
  if (extensions > 0) {
    out->notes.push_back(std::to_string(extensions) + " extension block" +
                         (extensions == 1 ? "" : "s") + " not read");
  }
  return true;
}
