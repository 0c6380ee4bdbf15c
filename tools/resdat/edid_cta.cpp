// The CTA-861 extension block of an EDID: its data blocks (the Video Data
// Block's VICs, the HDMI vendor-specific block's HDMI VICs, the VICs of
// the Video Format Preference and Native Video Resolution blocks, the
// DisplayID Type VII, VIII and X timings it may carry) and its detailed
// timings. The VIC table: edid_vics.cpp.
#include "edid_reader.h"
#include "edid_vics.h"

namespace resdat_edid {

namespace {

// The HDMI Licensing OUI (00-0C-03) as a vendor-specific data block holds
// it, least significant byte first.
bool IsHdmiOui(const unsigned char *x) {
  return x[0] == 0x03 && x[1] == 0x0C && x[2] == 0x00;
}

} // namespace

void Reader::CtaBlock(const unsigned char *e, const std::string &block) {
  const unsigned offset = e[2];
  // Offset 0: no detailed timings and no data blocks; 1 to 3 is no offset
  // a block can have (edid-decode reads nothing of it either).
  if (offset < 4) {
    return;
  }
  const unsigned data_end = offset < 127 ? offset : 127;
  if (e[1] >= 3 && data_end > 4) {
    CtaDataBlocks(e + 4, data_end - 4, block);
  }
  // The detailed timings to the first 18 zero bytes; a display descriptor
  // among them is read as in the base block.
  int index = 0;
  for (unsigned at = offset; at + 18 <= 127; at += 18) {
    const unsigned char *d = e + at;
    bool zero = true;
    for (int i = 0; i < 18 && zero; ++i) {
      zero = d[i] == 0;
    }
    if (zero) {
      break;
    }
    if (d[0] != 0 || d[1] != 0) {
      Detailed(d, kRankDetailed, block + " detailed timing " + std::to_string(++index));
    } else {
      Display(d, false);
    }
  }
}

void Reader::CtaDataBlocks(const unsigned char *p, size_t len, const std::string &where) {
  // A short video descriptor: VICs 1 to 64 with the native flag (bit 7),
  // other VICs as they are (65 to 127, 193 to 255).
  auto svd = [&](unsigned char code, bool ycbcr420_only) {
    if ((code & 0x7F) == 0) {
      return;
    }
    const bool plain = ((code - 1) & 0x40) != 0;
    const int vic = plain ? code : code & 0x7F;
    const bool native = !plain && (code & 0x80) != 0;
    if (ycbcr420_only) {
      ycbcr420_vics_.emplace_back(vic, where);
      return;
    }
    const std::string what = where + " VIC " + std::to_string(vic) + (native ? " (native)" : "");
    if (!AddVic(vic, kRankCode, what)) {
      Note(what + " skipped: the CTA-861 table has no such VIC");
    }
  };
  // A short video reference of the Video Format Preference and Native
  // Video Resolution blocks: a VIC, or a detailed timing, a DisplayID
  // timing or a format read where it stands.
  auto svr = [&](unsigned char code) {
    if ((code > 0 && code < 128) || (code > 192 && code < 254)) {
      const std::string what = where + " VIC " + std::to_string(code);
      if (!AddVic(code, kRankCode, what)) {
        Note(what + " skipped: the CTA-861 table has no such VIC");
      }
    }
  };
  for (size_t i = 0; i < len;) {
    const unsigned tag = p[i] >> 5;
    size_t n = p[i] & 0x1F;
    const unsigned char *x = p + i + 1;
    if (i + 1 + n > len) {
      Note(where + ": a data block runs past the data block collection; read to its end");
      n = len - i - 1;
    }
    switch (tag) {
    case 2: // Video Data Block
      for (size_t k = 0; k < n; ++k) {
        svd(x[k], false);
      }
      break;
    case 3: // Vendor-Specific Data Block: the HDMI one has HDMI VICs
      if (n >= 3 && IsHdmiOui(x)) {
        HdmiVsdb(x + 3, n - 3, where + " HDMI VSDB");
      }
      break;
    case 6:
      Note(where + " Video Format Data Block not read: its formats (RIDs) are timed by the "
                   "OVT formula, which this reader does not have");
      break;
    case 7: {
      if (n < 1) {
        break;
      }
      const unsigned ext = x[0];
      const unsigned char *body = x + 1;
      const size_t bn = n - 1;
      if (ext == 0x0E) { // YCbCr 4:2:0 Video Data Block
        for (size_t k = 0; k < bn; ++k) {
          svd(body[k], true);
        }
      } else if (ext == 0x0D) { // Video Format Preference Data Block
        for (size_t k = 0; k < bn; ++k) {
          svr(body[k]);
        }
      } else if (ext == 0x08 && bn >= 1) { // Native Video Resolution Data Block
        svr(body[0]);
      } else if (ext == 0x22 && bn >= 21u + ((body[0] & 0x70) >> 4)) {
        // One DisplayID Type VII timing, bit 7 of its byte 3 for YCbCr 4:2:0.
        DisplayIdDetailed(body + 1, true, false, where + " DisplayID Type VII timing");
      } else if (ext == 0x23 && bn >= ((body[0] & 0x08) ? 3u : 2u)) {
        const unsigned sz = (body[0] & 0x08) ? 2 : 1;
        if ((body[0] >> 6) != 0) {
          Note(where + " DisplayID Type VIII block of code type " + std::to_string(body[0] >> 6) +
               " not read: only DMT codes may stand there");
          break;
        }
        for (size_t k = 0; k < (bn - 1) / sz; ++k) {
          unsigned code = body[1 + k * sz];
          if (sz == 2) {
            code |= static_cast<unsigned>(body[2 + k * sz]) << 8;
          }
          DisplayIdCode(0, code, where + " DisplayID Type VIII");
        }
      } else if (ext == 0x2A && bn >= 7u + ((body[0] & 0x70) >> 4)) {
        const unsigned sz = 6 + ((body[0] & 0x70) >> 4);
        for (size_t k = 0; k < (bn - 1) / sz; ++k) {
          DisplayIdType10(body + 1 + k * sz, sz,
                          where + " DisplayID Type X timing " + std::to_string(k + 1));
        }
      }
      break;
    }
    default:
      break;
    }
    i += 1 + n;
  }
}

// The HDMI vendor-specific data block after its OUI: the HDMI VICs follow
// the latency fields and the 3D byte when the HDMI video fields are there.
void Reader::HdmiVsdb(const unsigned char *x, size_t n, const std::string &where) {
  if (n < 5) {
    return;
  }
  size_t b = 5;
  if (x[4] & 0x80) {
    if (x[4] & 0x40) {
      b += 2;
    }
    b += 2;
  }
  if (!(x[4] & 0x20) || b + 1 >= n) {
    return;
  }
  const unsigned count = x[b + 1] >> 5;
  for (unsigned k = 0; k < count; ++k) {
    if (b + 2 + k >= n) {
      Note(where + ": its HDMI VICs run past the block");
      return;
    }
    const int code = x[b + 2 + k];
    const std::string what = where + " HDMI VIC " + std::to_string(code);
    if (!AddHdmiVic(code, what)) {
      Note(what + " skipped: HDMI has no such VIC");
    }
  }
}

bool Reader::AddVic(int vic, Rank rank, const std::string &what) {
  const ResdatCtaVic *v = resdat_cta_vic(vic);
  if (v == nullptr) {
    return false;
  }
  regular_vics_[vic] = true;
  AddTiming(resdat_cta_vic_timing(*v), rank, "standard", what);
  return true;
}

bool Reader::AddHdmiVic(int hdmi_vic, const std::string &what) {
  const int vic = resdat_hdmi_vic(hdmi_vic);
  return vic != 0 && AddVic(vic, kRankCode, what);
}

// A VIC that only a YCbCr 4:2:0 Video Data Block lists: the board sends
// RGB, and 4:2:0 halves the data rate that the monitor is sent.
void Reader::Ycbcr420Notes() {
  for (const auto &entry : ycbcr420_vics_) {
    if (regular_vics_[entry.first]) {
      continue;
    }
    const ResdatCtaVic *v = resdat_cta_vic(entry.first);
    Note(entry.second + " YCbCr 4:2:0 VIC " + std::to_string(entry.first) +
         (v != nullptr ? " (" + Size(v->w, v->h) + (v->interlaced ? "i" : "") + ")" : "") +
         " skipped: listed only for YCbCr 4:2:0, and the board sends RGB");
  }
}

} // namespace resdat_edid
