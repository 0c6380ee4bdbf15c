// CVT modes of EDIDs: those of the base block (and VTB-EXT) through
// libxcvt, mended where it strays (resdat_edid_cvt, as it always was), and
// those of DisplayID blocks by the CVT formula itself (EdidCvtFormula):
// they may ask for any size and rate and for the reduced blanking versions
// v2 (CVT 1.2) and v3 (CVT 2.0), which libxcvt does not have.
#include "edid_reader.h"

#include <algorithm>
#include <cmath>

using resdat_edid::Size;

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

namespace resdat_edid {

// The formula as the CVT standard gives it (CVT 1.2: normal blanking,
// reduced blanking v1 and v2; CVT 2.0: v3), in the order and the floating
// point arithmetic of edid-decode (calc_cvt_mode), so that each rounding
// lands where it does there. As there, a width between 8-dot cells keeps
// its pixels while the blanking and the clock are those of the cells.
bool EdidCvtFormula(int w, int h, int r, const CvtHow &how, ResdatTiming *out, std::string *err) {
  const int v = how.blanking;
  if (v < 0 || v > 3) {
    *err = "no such CVT blanking";
    return false;
  }
  if (w < 1 || h < 1 || w > 65535 || h > 65535 || r < 1) {
    *err = "CVT gives no usable mode for " + Size(w, h);
    return false;
  }
  const double cell = v == 2 ? 1 : 8;
  const double active = std::floor(w / cell) * cell;
  // The vertical sync by the aspect ratio (normal blanking, v1), 8 lines
  // (v2, v3).
  int v_sync = 10;
  if (h * 4 / 3 == w) {
    v_sync = 4;
  } else if (h * 16 / 9 == w) {
    v_sync = 5;
  } else if (h * 16 / 10 == w) {
    v_sync = 6;
  } else if (h % 4 == 0 && h * 5 / 4 == w) {
    v_sync = 7;
  } else if (h * 15 / 9 == w) {
    v_sync = 7;
  }
  if (v >= 2) {
    v_sync = 8;
  }
  double h_blank = 0;
  double h_sync = 32;
  double v_blank = 0;
  double v_sync_bp = 0;
  double mhz = 0;
  if (v == 0) {
    const double h_period_est = ((1.0 / r) - 550.0 / 1000000.0) / (h + 3) * 1000000.0;
    if (!(h_period_est > 0)) {
      *err = "CVT gives no usable mode for " + Size(w, h) + " at " + std::to_string(r) + " Hz";
      return false;
    }
    v_sync_bp = std::floor(550.0 / h_period_est) + 1;
    if (v_sync_bp < v_sync + 7) {
      v_sync_bp = v_sync + 7;
    }
    v_blank = v_sync_bp + 3;
    double duty = 30.0 - (300.0 * h_period_est / 1000.0);
    if (duty < 20) {
      duty = 20;
    }
    h_blank = std::floor(active * duty / (100.0 - duty) / (2 * 8.0)) * 2 * 8.0;
    const double total_pixels = active + h_blank;
    h_sync = std::floor(total_pixels * 0.08 / 8.0) * 8.0;
    mhz = std::floor((total_pixels / h_period_est) / 0.25) * 0.25;
  } else {
    h_blank = (v == 1) ? 160 : 80;
    if (v == 3 && how.h_blank > 0) {
      h_blank = std::min(200, std::max(80, how.h_blank & ~7));
    }
    const double min_vblank = v == 3 ? std::max(460, how.v_blank_us) : 460.0;
    const double v_fporch = v == 1 ? 3 : 1;
    double v_bporch = v == 1 ? 7 : 6;
    const double h_period_est = ((1000000.0 / r) - min_vblank) / h;
    if (!(h_period_est > 0)) {
      *err = "CVT gives no usable mode for " + Size(w, h) + " at " + std::to_string(r) + " Hz";
      return false;
    }
    const double vbi_lines = std::floor(min_vblank / h_period_est) + 1;
    const double min_vbi = v_fporch + v_sync + v_bporch;
    v_blank = vbi_lines < min_vbi ? min_vbi : vbi_lines;
    const double total_v_lines = v_blank + h;
    if (v == 3 && how.early_vsync) {
      v_bporch = std::floor(vbi_lines / 2.0);
    }
    v_sync_bp = v == 1 ? v_blank - v_fporch : v_sync + v_bporch;
    const double total_pixels = h_blank + active;
    const double multiplier = (v == 2 && how.video_optimized) ? 1000.0 / 1001.0 : 1;
    const double freq = r * total_v_lines * total_pixels * multiplier;
    const double step = v == 2 ? 0.001 : 0.25;
    mhz = v == 3 ? std::ceil((freq / 1000000.0) / step) * step
                 : std::floor((freq / 1000000.0) / step) * step;
  }
  // Beyond what a timing holds (and a 32-bit long counts in kHz).
  if (!(mhz * 1000.0 <= 2147483640.0)) {
    *err = "CVT gives no usable mode for " + Size(w, h) + " at " + std::to_string(r) + " Hz";
    return false;
  }
  const int vbp = static_cast<int>(v_sync_bp) - v_sync;
  const int vfp = static_cast<int>(v_blank) - vbp - v_sync;
  const int hsync = static_cast<int>(h_sync);
  const int hfp = v == 3 ? 8 : static_cast<int>(h_blank / 2.0) - hsync;
  const int hbp = static_cast<int>(h_blank) - hfp - hsync;
  // Reduced blanking: positive horizontal, negative vertical sync; normal
  // blanking the other way round.
  ResdatTiming t = resdat_timing_from_porches(std::lround(1000.0 * mhz), w, hfp, hsync, hbp, h, vfp,
                                              v_sync, vbp, v != 0, v == 0);
  if (vfp < 0 || vbp < 0 || hfp < 0 || hbp < 0 || !resdat_timing_valid(t)) {
    *err = "CVT gives no usable mode for " + Size(w, h) + " at " + std::to_string(r) + " Hz";
    return false;
  }
  *out = t;
  return true;
}

} // namespace resdat_edid
