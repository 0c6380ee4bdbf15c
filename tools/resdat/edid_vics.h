// The CTA-861 video formats that an EDID names by their codes: the VIC
// table and the HDMI VICs (edid_vics.cpp), for the EDID reader and its
// tests.
#ifndef RESDAT_EDID_VICS_H
#define RESDAT_EDID_VICS_H

#include "timings.h"

// One row of the CTA-861 timing table: the format's active size (h the
// frame's lines, 1080 for 1080i), its clock, and per direction the front
// porch, sync width, back porch and polarity ('+' or '-'); an interlaced
// format's vertical numbers are those of a field.
struct ResdatCtaVic {
  int vic;
  int w, h;
  bool interlaced;
  long clock_khz;
  int hfp, hs, hbp;
  char hp;
  int vfp, vs, vbp;
  char vp;
};

// The row of a VIC (1 to 127, 193 to 219); null for a code the table does
// not have.
const ResdatCtaVic *resdat_cta_vic(int vic);
// The VIC that HDMI VIC 1 to 4 stands for (95, 94, 93, 98); 0 for another.
int resdat_hdmi_vic(int hdmi_vic);
// A progressive row's timing.
ResdatTiming resdat_cta_vic_timing(const ResdatCtaVic &v);

#endif
