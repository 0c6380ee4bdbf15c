// GTF (the VESA Generalized Timing Formula) for the kit tool: the timings
// that EDID 1.3 and older mean by a standard timing that is not a DMT mode.
#ifndef RESDAT_GTF_H
#define RESDAT_GTF_H

#include "timings.h"

#include <string>

// The blanking curve: C and J in percent, M in percent per kHz, K the
// weight. The default curve is C 40, M 600, K 128, J 20; a monitor's
// range-limits descriptor may give a secondary one.
struct ResdatGtfCurve {
  double c, m, k, j;
};
extern const ResdatGtfCurve resdat_gtf_default_curve;

// The progressive GTF mode w x h at r frames per second, without margins:
// the width rounded to 8 dots, the dot clock to the kHz. Default curve
// -hsync +vsync, a secondary curve +hsync -vsync. false with *err when
// the numbers make no mode (a curve that leaves no room for the sync).
bool resdat_gtf(int w, int h, double r, const ResdatGtfCurve &curve, bool secondary,
                ResdatTiming *out, std::string *err);

#endif
