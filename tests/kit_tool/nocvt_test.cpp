// The timing parts as the MinGW build has them, without libxcvt: CVT is
// refused in words, and an EDID's standard timings that need CVT are
// skipped with a note while DMT ones still come through.
#include "edid.h"
#include "timings.h"

#include "../edid_checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

TEST(WithoutCvt, CvtIsRefusedInWords) {
  EXPECT_FALSE(resdat_cvt_available());
  ResdatTiming t{};
  std::string err;
  EXPECT_FALSE(resdat_cvt(1920, 1080, 60, false, &t, &err));
  EXPECT_EQ("CVT is not available in this build", err);
}

// An EDID 1.4 whose range limits ask for CVT: its standard timing keeps
// the GTF mode that edid-decode also lists; a CVT code gives nothing. Both
// are said.
TEST(WithoutCvt, EdidTimingsNeedingCvtAreNoted) {
  std::vector<unsigned char> b(128, 0);
  const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header, header + 8, b.begin());
  b[18] = 1;
  b[19] = 4;
  const unsigned char standard[16] = {0xD1, 0xCF, 0xD1, 0xC0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::copy(standard, standard + 16, b.begin() + 38);
  const unsigned char range[18] = {0,  0,    0,    0xFD, 0,    50,   75,   30,   83,
                                   30, 0x04, 0x11, 0x44, 0x00, 0xFF, 0x0F, 0x21, 0x05};
  std::copy(range, range + 18, b.begin() + 54);
  const unsigned char cvt[18] = {0, 0, 0, 0xF8, 0, 0x01, 0x7F, 0x10, 0x08};
  std::copy(cvt, cvt + 18, b.begin() + 72);
  SetEdidChecksum(b.data());
  ResdatEdid e;
  std::string err;
  ASSERT_TRUE(resdat_parse_edid(b.data(), b.size(), &e, &err)) << err;
  ASSERT_EQ(2u, e.modes.size());
  EXPECT_EQ("1920x1080x60", e.modes[0].id);
  EXPECT_EQ("1920x1080x75", e.modes[1].id);
  EXPECT_EQ(e.modes[1].timing.clock_khz, 220637); // GTF, as edid-decode prints it
  const std::string notes[] = {
      "standard timing 0xD1 0xCF (1920x1080x75, CVT) skipped: CVT is not available in this build",
      "CVT code 1024x768 at 60 Hz skipped: CVT is not available in this build"};
  for (const std::string &n : notes) {
    EXPECT_NE(e.notes.end(), std::find(e.notes.begin(), e.notes.end(), n)) << n;
  }
}

} // namespace
