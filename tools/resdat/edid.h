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
  std::string source; // "detailed", "established", "standard"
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

// Reads the base block: checks its length (at least 128 bytes), header and
// checksum, and gives the display name and one mode for each timing it
// announces: detailed timings (those of CTA-861 extension blocks too),
// standard timings (a DMT mode by its code, else GTF, or CVT where an
// EDID 1.4 range-limits descriptor asks for it), CVT 3-byte codes and
// established timings I, II and III. Interlaced timings are skipped with a
// note. Modes come in ascending order of width, height and refresh, one
// per id: the preferred timing wins, then detailed over standard over
// established; a note names a different timing that was dropped.
bool resdat_parse_edid(const unsigned char *bytes, size_t len, ResdatEdid *out, std::string *err);

// A CVT mode of an EDID (a CVT 3-byte code, or a standard timing of EDID
// 1.4 that asks for CVT) as the CVT formula and edid-decode give it:
// libxcvt's mode with the formula's horizontal sync, the 15:9 vertical sync
// and the reduced blanking clock where libxcvt's arithmetic strays. w in
// 8-dot cells; r a whole rate.
bool resdat_edid_cvt(int w, int h, int r, bool reduced, ResdatTiming *out, std::string *err);

#endif
