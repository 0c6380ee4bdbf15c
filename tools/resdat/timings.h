// Display timings for the kit tool: the standard (DMT) table, CVT through
// libxcvt, X11 modelines, and the timing body of a kit's data file.
#ifndef RESDAT_TIMINGS_H
#define RESDAT_TIMINGS_H

#include <string>

struct ResdatTiming {
  long clock_khz; // pixel clock
  int hdisp, hsync_start, hsync_end, htotal;
  int vdisp, vsync_start, vsync_end, vtotal;
  bool hsync_positive, vsync_positive;
  bool interlaced;
};

// Vertical refresh in Hz and line rate in kHz; 0 when a total is 0.
double resdat_refresh(const ResdatTiming &t);
double resdat_hfreq_khz(const ResdatTiming &t);

// Whether the numbers make a usable mode: positive sizes and clock, and
// active <= sync start <= sync end <= total in both directions.
bool resdat_timing_valid(const ResdatTiming &t);

// The VESA DMT mode w x h at r Hz (the nominal rate, e.g. 60 for the
// 59.94 Hz 640x480 mode) from the table below; false when it has none.
bool resdat_dmt(int w, int h, int r, ResdatTiming *out);

// One entry of the DMT table, for listing and tests.
struct ResdatDmtMode {
  int id; // the DMT ID, e.g. 0x04 for 640x480 at 60 Hz
  int w, h, r;
  ResdatTiming timing;
};
// The table in ascending order; *count receives its length.
const ResdatDmtMode *resdat_dmt_table(int *count);

// A CVT mode through libxcvt; reduced blanking needs a multiple of 60 Hz.
// libxcvt rounds the width down to a multiple of 8 (1366 gives 1360... see
// the report of the build); out->hdisp holds what it gave. Builds without
// libxcvt (RESDAT_HAVE_XCVT undefined) fail with "CVT is not available in
// this build".
bool resdat_cvt(int w, int h, double r, bool reduced, ResdatTiming *out, std::string *err);
// Whether resdat_cvt can work in this build.
bool resdat_cvt_available();

// An X11 modeline: [Modeline] ["name"] clock(MHz) hdisp hsyncstart hsyncend
// htotal vdisp vsyncstart vsyncend vtotal, then flags in any order and
// case: +hsync/-hsync, +vsync/-vsync (each at most once; a missing one is
// negative) and Interlace. DoubleScan, composite sync and the other X11
// flags are refused, since a timing body cannot express them.
bool resdat_parse_modeline(const std::string &text, ResdatTiming *out, std::string *err);

// The 14 lines of a timing body, in the order of the CRT timing record,
// each "key=value" and a line feed. hdr: interactive kit decimal MHz,
// unattended kit hexadecimal in 10 kHz units, both with "mHz".
std::string resdat_format_body(const ResdatTiming &t, bool unattended_kit);

// The interactive kit's hdr text for a clock, without the suffix: the
// shortest of 2, 3 or 4 decimals that the installers read back (decimal
// times 100, truncated through a double) as exactly clock_khz / 10.
std::string resdat_format_mhz(long clock_khz);

// The inverse of the body: the 14 record values as the installers' record
// rules give them (value 0, the dot rate, in 10 kHz units in both kits;
// polarities 1 positive, 0 otherwise). false when they make no mode.
bool resdat_timing_from_record(const long values[14], bool unattended_kit, ResdatTiming *out);

// "Modeline \"name\" 25.18 640 656 752 800 480 490 492 525 -hsync -vsync",
// the clock in MHz with two decimals as cvt prints it, "Interlace" after
// the polarities for an interlaced mode.
std::string resdat_format_modeline(const std::string &name, const ResdatTiming &t);

#endif
