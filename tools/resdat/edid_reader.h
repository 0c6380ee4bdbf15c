// The EDID reader's parts, one file per kind of block: edid.cpp (the
// modes found, the extension blocks in turn, VTB-EXT), edid_base.cpp (the
// base block and what VTB-EXT shares with it), edid_cta.cpp (CTA-861),
// edid_displayid.cpp (DisplayID 1.3 and 2.x), edid_cvt.cpp (the CVT
// formula's reduced blanking versions) and edid_vics.cpp (the VIC table).
// Every kind of block gives its timings to one Reader, which keeps one mode
// per name. Not for use outside the reader; edid.h is its interface.
#ifndef RESDAT_EDID_READER_H
#define RESDAT_EDID_READER_H

#include "edid.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace resdat_edid {

const size_t kBlock = 128;

// Where a mode came from, in the order of precedence when two timings give
// the same mode name: the preferred timing, then detailed timings, then
// timings that an extension block names by a code of a table (VIC, HDMI
// VIC, DMT ID), then the other standard and formula timings, then
// established timings. The base block uses all but the code rank, as it
// always has.
enum Rank { kRankPreferred, kRankDetailed, kRankCode, kRankStandard, kRankEstablished };

struct Candidate {
  int w, h;
  long r;
  Rank rank;
  ResdatEdidMode mode;
  std::string what; // where it came from, for a note
};

// A CVT mode by the formula (edid_cvt.cpp): normal blanking or reduced
// blanking v1, v2 (CVT 1.2) or v3 (CVT 2.0), as edid-decode computes them.
struct CvtHow {
  int blanking = 0;             // 0 normal, 1 to 3 the reduced blanking version
  bool video_optimized = false; // v2: the clock times 1000/1001
  int h_blank = 0;              // v3: the horizontal blanking (80 to 200; 0: 80)
  int v_blank_us = 460;         // v3: the least vertical blanking in microseconds
  bool early_vsync = false;     // v3
};
bool EdidCvtFormula(int w, int h, int r, const CvtHow &how, ResdatTiming *out, std::string *err);

// "1920x1080x60", "1920x1080".
std::string Id(int w, int h, long r);
std::string Size(int w, int h);
std::string Hex2(unsigned v);

class Reader {
public:
  Reader(const unsigned char *b, size_t len, ResdatEdid *out) : b_(b), len_(len), out_(out) {}

  // Every block in turn, then one mode per name into out.
  void Run();

  // ---- The modes found (edid.cpp) ----
  // A note once, though the EDID may repeat what it is about.
  void Note(const std::string &note);
  void Add(int w, int h, long r, const ResdatTiming &t, Rank rank, const char *source,
           const std::string &what);
  // A timing named by its own rate (a DMT mode by its nominal one), after
  // the checks every timing from a table or a descriptor gets: skipped
  // with a note when interlaced, outside the blanking or below 1 Hz.
  void AddTiming(const ResdatTiming &t, Rank rank, const char *source, const std::string &what);
  // A DMT mode by its ID; false when DMT has no such ID.
  bool AddDmt(int id, Rank rank, const char *source, const std::string &what);
  // A CVT mode w x h at r Hz by the formula; a note when it gives none.
  void AddCvt(int w, int h, int r, const CvtHow &how, Rank rank, const std::string &what);

  // ---- The base block and what VTB-EXT shares with it (edid_base.cpp) ----
  void BaseBlock();
  // A detailed timing descriptor (18 bytes; the clock is not 0).
  void Detailed(const unsigned char *d, Rank rank, const std::string &what);
  // A display descriptor: the name, and the timings of standard timing,
  // established timing III and CVT code descriptors, also in a CTA-861
  // block. defer: in the base block, read after its standard timings.
  void Display(const unsigned char *d, bool defer);
  // A standard timing code. vtb: as a VTB-EXT block has it (aspect bits
  // 00 always 16:10, GTF in any version).
  void Standard(unsigned char b1, unsigned char b2, bool vtb);
  // One CVT 3-byte code (vtb: of a VTB-EXT block).
  void CvtCode(const unsigned char *c, bool vtb);

  // ---- The extension blocks (edid.cpp) ----
  void Extensions();
  void VtbBlock(const unsigned char *e, const std::string &block);

  // ---- CTA-861 (edid_cta.cpp) ----
  void CtaBlock(const unsigned char *e, const std::string &block);
  // The data blocks in p[0..len) (of a CTA-861 block, or of a DisplayID
  // data block that carries CTA-861 data blocks).
  void CtaDataBlocks(const unsigned char *p, size_t len, const std::string &where);
  // A VIC and an HDMI VIC by number; false when the table has no such code.
  bool AddVic(int vic, Rank rank, const std::string &what);
  bool AddHdmiVic(int hdmi_vic, const std::string &what);
  void HdmiVsdb(const unsigned char *x, size_t n, const std::string &where);
  // The VICs of YCbCr 4:2:0 Video Data Blocks that no other block lists,
  // said once the blocks are read.
  void Ycbcr420Notes();

  // ---- DisplayID (edid_displayid.cpp) ----
  void DisplayIdBlock(const unsigned char *e, const std::string &block);
  // A Type I (10 kHz) or Type VII (1 kHz) detailed timing, 20 bytes;
  // preferred_bit: bit 7 of byte 3 marks the preferred timing (blocks of
  // revision 0 and 1; in later ones it says YCbCr 4:2:0).
  void DisplayIdDetailed(const unsigned char *x, bool type7, bool preferred_bit,
                         const std::string &what);
  void DisplayIdType2(const unsigned char *x, const std::string &what);
  void DisplayIdType3(const unsigned char *x, const std::string &what);
  void DisplayIdType6(const unsigned char *x, const std::string &what);
  void DisplayIdType9(const unsigned char *x, const std::string &what);
  // A Type IV or VIII timing code: DMT ID (type 0), VIC (1), HDMI VIC (2).
  void DisplayIdCode(int type, unsigned code, const std::string &what);
  // A Type X formula timing of sz bytes (6, 7 or 8).
  void DisplayIdType10(const unsigned char *x, unsigned sz, const std::string &what);

  const unsigned char *base() const { return b_; }

private:
  void Choose();
  void NameFromId();
  void Established3(const unsigned char *d);
  void CvtCodes(const unsigned char *d);

  const unsigned char *b_;
  size_t len_;
  ResdatEdid *out_;
  std::vector<Candidate> modes_;
  bool said_preferred_ = false;
  // "extension block N " while an extension block is read, for the notes
  // of the timings it shares with the base block.
  std::string where_;
  // The base block's standard timings and descriptors, read in the order
  // the reader has always used.
  std::vector<std::pair<unsigned char, unsigned char>> pending_standard_;
  std::vector<const unsigned char *> pending_est3_;
  std::vector<const unsigned char *> pending_cvt_;
  // The range-limits descriptor's word on standard timings (byte 10).
  int range_kind_ = -1;
  // VICs listed by a (regular) Video Data Block, and those listed only for
  // YCbCr 4:2:0, with where.
  std::vector<bool> regular_vics_ = std::vector<bool>(256, false);
  std::vector<std::pair<int, std::string>> ycbcr420_vics_;
};

} // namespace resdat_edid

#endif
