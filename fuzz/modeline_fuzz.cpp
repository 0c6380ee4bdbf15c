// Fuzz target of the kit tool's modeline reader. Bytes in as the text of a
// modeline. A refusal must say why; a modeline read must be a usable mode
// that its own modeline text and timing body describe again: the written
// modeline reads back to the same numbers, and the body holds its fourteen
// lines in the record's order.
#include "fuzz_util.h"

#include "timings.h"

#include <cstring>
#include <string>

namespace {

bool Same(const ResdatTiming &a, const ResdatTiming &b) {
  return a.clock_khz == b.clock_khz && a.hdisp == b.hdisp && a.hsync_start == b.hsync_start &&
         a.hsync_end == b.hsync_end && a.htotal == b.htotal && a.vdisp == b.vdisp &&
         a.vsync_start == b.vsync_start && a.vsync_end == b.vsync_end && a.vtotal == b.vtotal &&
         a.hsync_positive == b.hsync_positive && a.vsync_positive == b.vsync_positive &&
         a.interlaced == b.interlaced;
}

void CheckBody(const std::string &body) {
  static const char *const kKeys[14] = {"hdr", "hsp", "hbp", "had", "hfp", "hco", "hp",
                                        "vlr", "vsp", "vbp", "vad", "vfp", "vco", "vp"};
  size_t pos = 0;
  for (const char *key : kKeys) {
    FUZZ_CHECK(body.compare(pos, std::strlen(key) + 1, std::string(key) + "=") == 0);
    size_t nl = body.find('\n', pos);
    FUZZ_CHECK(nl != std::string::npos);
    pos = nl + 1;
  }
  FUZZ_CHECK(pos == body.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size) {
  fuzz::SetInput(data, size);
  std::string text(reinterpret_cast<const char *>(data), size);
  ResdatTiming t{};
  std::string err;
  if (!resdat_parse_modeline(text, &t, &err)) {
    FUZZ_CHECK(!err.empty());
    return 0;
  }
  FUZZ_CHECK(err.empty());
  FUZZ_CHECK(resdat_timing_valid(t));
  FUZZ_CHECK(!t.interlaced);
  ResdatTiming back{};
  std::string line = resdat_format_modeline("fuzz", t);
  FUZZ_CHECK(resdat_parse_modeline(line, &back, &err));
  FUZZ_CHECK(Same(t, back));
  for (bool unattended : {false, true}) {
    CheckBody(resdat_format_body(t, unattended));
  }
  // The interactive kit's dot rate text reads back as the 10 kHz count.
  std::string mhz = resdat_format_mhz(t.clock_khz);
  FUZZ_CHECK(static_cast<long long>(std::strtod(mhz.c_str(), nullptr) * 100.0) == t.clock_khz / 10);
  return 0;
}
