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

// A progressive timing from its parts, as mode tables give them: per
// direction the active size, front porch, sync width and back porch.
ResdatTiming resdat_timing_from_porches(long clock_khz, int ha, int hf, int hs, int hb, int va,
                                        int vf, int vs, int vb, bool hsync_positive,
                                        bool vsync_positive);

// A mode as the DMT standard writes it: active, front porch, sync, back
// porch (borders folded into the porches); '+' or '-' polarity; whether it
// uses reduced blanking; the two bytes of its standard timing code (0 0
// when it has none; some codes name a mode of another rate: 61 4C is the
// 70 Hz 1024x768 mode).
struct DmtRow {
  int id;
  int r; // nominal refresh
  long clock_khz;
  int ha, hf, hs, hb;
  int va, vf, vs, vb;
  char hp, vp;
  bool reduced;
  unsigned char std1, std2;
};

// The row's timing (the interlaced DMT mode's as its frame).
ResdatTiming FromRow(const DmtRow &r);

// Whether the numbers make a usable mode: positive sizes to 65535, a clock
// above 0 that the timing record holds (to 2,147,483,640 kHz), and active
// <= sync start <= sync end <= total in both directions.
bool resdat_timing_valid(const ResdatTiming &t);

// The VESA DMT mode w x h at r Hz (the nominal rate, e.g. 60 for the
// 59.94 Hz 640x480 mode) from the table below; false when it has none.
// Where DMT has the name twice, the normal blanking mode is given (1280x768
// at 60 Hz), else the reduced blanking one (1600x900 at 60 Hz). The
// interlaced mode is never given: a timing block cannot hold it.
bool resdat_dmt(int w, int h, int r, ResdatTiming *out);

// One entry of the DMT table (IDs 0x01 to 0x58), for lookups and tests.
struct ResdatDmtMode {
  int id;                   // the DMT ID, e.g. 0x04 for 640x480 at 60 Hz
  int w, h, r;              // r the nominal rate (87 for the interlaced 1024x768)
  ResdatTiming timing;      // 0x0F interlaced: the frame, as an X modeline has it
  bool reduced;             // reduced blanking
  unsigned char std1, std2; // its standard timing code; 0 0 when none
};
// The table in ascending order of width, height, refresh; *count receives
// its length.
const ResdatDmtMode *resdat_dmt_table(int *count);
// The entry with a DMT ID, or with a standard timing code (two bytes of an
// EDID, e.g. 0x61 0x4C for 1024x768 at 70 Hz); null when none.
const ResdatDmtMode *resdat_dmt_by_id(int id);
const ResdatDmtMode *resdat_dmt_by_std(unsigned char b1, unsigned char b2);

// A CVT mode through libxcvt; reduced blanking needs a multiple of 60 Hz.
// As the cvt program does, a width that is not a multiple of 8 goes up to
// the next one (1366 gives 1368); out->hdisp holds it. Builds without
// libxcvt (RESDAT_HAVE_XCVT undefined) fail with "CVT is not available in
// this build".
bool resdat_cvt(int w, int h, double r, bool reduced, ResdatTiming *out, std::string *err);
// Whether resdat_cvt can work in this build.
bool resdat_cvt_available();

// An X11 modeline: [Modeline] ["name"] clock(MHz) hdisp hsyncstart hsyncend
// htotal vdisp vsyncstart vsyncend vtotal, then both polarities, in any
// order and letter case: +hsync or -hsync, +vsync or -vsync. The name may
// also be one bare word (as xrandr --newmode takes it); "#" starts a
// comment to the line end, so cvt's output can be given as it is. The
// clock is digits with an optional fraction, rounded to the kHz; sizes are
// whole numbers to 65535 with display <= sync start < sync end <= total.
// Interlace and DoubleScan are refused (a timing body cannot hold them),
// as is any other flag; *err names the offending word.
bool resdat_parse_modeline(const std::string &text, ResdatTiming *out, std::string *err);

// The 14 lines of a timing body, in the order of the CRT timing record,
// each "key=value" and a line feed. hdr: interactive kit decimal MHz,
// unattended kit hexadecimal in 10 kHz units, both with "mHz"; vlr with
// "Hz": vlr_hz when it is above 0, else as resdat_body_refresh gives it;
// hco and vco 0. Pass the refresh of the mode's identifier (the R of
// WxHxR) as vlr_hz: the installers choose a block by its vlr, and CVT's
// clock steps leave some modes more than half a hertz from the rate asked
// for (640x400 at 75 Hz runs at 74.23 Hz).
std::string resdat_format_body(const ResdatTiming &t, bool unattended_kit, long vlr_hz = 0);

// The vlr of a body: the refresh rounded to the nearest Hz, but for a
// timing that is exactly a DMT mode that mode's nominal rate (640x480 at
// 72 Hz runs at 72.81 Hz; a block that says 73 would never be chosen for
// the mode 640x480x72).
long resdat_body_refresh(const ResdatTiming &t);

// The interactive kit's hdr text for a clock, without the suffix: the
// shortest of 2, 3 or 4 decimals that the installers read back (decimal
// times 100, truncated through a double) as exactly clock_khz / 10.
std::string resdat_format_mhz(long clock_khz);

// The inverse of the body: the 14 record values as the installers' record
// rules give them (value 0, the dot rate, in 10 kHz units in both kits;
// polarities 1 positive, 0 otherwise). false when they make no mode.
bool resdat_timing_from_record(const long values[14], bool unattended_kit, ResdatTiming *out);

// "Modeline \"name\" 25.175 640 656 752 800 480 490 492 525 -hsync -vsync":
// the clock in MHz with two decimals, three when its kHz digit is not 0, so
// that the line reads back to the same clock; "Interlace" after the
// polarities for an interlaced mode. Quotes and control characters are
// left out of the name.
std::string resdat_format_modeline(const std::string &name, const ResdatTiming &t);

#endif
