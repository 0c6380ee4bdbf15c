// The CRT timing record: the fourteen values that the installers take from
// a timing block's text and write as the driver's CRT timing value. One
// module for both installers and the kit tool, so that a block is read
// everywhere by the same rules; the kit is a run-time argument here (the
// installers pass the one they are built for).
//
// The values are taken by position: for each value in turn, the next "="
// at or after where the previous value ended; the keys before the "=" are
// never looked at. A number ends at the first character that cannot belong
// to it, so unit suffixes ("mHz", "Hz") and line ends are passed over.
//
//   hdr (value 0)  dot rate, in units of 10 kHz. Interactive kit: a decimal
//                  number of MHz with optional fraction and exponent, times
//                  100 in double precision, truncated toward zero (1.15
//                  gives 114). Unattended kit: a hexadecimal integer, with
//                  or without 0x (1F4 gives 500).
//   hp, vp (6, 13) polarity: 1 when the eight characters right after the
//                  "=" spell "positive" in any case (no blanks skipped),
//                  else 0; the next value is looked for from the end of
//                  that line.
//   all others     signed decimal, optional leading white space and sign,
//                  clamped to the signed 32-bit range.
//
// A value without digits is 0 and the search goes on where it began.
// Numbers are read in the C locale's form ("." as the decimal point).
#ifndef CRT_RECORD_H
#define CRT_RECORD_H

#include "win32.h"

// Positions of the values in the record (and of their lines in a block).
enum {
  CRT_HDR,
  CRT_HSP,
  CRT_HBP,
  CRT_HAD,
  CRT_HFP,
  CRT_HCO,
  CRT_HP,
  CRT_VLR,
  CRT_VSP,
  CRT_VBP,
  CRT_VAD,
  CRT_VFP,
  CRT_VCO,
  CRT_VP,
  CRT_RECORD_VALUES // 14
};

// Reads the record from timingblock by the rules of one kit (unattended
// nonzero: the unattended kit's hexadecimal hdr). Returns how many values
// were found: CRT_RECORD_VALUES for a full record, which is what the
// installers write; fewer when the text runs out of "=" first (the
// installers then write nothing for the block). Values not found are 0.
// value_text, when not null, receives where each value's text begins (just
// after its "="), or null for a value not found.
int ReadCrtRecord(const char *timingblock, int unattended, DWORD values[CRT_RECORD_VALUES],
                  const char *value_text[CRT_RECORD_VALUES] = nullptr);

// The number readers of the record, also used for the unattended kit's
// memory settings. Each returns the value and, through end (may be null),
// where the text of the number stopped: at text itself when it has no
// digits.
// Signed decimal, clamped to the signed 32-bit range, two's complement.
DWORD ReadDecimal(const char *text, const char **end);
// Unsigned hexadecimal with an optional 0x; only the low 32 bits are kept.
DWORD ReadHex(const char *text, const char **end);
// The interactive kit's dot rate: MHz times 100, truncated; out of range
// clamps to the signed 32-bit range.
DWORD ReadDotRate(const char *text, const char **end);
// Polarity: 1 for "positive" as above, else 0. *end is the end of the line.
DWORD ReadPolarity(const char *text, const char **end);

// Which polarity word the eight characters at text spell, in any case:
// 1 "positive", 0 "negative", -1 neither. The installers know only the
// first: to them anything but "positive" is 0.
int CrtPolarityWord(const char *text);

#endif
