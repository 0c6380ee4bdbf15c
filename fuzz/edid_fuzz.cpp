// Fuzz target of the kit tool's EDID reader. Bytes in, both as an EDID
// (with any number of extension blocks: CTA-861, DisplayID, VTB-EXT) and
// as the text a user gives (raw bytes or a hex dump). A refusal must
// say why; a block read must give usable modes with well-formed, distinct
// ids in ascending order, each writable as a modeline that reads back.
#include "edid_checksum.h"
#include "fuzz_util.h"

#include "edid.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace {

void CheckEdid(const ResdatEdid &e) {
  FUZZ_CHECK(e.name.size() <= 13);
  for (char c : e.name) {
    FUZZ_CHECK(c >= 0x20 && c < 0x7F);
  }
  FUZZ_CHECK(e.name.empty() || (e.name.front() != ' ' && e.name.back() != ' '));
  std::set<std::string> ids;
  long prev_w = 0, prev_h = 0, prev_r = 0;
  for (const ResdatEdidMode &m : e.modes) {
    FUZZ_CHECK(ids.insert(m.id).second);
    FUZZ_CHECK(m.source == "detailed" || m.source == "established" || m.source == "standard");
    int w = 0, h = 0, r = 0;
    char tail = 0;
    FUZZ_CHECK(std::sscanf(m.id.c_str(), "%dx%dx%d%c", &w, &h, &r, &tail) == 3);
    FUZZ_CHECK(std::to_string(w) + "x" + std::to_string(h) + "x" + std::to_string(r) == m.id);
    FUZZ_CHECK(w == m.timing.hdisp && h == m.timing.vdisp);
    FUZZ_CHECK(resdat_timing_valid(m.timing));
    FUZZ_CHECK(!m.timing.interlaced);
    // A detailed timing is named as its timing body will say.
    FUZZ_CHECK(m.source != "detailed" || resdat_body_refresh(m.timing) == r);
    FUZZ_CHECK(prev_w < w || (prev_w == w && (prev_h < h || (prev_h == h && prev_r <= r))));
    prev_w = w;
    prev_h = h;
    prev_r = r;
    // A modeline takes clocks to 10 GHz; DisplayID timings may go beyond.
    if (m.timing.clock_khz <= 10000000) {
      ResdatTiming back{};
      std::string err;
      FUZZ_CHECK(resdat_parse_modeline(resdat_format_modeline(m.id, m.timing), &back, &err));
      FUZZ_CHECK(back.clock_khz == m.timing.clock_khz && back.htotal == m.timing.htotal &&
                 back.vsync_end == m.timing.vsync_end);
    }
  }
  for (const std::string &n : e.notes) {
    FUZZ_CHECK(!n.empty());
  }
}

void Parse(const unsigned char *bytes, size_t len) {
  ResdatEdid e;
  std::string err;
  if (resdat_parse_edid(bytes, len, &e, &err)) {
    FUZZ_CHECK(err.empty());
    CheckEdid(e);
  } else {
    FUZZ_CHECK(!err.empty());
    FUZZ_CHECK(e.modes.empty());
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::SetInput(data, size);
  // The buffer's own size, so that a read past the block shows.
  Parse(data, size);
  // Most mutations break the header or the checksum; the same bytes with
  // both mended reach the descriptors.
  if (size >= 128) {
    std::vector<unsigned char> mended(data, data + size);
    const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(header, header + 8, mended.begin());
    SetEdidChecksum(mended.data());
    ResdatEdid e;
    std::string why;
    FUZZ_CHECK(resdat_parse_edid(mended.data(), mended.size(), &e, &why) || mended[18] != 1);
    if (mended[18] == 1) {
      CheckEdid(e);
    }
  }
  std::vector<unsigned char> bytes;
  std::string err;
  std::string text(reinterpret_cast<const char *>(data), size);
  if (resdat_edid_bytes_from_text(text, &bytes, &err)) {
    FUZZ_CHECK(!bytes.empty());
    std::vector<unsigned char> exact(bytes);
    exact.shrink_to_fit();
    Parse(exact.data(), exact.size());
  } else {
    FUZZ_CHECK(!err.empty());
  }
  return 0;
}
