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
  std::string name; // display name descriptor (0xFC), trimmed; "" when none
  std::vector<ResdatEdidMode> modes;
  std::vector<std::string> notes; // what was skipped or not read, in words
};

// The bytes of an EDID given as the raw bytes (/sys/class/drm/*/edid) or as
// the hex dump that edid-decode and xrandr --verbose print (any text around
// the dump, such as the rest of xrandr's output, is passed over).
bool resdat_edid_bytes_from_text(const std::string &input, std::vector<unsigned char> *bytes,
                                 std::string *err);

// Reads the base block: checks its length (at least 128 bytes), header and
// checksum, and gives the display name and one mode for each detailed,
// established and standard timing it can express. Extension blocks are not
// read. Modes come in ascending order of width, height and refresh, one
// per id; a detailed timing wins over a standard or established one.
bool resdat_parse_edid(const unsigned char *bytes, size_t len, ResdatEdid *out, std::string *err);

#endif
