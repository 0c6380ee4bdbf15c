// The Generalized Timing Formula, progressive and without margins, worked
// step by step as the VESA GTF standard gives it for a vertical rate.
#include "gtf.h"

#include <cmath>
#include <cstdio>

const ResdatGtfCurve resdat_gtf_default_curve = {40.0, 600.0, 128.0, 20.0};

namespace {

const double kCellGran = 8.0;     // dots per character cell
const double kMinPorch = 1.0;     // lines of vertical front porch
const double kVSyncLines = 3.0;   // lines of vertical sync
const double kHSyncPercent = 8.0; // of the whole line
const double kMinVSyncBp = 550.0; // microseconds of vertical sync and back porch

// The formula's ROUND: halves go up.
double Round(double x) {
  return std::floor(x + 0.5);
}

} // namespace

bool resdat_gtf(int w, int h, double r, const ResdatGtfCurve &curve, bool secondary,
                ResdatTiming *out, std::string *err) {
  if (w < 1 || w > 65535 || h < 1 || h > 65535 || !(r > 0.0) || r > 1000.0) {
    char buf[128];
    std::snprintf(buf, sizeof buf,
                  "GTF takes a size of 1 to 65535 and a rate above 0 up to 1000 Hz, "
                  "not %dx%d at %g Hz",
                  w, h, r);
    *err = buf;
    return false;
  }
  const double h_pixels = Round(w / kCellGran) * kCellGran;
  const double v_lines = h;
  // The line period that leaves the vertical sync and back porch their
  // minimum time, then corrected to hit the rate exactly.
  const double h_period_est = (1.0 / r - kMinVSyncBp / 1e6) / (v_lines + kMinPorch) * 1e6;
  if (!(h_period_est > 0.0)) {
    *err = "GTF gives no mode: the rate leaves no time for the lines";
    return false;
  }
  const double vsync_bp = Round(kMinVSyncBp / h_period_est);
  const double total_v_lines = v_lines + vsync_bp + kMinPorch;
  const double v_field_rate_est = 1.0 / h_period_est / total_v_lines * 1e6;
  const double h_period = h_period_est / (r / v_field_rate_est);
  // The curve gives the share of the line that is blanking.
  const double c_prime = (curve.c - curve.j) * curve.k / 256.0 + curve.j;
  const double m_prime = curve.k / 256.0 * curve.m;
  const double duty = c_prime - m_prime * h_period / 1000.0;
  if (!(duty > 0.0) || !(duty < 100.0)) {
    *err = "GTF gives no mode: the blanking curve leaves no blanking";
    return false;
  }
  const double h_blank =
      Round(h_pixels * duty / (100.0 - duty) / (2.0 * kCellGran)) * 2.0 * kCellGran;
  const double total_pixels = h_pixels + h_blank;
  const double pixel_khz = total_pixels / h_period * 1000.0;
  const double h_sync = Round(kHSyncPercent / 100.0 * total_pixels / kCellGran) * kCellGran;
  const double h_front = h_blank / 2.0 - h_sync;

  ResdatTiming t{};
  t.clock_khz = static_cast<long>(Round(pixel_khz));
  t.hdisp = static_cast<int>(h_pixels);
  t.hsync_start = static_cast<int>(h_pixels + h_front);
  t.hsync_end = static_cast<int>(h_pixels + h_front + h_sync);
  t.htotal = static_cast<int>(total_pixels);
  t.vdisp = h;
  t.vsync_start = static_cast<int>(v_lines + kMinPorch);
  t.vsync_end = static_cast<int>(v_lines + kMinPorch + kVSyncLines);
  t.vtotal = static_cast<int>(total_v_lines);
  t.hsync_positive = secondary;
  t.vsync_positive = !secondary;
  t.interlaced = false;
  if (!resdat_timing_valid(t)) {
    *err = "GTF gives no usable mode for " + std::to_string(w) + "x" + std::to_string(h) +
           " (its sync lies outside the blanking)";
    return false;
  }
  *out = t;
  return true;
}
