// The timing parts as the MinGW build has them, without libxcvt: CVT is
// refused in words, and an EDID's standard timings that need CVT are
// skipped with a note while DMT ones still come through.
#include "edid.h"
#include "timings.h"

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

TEST(WithoutCvt, EdidStandardTimingsNeedingCvtAreNoted) {
  std::vector<unsigned char> b(128, 0);
  const unsigned char header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::copy(header, header + 8, b.begin());
  b[18] = 1;
  b[19] = 4;
  const unsigned char standard[16] = {0xD1, 0xCF, 0xD1, 0xC0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
  std::copy(standard, standard + 16, b.begin() + 38);
  unsigned sum = 0;
  for (int i = 0; i < 127; ++i) {
    sum += b[i];
  }
  b[127] = static_cast<unsigned char>((256 - sum % 256) % 256);
  ResdatEdid e;
  std::string err;
  ASSERT_TRUE(resdat_parse_edid(b.data(), b.size(), &e, &err)) << err;
  ASSERT_EQ(1u, e.modes.size());
  EXPECT_EQ("1920x1080x60", e.modes[0].id);
  ASSERT_EQ(1u, e.notes.size());
  EXPECT_EQ("standard timing 1920x1080x75 skipped: CVT is not available in this build", e.notes[0]);
}

} // namespace
