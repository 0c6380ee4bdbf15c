// A monitor's EDID read into display modes for the kit tool.
#ifndef RESDAT_EDID_H
#define RESDAT_EDID_H

#include "timings.h"

#include <cstddef>
#include <string>
#include <vector>

struct ResdatEdidMode {
  std::string id; // "WxHxR": R the refresh rounded, the nominal rate for DMT and CVT modes
  ResdatTiming timing;
  std::string source; // "detailed", "established", "standard" (VICs and formula timings too)
};

struct ResdatEdid {
  // The display name descriptor (0xFC), trimmed; without one, the
  // manufacturer ID and product code ("ACR 000D"), said in a note.
  std::string name;
  std::vector<ResdatEdidMode> modes;
  std::vector<std::string> notes; // what was skipped or not read, in words
  // Index in notes of the note that the name was made from the ID; -1 when
  // the EDID has a name descriptor.
  long name_note = -1;
};

// The bytes of an EDID given as the raw bytes (/sys/class/drm/*/edid) or as
// the hex dump that edid-decode and xrandr --verbose print (any text around
// the dump, such as the rest of xrandr's output, is passed over).
bool resdat_edid_bytes_from_text(const std::string &input, std::vector<unsigned char> *bytes,
                                 std::string *err);

// Reads an EDID: checks the base block's length (at least 128 bytes),
// header and checksum, and gives the display name and one mode for each
// timing of every block that holds timings, as edid-decode reads them. The
// base block: detailed timings, standard timings (a DMT mode by its code,
// else GTF, or CVT where an EDID 1.4 range-limits descriptor asks for it),
// CVT 3-byte codes and established timings I, II and III. Extension blocks
// (as many as byte 126 or the HDMI Forum override says): CTA-861 (VICs,
// HDMI VICs, detailed timings, the DisplayID timings it carries), DisplayID
// 1.3 and 2.x (Types I to X, the timing bitmaps, CTA-861 data blocks) and
// VTB-EXT. Interlaced timings, VICs only for YCbCr 4:2:0 and blocks of
// other kinds are left out with a note. Modes come in ascending order of
// width, height and refresh, one per id: the preferred timing wins, then
// detailed timings, timings by a code of an extension block (VIC, DMT ID),
// standard and formula timings, established timings; a note names a
// different timing that was dropped.
bool resdat_parse_edid(const unsigned char *bytes, size_t len, ResdatEdid *out, std::string *err);

// A CVT mode of an EDID (a CVT 3-byte code, or a standard timing of EDID
// 1.4 that asks for CVT) as the CVT formula and edid-decode give it:
// libxcvt's mode with the formula's horizontal sync, the 15:9 vertical sync
// and the reduced blanking clock where libxcvt's arithmetic strays. w in
// 8-dot cells; r a whole rate.
bool resdat_edid_cvt(int w, int h, int r, bool reduced, ResdatTiming *out, std::string *err);

#endif
